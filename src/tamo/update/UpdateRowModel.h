// The update row's changing state: a busy line stays at least one second on
// screen, so a quick answer does not flicker past. A change away from busy
// that comes sooner waits for the rest of that second, and a newer change
// replaces a waiting one.
//
//   tamo::update::UpdateRowModel row(loop, UpdateRowState::action("Check for Updates"));
//   row.onChange = [&](const UpdateRowState& shown) { redraw(shown); };
//   row.setState(UpdateRowState::busy("Checking for Updates…"));
//   row.setState(UpdateRowState::done("Tamo 0.1 is up to date"));  // shown 1 s after the busy line
#pragma once

#include "tamo/update/MainLoop.h"
#include "tamo/update/UpdateRowState.h"

#include <functional>
#include <memory>

namespace tamo::update {

class UpdateRowModel {
public:
    UpdateRowModel(MainLoop& loop, UpdateRowState state);
    ~UpdateRowModel();
    UpdateRowModel(const UpdateRowModel&) = delete;
    UpdateRowModel& operator=(const UpdateRowModel&) = delete;

    const UpdateRowState& shown() const { return shown_; }
    // Every change that takes effect calls onChange, also one to the same state.
    void setState(UpdateRowState state);

    std::function<void(const UpdateRowState&)> onChange;

private:
    MainLoop& loop_;
    UpdateRowState shown_;
    MainLoop::Clock::time_point busySince_{};
    std::shared_ptr<MainLoop::Timer> later_;
    std::shared_ptr<UpdateRowModel*> self_;
};

}  // namespace tamo::update
