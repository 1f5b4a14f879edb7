/*
 * Tests the start and the end of the program: which note a launch shows, how signals and the
 * unload wait finish the process, how QtMainLoop moves work between threads, and the order of
 * steps in Launch. The LaunchTest fixture replaces the launch steps with lambdas that mostly
 * append to one list, did, so a test prepares settings and answers, calls run(), and compares that
 * list. Delayed notes, requests from a second copy and posted work arrive through Qt's event loop,
 * so they are awaited with QTest::qWaitFor, which keeps events running.
 */
#include "tamo/core/Log.h"
#include "tamo/core/Settings.h"
#include "tamo/core/TamoState.h"
#include "tamo/core/TestHome.h"
#include "tamo/core/TestRuntimeFolder.h"
#include "tamo/shell/Launch.h"
#include "tamo/shell/LaunchNotes.h"
#include "tamo/shell/QtMainLoop.h"
#include "tamo/shell/Shell.h"
#include "tamo/shell/Termination.h"
#include "tamo/ui/UiTestSupport.h"

#include "support/qt/QtPoolCheck.h"

#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

using tamo::shell::LaunchNotes;
using Note = LaunchNotes::Note;

// The rows fix the priority: welcome comes before a refused microphone, and that before the update
// note. The second half of a Decision is false only for the temporary copy; the launch test of
// such a copy below finds the stored version unchanged. For 0.2.0 after 0.1.0 with the microphone
// allowed the result is updated, but 0.1.0 after 0.2.0 gives none.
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

// waitForUnload returns true when the job ends in time and false when the limit passes first; a
// job that misses the limit is left running, not stopped.
TEST(Termination, WaitsForTheUnloadButNotForever) {
    EXPECT_TRUE(tamo::shell::Termination::waitForUnload([] {}, std::chrono::seconds(60)));

    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
        std::atomic<bool> finished{false};
    };
    // Shared with the job, which captures it by value: the job is still blocked when the 20 ms
    // wait gives up, so the gate must live until both sides are done with it.
    auto gate = std::make_shared<Gate>();
    EXPECT_FALSE(tamo::shell::Termination::waitForUnload(
        [gate] {
            std::unique_lock lock(gate->mutex);
            // The condition is checked under the lock, so a spurious wakeup cannot let the job
            // past a closed gate, and a notify sent before the wait cannot leave it asleep before
            // an open one.
            gate->opened.wait(lock, [&] { return gate->open; });
            gate->finished = true;
        },
        std::chrono::milliseconds(20)));
    {
        std::lock_guard lock(gate->mutex);
        gate->open = true;
    }
    gate->opened.notify_all();
    // Waits for the abandoned job to end, so that its thread does not run on into later tests.
    EXPECT_TRUE(QTest::qWaitFor([&] { return gate->finished.load(); }, 60000));
}

// The handlers end the process through the quit, on the main thread, with
// status 0. They run in a child process of their own: this test program keeps
// the default handling, so a run killed at its timeout counts as failed.
[[maybe_unused]] const auto* const shellTestsRuntimeFolder =
    ::testing::AddGlobalTestEnvironment(new tamo::testing::TestRuntimeFolder);

TEST(Termination, QuitSignalsReachTheMainThreadAndEndWithStatusZero) {
    // The threadsafe style runs the test program anew for the child instead of only forking,
    // because a fork keeps just the calling thread and may copy locks held by others.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exit status tells the failures apart: 1 and 2 mean that SIGTERM or SIGINT did not reach
    // the callback, 3 that the third signal did not end the process, 4 that the callback ran off
    // the main thread. The first two signals are awaited before the next is raised, so each is
    // counted by itself.
    EXPECT_EXIT(
        {
            tamo::testing::ensureApp();
            int quits = 0;
            const auto mainThread = std::this_thread::get_id();
            tamo::shell::Termination::onSignal([&] {
                if (std::this_thread::get_id() != mainThread) ::_exit(4);
                if (++quits == 3) tamo::shell::Termination::end();
            });
            ::raise(SIGTERM);
            if (!QTest::qWaitFor([&] { return quits == 1; }, 60000)) ::_exit(1);
            ::raise(SIGINT);
            if (!QTest::qWaitFor([&] { return quits == 2; }, 60000)) ::_exit(2);
            ::raise(SIGHUP);
            QTest::qWait(60000);
            ::_exit(3);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(Termination, ResetSignalsGivesBackTheDefaultHandling) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The outcomes differ: a handler still in place would end with status 0, a lost signal with 3,
    // and only the default handling dies of SIGTERM itself.
    EXPECT_EXIT(
        {
            tamo::testing::ensureApp();
            tamo::shell::Termination::onSignal([] { tamo::shell::Termination::end(); });
            tamo::shell::Termination::resetSignals();
            ::raise(SIGTERM);
            QTest::qWait(60000);
            ::_exit(3);
        },
        ::testing::KilledBySignal(SIGTERM), "");
}

TEST(QtMainLoop, TimersFireOnTheEventLoopUnlessCancelled) {
    tamo::testing::ensureApp();
    tamo::shell::QtMainLoop loop;
    std::vector<std::string> ran;
    auto cancelled = loop.after(std::chrono::milliseconds(0), [&] { ran.push_back("cancelled"); });
    auto kept = loop.after(std::chrono::milliseconds(1), [&] { ran.push_back("after"); });
    // The event loop has not run since the timer was made, so even a delay of 0 cannot have fired
    // yet.
    cancelled->cancel();
    // The background job only posts back to the main thread, so ran is touched by one thread and
    // needs no lock.
    loop.background([&] { loop.onMain([&] { ran.push_back("back on main"); }); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return ran.size() == 2; }, 60000));
    // The timer and the background job may finish in either order; sorting makes the comparison
    // independent of it.
    std::sort(ran.begin(), ran.end());
    EXPECT_EQ(ran, (std::vector<std::string>{"after", "back on main"}));
}

// An update's download may take minutes; painting waits on Qt's global pool
// meanwhile, so the download must not hold a thread of that pool.
TEST(QtMainLoop, BackgroundWorkLeavesQtsPoolFree) {
    tamo::testing::ensureApp();
    tamo::shell::QtMainLoop loop;
    testsupport::expectQtPoolStaysFree([&](std::function<void()> job) { loop.background(std::move(job)); });
}

TEST(Shell, TheMenuHoldsTheUpdateRow) {
    tamo::testing::ensureApp();
    tamo::testing::TestHome home;
    tamo::TamoState state;
    tamo::shell::Shell shell(state, {}, {});
    emit shell.menu().menu()->aboutToShow();
    ASSERT_NE(shell.menu().updateRow(), nullptr);
    // A development build has no key: nothing it runs from is genuine.
    EXPECT_EQ(shell.menu().updateRow()->shown(), tamo::update::UpdateRowState::action("Check for Updates"));
}

namespace launch_test_fixture {

class LaunchTest : public ::testing::Test {
protected:
    // The steps capture the fixture and read microphone and move when called, so a test may change
    // either after making a Launch.
    LaunchTest() {
        tamo::testing::ensureApp();
        steps.wireState = [this] { did.push_back("wireState"); };
        steps.connectCallbacks = [this] { did.push_back("connectCallbacks"); };
        steps.observe = [this] { did.push_back("observe"); };
        steps.checkPermissions = [this] { did.push_back("checkPermissions"); };
        steps.loadMeetings = [this] { did.push_back("loadMeetings"); };
        steps.prepareModels = [this] { did.push_back("prepareModels"); };
        steps.startCalls = [this] { did.push_back("startCalls"); };
        steps.recoverLeftovers = [this] { did.push_back("recoverLeftovers"); };
        steps.showWelcome = [this] { did.push_back("showWelcome"); };
        steps.showNotes = [this] { did.push_back("showNotes"); };
        steps.microphone = [this] { return microphone; };
        steps.pop = [this](const std::string& title, const std::string& caption) { did.push_back(title + " / " + caption); };
        steps.quit = [this] { did.push_back("quit"); };
        steps.askToMove = [this] { did.push_back("askToMove"); return move; };
        steps.tellMoveFailed = [this](const std::string& message) { did.push_back(message); };
    }

    void settings(bool welcomed, std::optional<std::string> lastVersion) {
        tamo::Settings s;
        s.setBoolean(tamo::SettingsKey::welcomed, welcomed);
        if (lastVersion) s.setText(tamo::SettingsKey::lastVersion, *lastVersion);
    }

    // root and target point into the test's own home, so a move stays within it. Passing own gives
    // the launch a different single-instance lock from the fixture's.
    std::unique_ptr<tamo::shell::Launch> launch(bool temporary = false, tamo::shell::SingleInstance* own = nullptr) {
        auto made = std::make_unique<tamo::shell::Launch>(shell, own ? *own : instance, steps);
        made->temporaryCopy = [temporary] { return temporary; };
        made->root = home.root() / "tmp" / "Tamo";
        made->target = home.root() / "home" / ".local" / "opt" / "Tamo";
        return made;
    }

    // The application comes first (the shell below makes widgets), and no
    // update check may reach a real server while a test runs.
    static bool quietUpdates() {
        tamo::testing::ensureApp();
        tamo::Settings s;
        s.setText(tamo::SettingsKey::updateBase, "http://127.0.0.1:9");
        s.setText(tamo::SettingsKey::updateDelay, "86400");
        return true;
    }

    // An installed tree whose program notes where it was started from in `marker`.
    static void installTree(const std::filesystem::path& root, const std::filesystem::path& marker) {
        std::filesystem::create_directories(root / "bin");
        // $0 is the path the script was started by, which lets a test tell the copy in the target
        // from the one in root.
        tamo::testing::writeFile(root / "bin" / "tamo", "#!/bin/sh\necho \"$0\" > '" + marker.string() + "'\n");
        std::filesystem::permissions(root / "bin" / "tamo", std::filesystem::perms(0755));
        tamo::testing::writeFile(root / "MANIFEST", "identifier tamo\n");
    }

    tamo::testing::TestHome home;
    // Members are initialised in declaration order: the home must exist before these settings are
    // written, and the settings and the application before the shell is made.
    bool quiet = quietUpdates();
    tamo::TamoState state;
    tamo::shell::Shell shell{state, {}, {}};
    // A folder of the user's alone, made by the first claim.
    QString folder = QString::fromStdString((home.root() / "runtime").string());
    QString name = QStringLiteral("tamo-launch-test-%1").arg(QCoreApplication::applicationPid());
    tamo::shell::SingleInstance instance{folder, name};
    tamo::shell::LaunchSteps steps;
    std::vector<std::string> did;
    std::optional<bool> microphone;
    bool move = false;
};

}  // namespace launch_test_fixture

using namespace launch_test_fixture;

TEST_F(LaunchTest, FirstRunWiresEverythingInOrderThenWelcomes) {
    settings(false, std::nullopt);
    auto first = launch();
    ASSERT_TRUE(first->run());
    EXPECT_EQ(did, (std::vector<std::string>{"wireState", "connectCallbacks", "observe", "checkPermissions",
                                             "loadMeetings", "prepareModels", "startCalls", "recoverLeftovers",
                                             "showWelcome"}));
    EXPECT_EQ(shell.item().shown(), tamo::shell::StatusItem::resting());
    // The running version is stored even on a first run, which shows the welcome and no update
    // note, so the next launch of the same version has nothing to announce.
    EXPECT_EQ(tamo::Settings().text(tamo::SettingsKey::lastVersion), "0.1.0");
    tamo::Log::flush();
    EXPECT_NE(tamo::testing::readFile(tamo::Log::file()).find("launch version=0.1.0"), std::string::npos);

    // A second copy asks this one for its notes and stops before any step.
    did.clear();
    // The same folder and name make this a rival for the lock that first still holds. Both
    // launches share steps, so the request delivered to the first shows up in did.
    tamo::shell::SingleInstance secondInstance(folder, name);
    tamo::shell::Launch second(shell, secondInstance, steps);
    EXPECT_FALSE(second.run());
    EXPECT_TRUE(QTest::qWaitFor([&] { return did == std::vector<std::string>{"showNotes"}; }, 60000));
}

TEST_F(LaunchTest, ARefusedMicrophoneIsTheOnlyNote) {
    settings(true, "0.0.9");
    microphone = false;
    ASSERT_TRUE(launch()->run());
    EXPECT_EQ(did.back(), "TAMO NEEDS YOU / Click Tamo, then Settings");
}

TEST_F(LaunchTest, ANewVersionIsAnnouncedAMomentLater) {
    settings(true, std::nullopt);
    // Held in a variable so that the Launch lives on while its delayed note is awaited.
    auto running = launch();
    ASSERT_TRUE(running->run());
    EXPECT_EQ(did.back(), "recoverLeftovers");
    EXPECT_TRUE(QTest::qWaitFor([&] { return did.back() == "UPDATED TO 0.1.0 / What's New is in the menu"; }, 60000));
}

TEST_F(LaunchTest, ATemporaryCopyOffersToMoveItself) {
    settings(true, "0.0.9");
    // The path must be the root that launch() sets, because the offer to move is made only for an
    // installed tree.
    installTree(home.root() / "tmp" / "Tamo", home.root() / "unused");
    // "Not Now": the launch goes on, and the version is not remembered.
    ASSERT_TRUE(launch(true)->run());
    EXPECT_EQ(did.front(), "askToMove");
    EXPECT_EQ(tamo::Settings().text(tamo::SettingsKey::lastVersion), "0.0.9");

    // "Move": the tree is copied over an older copy and started from there.
    did.clear();
    move = true;
    const auto root = home.root() / "tmp" / "Tamo";
    const auto target = home.root() / "home" / ".local" / "opt" / "Tamo";
    const auto marker = home.root() / "started";
    installTree(root, marker);
    // This folder is absent from the new tree, so its disappearance shows that the target is
    // replaced and not merged.
    std::filesystem::create_directories(target / "old");
    // The first launch still holds this test's lock: the moving copy is another user's session.
    tamo::shell::SingleInstance again(QString::fromStdString((home.root() / "other").string()), name + "-2");
    auto moving = std::make_unique<tamo::shell::Launch>(shell, again, steps);
    moving->temporaryCopy = [] { return true; };
    moving->root = root;
    moving->target = target;
    // The moved copy waits for the moving one to end (here a stand-in process),
    // so it cannot find that copy still holding the single-instance lock.
    const pid_t mover = ::fork();
    if (mover == 0) {
        ::pause();
        ::_exit(0);
    }
    moving->waitFor = mover;
    EXPECT_FALSE(moving->run());
    EXPECT_EQ(did, (std::vector<std::string>{"askToMove", "quit"}));
    EXPECT_FALSE(std::filesystem::exists(target / "old"));
    EXPECT_FALSE(std::filesystem::exists(marker));
    ::kill(mover, SIGTERM);
    ::waitpid(mover, nullptr, 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !tamo::testing::readFile(marker).empty(); }, 60000));
    EXPECT_EQ(tamo::testing::readFile(marker), (target / "bin" / "tamo").string() + "\n");
}

TEST_F(LaunchTest, AFailedMoveSaysWhyAndLaunchesFromWhereItIs) {
    settings(true, "0.0.9");
    move = true;
    auto failing = launch(true);
    installTree(failing->root, home.root() / "unused");
    // The target's folder cannot be made: a file has its name.
    tamo::testing::writeFile(home.root() / "blocked", "");
    failing->target = home.root() / "blocked" / "Tamo";
    ASSERT_TRUE(failing->run());
    ASSERT_GE(did.size(), 2u);
    // rfind from position 0 can match only at the start, so 0 means that did[1] begins with this
    // text. The reason in the middle of the message is not compared.
    EXPECT_EQ(did[1].rfind("Tamo could not move itself: ", 0), 0u) << did[1];
    EXPECT_TRUE(did[1].ends_with(". Copy it into ~/.local/opt/Tamo instead.")) << did[1];
    EXPECT_EQ(did[2], "wireState");
}

TEST_F(LaunchTest, OnlyTheProgramsOwnInstalledTreeIsOfferedTheMove) {
    // A build folder, a tree without its manifest or with another program's,
    // or no tree at all: the launch goes on with no question.
    const auto root = home.root() / "tmp" / "Tamo";
    struct Case {
        std::string name;
        std::function<void()> make;
    };
    const std::vector<Case> cases{
        {"build folder", [&] {
             std::filesystem::create_directories(root / "app");
             tamo::testing::writeFile(root / "app" / "tamo", "");
             tamo::testing::writeFile(root / "CMakeCache.txt", "");
         }},
        {"no manifest", [&] {
             std::filesystem::create_directories(root / "bin");
             tamo::testing::writeFile(root / "bin" / "tamo", "");
         }},
        {"another program's manifest", [&] {
             std::filesystem::create_directories(root / "bin");
             tamo::testing::writeFile(root / "bin" / "tamo", "");
             tamo::testing::writeFile(root / "MANIFEST", "identifier pelo\n");
         }},
        {"a manifest but no program", [&] {
             std::filesystem::create_directories(root);
             tamo::testing::writeFile(root / "MANIFEST", "identifier tamo\n");
         }},
        {"nothing there", [] {}},
    };
    // With the answer set to yes, a wrongly made offer would show twice: as askToMove in did and
    // as a folder at the target.
    move = true;
    int copy = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Leftovers would mix the cases: the program file of one and the tamo manifest of another
        // together make a tree that passes.
        std::filesystem::remove_all(home.root() / "tmp");
        c.make();
        settings(true, "0.0.9");
        did.clear();
        // Each launch is a copy of its own, holding its own lock.
        const auto lockFolder = home.root() / "copies" / std::to_string(++copy);
        tamo::shell::SingleInstance own(QString::fromStdString(lockFolder.string()), name + QString::number(copy));
        ASSERT_TRUE(launch(true, &own)->run());
        ASSERT_FALSE(did.empty());
        EXPECT_EQ(did.front(), "wireState");
        EXPECT_FALSE(std::filesystem::exists(home.root() / "home" / ".local" / "opt" / "Tamo"));
        tamo::Log::flush();
    }
    EXPECT_FALSE(tamo::shell::Launch::installedTree(""));
    // The counterpart to the cases above: with the program and a matching manifest both present,
    // the same path is accepted.
    installTree(root, home.root() / "unused");
    EXPECT_TRUE(tamo::shell::Launch::installedTree(root));
}
