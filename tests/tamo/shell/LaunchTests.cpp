#include "tamo/core/TamoState.h"
#include "tamo/core/TestHome.h"
#include "tamo/shell/LaunchNotes.h"
#include "tamo/shell/QtMainLoop.h"
#include "tamo/shell/Shell.h"
#include "tamo/shell/Termination.h"
#include "tamo/ui/UiTestSupport.h"

#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <condition_variable>
#include <mutex>

using tamo::shell::LaunchNotes;
using Note = LaunchNotes::Note;

TEST(LaunchNotes, WelcomeThenMicrophoneThenUpdatedNote) {
    struct Case {
        std::string name;
        bool welcomed;
        std::optional<bool> microphone;
        std::string running;
        std::optional<std::string> last;
        bool temporary;
        LaunchNotes::Decision decision;
    };
    const std::vector<Case> cases{
        {"first run", false, std::nullopt, "0.2.0", std::nullopt, false, {Note::welcome, true}},
        {"first run, microphone refused", false, false, "0.2.0", "0.1.0", false, {Note::welcome, true}},
        {"microphone refused hides the update note", true, false, "0.2.0", "0.1.0", false, {Note::needsYou, true}},
        {"microphone unasked counts as allowed", true, std::nullopt, "0.2.0", "0.1.0", false, {Note::updated, true}},
        {"no last version", true, true, "0.2.0", std::nullopt, false, {Note::updated, true}},
        {"same version", true, true, "0.2.0", "0.2.0", false, {Note::none, true}},
        {"older than the last", true, true, "0.1.0", "0.2.0", false, {Note::none, true}},
        {"not a version", true, true, "dev", std::nullopt, false, {Note::none, true}},
        {"temporary copy", true, true, "0.2.0", "0.1.0", true, {Note::updated, false}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LaunchNotes::decide(c.welcomed, c.microphone, c.running, c.last, c.temporary), c.decision) << c.name;
}

TEST(Termination, WaitsForTheUnloadButNotForever) {
    EXPECT_TRUE(tamo::shell::Termination::waitForUnload([] {}, std::chrono::seconds(60)));

    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
        std::atomic<bool> finished{false};
    };
    auto gate = std::make_shared<Gate>();
    EXPECT_FALSE(tamo::shell::Termination::waitForUnload(
        [gate] {
            std::unique_lock lock(gate->mutex);
            gate->opened.wait(lock, [&] { return gate->open; });
            gate->finished = true;
        },
        std::chrono::milliseconds(20)));
    {
        std::lock_guard lock(gate->mutex);
        gate->open = true;
    }
    gate->opened.notify_all();
    EXPECT_TRUE(QTest::qWaitFor([&] { return gate->finished.load(); }, 60000));
}

TEST(Termination, SigtermQuitsThroughTheMainThread) {
    tamo::testing::ensureApp();
    int quits = 0;
    tamo::shell::Termination::onSignal([&] { ++quits; });
    ::raise(SIGTERM);
    EXPECT_TRUE(QTest::qWaitFor([&] { return quits == 1; }, 60000));
    ::raise(SIGINT);
    EXPECT_TRUE(QTest::qWaitFor([&] { return quits == 2; }, 60000));
    tamo::shell::Termination::resetSignals();
}

TEST(QtMainLoop, TimersFireOnTheEventLoopUnlessCancelled) {
    tamo::testing::ensureApp();
    tamo::shell::QtMainLoop loop;
    std::vector<std::string> ran;
    auto cancelled = loop.after(std::chrono::milliseconds(0), [&] { ran.push_back("cancelled"); });
    auto kept = loop.after(std::chrono::milliseconds(1), [&] { ran.push_back("after"); });
    cancelled->cancel();
    loop.background([&] { loop.onMain([&] { ran.push_back("back on main"); }); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return ran.size() == 2; }, 60000));
    std::sort(ran.begin(), ran.end());
    EXPECT_EQ(ran, (std::vector<std::string>{"after", "back on main"}));
}

TEST(Shell, StartsRestingWithTheUpdateRowInItsMenu) {
    tamo::testing::ensureApp();
    tamo::testing::TestHome home;
    tamo::TamoState state;
    tamo::shell::Shell shell(state, {}, {});
    shell.start();
    EXPECT_EQ(shell.item().shown(), tamo::shell::StatusItem::resting());
    emit shell.menu().menu()->aboutToShow();
    ASSERT_NE(shell.menu().updateRow(), nullptr);
    // A development build has no key: nothing it runs from is genuine.
    EXPECT_EQ(shell.menu().updateRow()->shown(), tamo::update::UpdateRowState::action("Check for Updates"));
}
