// How the application's main-thread parts run work later, elsewhere or back
// on the main thread. The application gives a Qt event-loop implementation;
// tests give one they step by hand.
//
//   auto timer = loop.after(std::chrono::milliseconds(100), [] { runDeferred(); });
//   timer->cancel();                                 // it never runs
//   loop.background([&] { auto v = slowWork(); loop.onMain([v] { show(v); }); });
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace tamo::update {

class MainLoop {
public:
    using Action = std::function<void()>;
    using Clock = std::chrono::steady_clock;

    // A pending timer; cancelling it (or dropping every handle) keeps it from firing.
    class Timer {
    public:
        virtual ~Timer() = default;
        virtual void cancel() = 0;
    };

    virtual ~MainLoop() = default;

    // Runs `action` once on the main thread after `delay`, also while a menu is open.
    virtual std::shared_ptr<Timer> after(std::chrono::milliseconds delay, Action action) = 0;
    // Runs `action` on the main thread every `interval` (give or take `tolerance`)
    // for as long as the returned handle lives.
    virtual std::shared_ptr<Timer> every(std::chrono::milliseconds interval, std::chrono::milliseconds tolerance,
                                         Action action) = 0;
    // Runs `action` on the main thread as soon as it is free, also while a menu is open.
    virtual void onMain(Action action) = 0;
    // Runs `action` on a background thread.
    virtual void background(Action action) = 0;
    virtual Clock::time_point now() const = 0;
};

}  // namespace tamo::update
