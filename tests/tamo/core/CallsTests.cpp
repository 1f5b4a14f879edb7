// The call detector: which microphone streams count as applications in a
// call, and when a call starts and ends, observed every 2.0 s against a
// scripted list of applications holding the microphone.
#include "tamo/core/Calls.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using tamo::Calls;
using App = Calls::App;
using namespace std::chrono_literals;

// The first member is the name for display, the second the bundleID that the reports and log lines
// below carry.
const App zoom{"Zoom", "zoom"};
const App teams{"Teams", "teams"};

// Runs the detector over one scripted observation per entry, every 2.0 s
// from t = 0 (or at the given times), recording what it reports.
class CallDetectorScript : public ::testing::Test {
protected:
    // The detector reads the microphone's users from holding and sends its log events to log, so
    // no audio system is involved.
    CallDetectorScript()
        : calls([this] { return holding; },
                [this](const std::string& event, const std::map<std::string, std::string>& fields) {
                    // One entry per field, such as "call started=zoom"; an event without fields
                    // would leave no entry.
                    for (const auto& [key, value] : fields) log.push_back(event + " " + key + "=" + value);
                }) {
        // Stamped with the scripted time, which observe sets before each look.
        calls.onStart = [this](const App& app) { reports.push_back(seconds() + " start " + app.bundleID); };
        calls.onEnd = [this] { reports.push_back(seconds() + " end"); };
    }

    // The time and the applications are set before look, because look calls back into code that
    // reads both.
    void observe(double at, std::vector<App> apps) {
        now = at;
        holding = std::move(apps);
        // A double holds whole seconds such as 3.0 and 16.0 exactly, so the tests for equality
        // meet their limits without rounding.
        calls.look(epoch + std::chrono::duration_cast<Calls::Clock::duration>(std::chrono::duration<double>(at)));
    }

    // Observations every 2.0 s from `from`, each seeing `apps`.
    void observeEvery2s(double from, double to, const std::vector<App>& apps) {
        // The small allowance keeps a rounding error in the sum from losing the last look: 0 to 8
        // gives five, at 0, 2, 4, 6 and 8.
        for (double t = from; t <= to + 1e-9; t += 2.0) observe(t, apps);
    }

    // Gives tenths of a second cut to a whole number: 4.0 reads "40" and 18.0 reads "180".
    std::string seconds() const { return std::to_string(static_cast<int>(now * 10)) ; }

    // Lies far from the clock's own zero, so that t = 0 is not also the zero time point.
    const Calls::Clock::time_point epoch = Calls::Clock::time_point(std::chrono::hours(24 * 365 * 50));
    double now = 0;
    std::vector<App> holding;
    std::vector<std::string> reports;
    std::vector<std::string> log;
    // Declared last because members are built in order and destroyed in reverse: the lists its
    // callbacks use exist before it and outlive it.
    Calls calls;
};

TEST_F(CallDetectorScript, StartsAtTheThirdObservationOfTheSameApplication) {
    // At 2 s Zoom has been seen for less than the 3 s that the next test pins down, so 4 s is the
    // first look that can start the call. The looks at 6 and 8 s report nothing more.
    observeEvery2s(0, 8, {zoom});
    EXPECT_EQ(reports, (std::vector<std::string>{"40 start zoom"}));
    ASSERT_TRUE(calls.current());
    EXPECT_EQ(*calls.current(), zoom);
    EXPECT_EQ(log, (std::vector<std::string>{"call started=zoom"}));
}

TEST_F(CallDetectorScript, BothThresholdsIncludeEquality) {
    observe(0, {zoom});
    // One millisecond short of 3 s since the first look, so nothing may start yet.
    observe(2.999, {zoom});
    EXPECT_TRUE(reports.empty());
    observe(3.0, {zoom});
    observe(4.0, {});
    // 11.999 s after the first free look at 4.0. The wait is counted from that look and not from
    // the last sight of Zoom at 3.0, or the call would have ended here.
    observe(15.999, {});
    EXPECT_EQ(reports, (std::vector<std::string>{"30 start zoom"}));
    observe(16.0, {});
    EXPECT_EQ(reports, (std::vector<std::string>{"30 start zoom", "160 end"}));
    EXPECT_EQ(log, (std::vector<std::string>{"call started=zoom", "call ended=zoom"}));
    EXPECT_FALSE(calls.current());
}

TEST_F(CallDetectorScript, EndsAtTheFirstObservationTwelveSecondsAfterTheMicrophoneFellFree) {
    observeEvery2s(0, 4, {zoom});
    // The first free look is at 6 s and 6 + 12 = 18. The looks up to 30 s show that the end is
    // reported once.
    observeEvery2s(6, 30, {});
    EXPECT_EQ(reports, (std::vector<std::string>{"40 start zoom", "180 end"}));
}

TEST_F(CallDetectorScript, TheCountStartsOverWhenTheMicrophoneFallsFreeOrAnotherApplicationComesFirst) {
    observe(0, {zoom});
    observe(2, {zoom});
    observe(4, {});  // free: the candidate goes
    observe(6, {zoom});
    observe(8, {teams, zoom});  // another application first: counted from here
    // Zoom was still in the list at 8 s but no longer first, so its count is lost. Teams counts
    // from 8 s: 2 s at this look, 4 s at the look at 12 s.
    observe(10, {teams});
    EXPECT_TRUE(reports.empty());
    observe(12, {teams});
    EXPECT_EQ(reports, (std::vector<std::string>{"120 start teams"}));
}

TEST_F(CallDetectorScript, DuringACallAnyApplicationKeepsItOnAndNoSecondCallStarts) {
    observeEvery2s(0, 4, {zoom});
    observe(6, {});
    // This cancels the wait that began at 6 s; otherwise the call would end at 18 s.
    observe(8, {teams});  // the microphone passes to another application
    observeEvery2s(10, 18, {teams});
    // The wait begins afresh at 20 s, and 20 + 12 = 32.
    observeEvery2s(20, 32, {});
    EXPECT_EQ(reports, (std::vector<std::string>{"40 start zoom", "320 end"}));
    // The end is logged under the application that started the call, although Teams held the
    // microphone last.
    EXPECT_EQ(log.back(), "call ended=zoom");
}

TEST_F(CallDetectorScript, ABackToBackCallOfTheSameApplicationIsCountedFromItsFirstObservation) {
    observeEvery2s(0, 4, {zoom});
    observeEvery2s(6, 18, {});
    ASSERT_EQ(reports, (std::vector<std::string>{"40 start zoom", "180 end"}));
    // The same application takes the microphone at the very next look.
    observeEvery2s(20, 24, {zoom});
    // Counted from 20 s, the second call starts at 24 s, so the end of a call leaves neither a
    // pause nor an old count behind.
    EXPECT_EQ(reports, (std::vector<std::string>{"40 start zoom", "180 end", "240 start zoom"}));
    ASSERT_TRUE(calls.current());
    EXPECT_EQ(*calls.current(), zoom);
}

TEST_F(CallDetectorScript, AfterTheEndAnotherApplicationOrAFreeMicrophoneCountsAsBefore) {
    observeEvery2s(0, 4, {zoom});
    observeEvery2s(6, 18, {});
    // One look at Teams is not enough, and the free look at 22 s drops it. Zoom then counts from
    // 24 s and starts at 28 s.
    observe(20, {teams});
    observe(22, {});
    observeEvery2s(24, 28, {zoom});
    EXPECT_EQ(reports, (std::vector<std::string>{"40 start zoom", "180 end", "280 start zoom"}));
}

TEST_F(CallDetectorScript, ATickWhileTheMenuIsOpenObservesNothing) {
    bool menuOpen = true;
    int looks = 0;
    Calls counting([&] {
        ++looks;
        return std::vector<App>{};
    });
    counting.menuOpen = [&] { return menuOpen; };
    // Called by hand, so no timer or event loop is needed. The menu has to be asked about before
    // the microphone is read, or looks would already be 1.
    counting.tick();
    EXPECT_EQ(looks, 0);
    menuOpen = false;
    counting.tick();
    EXPECT_EQ(looks, 1);
}

TEST(CallDetectorTimer, LooksEveryTwoSecondsOnTheEventLoopExceptWhileTheMenuIsOpen) {
    // Qt keeps using argc and argv for as long as the application object lives, so both are locals
    // declared before it.
    int argc = 1;
    char name[] = "calls";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    int looks = 0;
    int ticks = 0;
    Calls calls([&] {
        ++looks;
        return std::vector<App>{zoom};
    });
    // Each tick's observation is 2.0 s after the last, whatever the machine's load.
    calls.clock = [&] { return Calls::Clock::time_point(std::chrono::seconds(2 * ticks)); };
    // Also serves as the tick counter: being asked once per tick, it answers true on the first
    // only. The clock above reads the same counter, which sets the ticks 2 s apart however late
    // the timer fires.
    calls.menuOpen = [&] { return ++ticks == 1; };
    std::optional<App> started;
    calls.onStart = [&](const App& app) {
        started = app;
        application.quit();
    };
    // Ends the event loop if no call ever starts; exec would otherwise not return and the test
    // would hang.
    QTimer::singleShot(60'000, &application, [&] { application.quit(); });
    calls.start();
    application.exec();
    ASSERT_TRUE(started) << "no call within a minute";
    EXPECT_EQ(*started, zoom);
    // One tick is skipped for the menu and three look at the microphone. The third look starts the
    // call, and its callback quits the loop before a fifth tick.
    EXPECT_EQ(ticks, 4) << "the first tick fell while the menu was open";
    EXPECT_EQ(looks, 3);
}

TEST(CallDetectorApps, OnlyRunningMicrophoneStreamsOfOtherCallingApplicationsCount) {
    const int ownPid = 100;
    // Fields not set here keep their defaults, which describe a stream that counts, as the first
    // case below shows.
    auto stream = [](int pid, std::string binary, std::string name) {
        Calls::Stream s;
        s.pid = pid;
        s.binary = std::move(binary);
        s.applicationName = std::move(name);
        return s;
    };
    struct Case {
        const char* what;
        Calls::Stream stream;
        std::vector<App> expected;
    };
    // This and the next two variants differ from the accepted stream in one field each, so that
    // field alone explains the empty result.
    Calls::Stream corked = stream(7, "zoom", "Zoom");
    corked.corked = true;
    Calls::Stream monitor = stream(7, "zoom", "Zoom");
    monitor.sourceIsMonitor = true;
    Calls::Stream clientless = stream(7, "zoom", "Zoom");
    clientless.hasClient = false;
    // A missing name is filled from the binary, and a missing binary from the executable, which
    // then becomes the identifier. The com.apple prefix does not decide by itself, since two
    // streams that carry it get opposite results.
    const Case cases[] = {
        {"a call application", stream(7, "zoom", "Zoom"), {zoom}},
        {"no application name: the binary", stream(7, "zoom", ""), {{"zoom", "zoom"}}},
        {"no binary: the executable", stream(42, "", "Web"), {{"Web", "exe42"}}},
        {"no binary and no executable", stream(43, "", "Web"), {}},
        {"corked", corked, {}},
        {"recording an output's monitor", monitor, {}},
        {"a module's own stream", clientless, {}},
        {"this process", stream(ownPid, "zoom", "Zoom"), {}},
        {"no process id", stream(-1, "zoom", "Zoom"), {}},
        {"process id 0", stream(0, "zoom", "Zoom"), {}},
        {"this application's binary", stream(7, "tamo", "Tamo"), {}},
        {"the sibling", stream(7, "pelo", "Pelo"), {}},
        {"a level meter", stream(7, "pavucontrol", "Volume Control"), {}},
        {"a system application", stream(7, "com.apple.VoiceMemos", "Voice Memos"), {}},
        {"a system call application", stream(7, "com.apple.FaceTime", "FaceTime"), {{"FaceTime", "com.apple.FaceTime"}}},
    };
    // Knows process 42 only. The empty string for others means that no executable was found, which
    // drops the stream of process 43.
    auto executable = [](int pid) { return pid == 42 ? std::string("exe42") : std::string(); };
    for (const auto& c : cases)
        EXPECT_EQ(Calls::appsUsingMicrophone({c.stream}, ownPid, executable), c.expected) << c.what;
}

TEST(CallDetectorApps, EachApplicationOnceInStreamOrder) {
    std::vector<Calls::Stream> streams(4);
    // The values are process id, binary and application name in that order; the remaining fields
    // keep their defaults.
    streams[0] = {7, "teams", "Teams"};
    streams[1] = {8, "zoom", "Zoom"};
    streams[2] = {9, "zoom", "Zoom"};  // a helper process of the same program
    streams[3] = {10, "teams", "Teams"};
    // A repeated application keeps the place of its first stream, so Teams precedes Zoom. No
    // executable lookup is needed, because each stream names its binary.
    EXPECT_EQ(Calls::appsUsingMicrophone(streams, 1, {}), (std::vector<App>{teams, zoom}));
}

}  // namespace
