/*
 * Checks how Windows makes, reuses, places and closes the notes, settings and welcome windows. The
 * tests drive the show methods with the fixture's state and then inspect the returned widgets, the
 * shared selection and the stored Settings. Notes and settings windows are kept and shown again,
 * while a finished welcome is dropped and built anew. Where a result depends on views that refresh
 * or on widgets that are deleted later, settle() has to run before the check.
 */
#include "tamo/core/Render.h"
#include "tamo/core/Settings.h"
#include "tamo/core/TestHome.h"
#include "tamo/ui/NotesSelection.h"
#include "tamo/ui/NotesView.h"
#include "tamo/ui/PillButton.h"
#include "tamo/ui/SettingsView.h"
#include "tamo/ui/UiTestSupport.h"
#include "tamo/ui/Welcome.h"
#include "tamo/ui/Windows.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

namespace tamo::ui {
namespace {

using testing::ensureApp;
using testing::settle;

struct WindowsFixture : ::testing::Test, testing::RecordedState {};

TEST_F(WindowsFixture, EachWindowIsBuiltOnceCentredAndShown) {
    Windows windows;
    // The accessor gives null until the first show, so it must be checked before use.
    EXPECT_FALSE(windows.notes());
    windows.showNotes(state);
    QWidget* notes = windows.notes();
    ASSERT_TRUE(notes);
    windows.showNotes(state);
    EXPECT_EQ(windows.notes(), notes);
    EXPECT_TRUE(notes->isVisible());
    EXPECT_EQ(notes->windowTitle().toStdString(), "Tamo");
    EXPECT_EQ(notes->size(), QSize(960, 680));
    ASSERT_TRUE(notes->findChild<NotesView*>());
    // The window cannot be made smaller than its content's least size.
    notes->resize(300, 200);
    // Qt holds a resize to the window's minimum size: the 300 by 200 asked for above ends at no
    // less than 760 by 480.
    EXPECT_GE(notes->width(), 760);
    EXPECT_GE(notes->height(), 480);
    notes->resize(960, 680);

    // Closing only hides it: the same window comes back.
    notes->close();
    windows.showNotes(state);
    EXPECT_EQ(windows.notes(), notes);
    EXPECT_TRUE(notes->isVisible());

    windows.showSettings(state);
    QWidget* settings = windows.settings();
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->windowTitle().toStdString(), "Tamo Settings");
    EXPECT_EQ(settings->size(), QSize(480, 640));
    QPoint offCentre = settings->geometry().center() - QGuiApplication::primaryScreen()->availableGeometry().center();
    // Centres are whole pixels, so halving an odd or even size can shift them; one pixel in total,
    // across and down together, is let through.
    EXPECT_LE(offCentre.manhattanLength(), 1);
    windows.showSettings(state);
    EXPECT_EQ(windows.settings(), settings);
}

TEST_F(WindowsFixture, ShowNotesSelectsTheGivenMeetingElseKeepsThePickElseTheNewest) {
    Windows windows;
    windows.showNotes(state);  // nothing stored yet
    EXPECT_FALSE(windows.selection().id());

    // The notes window is already open here, so settle() lets its views take in the meetings
    // before the next show picks one.
    state.meetings = std::vector<Meeting>{Render::sample(), Render::processing(), Render::failed()};
    settle();
    windows.showNotes(state);
    EXPECT_EQ(windows.selection().id(), Render::sample().id);

    windows.selection().setId(Render::failed().id);  // the user's pick
    windows.showNotes(state);
    EXPECT_EQ(windows.selection().id(), Render::failed().id);

    // An id passed in replaces the user's pick, which the call without an id above had kept.
    windows.showNotes(state, Render::processing().id);
    EXPECT_EQ(windows.selection().id(), Render::processing().id);
    settle();
    auto* view = windows.notes()->findChild<NotesView*>();
    ASSERT_TRUE(view->meetingView());

    windows.showNotes(state, std::string("1700000000000-gone0000"));  // stored as given
    settle();
    EXPECT_EQ(windows.selection().id(), "1700000000000-gone0000");
    // The unknown id stays selected but matches no meeting, so the view has nothing to show for
    // it.
    EXPECT_FALSE(view->meetingView());
}

TEST_F(WindowsFixture, TheNotesWindowKeepsItsFrameAcrossRuns) {
    {
        // Each Windows plays one run of the program. The block ends this one before the next
        // starts, so the frame can pass between them through Settings alone.
        Windows earlier;
        earlier.showNotes(state);
        earlier.notes()->setGeometry(40, 50, 1000, 700);
        settle();
    }
    // The frame is stored as x, y, width and height in one line of text.
    EXPECT_EQ(Settings().text(Windows::notesFrameKey), "40 50 1000 700");
    Windows later;
    later.showNotes(state);
    EXPECT_EQ(later.notes()->geometry(), QRect(40, 50, 1000, 700));

    // A frame on no screen keeps its size but comes back to the middle.
    Settings().setText(Windows::notesFrameKey, "9000 9000 1000 700");
    Windows moved;
    moved.showNotes(state);
    EXPECT_EQ(moved.notes()->size(), QSize(1000, 700));
    // Checks the centre and not the whole frame, since a window of 1000 by 700 need not fit on the
    // screen.
    EXPECT_TRUE(QGuiApplication::primaryScreen()->availableGeometry().contains(moved.notes()->geometry().center()));

    // A frame that does not read leaves the window centred at its own size.
    Settings().setText(Windows::notesFrameKey, "wide");
    Windows again;
    again.showNotes(state);
    EXPECT_EQ(again.notes()->size(), QSize(960, 680));
}

TEST_F(WindowsFixture, ScrollBarsAreThinAndStaySoForScrollAreasMadeLater) {
    Windows windows;
    windows.showSettings(state);
    settle();
    auto* form = windows.settings()->findChild<SettingsView*>();
    ASSERT_TRUE(form);
    EXPECT_TRUE(form->property("thinScrollers").toBool());
    EXPECT_EQ(form->verticalScrollBar()->width(), Windows::thinScrollBar);

    // Made after the window was treated, so it has no mark yet. The window's next activation has
    // to find it and mark it.
    auto* later = new QScrollArea(form->widget());
    EXPECT_FALSE(later->property("thinScrollers").toBool());
    QEvent activate(QEvent::WindowActivate);
    // sendEvent() delivers at once, so the property can be read on the next line without settle(),
    // and the event may live on the stack.
    QCoreApplication::sendEvent(windows.settings(), &activate);
    EXPECT_TRUE(later->property("thinScrollers").toBool());
}

TEST_F(WindowsFixture, FinishingTheWelcomeClosesItAndTheNextShowBuildsANewOne) {
    Windows windows;
    windows.showWelcome(state);
    // A QPointer turns null when its widget is deleted, which makes the deletion below visible; a
    // raw pointer would dangle.
    QPointer<QWidget> first = windows.welcome();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->windowTitle().toStdString(), "Welcome to Tamo");
    EXPECT_EQ(first->size(), QSize(460, 600));
    state.microphone = true;
    state.systemAudio = true;
    settle();
    first->findChild<Welcome*>()->doneButton()->click();
    // No "close" here: that name came from the callback of the Welcome tests, while here Windows
    // supplies its own.
    EXPECT_EQ(calls, (std::vector<std::string>{"finishWelcome", "celebrate"}));
    EXPECT_FALSE(windows.welcome());
    // Windows forgets the welcome during the click, but the widget may live on until deferred
    // deletions run, as it holds the button whose click is being handled.
    settle();
    EXPECT_FALSE(first);  // gone

    windows.showWelcome(state);
    EXPECT_TRUE(windows.welcome());
    EXPECT_TRUE(windows.welcome()->isVisible());
}

}  // namespace
}  // namespace tamo::ui
