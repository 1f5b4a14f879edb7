// The scheduler of the running application: timers and blocks on the Qt
// event loop of the main thread, work on threads of its own. Never on Qt's
// global pool: painting waits on that pool (QPainter::drawImage), so a
// meeting processed there would freeze the windows and every quit with them,
// for good on one core.
#pragma once

#include "platform/dispatch/WorkerThreads.h"
#include "tamo/app/Scheduler.h"

class QObject;

namespace tamo {

class QtScheduler : public Scheduler {
public:
    // `main` lives on the main thread (normally the application object).
    explicit QtScheduler(QObject* main);
    void after(double seconds, std::function<void()> action) override;
    void onMain(std::function<void()> block) override;
    void background(std::function<void()> work) override;

private:
    QObject* main_;
    platform::dispatch::WorkerThreads work_;
};

}  // namespace tamo
