// How the delegate runs work later and away from the main thread. The
// application uses Qt's event loop and worker threads (QtScheduler); tests
// step a scheduler of their own, so every decision can be checked without an
// event loop or a clock.
#pragma once

#include <functional>

namespace tamo {

class Scheduler {
public:
    virtual ~Scheduler() = default;
    // Runs `action` on the main thread once `seconds` have passed, also while
    // a menu is open.
    virtual void after(double seconds, std::function<void()> action) = 0;
    // Runs `block` on the main thread soon, after what is already waiting.
    virtual void onMain(std::function<void()> block) = 0;
    // Runs `work` on a worker thread; it hands its results back with onMain.
    virtual void background(std::function<void()> work) = 0;
};

}  // namespace tamo
