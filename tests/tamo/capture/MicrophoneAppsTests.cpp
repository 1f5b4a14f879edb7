// Who holds the microphone, asked of a private sound server with fake call
// applications recording from it, and the detector reporting a real
// recorder as a call.
#include "tamo/capture/MicrophoneApps.h"

#include "support/pulse/FakeRecorder.h"
#include "support/pulse/PulseDaemon.h"
#include "support/pulse/ServerChanges.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using tamo::Calls;
using tamo::testing::ChildProcess;
using tamo::testing::eventually;
using tamo::testing::FakeRecorder;
using tamo::testing::PulseDaemon;
using tamo::testing::ServerChanges;
using App = Calls::App;

// One sound server serves the whole suite, and microphoneApps() is asked without naming a stream,
// so a recorder left over from one test would show up in the next; each test keeps its recorders
// in local variables that end with it.
class MicrophoneApps : public ::testing::Test {
protected:
    static void SetUpTestSuite() { daemon = PulseDaemon::start(); }
    static void TearDownTestSuite() { daemon.reset(); }
    void SetUp() override { TAMO_REQUIRE_PULSE(daemon); }
    static inline std::unique_ptr<PulseDaemon> daemon;

    // Another process's id, so the fake streams are not this process's own.
    const int otherPid = static_cast<int>(::getppid());
};

TEST_F(MicrophoneApps, OnlyRealMicrophoneStreamsOfOtherCallingApplicationsCount) {
    struct Case {
        const char* what;
        FakeRecorder::Options recorder;
        std::vector<App> expected;
    };
    // Each later row departs from the first, which counts: another source, no foreign process id,
    // corked, or a mixer's names. The recorder takes the binary before the display name, while App
    // holds them the other way round, so "zoom", "Zoom" is expected as {"Zoom", "zoom"}.
    const Case cases[] = {
        {"a call application", {"zoom", "Zoom", otherPid, "mic", false, std::nullopt}, {{"Zoom", "zoom"}}},
        {"recording the speakers' monitor", {"zoom", "Zoom", otherPid, "speakers.monitor", false, std::nullopt}, {}},
        {"this process", {"zoom", "Zoom", std::nullopt, "mic", false, std::nullopt}, {}},
        {"corked", {"zoom", "Zoom", otherPid, "mic", true, std::nullopt}, {}},
        {"a level meter", {"pavucontrol", "Volume Control", otherPid, "mic", false, std::nullopt}, {}},
    };
    for (const auto& c : cases) {
        // Destroyed at the end of each pass, so the next case sees its own stream alone.
        FakeRecorder recorder(c.recorder);
        EXPECT_EQ(tamo::microphoneApps(), c.expected) << c.what;
    }
    EXPECT_TRUE(tamo::microphoneApps().empty()) << "every fake recorder has gone";
}

TEST_F(MicrophoneApps, TwoStreamsOfOneProgramAreOneApplication) {
    FakeRecorder first({"zoom", "Zoom", otherPid, "mic", false, std::nullopt});
    FakeRecorder second({"zoom", "Zoom", otherPid, "mic", false, std::nullopt});
    FakeRecorder other({"teams", "Teams", otherPid, "mic", false, std::nullopt});
    // All three streams carry the same process id, yet Teams stays separate, so the id alone
    // cannot be what merges the two Zoom streams. The comparison also fixes the order: Zoom,
    // opened first, comes first.
    EXPECT_EQ(tamo::microphoneApps(), (std::vector<App>{{"Zoom", "zoom"}, {"Teams", "teams"}}));
}

TEST_F(MicrophoneApps, ARecorderProgramStartsACallAtTheThirdObservation) {
    ChildProcess zoom({"parecord", "--client-name=Zoom", "--device=mic", "--raw", "/dev/null"},
                      {"PULSE_PROP=application.process.binary=zoom"});
    // The child connects in its own time; without this wait the first look could find no recorder
    // and the count of observations would be off.
    ASSERT_TRUE(eventually(ServerChanges::Streams::recording, [] { return !tamo::microphoneApps().empty(); }));
    std::vector<std::string> log;
    Calls calls(tamo::microphoneApps,
                [&](const std::string& event, const std::map<std::string, std::string>& fields) {
                    // One entry per field, so the single entry expected at the end also rules out
                    // a second event or an extra field.
                    for (const auto& [key, value] : fields) log.push_back(event + " " + key + "=" + value);
                });
    std::optional<App> started;
    calls.onStart = [&](const App& app) { started = app; };
    // The looks are handed their times, 0, 2 and 4 s, so the test need not sleep between them.
    const auto t0 = Calls::Clock::now();
    calls.look(t0);
    calls.look(t0 + std::chrono::seconds(2));
    EXPECT_FALSE(started);
    calls.look(t0 + std::chrono::seconds(4));
    ASSERT_TRUE(started);
    EXPECT_EQ(*started, (App{"Zoom", "zoom"}));
    EXPECT_EQ(log, (std::vector<std::string>{"call started=zoom"}));
}

}  // namespace
