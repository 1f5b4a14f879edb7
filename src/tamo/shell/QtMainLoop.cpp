/*
 * Maps the update flow's timers and hand-overs onto Qt events and sends its background work to
 * separate worker threads. Each timer handle owns one QTimer, so dropping the handle cancels the
 * action. The application object must exist before a timer is made or an action handed over.
 */
#include "tamo/shell/QtMainLoop.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

namespace tamo::shell {

namespace {

// Owns its QTimer on the main thread; cancelling stops and deletes it.
class QtTimer : public update::MainLoop::Timer {
public:
    QtTimer(std::chrono::milliseconds delay, bool repeating, std::chrono::milliseconds tolerance,
            update::MainLoop::Action action)
        : timer_(new QTimer(QCoreApplication::instance())) {
        timer_->setSingleShot(!repeating);
        // A coarse timer may fire up to 5% late: what a long tolerance allows.
        timer_->setTimerType(tolerance.count() > 0 ? Qt::CoarseTimer : Qt::PreciseTimer);
        // deleteLater only marks the timer for deletion, so the action may drop its own handle
        // while it runs.
        QObject::connect(timer_, &QTimer::timeout, timer_, [timer = timer_, repeating, action = std::move(action)] {
            if (!repeating) timer->deleteLater();
            action();
        });
        timer_->start(delay);
    }
    ~QtTimer() override { cancel(); }
    void cancel() override {
        // The QPointer turns null once a fired one-shot is deleted, so a late or repeated cancel
        // does nothing.
        if (timer_) {
            timer_->stop();
            timer_->deleteLater();
        }
        timer_.clear();
    }

private:
    QPointer<QTimer> timer_;
};

}  // namespace

QtMainLoop& QtMainLoop::instance() {
    static QtMainLoop loop;
    return loop;
}

std::shared_ptr<update::MainLoop::Timer> QtMainLoop::after(std::chrono::milliseconds delay, Action action) {
    return std::make_shared<QtTimer>(delay, false, std::chrono::milliseconds(0), std::move(action));
}

std::shared_ptr<update::MainLoop::Timer> QtMainLoop::every(std::chrono::milliseconds interval,
                                                           std::chrono::milliseconds tolerance, Action action) {
    return std::make_shared<QtTimer>(interval, true, tolerance, std::move(action));
}

void QtMainLoop::onMain(Action action) {
    // Queued even when called on the main thread: the action runs on a later turn of the event
    // loop, not inside this call.
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(action), Qt::QueuedConnection);
}

void QtMainLoop::background(Action action) { work_.async(std::move(action)); }

}  // namespace tamo::shell
