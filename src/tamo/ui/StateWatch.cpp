#include "tamo/ui/StateWatch.h"

namespace tamo::ui {

StateWatch::StateWatch(TamoState& state, std::function<void()> changed, QObject* parent)
    : QObject(parent), state_(state), changed_(std::move(changed)) {
    token_ = state_.objectWillChange.subscribe([this] { willChange(); });
}

StateWatch::~StateWatch() { state_.objectWillChange.unsubscribe(token_); }

void StateWatch::willChange() {
    if (pending_) return;
    pending_ = true;
    // Queued with this object as context: dropped if the watch goes first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            pending_ = false;
            changed_();
        },
        Qt::QueuedConnection);
}

}  // namespace tamo::ui
