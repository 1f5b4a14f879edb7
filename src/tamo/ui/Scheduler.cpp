/*
 * Implements the scheduler on Qt's event loop: an elapsed timer gives the time, single-shot timers
 * run the blocks. The clock starts when the shared instance is first asked for.
 */
#include "tamo/ui/Scheduler.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace tamo::ui {

namespace {

class EventLoopScheduler : public Scheduler {
public:
    EventLoopScheduler() { clock_.start(); }

    double now() const override { return static_cast<double>(clock_.nsecsElapsed()) / 1e9; }

    void after(double seconds, std::function<void()> block) override {
        // Infinite or NaN delays become 0. The upper limit of 2.0e9 milliseconds, about 23 days,
        // keeps the value within an int.
        const double milliseconds = std::isfinite(seconds) ? std::clamp(seconds * 1000.0, 0.0, 2.0e9) : 0.0;
        // Tied to the application object, so a block never outlives the event loop.
        QTimer::singleShot(static_cast<int>(std::lround(milliseconds)), Qt::PreciseTimer,
                           QCoreApplication::instance(), std::move(block));
    }

private:
    QElapsedTimer clock_;
};

}  // namespace

Scheduler& Scheduler::main() {
    static EventLoopScheduler scheduler;
    return scheduler;
}

}  // namespace tamo::ui
