/*
 * These tests run the whole notes window against an observable state and a separate selection. A
 * test assigns to the state or clicks a widget, calls settle so the change can reach the view, and
 * then reads the list through its model roles and the detail side through its widgets. The
 * selection holds only a meeting id, so it can outlast the meeting it names; the view then falls
 * back to its placeholder. The state and the selection are handed to each view and have to outlive
 * it.
 */
#include "tamo/core/Render.h"
#include "tamo/core/TestHome.h"
#include "tamo/ui/Clock.h"
#include "tamo/ui/DateText.h"
#include "tamo/ui/MeetingView.h"
#include "tamo/ui/NotesBody.h"
#include "tamo/ui/NotesSelection.h"
#include "tamo/ui/NotesView.h"
#include "tamo/ui/PillButton.h"
#include "tamo/ui/Pixels.h"
#include "tamo/ui/SymbolButton.h"
#include "tamo/ui/UiTestSupport.h"

#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace tamo::ui {
namespace {

using namespace std::chrono;
using testing::ensureApp;
using testing::settle;

// isHidden reports whether the widget itself was hidden, not whether it is on screen, so this also
// works in a window that was not shown. A null widget counts as not shown.
bool notesShown(const QWidget* widget) { return widget && !widget->isHidden(); }

// A state with the three sample meetings (newest first) in a fresh home.
struct NotesFixture : ::testing::Test, testing::RecordedState {
    NotesFixture() {
        // Rows 0, 1 and 2 are the ready, the processing and the failed meeting; the tests below
        // rely on this order.
        state.meetings = std::vector<Meeting>{Render::sample(), Render::processing(), Render::failed()};
    }
    // An invalid index yields an empty string, the same as an empty status, so check the row count
    // before trusting an expected "".
    std::string data(NotesView& view, int row, int role) {
        return view.list()->model()->index(row, 0).data(role).toString().toStdString();
    }
    // An empty optional keeps "nothing selected" apart from row 0.
    std::optional<int> selectedRow(NotesView& view) {
        QModelIndexList rows = view.list()->selectionModel()->selectedIndexes();
        if (rows.isEmpty()) return std::nullopt;
        return rows.first().row();
    }

    // As a fixture member it is destroyed after the views, which are local to the test bodies.
    NotesSelection selection;
};

// Of four calls only two change the value: none to "a", and "a" back to none. Each repeat must
// stay silent, so the count is 2.
TEST(NotesSelectionTest, TellsEachRealChangeOnce) {
    ensureApp();
    NotesSelection selection;
    QSignalSpy changes(&selection, &NotesSelection::idChanged);
    EXPECT_FALSE(selection.id());
    selection.setId("a");
    selection.setId("a");
    selection.setId(std::nullopt);
    selection.setId(std::nullopt);
    EXPECT_EQ(changes.count(), 2);
    EXPECT_FALSE(selection.id());
}

TEST_F(NotesFixture, WithoutMeetingsShowsThePictureTheInvitationAndPickAMeeting) {
    state.meetings = std::vector<Meeting>{};
    NotesView view(state, selection);
    view.resize(980, 520);
    view.show();
    settle();

    ASSERT_TRUE(notesShown(view.emptyState()));
    EXPECT_EQ(view.emptyState()->findChild<QLabel*>("emptyText")->text().toStdString(),
              "Your calls' notes land here.");
    auto* picture = view.emptyState()->findChild<QLabel*>("picture");
    EXPECT_EQ(picture->size(), QSize(33, 33));
    // Cell (row 4, column 0) is filled: a sharp 6 × 6 block of violet.
    QImage pixels = picture->pixmap().toImage();
    // The pixmap has two pixels for each point of the 33 × 33 label. Cells are 6 pixels wide, so
    // row 4 starts at y = 24, and (0, 24) and (5, 29) are opposite corners of that cell. Solid
    // colour at both shows that scaling did not blur the edges.
    EXPECT_EQ(pixels.size(), QSize(66, 66));
    EXPECT_EQ(pixels.pixelColor(0, 24), Pixels::candy()[0]);
    EXPECT_EQ(pixels.pixelColor(5, 29), Pixels::candy()[0]);
    EXPECT_EQ(pixels.pixelColor(0, 0).alpha(), 0);
    EXPECT_TRUE(notesShown(view.placeholder()));
    EXPECT_EQ(view.placeholder()->text().toStdString(), "Pick a meeting");
    EXPECT_FALSE(view.meetingView());
    EXPECT_GE(view.minimumSizeHint().width(), 760);
    EXPECT_GE(view.minimumSizeHint().height(), 480);

    // The first meeting arrives: the list shows it, nothing gets selected.
    state.meetings = std::vector<Meeting>{Render::failed()};
    settle();
    EXPECT_FALSE(notesShown(view.emptyState()));
    EXPECT_EQ(view.list()->model()->rowCount(), 1);
    EXPECT_FALSE(selectedRow(view));
    EXPECT_TRUE(notesShown(view.placeholder()));
    EXPECT_EQ(view.placeholder()->text().toStdString(), "Pick a meeting");
}

TEST_F(NotesFixture, RowsShowTitleDateLengthAndTheStatusOfUnfinishedMeetings) {
    NotesView view(state, selection);
    ASSERT_EQ(view.list()->model()->rowCount(), 3);
    struct Expected {
        std::string title, length, status;
    };
    std::vector<Expected> rows{
        {"Q4 roadmap: what ships in November", "42 min", ""},
        {"Weekly design sync", "14 min", "writing…"},
        {"Call on Microsoft Teams", "25 min", "no notes"},
    };
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        const Meeting& meeting = state.meetings.get()[static_cast<std::size_t>(row)];
        EXPECT_EQ(data(view, row, Qt::DisplayRole), rows[row].title);
        EXPECT_EQ(data(view, row, NotesView::lengthRole), rows[row].length);
        EXPECT_EQ(data(view, row, NotesView::statusRole), rows[row].status);
        EXPECT_EQ(data(view, row, NotesView::idRole), meeting.id);
        // The expected text comes from the same formatter, so this checks which date, pattern and
        // locale the row uses, whatever the time zone of the machine, and not the formatting
        // itself.
        EXPECT_EQ(data(view, row, NotesView::dateRole),
                  DateText::format(meeting.startedAt, "EEEdMMMHHmm", Words::locale(true)));
    }
    // A transcript without notes (no notes model could write them) is marked
    // as the menu marks it.
    std::vector<Meeting> meetings = state.meetings.get();
    // The change is made in a copy and assigned back as a whole; the assignment to state.meetings
    // is what the view gets to see.
    meetings[0].notes.reset();
    ASSERT_TRUE(meetings[0].hasWords());
    state.meetings = meetings;
    settle();
    EXPECT_EQ(data(view, 0, NotesView::statusRole), "no notes");
}

TEST_F(NotesFixture, LengthIsWholeMinutesAtLeastOneAndRunsOnWhileRecording) {
    // The system clock may tick finer than Date does, so the cast brings the value to Date's own
    // precision.
    Date start = time_point_cast<Date::duration>(system_clock::now() - hours(1));
    struct Case {
        std::optional<int> lasted;  // seconds; none: still recording
        std::string length;
    };
    // Seconds are divided by 60 and rounded down, then raised to at least 1: 119 s gives 1, 120 s
    // and 179 s give 2. An end 300 s before the start also gives "1 min" instead of a negative
    // length. The last case has no end and is measured up to the overridden clock: 185 s gives 3.
    std::vector<Case> cases{{0, "1 min"},   {45, "1 min"},  {119, "1 min"}, {120, "2 min"},
                            {179, "2 min"}, {-300, "1 min"}, {std::nullopt, "3 min"}};
    std::vector<Meeting> meetings;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        Meeting meeting;
        meeting.id = "m" + std::to_string(i);
        meeting.startedAt = start;
        if (cases[i].lasted) meeting.endedAt = start + seconds(*cases[i].lasted);
        meeting.status = cases[i].lasted ? Meeting::Status::ready : Meeting::Status::recording;
        meetings.push_back(meeting);
    }
    state.meetings = meetings;
    // The override is declared before the view, so the fixed time applies while the view is built
    // and until after it is destroyed.
    Clock::Override now([&] { return start + seconds(185); });
    NotesView view(state, selection);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(data(view, static_cast<int>(i), NotesView::lengthRole), cases[i].length);
    }
    EXPECT_EQ(data(view, static_cast<int>(cases.size()) - 1, NotesView::statusRole), "recording");
}

TEST_F(NotesFixture, ClickingARowShowsItsMeetingAndDeletingItFallsBackToPickAMeeting) {
    // The id is set before the view exists, so this also covers the view picking up a selection at
    // construction.
    selection.setId(Render::sample().id);
    NotesView view(state, selection);
    view.resize(980, 760);
    view.show();
    settle();
    ASSERT_TRUE(view.meetingView());
    EXPECT_EQ(view.meetingView()->meeting().id, Render::sample().id);
    EXPECT_EQ(selectedRow(view), 0);
    // The sidebar starts at its ideal width; the detail takes the rest.
    EXPECT_EQ(view.widget(0)->width(), 260);
    EXPECT_EQ(view.widget(0)->minimumWidth(), 220);

    // visualRect answers in viewport coordinates, so the click has to go to the viewport and not
    // to the list. It also needs the window shown and laid out first, or the rectangle would mean
    // nothing.
    QRect second = view.list()->visualRect(view.list()->model()->index(1, 0));
    QTest::mouseClick(view.list()->viewport(), Qt::LeftButton, {}, second.center());
    settle();
    EXPECT_EQ(selection.id(), Render::processing().id);
    ASSERT_TRUE(view.meetingView());
    EXPECT_EQ(view.meetingView()->titleLabel()->text().toStdString(), "Weekly design sync");
    EXPECT_FALSE(view.meetingView()->processingBlock()->isHidden());

    // The store drops the meeting; the selection keeps its id.
    state.meetings = std::vector<Meeting>{Render::sample(), Render::failed()};
    settle();
    EXPECT_EQ(selection.id(), Render::processing().id);
    EXPECT_FALSE(view.meetingView());
    EXPECT_TRUE(notesShown(view.placeholder()));
    // The kept id matches no row any more, so the highlight must go too and not move on to a
    // neighbour.
    EXPECT_FALSE(selectedRow(view));
    EXPECT_EQ(view.list()->model()->rowCount(), 2);
}

TEST_F(NotesFixture, ASelectionOfNoListedMeetingSelectsNoRow) {
    // Three ways to match nothing: an id that is not in the list, an empty id, and no id. The
    // empty string is a set value, but it has to end in the same place as none.
    for (std::optional<std::string> id : {std::optional<std::string>("1700000000000-gone0000"),
                                          std::optional<std::string>(""), std::optional<std::string>()}) {
        SCOPED_TRACE(id.value_or("(none)"));
        NotesSelection own;
        own.setId(id);
        NotesView view(state, own);
        settle();
        EXPECT_FALSE(selectedRow(view));
        EXPECT_FALSE(view.meetingView());
        EXPECT_EQ(view.placeholder()->text().toStdString(), "Pick a meeting");
    }
}

TEST_F(NotesFixture, TheShownMeetingUpdatesInPlaceWhenItsRecordChanges) {
    selection.setId(Render::processing().id);
    NotesView view(state, selection);
    // The pointer is kept to compare later. There is no settle before it, so the view has to
    // create the detail during construction.
    MeetingView* shownView = view.meetingView();
    ASSERT_TRUE(shownView);

    Meeting done = Render::processing();
    done.status = Meeting::Status::ready;
    // Only the title is filled in. It must replace the meeting's earlier title in both the detail
    // and the list row, and having notes at all clears the row's status.
    done.notes = Meeting::Notes{.title = "Design sync notes", .summary = {}, .decisions = {}, .actions = {}, .names = std::nullopt};
    state.meetings = std::vector<Meeting>{Render::sample(), done, Render::failed()};
    settle();
    // The same object must still be there: a changed record with the same id updates the existing
    // widget instead of building another one.
    EXPECT_EQ(view.meetingView(), shownView);
    EXPECT_EQ(shownView->titleLabel()->text().toStdString(), "Design sync notes");
    EXPECT_EQ(data(view, 1, Qt::DisplayRole), "Design sync notes");
    EXPECT_EQ(data(view, 1, NotesView::statusRole), "");
    EXPECT_EQ(selectedRow(view), 1);

    // The application's processing step reaches the shown meeting too.
    state.meetings = std::vector<Meeting>{Render::sample(), Render::processing(), Render::failed()};
    state.processingStep = std::string("Hearing the voices…");
    settle();
    EXPECT_EQ(view.meetingView()->processingText()->text().toStdString(), "Hearing the voices…");
}

TEST_F(NotesFixture, TheShownMeetingActsThroughTheStateAndDeletingItFromItsOwnDialogShowsPickAMeeting) {
    // As the application wires it: deleting drops the meeting from the store,
    // which reloads the list at once, inside the dialog's own click.
    state.deleteMeeting = [this](const std::string& id) {
        calls.push_back("deleteMeeting " + id);
        std::vector<Meeting> left = state.meetings;
        // The id is used up before the assignment below. That assignment may reload the view the
        // id was passed from, so nothing after it should read the reference.
        std::erase_if(left, [&](const Meeting& meeting) { return meeting.id == id; });
        state.meetings = std::move(left);
    };
    selection.setId(Render::sample().id);
    NotesView view(state, selection);
    view.resize(980, 760);
    view.show();
    settle();
    ASSERT_TRUE(view.meetingView());
    QTest::mouseClick(view.meetingView()->copyButton(), Qt::LeftButton);
    QTest::mouseClick(view.meetingView()->notesBody()->tick(1), Qt::LeftButton);
    EXPECT_EQ(calls, (std::vector<std::string>{"copyNotes " + Render::sample().id,
                                               "toggleAction " + Render::sample().id + " 1"}));

    // Emptying the record lets the last comparison prove that the dialog led to one deletion and
    // to no other call.
    calls.clear();
    QTest::mouseClick(view.meetingView()->trashButton(), Qt::LeftButton);
    // The trash button only opens the confirmation. The deletion itself waits for the dialog's own
    // button, pressed on the next line.
    ASSERT_TRUE(view.meetingView()->confirmDelete());
    view.meetingView()->confirmation()->findChild<QPushButton*>("delete")->click();
    settle();
    EXPECT_EQ(calls, std::vector<std::string>{"deleteMeeting " + Render::sample().id});
    EXPECT_FALSE(view.meetingView());
    EXPECT_TRUE(notesShown(view.placeholder()));
    EXPECT_FALSE(selectedRow(view));
    // The selection is not cleared by a deletion; only the lookup of its meeting fails.
    EXPECT_EQ(selection.id(), Render::sample().id);
    EXPECT_EQ(view.list()->model()->rowCount(), 2);
}

// A call left a transcript only: "Write Notes" follows the state's notes
// model and the meeting's record, and asks through the state.
TEST_F(NotesFixture, WriteNotesFollowsTheStateAndAsksThroughIt) {
    Meeting transcriptOnly = Render::sample();
    transcriptOnly.notes.reset();
    state.meetings = std::vector<Meeting>{transcriptOnly, Render::processing(), Render::failed()};
    state.notesReady = false;
    selection.setId(transcriptOnly.id);
    NotesView view(state, selection);
    view.resize(980, 760);
    view.show();
    settle();
    ASSERT_TRUE(view.meetingView());
    // The button object exists even when it is not offered, so the check is on its hidden state
    // and not on a null pointer.
    EXPECT_FALSE(notesShown(view.meetingView()->writeNotesButton()));
    EXPECT_EQ(view.meetingView()->closingNotice()->text().toStdString(),
              "The notes model wasn't ready: this is the transcript only.");

    // The flag changes alone here, without a new meeting list, and must still reach the detail
    // that is already open.
    state.notesReady = true;
    settle();
    ASSERT_TRUE(notesShown(view.meetingView()->writeNotesButton()));
    QTest::mouseClick(view.meetingView()->writeNotesButton(), Qt::LeftButton);
    EXPECT_EQ(calls, std::vector<std::string>{"writeNotes " + transcriptOnly.id});

    // notesReady stays true in this step, so it is the processing status alone that hides the
    // button. The button needs both: a model that is ready and a meeting that is not being
    // written.
    Meeting writing = transcriptOnly;
    writing.status = Meeting::Status::processing;
    state.meetings = std::vector<Meeting>{writing, Render::processing(), Render::failed()};
    settle();
    EXPECT_FALSE(notesShown(view.meetingView()->writeNotesButton()));
    EXPECT_EQ(data(view, 0, NotesView::statusRole), "writing…");

    // The notes model is being changed: nothing to offer until it is loaded.
    state.meetings = std::vector<Meeting>{transcriptOnly, Render::processing(), Render::failed()};
    // Both changes are made before a single settle, so the result must not depend on the view
    // handling them one at a time.
    state.notesReady = false;
    settle();
    EXPECT_FALSE(notesShown(view.meetingView()->writeNotesButton()));
}

TEST(NotesViewTitle, IsCutToTwoLines) {
    ensureApp();
    // The same font is used for cutting and for measuring; with another one the width check below
    // would prove nothing.
    QFont font = Brand::font(13, QFont::DemiBold);
    QString longTitle = "Quarterly planning with the whole product team about the calendar sync, offline mode, "
                        "pricing and the help center rewrite";
    QStringList lines = NotesView::titleLines(longTitle, font, 200);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].endsWith(QString("…")));
    QFontMetrics metrics(font);
    // The limit covers the second line with its ellipsis included, so room for "…" has to be taken
    // from the text.
    for (const QString& line : lines) EXPECT_LE(metrics.horizontalAdvance(line), 200);
    EXPECT_EQ(NotesView::titleLines("Weekly design sync", font, 200), QStringList{"Weekly design sync"});
    // An empty title still yields one line, so callers can count on at least one entry.
    EXPECT_EQ(NotesView::titleLines("", font, 200).size(), 1);
}

}  // namespace
}  // namespace tamo::ui
