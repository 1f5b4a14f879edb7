// A private PulseAudio daemon for one test suite: its own runtime folder and
// socket under a temporary folder, PULSE_SERVER pointing at it while it runs
// (and PULSE_COOKIE into that folder, so clients leave the real home alone),
// stopped by its pid. Without a pulseaudio binary tests skip, except on CI
// (CI=true), where they fail.
//
//   class MySuite : public ::testing::Test {
//   protected:
//       static void SetUpTestSuite() { daemon = tamo::testing::PulseDaemon::start(); }
//       static void TearDownTestSuite() { daemon.reset(); }
//       void SetUp() override { TAMO_REQUIRE_PULSE(daemon); }
//       static inline std::unique_ptr<tamo::testing::PulseDaemon> daemon;
//   };
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tamo::testing {

class FakeRecorder;

class PulseDaemon {
public:
    enum class Layout {
        // Null sinks "speakers" (default) and "mic_feed", and the source "mic"
        // (default) remapped from mic_feed's monitor: what is played into
        // mic_feed is what the microphone hears. The sink "both" plays into
        // speakers and mic_feed at once.
        full,
        // The null sink "speakers" (default) and the source "mic" (default)
        // remapped from its monitor: the microphone hears what the speakers
        // play at the very moment they play it, sample for sample.
        microphoneHearsTheSpeakers,
        // A 440 Hz sine source "mic" and no sink at all.
        noOutputDevice,
        // Only the "speakers" sink; the default source is its monitor.
        noMicrophone,
        // The sinks "speakers" (default) and "headset", no microphone.
        twoOutputs,
        // As during a call on a headset: the sinks "headset" (default),
        // "speakers" and "mic_feed", and the source "mic" (default)
        // remapped from mic_feed's monitor.
        call,
    };

    // How the speakers hand what they play to their monitor's recorders.
    enum class Speakers {
        // Within a few milliseconds, as a sound card does.
        promptly,
        // In blocks of up to two seconds while a player asks for no shorter
        // latency, as a bare null sink does: a recorder that starts meanwhile
        // gets its first samples only when the next block is rendered.
        inLongBlocks,
        // Every output so, and the microphone too: nothing on the server
        // asks for short blocks but the clients of the test.
        allInLongBlocks,
    };
    // Null when the daemon cannot run here (reason in skipReason()).
    static std::unique_ptr<PulseDaemon> start(Layout layout = Layout::full, Speakers speakers = Speakers::promptly);
    static const std::string& skipReason();
    static bool onCI();

    ~PulseDaemon();
    PulseDaemon(const PulseDaemon&) = delete;
    PulseDaemon& operator=(const PulseDaemon&) = delete;

    const std::string& server() const noexcept { return server_; }
    const std::filesystem::path& folder() const noexcept { return folder_; }
    pid_t pid() const noexcept { return pid_; }

    // Kills the daemon now (SIGKILL) and waits for it, as a crash would.
    void kill();

private:
    PulseDaemon() = default;
    std::filesystem::path folder_;
    std::string server_;
    pid_t pid_ = -1;
    std::optional<std::string> savedServer_;
    std::optional<std::string> savedCookie_;
    // Low-latency readers of the null sinks' monitors. An idle null sink
    // renders in blocks of up to two seconds, so a new recorder would wait
    // that long for its first samples; a sound card does not behave so.
    std::vector<std::unique_ptr<FakeRecorder>> keepers_;
};

// A helper program run with the daemon's PULSE_SERVER, ended by its pid.
class ChildProcess {
public:
    // Extra environment entries are "NAME=value". Standard output and error
    // go to `output` when given, else nowhere.
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {},
                 const std::filesystem::path& output = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const noexcept { return pid_; }
    // Waits for the program's end; its exit status, or -1 when it was killed.
    int wait();
    // The same, or none when the program still runs after `bound` (which
    // only bounds a hang: the test fails instead of stalling).
    std::optional<int> waitFor(std::chrono::milliseconds bound);
    void stop(int signal);

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

// A WAV file (16-bit, mono) of `samples` at `rate`, for paplay.
void writeWav(const std::filesystem::path& path, const std::vector<float>& samples, unsigned rate);

}  // namespace tamo::testing

// Skips the test when the daemon is missing, unless on CI where it fails.
#define TAMO_REQUIRE_PULSE(daemon)                                                            \
    do {                                                                                      \
        if (!(daemon)) {                                                                      \
            if (::tamo::testing::PulseDaemon::onCI())                                         \
                FAIL() << "PulseAudio daemon unavailable: " << ::tamo::testing::PulseDaemon::skipReason(); \
            GTEST_SKIP() << "PulseAudio daemon unavailable: " << ::tamo::testing::PulseDaemon::skipReason(); \
        }                                                                                     \
    } while (false)
