// The application's process ended while it processes a meeting: a quit
// signal is a normal end, after which the next launch simply processes the
// meeting again; only runs cut off by a crash count towards giving up on it.
#include "AppTestSupport.h"

#include "support/fs/FolderChanges.h"
#include "support/pulse/PulseDaemon.h"
#include "tamo/core/Settings.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

using namespace tamo;
using namespace tamo::testing;
namespace fs = std::filesystem;

class ProcessingExit : public ::testing::Test {
protected:
    ProcessingExit() {
        fs::create_directories(home.root() / "runtime");
        fs::permissions(home.root() / "runtime", fs::perms::owner_all);
        Settings settings;
        settings.setBoolean(SettingsKey::welcomed, true);
        settings.setText(SettingsKey::lastVersion, TAMO_VERSION);
        settings.setText(SettingsKey::updateBase, "http://127.0.0.1:1");
        // A call recorded by an earlier run and not processed yet.
        meeting = Library::newMeeting("Zoom", std::chrono::system_clock::now());
        meeting.status = Meeting::Status::processing;
        Library::save(meeting);
        const std::string samples(64000, '\x10');
        writeFile(folder() / "mic.pcm", samples);
        writeFile(folder() / "others.pcm", samples);
    }

    fs::path folder() const { return *Library::folder(meeting.id); }
    fs::path marker() const { return folder() / TamoDelegate::processingMarker; }

    std::unique_ptr<ChildProcess> launch(bool hold) {
        std::vector<std::string> environment{"QT_QPA_PLATFORM=offscreen", "TMPDIR=" + home.root().string(),
                                             "PULSE_SERVER=unix:" + (home.root() / "no-pulse").string(),
                                             "MODEL_REGISTRY_URL=http://127.0.0.1:1"};
        if (hold) environment.push_back("TAMO_TEST_HOLD_PROCESSING=1");
        // On one core, as on a small machine: processing must leave every
        // pool that painting waits on free, or no quit gets through.
        return std::make_unique<ChildProcess>(onOneCore({TAMO_APP_RUNNER}), environment,
                                              home.root() / ("tamo-" + std::to_string(++runs) + ".out"));
    }

    // Launches, waits until the run on the meeting is marked (the count of
    // runs begun, this one included), and ends the process with `signal`.
    void endWhileProcessing(int signal, const std::string& runsBegun) {
        auto app = launch(true);
        ASSERT_TRUE(eventually(home.root(), [&] { return readFile(marker()) == runsBegun; })) << readFile(Log::file());
        app->stop(signal);
        const std::optional<int> status = app->waitFor(std::chrono::seconds(60));
        ASSERT_TRUE(status) << "still running after signal " << signal << "\n" << readFile(Log::file());
        if (signal == SIGKILL) EXPECT_EQ(*status, -1);
        else EXPECT_EQ(*status, 0);
    }

    Meeting lastLaunch() {
        auto app = launch(false);
        std::optional<Meeting> done;
        EXPECT_TRUE(eventually(home.root(), [&] {
            done = fixture.stored(meeting.id);
            return done && (done->status == Meeting::Status::ready || done->status == Meeting::Status::failed);
        })) << readFile(Log::file());
        app->stop(SIGTERM);
        EXPECT_EQ(app->waitFor(std::chrono::seconds(60)), std::optional<int>(0)) << readFile(Log::file());
        return done.value_or(Meeting{});
    }

    DelegateFixture fixture;  // the home and its environment
    const TestHome& home = fixture.home;
    Meeting meeting;
    int runs = 0;
};

// One suite per case: each runs its own processes, side by side.
class ProcessingExitBySignal : public ProcessingExit {};
class ProcessingExitByCrash : public ProcessingExit {};

TEST_F(ProcessingExitBySignal, QuitSignalsAreNotCrashes) {
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
        endWhileProcessing(signal, "1");
        // A normal end leaves the meeting as a run that never began.
        EXPECT_FALSE(fs::exists(marker())) << signal;
        EXPECT_EQ(fixture.stored(meeting.id)->status, Meeting::Status::processing) << signal;
    }
    const Meeting done = lastLaunch();
    EXPECT_EQ(done.status, Meeting::Status::ready) << done.failure.value_or("");
    ASSERT_TRUE(done.turns);
    EXPECT_EQ(done.turns->size(), 2u);
}

TEST_F(ProcessingExitByCrash, CrashesCountAndTheMeetingFailsWithItsAudioKept) {
    endWhileProcessing(SIGKILL, "1");
    endWhileProcessing(SIGKILL, "2");
    const Meeting done = lastLaunch();
    EXPECT_EQ(done.status, Meeting::Status::failed);
    EXPECT_EQ(done.failure, std::optional<std::string>("Processing stopped unexpectedly"));
    EXPECT_TRUE(fs::exists(folder() / "others.pcm"));
}

}  // namespace
