// The update flow's main loop on Qt's event loop: timers and hand-overs are
// queued events of the application object, so they run while a menu is open;
// background work runs on the global thread pool.
#pragma once

#include "tamo/update/MainLoop.h"

namespace tamo::shell {

class QtMainLoop : public update::MainLoop {
public:
    // The one loop of the process: background work may still hand results
    // to it after whoever started that work has gone.
    static QtMainLoop& instance();

    std::shared_ptr<Timer> after(std::chrono::milliseconds delay, Action action) override;
    std::shared_ptr<Timer> every(std::chrono::milliseconds interval, std::chrono::milliseconds tolerance,
                                 Action action) override;
    void onMain(Action action) override;
    void background(Action action) override;
    Clock::time_point now() const override { return Clock::now(); }
};

}  // namespace tamo::shell
