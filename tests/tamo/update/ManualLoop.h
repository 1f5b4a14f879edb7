// A main loop the test steps by hand: time moves only when the test advances
// it, background work runs at once on the calling thread, and main-thread
// work waits in a queue until the test drains it. As on Qt's loop, a timer
// whose every handle is dropped never fires.
#pragma once

#include "tamo/update/MainLoop.h"

#include <algorithm>
#include <deque>
#include <vector>

namespace tamo::update::testing {

class ManualLoop : public MainLoop {
public:
    struct Pending : Timer {
        Clock::time_point due;
        std::chrono::milliseconds interval{0};  // 0: once
        std::chrono::milliseconds tolerance{0};
        Action action;
        bool cancelled = false;
        void cancel() override { cancelled = true; }
    };

    std::shared_ptr<Timer> after(std::chrono::milliseconds delay, Action action) override {
        auto timer = std::make_shared<Pending>();
        timer->due = now_ + delay;
        timer->action = std::move(action);
        timers.push_back(timer);
        return timer;
    }
    std::shared_ptr<Timer> every(std::chrono::milliseconds interval, std::chrono::milliseconds tolerance,
                                 Action action) override {
        auto timer = std::static_pointer_cast<Pending>(after(interval, std::move(action)));
        timer->interval = interval;
        timer->tolerance = tolerance;
        return timer;
    }
    void onMain(Action action) override { main.push_back(std::move(action)); }
    void background(Action action) override { action(); }
    Clock::time_point now() const override { return now_; }

    // Runs the main-thread queue until it is empty.
    void drain() {
        while (!main.empty()) {
            Action action = std::move(main.front());
            main.pop_front();
            action();
        }
    }

    // Moves the clock forward, firing every timer that falls due on the way.
    void advance(std::chrono::milliseconds by) {
        const Clock::time_point end = now_ + by;
        for (;;) {
            std::shared_ptr<Pending> next;
            for (const auto& weak : timers) {
                auto timer = weak.lock();
                if (timer && !timer->cancelled && timer->due <= end && (!next || timer->due < next->due)) next = timer;
            }
            if (!next) break;
            now_ = std::max(now_, next->due);
            if (next->interval.count() > 0) next->due += next->interval;
            else next->cancelled = true;
            next->action();
            drain();
        }
        now_ = end;
    }

    // Timers still waiting.
    std::vector<std::shared_ptr<Pending>> waiting() const {
        std::vector<std::shared_ptr<Pending>> result;
        for (const auto& weak : timers)
            if (auto timer = weak.lock(); timer && !timer->cancelled) result.push_back(timer);
        return result;
    }

    std::vector<std::weak_ptr<Pending>> timers;
    std::deque<Action> main;

private:
    Clock::time_point now_ = Clock::time_point(std::chrono::hours(1000));
};

}  // namespace tamo::update::testing
