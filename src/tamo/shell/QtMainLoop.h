// The update flow's main loop on Qt's event loop: timers and hand-overs are
// queued events of the application object, so they run while a menu is open;
// background work runs on threads of the loop's own, never on Qt's global
// pool, which painting waits on.
#pragma once

#include "platform/dispatch/WorkerThreads.h"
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

private:
    platform::dispatch::WorkerThreads work_{"tamo.update"};
};

}  // namespace tamo::shell
