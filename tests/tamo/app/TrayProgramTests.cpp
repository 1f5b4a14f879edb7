// The program itself started with no switch (or one it does not know, or one
// without what it needs): the tray application, offscreen and so without a
// tray, with no sound server and every download address refused, so it runs
// on its own. What it does shows in its log.
#include "AppTestSupport.h"

#include "support/fs/FolderChanges.h"
#include "support/pulse/PulseDaemon.h"
#include "tamo/core/Log.h"
#include "tamo/core/Settings.h"
#include "tamo/core/TestHome.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sstream>

namespace {

using namespace tamo;
using namespace tamo::testing;
namespace fs = std::filesystem;

// The log lines (without their time) whose event part begins with `start`.
int logCount(const std::string& start) {
    std::istringstream text(readFile(Log::file()));
    int count = 0;
    for (std::string line; std::getline(text, line);) {
        if (line.substr(line.find(' ') + 1).starts_with(start)) ++count;
    }
    return count;
}

class TrayProgram : public ::testing::Test {
protected:
    TrayProgram() {
        fs::create_directories(home.root() / "runtime");
        fs::permissions(home.root() / "runtime", fs::perms::owner_all);
        Settings().setText(SettingsKey::updateBase, "http://127.0.0.1:1");
    }

    std::unique_ptr<ChildProcess> start(const std::vector<std::string>& arguments, const std::string& name) {
        std::vector<std::string> argv{TAMO_PROGRAM};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        // On one core, as on a small machine.
        return std::make_unique<ChildProcess>(
            onOneCore(argv),
            // The running-copy check keeps to the runtime folder; the
            // temporary folder is the test's own all the same.
            std::vector<std::string>{"QT_QPA_PLATFORM=offscreen", "TMPDIR=" + home.root().string(),
                                     "PULSE_SERVER=unix:" + (home.root() / "no-pulse").string(),
                                     "MODEL_REGISTRY_URL=http://127.0.0.1:1"},
            output(name));
    }
    fs::path output(const std::string& name) const { return home.root() / (name + ".out"); }
    // The welcome and this version's news already seen, as after a first launch.
    static void welcomedToThisVersion() {
        Settings settings;
        settings.setBoolean(SettingsKey::welcomed, true);
        settings.setText(SettingsKey::lastVersion, TAMO_VERSION);
    }

    TestHome home;
};

struct QuitCase {
    std::vector<std::string> arguments;
    int signal;
};

TEST_F(TrayProgram, AFirstRunLaunchesOpensTheWelcomeAndEndsCleanlyOnAQuitSignal) {
    const QuitCase cases[] = {
        {{}, SIGTERM},
        {{"-style", "Fusion"}, SIGINT},  // the toolkit's own option
        {{"notes.txt"}, SIGHUP},         // a plain word, no switch
        // (A switch that is no mode prints the usage and exits 2: CheckUsage.cmake.)
    };
    for (const auto& [arguments, signal] : cases) {
        const std::string label = arguments.empty() ? "none" : arguments.front();
        SCOPED_TRACE(label);
        TestHome fresh;
        fs::create_directories(fresh.root() / "runtime");
        fs::permissions(fresh.root() / "runtime", fs::perms::owner_all);
        Settings().setText(SettingsKey::updateBase, "http://127.0.0.1:1");

        const std::string name = label + "-" + std::to_string(signal);
        auto app = start(arguments, name);
        ASSERT_TRUE(eventually(fresh.root(), [] { return logCount("window shown=welcome") == 1; })) << readFile(Log::file());
        EXPECT_EQ(logCount(std::string("launch version=") + TAMO_VERSION), 1);
        EXPECT_EQ(logCount("no tray"), 1);
        app->stop(signal);
        EXPECT_EQ(app->wait(), 0);
        EXPECT_EQ(Settings().text(SettingsKey::lastVersion), TAMO_VERSION);
        const std::string said = readFile(output(name));
        EXPECT_EQ(said.find("ERROR"), std::string::npos) << said;
    }
}

TEST_F(TrayProgram, ASecondCopyExitsAndTheFirstOpensItsNotes) {
    welcomedToThisVersion();
    auto first = start({}, "first");
    ASSERT_TRUE(eventually(home.root(), [] { return logCount("launch ") == 1; })) << readFile(Log::file());
    // Without a tray (as here) the notes window is the first copy's main window.
    ASSERT_TRUE(eventually(home.root(), [] { return logCount("window shown=notes") == 1; })) << readFile(Log::file());

    auto second = start({}, "second");
    EXPECT_EQ(second->wait(), 0);
    EXPECT_TRUE(eventually(home.root(), [] { return logCount("window shown=notes") == 2; })) << readFile(Log::file());
    // Only the first copy launched and placed an icon; a returning user gets no welcome.
    EXPECT_EQ(logCount("launch "), 1);
    EXPECT_EQ(logCount("no tray"), 1);
    EXPECT_EQ(logCount("window shown=welcome"), 0);

    first->stop(SIGTERM);
    EXPECT_EQ(first->wait(), 0);
}

// A setting of the wrong type is logged once per launch: the later copies
// that only open the running one's notes window say nothing of it.
TEST_F(TrayProgram, ASettingOfTheWrongTypeIsLoggedOnceHoweverOftenTheNotesOpen) {
    welcomedToThisVersion();
    Settings().setText(SettingsKey::notesModel, "42");
    auto first = start({}, "first");
    ASSERT_TRUE(eventually(home.root(), [] { return logCount("window shown=notes") == 1; })) << readFile(Log::file());
    for (int opened = 2; opened <= 3; ++opened) {
        auto later = start({}, "later-" + std::to_string(opened));
        EXPECT_EQ(later->wait(), 0);
        EXPECT_TRUE(eventually(home.root(), [opened] { return logCount("window shown=notes") == opened; }))
            << readFile(Log::file());
    }
    first->stop(SIGTERM);
    EXPECT_EQ(first->wait(), 0);
    EXPECT_EQ(logCount("setting of the wrong type "), 1) << readFile(Log::file());
    EXPECT_EQ(Settings().text(SettingsKey::notesModel), "42") << "kept as written";
}

// The running-copy check's folder open to other users: the program says so
// and ends with status 1 before it launches.
TEST_F(TrayProgram, ARunningCopyFolderOthersMayEnterIsRefused) {
    // A runtime folder others may enter is passed over for the user's own
    // folder; only when that one is open too does the program refuse to run.
    const fs::path runtime = home.root() / "runtime";
    fs::permissions(runtime, fs::perms(0755));
    const fs::path own = home.root() / "cache" / "tamo-runtime";
    fs::create_directories(own);
    fs::permissions(own, fs::perms(0755));
    auto app = start({}, "refused");
    EXPECT_EQ(app->wait(), 1);
    EXPECT_NE(readFile(output("refused"))
                  .find("tamo: the folder for Tamo's lock and socket, " + own.string() +
                        ", is open to other users (mode 0755); it must be 0700\n"),
              std::string::npos)
        << readFile(output("refused"));
    Log::flush();
    EXPECT_EQ(logCount("launch "), 0);
    EXPECT_EQ(logCount("single instance refused="), 1);
    EXPECT_FALSE(fs::exists(runtime / "tamo.lock"));
    EXPECT_FALSE(fs::exists(own / "tamo.lock"));
}

}  // namespace
