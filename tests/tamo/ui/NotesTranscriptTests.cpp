/*
 * These tests feed small hand-made or sample meetings to the notes body and the transcript view,
 * then read the result back from child widgets: heading texts, symbols, palette colours,
 * strike-out and the number of rows built. Input arrives in two ways, as simulated clicks and as a
 * new record passed to setMeeting, and several tests mix the two to check what survives a reload.
 * Clicks on a tick end up in RecordingActions as plain strings. Each test calls ensureApp first,
 * because Qt widgets can't be created before the application object exists.
 */
#include "tamo/core/Render.h"
#include "tamo/ui/NotesBody.h"
#include "tamo/ui/Speakers.h"
#include "tamo/ui/SymbolButton.h"
#include "tamo/ui/TranscriptView.h"
#include "tamo/ui/UiTestSupport.h"

#include <QEnterEvent>
#include <QLabel>
#include <QLayout>
#include <QTest>

#include <gtest/gtest.h>

namespace tamo::ui {
namespace {

using testing::ensureApp;
using testing::RecordingActions;

// SUMMARY is expected even with nothing to summarise, while DECISIONS appears only once it has
// items. The twins case gives two bullets for two identical texts, so items must not be merged by
// their text.
TEST(NotesBody, ShowsSummaryAlwaysAndOtherSectionsOnlyWithItems) {
    ensureApp();
    RecordingActions actions;
    Meeting meeting = Render::sample();
    struct Case {
        const char* name;
        Meeting::Notes notes;
        QStringList headings;
        int bullets;
    };
    Meeting::Notes empty;
    Meeting::Notes twins;
    twins.decisions = {"Ship it.", "Ship it."};
    const Case cases[] = {
        {"empty notes", empty, {"SUMMARY"}, 0},
        {"two equal decisions", twins, {"SUMMARY", "DECISIONS"}, 2},
        {"sample", *meeting.notes, {"SUMMARY", "DECISIONS", "NEXT STEPS"}, 6},
    };
    for (const Case& c : cases) {
        NotesBody body(meeting, c.notes, actions);
        EXPECT_EQ(body.headings(), c.headings) << c.name;
        EXPECT_EQ(body.findChildren<QWidget*>("bullet").size(), c.bullets) << c.name;
    }
}

TEST(NotesBody, NextStepsShowDoneStateOwnerNamesAndColours) {
    ensureApp();
    RecordingActions actions;
    Meeting meeting = Render::sample();
    Meeting::Notes notes = *meeting.notes;
    // The extra step lands at index 3. Its owner is expected in palette()[0], the same colour as
    // Lena Hartl at index 0, so a colour doesn't identify one owner.
    notes.actions.push_back({"Priya", "Write the launch post", false});
    NotesBody body(meeting, notes, actions);

    struct Case {
        bool done;
        const char* owner;
        QColor color;
    };
    const Case cases[] = {
        {true, "Lena Hartl", Speakers::palette()[0]},
        {false, "Me", Appearance::current().secondary},
        {false, "Speaker 2", Speakers::palette()[1]},
        {false, "Priya", Speakers::palette()[0]},
    };
    for (int i = 0; i < 4; ++i) {
        const Case& c = cases[i];
        // ASSERT ends the test here, since the next lines dereference the tick.
        ASSERT_NE(body.tick(i), nullptr);
        EXPECT_EQ(body.tick(i)->symbol(), c.done ? Symbol::checkmarkCircleFill : Symbol::circle) << i;
        EXPECT_EQ(body.task(i)->font().strikeOut(), c.done) << i;
        EXPECT_EQ(body.owner(i)->text().toStdString(), c.owner) << i;
        EXPECT_EQ(body.owner(i)->palette().color(QPalette::WindowText), c.color) << i;
    }
    EXPECT_EQ(body.tick(0)->color(), Brand::candy(0));
}

TEST(NotesBody, TickCallsToggleAndTheTickShowsOnlyAfterTheReload) {
    ensureApp();
    RecordingActions actions;
    Meeting meeting = Render::sample();
    NotesBody body(meeting, *meeting.notes, actions);
    // The application saves and reloads while the click is still being handled.
    actions.after = [&](const std::string&) {
        (*meeting.notes).actions[1].done = true;
        // This runs inside the click handler of the very button being reloaded, so setMeeting must
        // not destroy that button before its handler has returned.
        body.setMeeting(meeting, *meeting.notes);
    };
    SymbolButton* before = body.tick(1);
    EXPECT_EQ(before->symbol(), Symbol::circle);
    QTest::mouseClick(before, Qt::LeftButton);
    EXPECT_EQ(actions.calls, std::vector<std::string>{"toggleAction 1760600000000-sample01 1"});
    // The tick is looked up again because the reload may have replaced the button that `before`
    // points to.
    EXPECT_EQ(body.tick(1)->symbol(), Symbol::checkmarkCircleFill);
    EXPECT_TRUE(body.task(1)->font().strikeOut());
}

// With `notes` true the meeting gets an empty Notes value, which still counts as having notes;
// otherwise the optional stays unset. Only "Speaker 1" has a voice entry, so it shows as "Lena"
// while "Speaker 2" keeps its label.
Meeting transcriptMeeting(bool notes) {
    Meeting meeting;
    meeting.id = "t1";
    if (notes) meeting.notes = Meeting::Notes{};
    meeting.voices = std::vector<Meeting::Voice>{{"Speaker 1", "Lena", std::nullopt, std::nullopt, std::nullopt}};
    meeting.turns = std::vector<Meeting::Turn>{
        {"Speaker 1", 59.9, 61, "First."},
        {"Speaker 1", 62, 63, "Still me."},
        {"Me", 3600, 3601, "My turn."},
        {"Speaker 2", 4000.5, 4001, "Hello."},
    };
    return meeting;
}

QLabel* in(QWidget* row, const char* name) { return row ? row->findChild<QLabel*>(name) : nullptr; }

TEST(TranscriptView, SpeakerLineOnlyWhereTheSpeakerChanges) {
    ensureApp();
    TranscriptView view(transcriptMeeting(false));
    ASSERT_EQ(view.builtRows(), 4);
    struct Case {
        const char* speaker;  // none: no speaker line
        const char* clock;
        int padding;
        QColor color;
    };
    // Clocks drop the fraction: 59.9 s reads 0:59, and 4000.5 s is 3600 + 6 × 60 + 40, so 1:06:40.
    // The hour part appears from 3600 s on. The second turn repeats the speaker and has no line,
    // and the first line has no padding above it.
    const Case cases[] = {
        {"Lena", "0:59", 0, Speakers::palette()[0]},
        {nullptr, nullptr, 0, {}},
        {"Me", "1:00:00", 6, Appearance::current().secondary},
        {"Speaker 2", "1:06:40", 6, Speakers::palette()[1]},
    };
    for (int i = 0; i < 4; ++i) {
        const Case& c = cases[i];
        QWidget* row = view.row(i);
        QWidget* line = row->findChild<QWidget*>("speakerLine");
        EXPECT_EQ(line != nullptr, c.speaker != nullptr) << i;
        if (!line || !c.speaker) continue;
        EXPECT_EQ(in(row, "speaker")->text().toStdString(), c.speaker) << i;
        EXPECT_EQ(in(row, "clock")->text().toStdString(), c.clock) << i;
        EXPECT_EQ(line->layout()->contentsMargins().top(), c.padding) << i;
        EXPECT_EQ(in(row, "speaker")->palette().color(QPalette::WindowText), c.color) << i;
    }
    EXPECT_EQ(in(view.row(1), "text")->text().toStdString(), "Still me.");
    // The text becomes selectable as soon as the pointer is over it.
    QLabel* text = in(view.row(1), "text");
    // sendEvent delivers the event before it returns, so the flag can be read straight away
    // without running the event loop.
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QApplication::sendEvent(text, &enter);
    EXPECT_TRUE(text->textInteractionFlags() & Qt::TextSelectableByMouse);
}

TEST(TranscriptView, FoldedUnderItsHeadingWhileTheMeetingHasNotes) {
    ensureApp();
    TranscriptView view(transcriptMeeting(true));
    EXPECT_FALSE(view.turnsShown());
    // Rows are not built while the transcript is folded; the first opening builds them.
    EXPECT_EQ(view.builtRows(), 0);
    EXPECT_EQ(view.chevron()->symbol(), Symbol::chevronRight);
    QTest::mouseClick(view.heading(), Qt::LeftButton);
    EXPECT_TRUE(view.isOpen());
    EXPECT_EQ(view.chevron()->symbol(), Symbol::chevronDown);
    EXPECT_EQ(view.builtRows(), 4);
    QTest::mouseClick(view.heading(), Qt::LeftButton);
    EXPECT_FALSE(view.turnsShown());

    // Without notes the turns stay, and the chevron says they are open.
    TranscriptView always(transcriptMeeting(false));
    EXPECT_TRUE(always.turnsShown());
    EXPECT_EQ(always.chevron()->symbol(), Symbol::chevronDown);
    for (int press = 0; press < 2; ++press) {
        QTest::mouseClick(always.heading(), Qt::LeftButton);
        EXPECT_TRUE(always.turnsShown());
        EXPECT_EQ(always.chevron()->symbol(), Symbol::chevronDown);
    }
}

TEST(TranscriptView, BuildsLongTranscriptsInBatchesAndKeepsOpenOnReload) {
    ensureApp();
    Meeting meeting = transcriptMeeting(true);
    meeting.turns->clear();
    // Every third turn, starting with turn 0, belongs to "Speaker 1", so row 0 has a speaker line
    // to read after the rename.
    for (int i = 0; i < 100; ++i) meeting.turns->push_back({i % 3 ? "Me" : "Speaker 1", i * 10.0, i * 10.0 + 9, "Words."});
    TranscriptView view(meeting);
    view.toggle();
    // Opening builds just the first batch. The batch size has to stay below 100 for hasMore to
    // hold here, and two more calls must cover the rest.
    EXPECT_EQ(view.builtRows(), TranscriptView::batch);
    EXPECT_TRUE(view.hasMore());
    view.buildMore();
    view.buildMore();
    EXPECT_EQ(view.builtRows(), 100);
    EXPECT_FALSE(view.hasMore());

    // A reload with a renamed voice keeps the transcript open and rebuilt
    // rows show the new name.
    (*meeting.voices)[0].name = "Lena Hartl";
    view.setMeeting(meeting);
    EXPECT_TRUE(view.isOpen());
    // The reload restores all 100 rows, not only a first batch.
    EXPECT_EQ(view.builtRows(), 100);
    EXPECT_EQ(in(view.row(0), "speaker")->text().toStdString(), "Lena Hartl");
}

// The meeting shown while it is processed gets its notes and its final turns
// at once: the transcript folds away, and opens again with the new turns.
TEST(TranscriptView, NotesArrivingWithNewTurnsFoldTheBuiltTranscript) {
    ensureApp();
    TranscriptView view(transcriptMeeting(false));
    ASSERT_EQ(view.builtRows(), 4);
    Meeting done = transcriptMeeting(true);
    done.turns->back().text = "Hello again.";
    view.setMeeting(done);
    EXPECT_FALSE(view.turnsShown());
    // The old rows are dropped on folding, so reopening has to build from the new turns.
    EXPECT_EQ(view.builtRows(), 0);
    view.toggle();
    EXPECT_EQ(view.builtRows(), 4);
    EXPECT_EQ(in(view.row(3), "text")->text().toStdString(), "Hello again.");
}

}  // namespace
}  // namespace tamo::ui
