#include "tamo/app/QtScheduler.h"

#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <cmath>

namespace tamo {

QtScheduler::QtScheduler(QObject* main) : main_(main), work_("tamo.work") {}

void QtScheduler::after(double seconds, std::function<void()> action) {
    // A queued call from any thread, so the timer is made on the main thread.
    onMain([this, seconds, action = std::move(action)]() mutable {
        QTimer::singleShot(static_cast<int>(std::lround(seconds * 1000)), Qt::PreciseTimer, main_, std::move(action));
    });
}

void QtScheduler::onMain(std::function<void()> block) {
    QMetaObject::invokeMethod(main_, std::move(block), Qt::QueuedConnection);
}

void QtScheduler::background(std::function<void()> work) { work_.async(std::move(work)); }

}  // namespace tamo
