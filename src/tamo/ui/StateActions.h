// The meeting views' actions carried out through the application state: each
// calls the state's callback of the same name.
#pragma once

#include "tamo/core/TamoState.h"
#include "tamo/ui/MeetingActions.h"

namespace tamo::ui {

// Adapts the application state to the interface the meeting views call. It keeps no copy of
// anything: the three queries read the state at the moment of the call, so a view that asks again
// sees the present values, and the actions pass their arguments on unchanged.
class StateActions : public MeetingActions {
public:
    explicit StateActions(TamoState& state) : state_(state) {}

    bool notesReady() const override { return state_.notesReady; }
    std::optional<std::string> notesProblem() const override { return state_.notesProblem; }
    std::optional<std::string> processingStep() const override { return state_.processingStep; }
    void copyNotes(const std::string& id) override { state_.copyNotes(id); }
    void deleteMeeting(const std::string& id) override { state_.deleteMeeting(id); }
    void retryMeeting(const std::string& id) override { state_.retryMeeting(id); }
    void writeNotes(const std::string& id) override { state_.writeNotes(id); }
    void toggleAction(const std::string& id, int index) override { state_.toggleAction(id, index); }
    void rename(const std::string& id, const std::string& label, const std::string& name) override {
        state_.rename(id, label, name);
    }

private:
    // Held by reference and not owned, so the state must outlive this object.
    TamoState& state_;
};

}  // namespace tamo::ui
