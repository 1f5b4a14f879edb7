// What the meeting views need from the application: the two fields they show
// and the callbacks that carry out the user's actions. The views change
// nothing themselves; the application acts, saves, and hands the reloaded
// meetings back (MeetingView::reload), and the views update in place.
//
// Binding to the application state: implement each member by calling the
// state's callback of the same name with the same arguments, and call
// MeetingView::refresh() when notesReady or processingStep change.
#pragma once

#include <optional>
#include <string>

namespace tamo::ui {

class MeetingActions {
public:
    virtual ~MeetingActions() = default;

    // True once the notes model is loaded.
    virtual bool notesReady() const = 0;
    // Why the chosen notes model cannot write notes, when it cannot.
    virtual std::optional<std::string> notesProblem() const { return std::nullopt; }
    // The step the processing queue is at, when it is at one.
    virtual std::optional<std::string> processingStep() const = 0;

    // Puts the stored meeting on the clipboard as Markdown.
    virtual void copyNotes(const std::string& id) = 0;
    // Removes the meeting with everything in it.
    virtual void deleteMeeting(const std::string& id) = 0;
    // Queues the meeting for processing again.
    virtual void retryMeeting(const std::string& id) = 0;
    // Writes the notes of a meeting that has a transcript but no notes,
    // from that transcript alone.
    virtual void writeNotes(const std::string& id) = 0;
    // Flips the done state of next step `index` (counted from 0).
    virtual void toggleAction(const std::string& id, int index) = 0;
    // Names (or, with a blank name, unnames) the voice with `label`; the
    // name is passed exactly as typed.
    virtual void rename(const std::string& id, const std::string& label, const std::string& name) = 0;
};

}  // namespace tamo::ui
