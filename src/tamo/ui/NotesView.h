// The notes window's content: a sidebar listing every stored meeting, newest
// first, and the meeting picked in it shown whole (MeetingView), or "Pick a
// meeting". It changes no data: the list follows the state's meetings, which
// the application reloads after every change of the store, and the pick
// follows the shared NotesSelection.
//
//   tamo::ui::NotesView view(state, Windows::selection());
//   selection.setId(id);   // the row is selected and the meeting shown
#pragma once

#include "tamo/core/Meeting.h"
#include "tamo/core/TamoState.h"

#include <QSplitter>
#include <QStringList>

#include <memory>
#include <vector>

class QLabel;
class QListView;
class QStackedWidget;

namespace tamo::ui {

class MeetingView;
class NotesSelection;
class StateActions;

class NotesView : public QSplitter {
public:
    // What the sidebar's model gives for a row, besides the title (display role).
    enum Role {
        idRole = Qt::UserRole + 1,  // the meeting's id
        dateRole,                   // the start as "EEE d MMM HH:mm" in the user's words
        lengthRole,                 // "<n> min", up to now while recording
        statusRole,                 // the status word, empty when ready
    };

    NotesView(TamoState& state, NotesSelection& selection, QWidget* parent = nullptr);
    ~NotesView() override;

    // At least 760 × 480: the window cannot be made smaller.
    QSize minimumSizeHint() const override;

    // Reads the state again now; it is also done after each change the state
    // announces, once the event loop runs.
    void refresh();

    QListView* list() const { return list_; }
    // The picture and text shown over the list while there are no meetings.
    QWidget* emptyState() const { return empty_; }
    // "Pick a meeting": the detail pane when no meeting in the list is picked.
    QLabel* placeholder() const { return placeholder_; }
    // The meeting shown, none while the placeholder shows.
    MeetingView* meetingView() const { return meetingView_; }

    // A title cut to at most two lines of `width` pixels, the second line
    // ending in "…" when cut.
    static QStringList titleLines(const QString& title, const QFont& font, int width);

private:
    // Rebuilds the rows when any of them changed.
    void reloadList();
    // `reveal`: scroll the list to the selected row.
    void showSelection(bool reveal);
    void showDetail();
    void rememberPick();

    TamoState& state_;
    NotesSelection& selection_;
    std::unique_ptr<StateActions> actions_;
    class ListModel;
    ListModel* model_ = nullptr;
    QListView* list_ = nullptr;
    QWidget* empty_ = nullptr;
    QStackedWidget* detail_ = nullptr;
    QLabel* placeholder_ = nullptr;
    MeetingView* meetingView_ = nullptr;
    bool picking_ = false;
};

}  // namespace tamo::ui
