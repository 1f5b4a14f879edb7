/*
 * Checks what a Welcome shows and does for given values of a TamoState: the permission steps, the
 * lines about the voice models and the notes model, and the Done button. The tests set fields of
 * the fixture's state and then read the widgets. The tables build a new Welcome per row once the
 * fields are set, so the constructor has to read them, while the live tests change the fields
 * under an existing Welcome and need settle() before they look. Clicks are judged by the names
 * that the recorded callbacks push into calls.
 */
#include "tamo/core/TestHome.h"
#include "tamo/ui/CandyBar.h"
#include "tamo/ui/PillButton.h"
#include "tamo/ui/StepRow.h"
#include "tamo/ui/UiTestSupport.h"
#include "tamo/ui/Welcome.h"
#include "velora/shared/download/ScopedEnvironment.h"

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace tamo::ui {
namespace {

using testing::ensureApp;
using testing::settle;

// Tests isHidden() because the Welcome itself is never shown here: isVisible() would be false for
// its children whatever their own setting. A null widget counts as not shown.
bool welcomeShown(const QWidget* widget) { return widget && !widget->isHidden(); }

// GoogleTest builds a new fixture for each test, so no state, home or recorded call carries over.
// RecordedState gets the application in its first member, before a test can build a widget.
struct WelcomeFixture : ::testing::Test, testing::RecordedState {};

// What one step shows: its button's title and prominence, or "ticked".
std::string look(StepRow* step) {
    // A step without a button is taken as granted, so callers must check button() before they
    // click.
    if (!step->button()) return "ticked";
    return step->button()->text().toStdString() + (step->button()->prominent() ? " (prominent)" : "");
}

// The prominent button sits on the first step not yet granted, and on none once all are ticked.
// Done needs the microphone and the system audio but not the calendar, as the fourth row shows.
TEST_F(WelcomeFixture, PermissionsLightTheStepsUpOneAfterTheOther) {
    struct Case {
        // Unset gives "Allow", false gives "Open Settings" and true ticks the step. The calendar
        // is a plain bool, so its step knows just "Allow" and ticked.
        std::optional<bool> microphone, systemAudio;
        bool calendar;
        std::vector<std::string> steps;
        bool done;
        // An empty string stands for a ticked step, which has no button to click.
        std::vector<std::string> clicks;  // what each step's button calls
    };
    std::vector<Case> cases{
        {{}, {}, false, {"Allow (prominent)", "Allow", "Allow"}, false,
         {"askMicrophone", "askSystemAudio", "askCalendar"}},
        {true, false, false, {"ticked", "Open Settings (prominent)", "Allow"}, false,
         {"", "openSystemAudioSettings", "askCalendar"}},
        {false, {}, false, {"Open Settings (prominent)", "Allow", "Allow"}, false,
         {"openMicrophoneSettings", "askSystemAudio", "askCalendar"}},
        {true, true, false, {"ticked", "ticked", "Allow (prominent)"}, true, {"", "", "askCalendar"}},
        {true, true, true, {"ticked", "ticked", "ticked"}, true, {"", "", ""}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(::testing::PrintToString(test.steps));
        state.microphone = test.microphone;
        state.systemAudio = test.systemAudio;
        state.calendar = test.calendar;
        Welcome welcome(state, nullptr);
        std::vector<StepRow*> steps = welcome.steps();
        ASSERT_EQ(steps.size(), 3u);
        // The log outlives the row, so the clicks of the row before must go first.
        calls.clear();
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(look(steps[i]), test.steps[i]) << "step " << i;
            // The callbacks only record and leave the state as it is, so this click does not
            // change how the next step looks.
            if (steps[i]->button()) steps[i]->button()->click();
        }
        // Dropping the empty names leaves the calls in step order: the second row expects
        // openSystemAudioSettings, then askCalendar. Comparing whole lists also catches a button
        // that calls twice.
        std::vector<std::string> expected;
        for (const std::string& click : test.clicks) {
            if (!click.empty()) expected.push_back(click);
        }
        EXPECT_EQ(calls, expected);
        EXPECT_EQ(welcome.doneButton()->isEnabled(), test.done);
        EXPECT_EQ(welcome.doneButton()->prominent(), test.done);
        // What is recorded of the others: each other application, not Tamo.
        EXPECT_EQ(steps[1]->findChild<QLabel*>("detail")->text().toStdString(),
                  "To hear the others: what each other app plays. Tamo's own sounds are left out.");
    }
}

TEST_F(WelcomeFixture, StepsFollowTheStateLive) {
    Welcome welcome(state, nullptr);
    EXPECT_FALSE(welcome.doneButton()->isEnabled());
    state.microphone = true;
    state.systemAudio = true;
    // The fields are set from outside the view, which refreshes on the next turn of the event
    // loop; without this the old steps would still be read.
    settle();
    EXPECT_EQ(look(welcome.steps()[0]), "ticked");
    EXPECT_EQ(look(welcome.steps()[1]), "ticked");
    EXPECT_TRUE(welcome.doneButton()->isEnabled());
}

TEST_F(WelcomeFixture, ModelLineFollowsTheFirstRuleThatApplies) {
    struct Case {
        bool failed;
        std::optional<double> share;
        bool ready;
        std::string line;
        bool bar;
    };
    // The rules rank failed, then share, then ready, then waiting: the first row sets the first
    // three and still reads as failed. The percentage is cut, not rounded, so 0.999 gives 99%. The
    // bar shows in the rows that are neither failed nor ready, even without a share.
    std::vector<Case> cases{
        {true, 0.5, true, "The voice models didn't download. Check your connection.", false},
        {false, 0.42, false, "Getting the voice models (about 630 MB): 42%", true},
        {false, 0.999, true, "Getting the voice models (about 630 MB): 99%", false},
        {false, {}, true, "The voice models are ready.", false},
        {false, {}, false, "Waking the voice models…", true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.line);
        state.modelFailed = test.failed;
        state.modelShare = test.share;
        state.modelReady = test.ready;
        EXPECT_EQ(Welcome::modelLine(state), test.line);
        Welcome welcome(state, nullptr);
        EXPECT_EQ(welcome.modelText()->text().toStdString(), test.line);
        EXPECT_EQ(welcomeShown(welcome.modelBar()), test.bar);
        // In the last row both sides are empty: the bar shows without a known share.
        if (test.bar) { EXPECT_EQ(welcome.modelBar()->share(), test.share); }
    }
}

TEST_F(WelcomeFixture, NotesLineFollowsTheFirstRuleThatApplies) {
    struct Case {
        bool failed;
        std::optional<double> share;
        bool ready;
        std::string line;
    };
    std::vector<Case> cases{
        {true, 0.5, true, "didn't download"},
        {false, 0.5, true, "50%"},
        {false, {}, true, "ready"},
        {false, {}, false, "waiting"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.line);
        state.notesFailed = test.failed;
        state.notesShare = test.share;
        state.notesReady = test.ready;
        EXPECT_EQ(Welcome::notesLine(state), test.line);
        Welcome welcome(state, nullptr);
        EXPECT_TRUE(welcomeShown(welcome.notesText()));
        EXPECT_EQ(welcome.notesText()->text().toStdString(), "The notes model: " + test.line);
        // Unlike the voice models' bar, this one follows the share alone: it shows in the first
        // two rows, though one has failed and both are ready.
        EXPECT_EQ(welcomeShown(welcome.notesBar()), test.share.has_value());
    }
    // A file there that does not load did download: it cannot be used.
    state.notesFailed = true;
    state.notesShare = std::nullopt;
    // The brief changes the wording of a failure: without it the first row above read "didn't
    // download".
    state.notesProblemBrief = std::string("fast.gguf (TAMO_NOTES_MODEL_FAST) does not load");
    EXPECT_EQ(Welcome::notesLine(state), "can't be used");
}

TEST_F(WelcomeFixture, NotesLineIsAbsentOnceTheChosenModelIsInstalledAndNothingDownloads) {
    std::filesystem::path file = home.root() / "fast.gguf";
    // The content is no real model, so the line goes by the file being there and not by whether it
    // loads.
    testing::writeFile(file, "model");
    velora::testing::ScopedEnvironment environment;
    environment.set("TAMO_NOTES_MODEL_FAST", file.string());

    state.notesModel = std::string("fast");
    EXPECT_FALSE(Welcome::showsNotesLine(state));
    state.notesShare = 0.3;  // a download of it runs again
    EXPECT_TRUE(Welcome::showsNotesLine(state));
    state.notesShare = std::nullopt;
    state.notesModel = std::string("precise");  // not installed
    EXPECT_TRUE(Welcome::showsNotesLine(state));
    state.notesModel = std::string("fast");
    Welcome welcome(state, nullptr);
    EXPECT_FALSE(welcomeShown(welcome.notesText()));
    EXPECT_FALSE(welcomeShown(welcome.notesBar()));
}

TEST_F(WelcomeFixture, DoneFinishesCelebratesAndClosesOnlyWhenReady) {
    int closed = 0;
    Welcome welcome(state, [&] {
        calls.push_back("close");
        ++closed;
    });
    // Calls finish() directly as well, since a disabled button swallows click() and would not show
    // whether finish() itself checks.
    welcome.finish();  // not ready: "Done" is disabled and does nothing
    welcome.doneButton()->click();
    EXPECT_TRUE(calls.empty());

    state.microphone = true;
    state.systemAudio = true;
    // Lets the button become enabled; a click before that would do nothing.
    settle();
    welcome.doneButton()->click();
    // The close callback pushes into the same log, so this also proves that it comes last.
    EXPECT_EQ(calls, (std::vector<std::string>{"finishWelcome", "celebrate", "close"}));
    EXPECT_EQ(closed, 1);
}

}  // namespace
}  // namespace tamo::ui
