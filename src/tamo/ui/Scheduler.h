// The time the floating panels live by: a monotonic clock in seconds (what
// animations are evaluated against) and one-shot blocks run later on the main
// thread. The application uses the main event loop; tests step a fake one.
//
//   tamo::ui::Scheduler& scheduler = tamo::ui::Scheduler::main();
//   scheduler.after(2.2, [weak = QPointer(widget)] { if (weak) weak->hide(); });
#pragma once

#include <functional>

namespace tamo::ui {

class Scheduler {
public:
    virtual ~Scheduler() = default;

    // Seconds since an arbitrary start; never goes backwards.
    virtual double now() const = 0;
    // Runs `block` once on the main thread `seconds` from now (at once for 0 or
    // less). A block cannot be cancelled: it checks whether it still matters.
    virtual void after(double seconds, std::function<void()> block) = 0;

    // The main event loop's scheduler. Main thread only.
    static Scheduler& main();
};

}  // namespace tamo::ui
