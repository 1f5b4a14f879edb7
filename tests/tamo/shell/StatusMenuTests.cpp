/*
 * Checks the tray menu as text: a test sets up a TamoState, has the StatusMenu built, and compares
 * its entries with the expected lines. The fixture records callbacks and sounds in vectors, and
 * replaces the clock with a fixed time and the event loop with one advanced by hand. Most menu
 * tests open and close the menu by emitting QMenu's signals; one shows it for real and clicks on
 * it. Callbacks are set before make(), which hands them to the menu. Two tests at the start check
 * the status line's wording and the short ages without a menu.
 */
#include "tamo/core/Settings.h"
#include "tamo/core/TamoState.h"
#include "tamo/core/TestHome.h"
#include "tamo/shell/StatusLine.h"
#include "tamo/shell/StatusMenu.h"
#include "tamo/ui/RelativeTime.h"
#include "tamo/ui/UiTestSupport.h"
#include "tamo/ui/MenuRow.h"
#include "tamo/update/ManualLoop.h"
#include "tamo/update/Updater.h"

#include <QKeyEvent>
#include <QAction>
#include <QGuiApplication>
#include <QScreen>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>
#include <QWidgetAction>

#include <gtest/gtest.h>

#include <cmath>

using namespace std::chrono_literals;
using tamo::Meeting;
using tamo::TamoState;
using tamo::shell::StatusLine;
using tamo::shell::StatusMenu;
using Sound = tamo::Chime::Sound;
using tamo::ui::MenuRow;

namespace status_menu_test_fixture {

// A fixed present, so an age given to meeting() leads to the same text on each run.
const tamo::Date now = tamo::Date(std::chrono::seconds(1'760'600'000));

// The id depends on the number alone, not on status or age: number 1 gives
// "1760600000011-00000001". Notes with a title are filled in whatever the status, so a test that
// wants a meeting without notes has to reset them.
Meeting meeting(int number, Meeting::Status status, std::chrono::seconds age) {
    Meeting m;
    m.id = "17606000000" + std::to_string(10 + number) + "-0000000" + std::to_string(number % 10);
    m.startedAt = now - age;
    m.status = status;
    m.notes = Meeting::Notes{};
    m.notes->title = "Call " + std::to_string(number);
    return m;
}

// Gives nullptr for a plain entry or a separator, which is how the tests tell standard items from
// MenuRow widgets. A null action is allowed too, since qobject_cast passes it through.
MenuRow* rowOf(QAction* action) {
    auto* item = qobject_cast<QWidgetAction*>(action);
    return item ? dynamic_cast<MenuRow*>(item->defaultWidget()) : nullptr;
}

// What a row shows: its title, then its detail and its accessory's mark,
// each after a tab.
std::string shown(const MenuRow& row) {
    std::string line = row.content().title.toStdString();
    if (row.content().detail) line += "\t" + row.content().detail->toStdString();
    switch (row.content().accessory) {
        case MenuRow::Accessory::spinner: line += "\t⟳"; break;
        case MenuRow::Accessory::done: line += "\t✓"; break;
        case MenuRow::Accessory::dot: line += "\t●"; break;
        case MenuRow::Accessory::none: break;
    }
    return line;
}

// The menu's entries as text: "-" for a separator, "[Recent]" for a section,
// "(x)" before a checked entry and "~" before a disabled one. Rows read their
// own content; their menu items mirror only the title and check mark.
std::vector<std::string> entries(QMenu& menu) {
    std::vector<std::string> lines;
    for (QAction* action : menu.actions()) {
        if (action->isSeparator()) {
            lines.push_back(action->text().isEmpty() ? "-" : "[" + action->text().toStdString() + "]");
            continue;
        }
        const MenuRow* row = rowOf(action);
        std::string line = row ? shown(*row) : action->text().toStdString();
        // The check mark goes on first and the disabled mark in front of it, so an entry with both
        // would read "~(x) …".
        if (row ? row->content().checked : action->isChecked()) line = "(x) " + line;
        if (!(row ? row->content().enabled : action->isEnabled())) line = "~" + line;
        lines.push_back(line);
    }
    return lines;
}

// Finds the first entry whose action text starts with the prefix, or nullptr. Only the action's
// own text is compared, so a row's age or accessory plays no part; "Call 1" would also match "Call
// 10" if that came first.
QAction* entry(QMenu& menu, const std::string& prefix) {
    for (QAction* action : menu.actions())
        if (action->text().toStdString().starts_with(prefix)) return action;
    return nullptr;
}

// Holds what a StatusMenu is built from and records what it calls back. The constructor leaves the
// menu unmade, so that a test can still change the actions; make() has to run before build() or
// any use of the menu.
class StatusMenuTest : public ::testing::Test {
protected:
    StatusMenuTest() {
        tamo::testing::ensureApp();
        actions.openSettings = [this] { calls.push_back("settings"); };
        actions.startNotes = [this] { calls.push_back("start"); };
        actions.stopNotes = [this] { calls.push_back("stop"); };
        actions.showAllNotes = [this] { calls.push_back("all notes"); };
        actions.openMeeting = [this](const std::string& id) { calls.push_back("open " + id); };
        actions.play = [this](Sound sound) { sounds.push_back(sound); };
    }

    // Grants both permissions and readies the models. The permissions are what bring the row for
    // taking notes: with the models alone ready the menu offers to finish setting up instead.
    void readyToRecord() {
        state.microphone = true;
        state.systemAudio = true;
        state.modelReady = true;
    }

    // Rebuilds without opening the menu, so isOpen() is not changed by it and entries triggered
    // afterwards run at once.
    std::vector<std::string> build() {
        menu->rebuild();
        return entries(*menu->menu());
    }

    tamo::testing::TestHome home;
    TamoState state;
    // Nothing queued here runs by itself: drain() and advance() do it, which lets a test look at
    // the state just before and just after a delay ends.
    tamo::update::testing::ManualLoop loop;
    tamo::shell::StatusMenuActions actions;
    std::vector<std::string> calls;
    std::vector<Sound> sounds;
    // Declared after the state, loop and actions, so it is destroyed before them.
    std::unique_ptr<StatusMenu> menu;

    // Without an updater the update row is there but disabled. The last argument is the menu's
    // clock, fixed at "now".
    void make(tamo::update::Updater* updater = nullptr) {
        menu = std::make_unique<StatusMenu>(state, actions, loop, updater, [] { return now; });
    }
};

}  // namespace status_menu_test_fixture

using namespace status_menu_test_fixture;

TEST(StatusLineText, FirstRuleThatApplies) {
    tamo::testing::ensureApp();
    tamo::testing::TestHome home;
    struct Case {
        std::string name;
        std::function<void(TamoState&)> set;
        std::string line;
    };
    // The order of the rules shows where a case sets several fields at once. Trouble with the
    // models hides a refused microphone, a processing step hides a call, and a call hides the
    // notes model's problem. A refused microphone (false) differs from one not yet asked about (no
    // value). Figures are cut, not rounded: 0.427 gives 42%, and 59 s gives 0 min.
    const std::vector<Case> cases{
        {"models failed beat everything", [](TamoState& s) { s.modelFailed = true; s.modelShare = 0.5; s.microphone = false; },
         "The voice models didn't download"},
        {"downloading", [](TamoState& s) { s.modelShare = 0.427; s.microphone = false; }, "Getting the voice models… 42%"},
        {"waking", [](TamoState& s) { s.microphone = false; }, "Waking the voice models…"},
        {"microphone refused", [](TamoState& s) { s.modelReady = true; s.microphone = false; },
         "Microphone off: allow it in Settings"},
        {"microphone unasked", [](TamoState& s) { s.modelReady = true; }, "Ready for your next call"},
        {"a call", [](TamoState& s) { s.modelReady = true; s.callApp = "Zoom"; }, "A call on Zoom"},
        {"idle with a step", [](TamoState& s) { s.modelReady = true; s.callApp = "Zoom"; s.processingStep = "Finding voices…"; },
         "Finding voices…"},
        {"recording 59 s", [](TamoState& s) { s.modelReady = true; s.phase = TamoState::Phase::recording; s.recordingSince = now - 59s; },
         "Taking notes · 0 min"},
        {"recording 61 s", [](TamoState& s) { s.modelReady = true; s.phase = TamoState::Phase::recording; s.recordingSince = now - 61s; },
         "Taking notes · 1 min"},
        {"recording, no start", [](TamoState& s) { s.modelReady = true; s.phase = TamoState::Phase::recording; },
         "Taking notes · 0 min"},
        {"a notes model that does not load",
         [](TamoState& s) { s.modelReady = true; s.notesProblemBrief = "fast.gguf (TAMO_NOTES_MODEL_FAST) does not load"; },
         "Notes can't be written: fast.gguf (TAMO_NOTES_MODEL_FAST) does not load"},
        {"a call before the notes model's problem",
         [](TamoState& s) { s.modelReady = true; s.callApp = "Zoom"; s.notesProblemBrief = "x.gguf (TAMO_NOTES_MODEL_FAST) is a folder"; },
         "A call on Zoom"},
        {"processing", [](TamoState& s) { s.modelReady = true; s.phase = TamoState::Phase::processing; }, "Writing the notes…"},
    };
    for (const Case& c : cases) {
        // A fresh state for each case, so a flag set by one cannot decide the line of the next.
        TamoState state;
        c.set(state);
        EXPECT_EQ(StatusLine::text(state, now), c.line) << c.name;
    }
}

TEST(StatusLineAgo, NowMinutesHoursWeekdayDate) {
    tamo::testing::ensureApp();
    // The value is copied into a string before setenv, which may overwrite what getenv pointed to.
    // An unset variable is kept as nullopt, so that it can be unset again and not left empty.
    const char* zone = std::getenv("TZ");
    const std::optional<std::string> saved = zone ? std::optional<std::string>(zone) : std::nullopt;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // Midnight UTC is a sharp choice: in a zone west of it the same instant is still Wednesday,
    // October 15, which is why the test fixes TZ first.
    const tamo::Date thursday = tamo::Date(std::chrono::seconds(1'760'572'800));  // 2025-10-16 00:00 UTC, a Thursday
    // Units are cut down: 5400 s is an hour and a half and reads "1h", 3599 s reads "59m". A start
    // 600 s in the future reads "now". After 72 hours the text names the day of the event,
    // Thursday, not the Sunday it is read on; after 240 hours it is the date.
    const std::vector<std::pair<std::chrono::seconds, std::string>> cases{
        {30s, "now"}, {-600s, "now"}, {600s, "10m"}, {7200s, "2h"}, {5400s, "1h"}, {3599s, "59m"},
        {std::chrono::hours(72), "Thu"}, {std::chrono::hours(240), "Oct 16"},
    };
    for (const auto& [age, text] : cases) {
        EXPECT_EQ(StatusLine::ago(thursday, thursday + age), text) << age.count();
        // The menu and the settings window say it the same way.
        EXPECT_EQ(StatusLine::ago(thursday, thursday + age), tamo::ui::RelativeTime::ago(thursday, thursday + age))
            << age.count();
    }
    // Later tests in this process see the zone they would have had without this one.
    if (saved) ::setenv("TZ", saved->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
}

TEST_F(StatusMenuTest, EntriesFollowTheState) {
    make();
    // Models ready, microphone unasked: set up, but no start row.
    state.modelReady = true;
    // "Finish Setting Up…" stands where the row for taking notes would be. The update row is
    // disabled because make() got no updater, and no Recent section appears because no meetings
    // are set.
    EXPECT_EQ(build(), (std::vector<std::string>{
                           "~Ready for your next call", "Finish Setting Up…", "-", "(x) Sound", "Settings…", "-",
                           "About Tamo 0.1.0", "What's New", "~Check for Updates", "Made by Tamo's makers", "-",
                           "Quit Tamo"}));
    EXPECT_EQ(entry(*menu->menu(), "Quit")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));

    readyToRecord();
    state.muted = true;
    auto lines = build();
    // Index 0 is the status line, 1 the notes row, 2 a separator and 3 the sound row, which has
    // lost its "(x)" because the state is muted.
    EXPECT_EQ(lines[1], "Take Notes of This Call");
    EXPECT_EQ(lines[3], "Sound");

    state.phase = TamoState::Phase::recording;
    state.recordingSince = now - 61s;
    lines = build();
    EXPECT_EQ(lines[0], "~Taking notes · 1 min");
    EXPECT_EQ(lines[1], "Stop Taking Notes");
    // The stop row takes the place of the start row; the two are not offered together.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Take Notes of This Call"), 0);

    state.phase = TamoState::Phase::processing;
    lines = build();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& line) { return line.find("Notes") != std::string::npos && line.find("Take") != std::string::npos; }), 0);
    // While the notes are written there is nothing to start or stop, so the separator follows the
    // status line directly.
    EXPECT_EQ(lines[1], "-");

    // The phase is still processing here: a failed model takes over the status line whatever the
    // phase, and brings a row to try again.
    state.modelFailed = true;
    lines = build();
    EXPECT_EQ(lines[0], "~The voice models didn't download");
    EXPECT_EQ(lines[1], "Try Again");
}

// A problem's sentence as the status line (a model folder's missing parts)
// starts with a capital like every other entry and keeps the menu, its
// shortcut column included, on the screen: cut with "…", whole in the
// entry's tooltip. Opened again with the open menu's line refreshed, the same.
TEST_F(StatusMenuTest, ALongStatusLineIsCutToTheScreenAndWholeInItsTooltip) {
    make();
    state.modelFailed = true;
    const std::string problem =
        "the speech model in /home/someone/with/a/rather/deeply/nested/folder/of/models/parakeet-ultra-coreml "
        "(from TAMO_SPEECH_MODEL) is incomplete: Decoder.mlmodelc, Encoder.mlmodelc, JointDecisionv3.mlmodelc, "
        "Preprocessor.mlmodelc and parakeet_vocab.json are missing; point TAMO_SPEECH_MODEL at a complete copy";
    // Only the first letter differs from the problem as given: "the speech model…" becomes "The
    // speech model…".
    const QString whole = QString::fromStdString("T" + problem.substr(1));
    QMenu& qmenu = *menu->menu();
    const int screenWidth = QGuiApplication::primaryScreen()->availableGeometry().width();
    // The long line can reach the menu in two ways, by a full rebuild or by a refresh of the line
    // in a menu already open, and both must cut it.
    for (const bool refreshed : {false, true}) {
        SCOPED_TRACE(refreshed ? "refreshed while open" : "built");
        // The menu opens with the problem cleared, so the long sentence arrives only afterwards
        // and the opening itself cannot have produced it.
        state.modelProblem = std::nullopt;
        emit qmenu.aboutToShow();
        state.modelProblem = problem;
        if (refreshed) loop.drain();
        else build();
        QAction* status = qmenu.actions().front();
        EXPECT_TRUE(status->text().startsWith(QStringLiteral("The speech model in /home/"))) << status->text().toStdString();
        EXPECT_TRUE(status->text().endsWith(QStringLiteral("…"))) << status->text().toStdString();
        EXPECT_EQ(status->toolTip(), whole);
        // QMenu shows no tooltips for its actions unless told to, so without this the whole
        // sentence could not be read.
        EXPECT_TRUE(qmenu.toolTipsVisible());
        EXPECT_LE(qmenu.sizeHint().width(), screenWidth);
        EXPECT_LE(qmenu.minimumWidth(), screenWidth);
        EXPECT_NE(entry(qmenu, "Try Again"), nullptr);
        emit qmenu.aboutToHide();
        // Lets the close take effect before the next round opens the menu again.
        loop.advance(100ms);
    }

    // A line that fits is shown whole, and is its own tooltip.
    state.modelProblem = "no speech model installed";
    build();
    EXPECT_EQ(qmenu.actions().front()->text(), QStringLiteral("No speech model installed"));
    EXPECT_EQ(qmenu.actions().front()->toolTip(), QStringLiteral("No speech model installed"));
}

TEST_F(StatusMenuTest, ACallCanBeTakenWhileTheModelsAreNotReady) {
    make();
    readyToRecord();
    state.meetings = std::vector<Meeting>{meeting(1, Meeting::Status::processing, 30s)};
    struct Case {
        const char* name;
        std::function<void(TamoState&)> models;
        std::string call;
    };
    // The cases run in turn on one state, so each undoes what an earlier one set: "failed" clears
    // the share and "ready" clears the failure. The start row stays throughout; only the meeting's
    // mark changes, from waiting to writing, once the models are ready.
    const std::vector<Case> cases{
        {"downloading", [](TamoState& s) { s.modelReady = false; s.modelShare = 0.4; }, "Call 1 (waiting…)\tnow"},
        {"failed", [](TamoState& s) { s.modelReady = false; s.modelShare = std::nullopt; s.modelFailed = true; },
         "Call 1 (waiting…)\tnow"},
        {"ready", [](TamoState& s) { s.modelReady = true; s.modelFailed = false; }, "Call 1 (writing…)\tnow"},
    };
    for (const Case& c : cases) {
        c.models(state);
        const auto lines = build();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "Take Notes of This Call"), 1) << c.name;
        EXPECT_EQ(std::count(lines.begin(), lines.end(), c.call), 1) << c.name;
    }
}

TEST_F(StatusMenuTest, RecentListsTheFiveNewestMeetings) {
    readyToRecord();
    make();
    std::vector<Meeting> meetings{meeting(1, Meeting::Status::processing, 30s), meeting(2, Meeting::Status::failed, 600s),
                                  meeting(3, Meeting::Status::ready, 7200s)};
    // Calls 4 to 7 are as many hours old as their number, which makes seven meetings, newest
    // first. Calls 6 and 7 must fall off the list.
    for (int i = 4; i <= 7; ++i) meetings.push_back(meeting(i, Meeting::Status::ready, std::chrono::hours(i)));
    state.meetings = meetings;
    const auto lines = build();
    // Skips the status line and the start row, then takes eight lines: a separator, the heading,
    // five meetings and "All Notes…".
    const std::vector<std::string> recent(lines.begin() + 2, lines.begin() + 10);
    EXPECT_EQ(recent, (std::vector<std::string>{"-", "[Recent]", "Call 1 (writing…)\tnow", "Call 2 (no notes)\t10m",
                                                "Call 3\t2h", "Call 4\t4h", "Call 5\t5h", "All Notes…"}));
    // A transcript only (no notes model could write them) is marked too.
    Meeting transcriptOnly = meetings[2];
    // With no notes there is no title to show, so the row takes its name from the event. The
    // status is still ready: the missing notes alone bring the "(no notes)" mark.
    transcriptOnly.notes.reset();
    transcriptOnly.event = "Call 3";
    transcriptOnly.turns = std::vector<Meeting::Turn>{Meeting::Turn{"Speaker 1", 0, 1, "Hello"}};
    meetings[2] = transcriptOnly;
    state.meetings = meetings;
    EXPECT_EQ(build()[6], "Call 3 (no notes)\t2h");
    meetings[2].notes = Meeting::Notes{};
    meetings[2].notes->title = "Call 3";
    // The call being recorded is not being written yet.
    meetings[0].status = Meeting::Status::recording;
    state.meetings = meetings;
    EXPECT_EQ(build()[4], "Call 1 (recording…)\tnow");

    // A long title is cut so its status shows, and the menu is as wide as the row.
    meetings[0].notes->title = "Quarterly planning with the whole platform team and guests";
    state.meetings = meetings;
    // The title has 58 characters; 39 of them and "…" remain. The status is added after the cut,
    // so it cannot be cut away itself.
    const std::string cut = "Quarterly planning with the whole platf… (recording…)";
    EXPECT_EQ(build()[4], cut + "\tnow");
    EXPECT_GE(menu->menu()->minimumWidth(),
              static_cast<int>(std::ceil(tamo::ui::MenuRow::widthFor({QString::fromStdString(cut)}, {"now"}, false))));
    meetings[0].notes->title = "Call 1";

    // An empty list drops the heading and "All Notes…" together with the meeting rows.
    state.meetings = std::vector<Meeting>{};
    const auto none = build();
    EXPECT_EQ(std::count(none.begin(), none.end(), "[Recent]"), 0);
    EXPECT_EQ(std::count(none.begin(), none.end(), "All Notes…"), 0);
}

TEST_F(StatusMenuTest, ChosenEntriesRunATenthOfASecondAfterTheMenuClosed) {
    readyToRecord();
    state.meetings = std::vector<Meeting>{meeting(1, Meeting::Status::ready, 600s)};
    make();
    QMenu& qmenu = *menu->menu();
    emit qmenu.aboutToShow();
    ASSERT_TRUE(menu->isOpen());
    // Qt hides the menu first, then reports the chosen entry.
    emit qmenu.aboutToHide();
    // The hide has been announced but the loop has not run, so the menu still counts as open and
    // both choices are put off.
    entry(qmenu, "Settings")->trigger();
    entry(qmenu, "Call 1")->trigger();
    EXPECT_TRUE(calls.empty());
    loop.advance(0ms);
    EXPECT_FALSE(menu->isOpen());
    // 99 ms is just short of the delay and the next millisecond completes it. The two actions then
    // run in the order they were chosen.
    loop.advance(99ms);
    EXPECT_TRUE(calls.empty());
    loop.advance(1ms);
    // The age of 0s does not matter here, since a meeting's id comes from its number.
    EXPECT_EQ(calls, (std::vector<std::string>{"settings", "open " + meeting(1, Meeting::Status::ready, 0s).id}));

    // With no menu open an entry runs at once.
    calls.clear();
    entry(qmenu, "All Notes")->trigger();
    EXPECT_EQ(calls, std::vector<std::string>{"all notes"});
}

// The pages open once the menu has closed: without a browser each says
// where its page is in a toast, which an open menu would swallow.
TEST_F(StatusMenuTest, ThePagesOpenOnceTheMenuHasClosed) {
    // The recorded text itself tells the timing: a page opened too early would read "site under
    // the open menu" and fail the comparison at the end. The menu is looked up when the callback
    // runs, so these can be made before make().
    const auto opened = [this](const char* page) {
        return [this, page] { calls.push_back(std::string(page) + (menu->isOpen() ? " under the open menu" : "")); };
    };
    actions.openSite = opened("site");
    actions.openChangelog = opened("changelog");
    actions.openAuthor = opened("author");
    make();
    QMenu& qmenu = *menu->menu();
    for (const char* title : {"About Tamo", "What's New", "Made by"}) {
        emit qmenu.aboutToShow();
        emit qmenu.aboutToHide();
        entry(qmenu, title)->trigger();
        // One step of 100 ms covers both the close and the delay after it.
        loop.advance(100ms);
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"site", "changelog", "author"}));
}

// Opening the menu looks at a notes model that failed again; its answer
// comes after the menu is built, and the open menu's first line shows it.
TEST_F(StatusMenuTest, TheOpenMenusStatusLineFollowsTheState) {
    readyToRecord();
    state.notesProblemBrief = "fast.gguf (TAMO_NOTES_MODEL_FAST) does not load";
    actions.opened = [this] {
        // The change is queued, not made at once, so the menu is built while the problem still
        // stands. That is why the first check below sees the old line and the one after drain()
        // the new one.
        loop.onMain([this] { state.notesProblemBrief = std::nullopt; });  // a good file found
    };
    make();
    QMenu& qmenu = *menu->menu();
    emit qmenu.aboutToShow();
    EXPECT_EQ(entries(qmenu)[0], "~Notes can't be written: fast.gguf (TAMO_NOTES_MODEL_FAST) does not load");
    loop.drain();
    EXPECT_EQ(entries(qmenu)[0], "~Ready for your next call");
    state.modelShare = 0.5;
    loop.drain();
    EXPECT_EQ(entries(qmenu)[0], "~Getting the voice models… 50%");

    // A closed menu is left alone until it opens again.
    emit qmenu.aboutToHide();
    loop.advance(0ms);
    state.modelShare = std::nullopt;
    loop.drain();
    // The share is gone from the state by now, yet the line keeps its 50%: changes reach the line
    // only while the menu is open.
    EXPECT_EQ(entries(qmenu)[0], "~Getting the voice models… 50%");
}

// Ctrl+Q, shown beside Quit, quits also while the menu is open (the open
// menu takes every key itself).
TEST_F(StatusMenuTest, TheQuitShortcutWorksWhileTheMenuIsOpen) {
    actions.quit = [this] { calls.push_back("quit"); };
    readyToRecord();
    make();
    QMenu& qmenu = *menu->menu();
    emit qmenu.aboutToShow();
    // Ctrl+W goes first to show that Ctrl with some other letter does not quit.
    QKeyEvent other(QEvent::KeyPress, Qt::Key_W, Qt::ControlModifier);
    QApplication::sendEvent(&qmenu, &other);
    EXPECT_TRUE(calls.empty());
    QKeyEvent quit(QEvent::KeyPress, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_TRUE(QApplication::sendEvent(&qmenu, &quit));
    // The loop has not been advanced, so quitting by key skips the delay that chosen entries wait
    // for.
    EXPECT_EQ(calls, std::vector<std::string>{"quit"});
}

TEST_F(StatusMenuTest, SoundSwitchesInPlaceAndIsHeardBothWays) {
    readyToRecord();
    state.muted = false;
    make();
    QMenu& qmenu = *menu->menu();
    emit qmenu.aboutToShow();
    QAction* sound = entry(qmenu, "Sound");
    ASSERT_TRUE(sound->isChecked());
    // A click on the row itself: the menu keeps it.
    qmenu.resize(qmenu.sizeHint());
    // The menu is not on screen, so the release goes straight to it at the middle of the Sound
    // row. That place exists only because the menu was given its size just before.
    QMouseEvent release(QEvent::MouseButtonRelease, qmenu.actionGeometry(sound).center(), qmenu.mapToGlobal(qmenu.actionGeometry(sound).center()),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    EXPECT_TRUE(QApplication::sendEvent(&qmenu, &release));
    EXPECT_TRUE(release.isAccepted());
    EXPECT_TRUE(state.muted);
    EXPECT_FALSE(sound->isChecked());
    EXPECT_TRUE(menu->isOpen());
    // Triggering the action takes the same switch back, so click and trigger must agree on the
    // state, the check mark and the sound.
    sound->trigger();
    EXPECT_FALSE(state.muted);
    EXPECT_TRUE(sound->isChecked());
    // Muting plays its sound too, although the state ends up muted; a check made after the switch
    // would swallow it.
    EXPECT_EQ(sounds, (std::vector<Sound>{Sound::uncheck, Sound::check}));
    // The choice is also written to the settings, as text; "false" is what the second switch
    // leaves there.
    EXPECT_EQ(tamo::Settings().text(tamo::SettingsKey::muted), "false");
    EXPECT_TRUE(calls.empty());
}

TEST_F(StatusMenuTest, TheUpdateRowAsksAndShowsTheAnswerInPlace) {
    readyToRecord();
    // The updater reaches the menu only through these functions. They look the menu up when
    // called, which allows the updater to be made first and then passed to make().
    tamo::update::Updater::Host host;
    std::vector<std::string> toasts;
    host.pop = [&](const std::string& title, const std::string&) { toasts.push_back(title); };
    host.menuOpen = [this] { return menu->isOpen(); };
    host.afterMenu = [this](std::function<void()> action) { menu->afterMenu(std::move(action)); };
    host.updateRow = [this] { return menu->updateRow(); };
    // The first and last functions give no text back, and the check then ends with "Can't check
    // now, try later".
    tamo::update::Updater updater(loop, host,
                                  {[] { return std::optional<std::string>(); }, [] { return true; },
                                   [](const std::string&) { return std::optional<std::string>(); }},
                                  "0.1.0");
    make(&updater);
    QMenu& qmenu = *menu->menu();
    emit qmenu.aboutToShow();
    QAction* row = entry(qmenu, "Check for Updates");
    ASSERT_NE(row, nullptr);
    row->trigger();
    ASSERT_NE(rowOf(row), nullptr);
    // The row changes in the open menu without a rebuild. It is disabled while the check runs, so
    // it cannot be chosen a second time.
    EXPECT_EQ(shown(*rowOf(row)), "Checking for Updates…\t⟳");
    EXPECT_FALSE(rowOf(row)->content().enabled);
    EXPECT_TRUE(rowOf(row)->spinnerRunning());
    loop.drain();
    loop.advance(1s);
    EXPECT_EQ(shown(*rowOf(row)), "Can't check now, try later");
    EXPECT_FALSE(rowOf(row)->spinnerRunning());
    // The row has already given the answer, so no toast repeats it. The sounds are one for the
    // press and one for the refusal.
    EXPECT_TRUE(toasts.empty());
    EXPECT_EQ(sounds, (std::vector<Sound>{Sound::select, Sound::refused}));

    // Closed menu: the next asked answer is a toast.
    emit qmenu.aboutToHide();
    loop.advance(0ms);
    updater.checkForUpdate(true);
    loop.drain();
    EXPECT_EQ(toasts, std::vector<std::string>{"CAN'T CHECK"});
}

// The rows are MenuRow widgets: each group as wide as its widest title, the
// meeting rows at the base width, the update row with room for every line it
// can show and its accessory, and the menu at least as wide as its longest
// fixed title.
TEST_F(StatusMenuTest, RowsAreMenuRowsSizedByTheirGroup) {
    readyToRecord();
    state.meetings = std::vector<Meeting>{meeting(1, Meeting::Status::ready, 600s)};
    make();
    build();
    QMenu& qmenu = *menu->menu();
    // widthFor gives a fraction, so it is rounded up to whole pixels as a size hint needs.
    const auto width = [](const QStringList& titles, bool accessory = false) {
        return static_cast<int>(std::ceil(MenuRow::widthFor(titles, {}, accessory)));
    };
    struct Case {
        std::string entry;
        int width;
    };
    // The start and stop titles are measured together, so swapping one for the other does not
    // change the row's width. The meeting row takes the base width whatever its title, and the
    // update row is measured with "10.10.10" to leave room for a longer version number.
    const std::vector<Case> cases{
        {"Take Notes of This Call", width({"Take Notes of This Call", "Stop Taking Notes"})},
        {"Call 1", width({})},
        {"All Notes…", width({"All Notes…"})},
        {"Sound", width({"Sound"})},
        {"Settings…", width({"Settings…"})},
        {"Check for Updates", width(StatusMenu::updateLines("0.1.0", "10.10.10"), true)},
    };
    for (const Case& c : cases) {
        QAction* action = entry(qmenu, c.entry);
        ASSERT_NE(action, nullptr) << c.entry;
        ASSERT_NE(rowOf(action), nullptr) << c.entry;
        EXPECT_EQ(rowOf(action)->sizeHint(), QSize(c.width, MenuRow::rowHeight)) << c.entry;
    }
    EXPECT_GT(width({"Take Notes of This Call"}), width({"Stop Taking Notes"}));
    // The first version is the running one and appears only in the "up to date" line; the second
    // is the one on offer.
    EXPECT_EQ(StatusMenu::updateLines("0.1.0", "0.2.0"),
              (QStringList{"Check for Updates", "Checking for Updates…", "Can't check now, try later",
                           "Update to Tamo 0.2.0", "Updating to Tamo 0.2.0…", "Tamo 0.1.0 is up to date",
                           "Tamo 0.2.0 did not install"}));
    // The status line and the plain entries stay standard items.
    for (const char* plain : {"Ready for your next call", "About Tamo", "What's New", "Quit Tamo"})
        EXPECT_EQ(rowOf(entry(qmenu, plain)), nullptr) << plain;
    // Plain entries count here as well as rows, or "About Tamo 0.1.0" could end up wider than the
    // menu.
    EXPECT_EQ(qmenu.minimumWidth(),
              width({"Ready for your next call", "Take Notes of This Call", "Stop Taking Notes", "Sound", "Settings…",
                     "All Notes…", "About Tamo 0.1.0"}));
}

// One row at most is highlighted: the keyboard's or the pointer's, none on a
// plain entry, and none once the menu has closed. A disabled row shows no
// highlight and ignores a press.
TEST_F(StatusMenuTest, OneRowIsHighlightedAtATimeAndNoneAfterClosing) {
    readyToRecord();
    make();
    QMenu& qmenu = *menu->menu();
    emit qmenu.aboutToShow();
    QAction* settings = entry(qmenu, "Settings");
    QAction* sound = entry(qmenu, "Sound");
    // Collects all highlighted rows and not just the first, so a highlight left behind on another
    // row makes the comparison fail.
    const auto highlighted = [&] {
        std::vector<std::string> rows;
        for (QAction* action : qmenu.actions())
            if (MenuRow* row = rowOf(action); row && row->highlighted()) rows.push_back(row->content().title.toStdString());
        return rows;
    };
    emit qmenu.hovered(settings);
    EXPECT_EQ(highlighted(), std::vector<std::string>{"Settings…"});
    QEvent enter(QEvent::Enter);
    // The pointer's arrival on Sound must also clear Settings, which was highlighted through the
    // menu's hovered signal.
    QApplication::sendEvent(rowOf(sound), &enter);
    EXPECT_EQ(highlighted(), std::vector<std::string>{"Sound"});
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(rowOf(sound), &leave);
    EXPECT_TRUE(highlighted().empty());
    emit qmenu.hovered(settings);
    // Quit is a plain entry with no row of its own, yet moving to it must still clear the row
    // before it.
    emit qmenu.hovered(entry(qmenu, "Quit"));
    EXPECT_TRUE(highlighted().empty());
    emit qmenu.hovered(settings);
    // The highlight goes with aboutToHide itself; the loop is not advanced first.
    emit qmenu.aboutToHide();
    EXPECT_TRUE(highlighted().empty());

    // The update row of a menu without the update flow is disabled.
    MenuRow* update = rowOf(entry(qmenu, "Check for Updates"));
    ASSERT_NE(update, nullptr);
    // The highlight is asked for but not shown, and press() reports that nothing was done.
    update->setHighlighted(true);
    EXPECT_FALSE(update->selectionVisible());
    EXPECT_FALSE(update->press());
}

// In a menu on screen a click lands on the row itself: Sound switches and the
// menu stays; Settings closes the menu and opens a tenth of a second later.
TEST_F(StatusMenuTest, ClicksOnTheRowsOfAShownMenu) {
    readyToRecord();
    state.muted = false;
    make();
    QMenu& qmenu = *menu->menu();
    qmenu.popup(QPoint(10, 10));
    // The rows need a window on screen with its layout done before a click at their centre can
    // land on them.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&qmenu, 60000));
    MenuRow* sound = rowOf(entry(qmenu, "Sound"));
    ASSERT_NE(sound, nullptr);
    EXPECT_TRUE(sound->isVisible());
    EXPECT_GE(sound->width(), static_cast<int>(std::ceil(MenuRow::widthFor({"Sound"}, {}, false))));
    QTest::mouseClick(sound, Qt::LeftButton, {}, sound->rect().center());
    EXPECT_TRUE(state.muted);
    // The row's own content is read here, as it is what the user sees; the action only mirrors it.
    EXPECT_FALSE(sound->content().checked);
    EXPECT_TRUE(qmenu.isVisible());
    EXPECT_TRUE(calls.empty());

    MenuRow* settings = rowOf(entry(qmenu, "Settings"));
    QTest::mouseClick(settings, Qt::LeftButton, {}, settings->rect().center());
    // The window is gone at once, while the action still waits: a step of 0 ms for the close to
    // count, then the full 100 ms.
    EXPECT_FALSE(qmenu.isVisible());
    loop.advance(0ms);
    loop.advance(99ms);
    EXPECT_TRUE(calls.empty());
    loop.advance(1ms);
    EXPECT_EQ(calls, std::vector<std::string>{"settings"});
}
