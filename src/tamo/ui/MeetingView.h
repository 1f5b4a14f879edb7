// One stored meeting from top to bottom: the header (title, date, length,
// application, copy and delete), the people row, a block for its status, the
// notes, the transcript and a closing notice for a finished meeting without
// notes (with "Write Notes" offered once the notes model is loaded). Actions
// go to MeetingActions with the meeting's id.
//
//   auto* view = new tamo::ui::MeetingView(meeting, actions);
//   view->reload(allMeetings);   // after the store changed: updates in place, so
//                                // an open transcript, a naming popover and the
//                                // delete confirmation stay as they are
//   view->refresh();             // after notesReady or processingStep changed
#pragma once

#include "tamo/core/Meeting.h"

#include <QScrollArea>

class QLabel;
class QMessageBox;
class QVBoxLayout;

namespace tamo::ui {

class CandyBar;
class MeetingActions;
class NotesBody;
class PeopleRow;
class PillButton;
class SymbolButton;
class TranscriptView;

class MeetingView : public QScrollArea {
public:
    MeetingView(const Meeting& meeting, MeetingActions& actions, QWidget* parent = nullptr);

    const Meeting& meeting() const { return meeting_; }

    // Shows `meeting`, which should be the same meeting reread.
    void setMeeting(const Meeting& meeting);
    // Finds this view's meeting among `meetings` and shows it; nothing when
    // it is not there (it was deleted: the list drops this view).
    void reload(const std::vector<Meeting>& meetings);
    // Re-reads the actions' notesReady and processingStep, and the length of
    // a meeting still recording.
    void refresh();

    // "<n> min" from start to end (or to `now`), at least 1.
    static std::string lengthText(const Meeting& meeting, Date now);

    // The delete confirmation is showing.
    bool confirmDelete() const;
    QMessageBox* confirmation() const { return confirmation_; }
    // What the trash button does.
    void askToDelete();

    QLabel* titleLabel() const { return title_; }
    QLabel* dateLabel() const { return date_; }
    QLabel* lengthLabel() const { return length_; }
    QLabel* appLabel() const { return app_; }
    SymbolButton* copyButton() const { return copy_; }
    SymbolButton* trashButton() const { return trash_; }
    PeopleRow* peopleRow() const { return people_; }
    QWidget* recordingBlock() const { return recording_; }
    QWidget* processingBlock() const { return processing_; }
    QLabel* processingText() const { return processingText_; }
    CandyBar* processingBar() const { return processingBar_; }
    QWidget* failedBlock() const { return failed_; }
    QLabel* failureText() const { return failureText_; }
    PillButton* retryButton() const { return retry_; }
    // "Write Notes": offered for a finished meeting with words but no notes
    // while the notes model is loaded.
    PillButton* writeNotesButton() const { return writeNotes_; }
    // None until the meeting has notes.
    NotesBody* notesBody() const { return notes_; }
    TranscriptView* transcript() const { return transcript_; }
    QLabel* closingNotice() const { return closing_; }

private:
    QWidget* buildHeader(QWidget* parent);
    QWidget* buildStatusBlocks(QWidget* parent, QVBoxLayout* column);
    void showHeader();
    void showStatus();
    void showNotes();
    void fillTranscript();

    Meeting meeting_;
    MeetingActions& actions_;
    QVBoxLayout* column_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* date_ = nullptr;
    QLabel* length_ = nullptr;
    QLabel* app_ = nullptr;
    SymbolButton* copy_ = nullptr;
    SymbolButton* trash_ = nullptr;
    PeopleRow* people_ = nullptr;
    QWidget* recording_ = nullptr;
    QWidget* processing_ = nullptr;
    QLabel* processingText_ = nullptr;
    CandyBar* processingBar_ = nullptr;
    QWidget* failed_ = nullptr;
    QLabel* failureText_ = nullptr;
    PillButton* retry_ = nullptr;
    PillButton* writeNotes_ = nullptr;
    NotesBody* notes_ = nullptr;
    TranscriptView* transcript_ = nullptr;
    QLabel* closing_ = nullptr;
    QMessageBox* confirmation_ = nullptr;
};

}  // namespace tamo::ui
