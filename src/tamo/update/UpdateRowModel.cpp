/*
 * Holds back a change away from busy by putting it on a timer that calls setState again; each new
 * call first cancels the waiting one.
 */
#include "tamo/update/UpdateRowModel.h"

namespace tamo::update {

namespace {
constexpr auto minimumBusy = std::chrono::seconds(1);
}

UpdateRowModel::UpdateRowModel(MainLoop& loop, UpdateRowState state)
    : loop_(loop), shown_(std::move(state)), self_(std::make_shared<UpdateRowModel*>(this)) {}

UpdateRowModel::~UpdateRowModel() {
    if (later_) later_->cancel();
}

void UpdateRowModel::setState(UpdateRowState state) {
    if (later_) later_->cancel();
    later_.reset();
    const auto elapsed = loop_.now() - busySince_;
    const bool busy = state.kind == UpdateRowState::Kind::busy;
    const bool wasBusy = shown_.kind == UpdateRowState::Kind::busy;
    if (wasBusy && !busy && elapsed < minimumBusy) {
        // Done 300 ms after busy waits 700 ms. Rounding up keeps the timer from falling short of
        // the full second.
        const auto rest = std::chrono::ceil<std::chrono::milliseconds>(minimumBusy - elapsed);
        // The weak pointer expires with the row, so a late callback does nothing.
        std::weak_ptr<UpdateRowModel*> self = self_;
        later_ = loop_.after(rest, [self, state] {
            if (auto row = self.lock()) (*row)->setState(state);
        });
        return;
    }
    if (busy && !wasBusy) busySince_ = loop_.now();
    shown_ = std::move(state);
    if (onChange) onChange(shown_);
}

}  // namespace tamo::update
