/*
 * Drives the updater through whole checks and installs with a hand-stepped loop, and compares what
 * the user would see and hear with what is expected. The fixture supplies the callbacks that stand
 * for the app and the release source; they read its fields when called and record what they are
 * told. A test sets those fields, starts a check, drains or advances the loop, then looks at the
 * toasts, sounds, row states, installs and log. One test swaps the fake release source for a real
 * installer with signed trees and a local HTTP server.
 */
#include "ManualLoop.h"
#include "ReleaseFixture.h"

#include "tamo/core/Log.h"
#include "tamo/core/Settings.h"
#include "tamo/core/TestHome.h"
#include "tamo/update/Updater.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace tamo::update;
using namespace tamo::update::testing;
using Sound = tamo::Chime::Sound;
using Kind = UpdateRowState::Kind;

namespace updater_test_fixture {

// Everything the update flow told the user, in order.
struct Told {
    // A toast is stored as one string, joined by host(), so a single comparison covers both parts.
    std::vector<std::string> toasts;  // "TITLE / caption"
    std::vector<Sound> sounds;
    int sitesOpened = 0;
    int relaunches = 0;
    // Actions put off until the menu closes. Nothing runs them by itself; a test calls them to
    // play the closing.
    std::vector<std::function<void()>> afterMenu;
};

// Holds the fake app and release source. The callbacks capture the fixture and read its fields at
// each call, so a test can change busy or latest after the Updater is built. An Updater local to a
// test body is gone before the fixture is.
class UpdaterTest : public ::testing::Test {
protected:
    Updater::Host host() {
        Updater::Host host;
        host.busy = [this] { return busy; };
        host.noAutoUpdate = [this] { return noAutoUpdate; };
        host.pop = [this](const std::string& title, const std::string& caption) { told.toasts.push_back(title + " / " + caption); };
        host.play = [this](Sound sound) { told.sounds.push_back(sound); };
        host.openSite = [this] { ++told.sitesOpened; };
        host.menuOpen = [this] { return menuOpen; };
        host.afterMenu = [this](std::function<void()> action) { told.afterMenu.push_back(std::move(action)); };
        // Null until a test creates a row, and then the updater has no row to show its answer on.
        host.updateRow = [this] { return row.get(); };
        host.relaunch = [this] { ++told.relaunches; };
        return host;
    }

    // The three functions give the latest version, say whether the running copy can be replaced,
    // and install a version.
    Updater::Release release() {
        return Updater::Release{
            [this] { return latest; },
            [this] { return replaceable; },
            [this](const std::string& version) {
                // Recorded before the result is returned, so failed installs are listed too.
                installs.push_back(version);
                return installFailure;
            },
        };
    }

    std::string logText() {
        // Flushed first, so that lines logged just before are in the file when it is read.
        tamo::Log::flush();
        return tamo::testing::readFile(tamo::Log::file());
    }

    // Declared first, so it is set up before the other members and outlives them.
    tamo::testing::TestHome home;
    ManualLoop loop;
    Told told;
    std::unique_ptr<UpdateRowModel> row;
    // Empty means that the server gave no answer.
    std::optional<std::string> latest;
    bool replaceable = true;
    bool busy = false;
    bool noAutoUpdate = false;
    bool menuOpen = false;
    // Empty means that the install works; otherwise it holds the reason that goes to the log.
    std::optional<std::string> installFailure;
    std::vector<std::string> installs;
};

}  // namespace updater_test_fixture

using namespace updater_test_fixture;

// Zero, negative, non-finite and unreadable values fall back to 60 s. Fractions of a second count,
// so "2.5" is 2500 ms, and a huge number such as 1e300 is held to 365 days.
TEST_F(UpdaterTest, FirstCheckWaitsTheSetDelayOrAMinute) {
    const std::vector<std::pair<std::optional<std::string>, std::chrono::milliseconds>> cases{
        {"5", 5s},      {"2.5", 2500ms}, {"0.001", 1ms}, {"0", 60s},     {"-3", 60s},   {"-0.5", 60s},
        {"nan", 60s},   {"inf", 60s},    {"soon", 60s},  {"1e300", std::chrono::hours(24 * 365)},
        {std::nullopt, 60s}};
    for (const auto& [text, delay] : cases) {
        {
            tamo::Settings settings;
            if (text) settings.setText(tamo::SettingsKey::updateDelay, *text);
            else settings.remove(tamo::SettingsKey::updateDelay);
        }
        EXPECT_EQ(Updater::firstCheckDelay(), delay) << text.value_or("(none)");
    }
    // Only a value that is no number at all is the user's mistake to hear of.
    const std::string log = logText();
    const auto first = log.find(" setting of the wrong type expected=a number ");
    EXPECT_NE(first, std::string::npos) << log;
    // The search goes on just past the first hit, so all eleven cases together may log one such
    // warning. It leaves out the expected type, so a warning about another type would fail here
    // too.
    EXPECT_EQ(log.find(" setting of the wrong type ", first + 1), std::string::npos) << log;
}

TEST_F(UpdaterTest, ScheduleChecksSoonAndEverySixHoursButNotFromATemporaryCopy) {
    auto temporary = host();
    temporary.runsFromTemporaryCopy = [] { return true; };
    Updater still(loop, temporary, release(), "0.1.0");
    still.scheduleUpdates();
    // Checked before the second updater exists, because both put their timers on the same loop.
    EXPECT_TRUE(loop.waiting().empty());

    latest = "0.1.0";
    Updater updater(loop, host(), release(), "0.1.0");
    updater.scheduleUpdates();
    // One timer for the first check and one that repeats. The lines below rely on the repeating
    // one having been started first.
    ASSERT_EQ(loop.waiting().size(), 2u);
    EXPECT_EQ(loop.waiting()[0]->interval, std::chrono::hours(6));
    EXPECT_EQ(loop.waiting()[0]->tolerance, std::chrono::minutes(30));
    // No delay is set in this test, so the first check is due after the default minute. advance()
    // also drains the queue, so the check is complete when it returns.
    loop.advance(60s);
    // The log says replaceable=false although the fixture's field is true: that is the expected
    // entry when nothing newer exists.
    EXPECT_NE(logText().find("update asked=false latest=0.1.0 newer=false replaceable=false"), std::string::npos);
    // An automatic check tells nobody.
    EXPECT_TRUE(told.toasts.empty());
    EXPECT_TRUE(told.sounds.empty());
    EXPECT_FALSE(updater.updating());
}

// What an asked check says when the menu is closed, for each answer.
TEST_F(UpdaterTest, AnAskedCheckAnnouncesItsAnswer) {
    // The first three fields but one feed the fake source; toast, sound, sites and rowAfter are
    // what the check must leave behind.
    struct Case {
        std::optional<std::string> latest;
        bool replaceable;
        std::string toast;
        Sound sound;
        int sites;
        UpdateRowState rowAfter;
    };
    const std::vector<Case> cases{
        {std::nullopt, true, "CAN'T CHECK / GitHub did not answer, try again later", Sound::refused, 0,
         UpdateRowState::action("Check for Updates")},
        {"0.1.0", true, "UP TO DATE / Tamo 0.1.0 is the latest", Sound::check, 0, UpdateRowState::action("Check for Updates")},
        {"0.2.0", false, "CAN'T UPDATE ITSELF / Get Tamo 0.2.0 at tamo.app", Sound::select, 1,
         UpdateRowState::offer("Update to Tamo 0.2.0")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.toast);
        // Clears what the case before left, so each comparison sees one answer.
        told = {};
        latest = c.latest;
        replaceable = c.replaceable;
        Updater updater(loop, host(), release(), "0.1.0");
        updater.checkForUpdate(true);
        // The loop runs background work at once, but main-thread work waits for drain(), so the
        // check still counts as running here.
        EXPECT_TRUE(updater.updating());
        loop.drain();
        EXPECT_EQ(told.toasts, std::vector<std::string>{c.toast});
        EXPECT_EQ(told.sounds, std::vector<Sound>{c.sound});
        EXPECT_EQ(told.sitesOpened, c.sites);
        EXPECT_FALSE(updater.updating());
        EXPECT_FALSE(updater.asked());
        // An update that cannot be installed stays on offer in the row; the other two answers
        // bring back the plain action.
        EXPECT_EQ(updater.updateState(), c.rowAfter);
        EXPECT_TRUE(installs.empty());
    }
}

TEST_F(UpdaterTest, AnAnswerDueWhileTheMenuIsOpenWaitsForItToClose) {
    latest = "0.2.0";
    replaceable = false;
    // Just the flag is set and no row is made, so the answer has to take the toast route and wait
    // there.
    menuOpen = true;
    Updater updater(loop, host(), release(), "0.1.0");
    updater.checkForUpdate(true);
    loop.drain();
    EXPECT_TRUE(told.toasts.empty());
    // An assertion that stops the test, since the next step indexes the list.
    ASSERT_EQ(told.afterMenu.size(), 1u);
    told.afterMenu[0]();
    EXPECT_EQ(told.toasts, std::vector<std::string>{"CAN'T UPDATE ITSELF / Get Tamo 0.2.0 at tamo.app"});
    EXPECT_EQ(told.sitesOpened, 1);
}

TEST_F(UpdaterTest, TheOpenRowShowsTheAnswerAfterASecondOfBusyLine) {
    latest = "0.1.0";
    Updater updater(loop, host(), release(), "0.1.0");
    // Starts from the updater's present state, so the busy line is the first change that onChange
    // reports.
    row = std::make_unique<UpdateRowModel>(loop, updater.updateState());
    std::vector<UpdateRowState> shown;
    row->onChange = [&](const UpdateRowState& state) { shown.push_back(state); };
    // As the menu's row click does: ask, then show the new state.
    updater.checkForUpdate(true);
    row->setState(updater.updateState());
    loop.drain();
    // The answer is already in after drain(), but the row holds it back so that the busy line can
    // be read.
    ASSERT_EQ(shown, std::vector<UpdateRowState>{UpdateRowState::busy("Checking for Updates…")});
    // Tests both sides of the limit: nothing new at 999 ms, the answer at 1000 ms.
    loop.advance(999ms);
    EXPECT_EQ(shown.size(), 1u);
    loop.advance(1ms);
    EXPECT_EQ(shown.back(), UpdateRowState::done("Tamo 0.1.0 is up to date"));
    EXPECT_TRUE(told.toasts.empty());
}

// The busy line appears at 0 ms, "Can't check now" is held at 300 ms, and the "up to date" line
// takes its place at 600 ms. So the list has two entries, and the middle state never shows.
TEST_F(UpdaterTest, ARowChangeReplacesOneStillWaitingAndAnOldBusyLineChangesAtOnce) {
    row = std::make_unique<UpdateRowModel>(loop, UpdateRowState::action("Check for Updates"));
    std::vector<std::string> shown;
    row->onChange = [&](const UpdateRowState& state) { shown.push_back(state.description()); };
    row->setState(UpdateRowState::busy("Checking for Updates…"));
    loop.advance(300ms);
    row->setState(UpdateRowState::said("Can't check now, try later"));
    loop.advance(300ms);
    row->setState(UpdateRowState::done("Tamo 0.1.0 is up to date"));
    loop.advance(5s);
    EXPECT_EQ(shown, (std::vector<std::string>{"busy: Checking for Updates…", "done: Tamo 0.1.0 is up to date"}));
    row->setState(UpdateRowState::busy("Updating to Tamo 0.2.0…"));
    loop.advance(2s);
    // The busy line has stood for 2 s, longer than its second, so the new state must show without
    // another step of the loop.
    row->setState(UpdateRowState::said("Tamo 0.2.0 did not install"));
    EXPECT_EQ(shown.back(), "said: Tamo 0.2.0 did not install");
}

TEST_F(UpdaterTest, ChoosingTheRowDuringACheckOnlyMarksItAsked) {
    auto slow = release();
    std::vector<std::function<void()>> pending;
    // Keeps background work back until the test runs it, which leaves the check under way while
    // the row is chosen.
    struct DeferredLoop : ManualLoop {
        std::vector<Action>* later = nullptr;
        void background(Action action) override { later->push_back(std::move(action)); }
    } deferred;
    // Must be set before the first check, as background() writes through this pointer. The types
    // match because Action is a std::function<void()>.
    deferred.later = &pending;
    latest = "0.1.0";
    Updater updater(deferred, host(), slow, "0.1.0");
    updater.checkForUpdate(false);
    updater.checkForUpdate(true);
    // One entry shows that the second call joined the running check. It also makes the index below
    // valid.
    ASSERT_EQ(pending.size(), 1u);  // no second check
    EXPECT_TRUE(updater.asked());
    pending[0]();
    deferred.drain();
    // The check began as an automatic one, which would have stayed silent; being asked midway is
    // enough for its answer to be announced.
    EXPECT_EQ(told.toasts, std::vector<std::string>{"UP TO DATE / Tamo 0.1.0 is the latest"});
}

TEST_F(UpdaterTest, AutomaticInstallsWaitForAnIdleAppAndCanBeSwitchedOff) {
    latest = "0.2.0";
    noAutoUpdate = true;
    {
        // Scoped so that this updater is gone before the next one uses the same loop.
        Updater updater(loop, host(), release(), "0.1.0");
        updater.checkForUpdate(false);
        loop.drain();
        EXPECT_TRUE(installs.empty());
        EXPECT_EQ(updater.updateState(), UpdateRowState::offer("Update to Tamo 0.2.0"));
    }
    noAutoUpdate = false;
    busy = true;
    Updater updater(loop, host(), release(), "0.1.0");
    updater.checkForUpdate(false);
    loop.drain();
    EXPECT_TRUE(installs.empty());
    // The new version is known but the app is busy, so the row keeps the checking line while the
    // install waits.
    EXPECT_EQ(updater.updateState(), UpdateRowState::busy("Checking for Updates…"));
    // The first minute passes with the app still busy and must install nothing. Once busy is
    // cleared, the next minute is enough for the install and the relaunch.
    loop.advance(60s);
    EXPECT_TRUE(installs.empty());
    busy = false;
    loop.advance(60s);
    EXPECT_EQ(installs, std::vector<std::string>{"0.2.0"});
    EXPECT_EQ(told.relaunches, 1);
    EXPECT_NE(logText().find("update to=0.2.0"), std::string::npos);
}

TEST_F(UpdaterTest, AFailedInstallSaysSoOnTheRowOrByToast) {
    latest = "0.2.0";
    installFailure = "signature";
    Updater updater(loop, host(), release(), "0.1.0");
    updater.checkForUpdate(true);
    loop.drain();
    // Both toasts come from one drain(): the notice before the install, then the failure. Only the
    // failure has a sound.
    EXPECT_EQ(told.toasts, (std::vector<std::string>{"UPDATING / To Tamo 0.2.0, back in a moment",
                                                     "CAN'T UPDATE / Tamo 0.2.0 did not install, try again later"}));
    EXPECT_EQ(told.sounds, std::vector<Sound>{Sound::refused});
    EXPECT_EQ(told.relaunches, 0);
    EXPECT_NE(logText().find("update failed=signature"), std::string::npos);

    // Runs the same failure again on the same updater, now with a row, which also shows that a
    // failed install does not block another try.
    told = {};
    row = std::make_unique<UpdateRowModel>(loop, updater.updateState());
    updater.checkForUpdate(true);
    loop.drain();
    // Lets the busy line have its full second, after which the row may show the failure.
    loop.advance(1s);
    EXPECT_TRUE(told.toasts.empty());
    EXPECT_EQ(row->shown(), UpdateRowState::said("Tamo 0.2.0 did not install"));
}

// The real server and trees: an unsigned running copy offers the newer version
// instead of installing it.
TEST_F(UpdaterTest, AnUnsignedRunningCopyCannotUpdateItself) {
    Scratch scratch;
    SigningKey key;
    UpdateHost server;
    // The body ends in a newline, yet the toast and log below expect the bare version "0.2.0".
    server.serve("/latest", "0.2.0\n", "text/plain");
    const fsys::path root = scratch.path() / "Tamo";
    // Left without a manifest or signature, which is why the copy counts as not replaceable.
    makeTree(root, "tamo 0.1.0");
    const Installer installer{UpdateServer{server.base(), 60s, 120s}, key.publicHex()};
    Updater updater(loop, host(), Updater::releaseFrom(installer, root), "0.1.0");
    updater.checkForUpdate(true);
    loop.drain();
    EXPECT_EQ(told.toasts, std::vector<std::string>{"CAN'T UPDATE ITSELF / Get Tamo 0.2.0 at tamo.app"});
    EXPECT_NE(logText().find("update asked=true latest=0.2.0 newer=true replaceable=false"), std::string::npos);

    told = {};
    // Signing the running tree is the one change to it, and the same updater then installs. So the
    // answer from the first check must not be kept for the second.
    sign(root, key);
    // The new tree is built, signed with the same key and zipped on the spot; the server keeps the
    // finished bytes.
    server.serve("/v0.2.0/Tamo.zip", [&] {
        const fsys::path tree = scratch.path() / "release";
        makeTree(tree, "tamo 0.2.0", "new");
        sign(tree, key);
        return zipOf(entriesOf(tree));
    }());
    updater.checkForUpdate(true);
    loop.drain();
    EXPECT_EQ(told.relaunches, 1);
    // The running tree held the default marker "x", so "new" proves that its files were replaced
    // in place.
    EXPECT_EQ(readFile(root / "share/tamo/x"), "new");
}

TEST_F(UpdaterTest, TheServerIsTheSettingsOwnOrTheBuiltInOne) {
    // Read before any setting is written, so the built-in base must come back.
    EXPECT_EQ(UpdateServer::fromSettings().base, UpdateServer::builtInBase);
    tamo::Settings().setText(tamo::SettingsKey::updateBase, "http://127.0.0.1:8080/tamo");
    const UpdateServer server = UpdateServer::fromSettings();
    // The base may have a path of its own; the rest is added after it with a "/", and the release
    // folder has a "v" before the version.
    EXPECT_EQ(server.latestAddress(), "http://127.0.0.1:8080/tamo/latest");
    EXPECT_EQ(server.releaseAddress("0.2.0"), "http://127.0.0.1:8080/tamo/v0.2.0/Tamo.zip");
    EXPECT_EQ(server.latestTimeout, std::chrono::seconds(30));
    EXPECT_EQ(server.downloadTimeout, std::chrono::seconds(300));
}
