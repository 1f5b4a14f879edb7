// Both captures against a private sound server: what they record, how they
// fail without an output device or a microphone, stopping in any state, and
// the server going away mid-recording.
#include "tamo/capture/CaptureError.h"
#include "tamo/capture/MicCapture.h"
#include "tamo/capture/SampleFile.h"
#include "tamo/capture/SystemCapture.h"
#include "tamo/capture/CaptureTestSupport.h"

#include "platform/capture/PulseClient.h"
#include "support/fs/FolderChanges.h"
#include "support/pulse/PulseDaemon.h"
#include "velora/shared/download/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <pulse/def.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <ostream>
#include <random>
#include <sstream>
#include <vector>

namespace {

using tamo::CaptureError;
using tamo::MicCapture;
using tamo::SampleFile;
using tamo::SystemCapture;
using tamo::testing::ChildProcess;
using tamo::testing::eventually;
using tamo::testing::PulseDaemon;
using tamo::testing::recordMonitorOf;
using tamo::testing::tone;
namespace fs = std::filesystem;

float rms(const std::vector<float>& samples) {
    double sum = 0;
    for (float s : samples) sum += s * s;
    return samples.empty() ? 0 : static_cast<float>(std::sqrt(sum / samples.size()));
}

// Log lines the captures wrote, safe from the server's thread.
struct LogLines {
    tamo::LogSink sink() {
        return [this](const std::string& event, const tamo::LogFields& fields) {
            std::string line = event;
            for (const auto& [key, value] : fields) line += " " + key + "=" + value;
            {
                std::lock_guard lock(mutex);
                lines.push_back(line);
            }
            added.notify_all();
        };
    }
    std::vector<std::string> snapshot() {
        std::lock_guard lock(mutex);
        return lines;
    }
    // Waits until `count` lines were written; false only when a hang passes
    // `bound`, which is far above the normal time.
    bool waitFor(std::size_t count, std::chrono::milliseconds bound = std::chrono::seconds(60)) {
        std::unique_lock lock(mutex);
        return added.wait_for(lock, bound, [&] { return lines.size() >= count; });
    }
    std::mutex mutex;
    std::condition_variable added;
    std::vector<std::string> lines;
};

class Folder {
public:
    Folder() {
        std::random_device random;
        path_ = fs::temp_directory_path() / ("tamo-capture-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
        fs::create_directories(path_);
    }
    ~Folder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    fs::path operator/(const std::string& name) const { return path_ / name; }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

template <PulseDaemon::Layout layout, PulseDaemon::Speakers speakers = PulseDaemon::Speakers::promptly>
class WithDaemon : public ::testing::Test {
protected:
    static void SetUpTestSuite() { daemon = PulseDaemon::start(layout, speakers); }
    static void TearDownTestSuite() { daemon.reset(); }
    void SetUp() override { TAMO_REQUIRE_PULSE(daemon); }

    // Plays a WAV of `samples` into `sink` with paplay and waits for its end;
    // a `latency` asks the server for that short a buffer, as call programs do.
    void playInto(const std::string& sink, const std::vector<float>& samples, unsigned rate,
                  std::optional<std::chrono::milliseconds> latency = std::nullopt) {
        auto wav = folder / ("play-" + sink + ".wav");
        tamo::testing::writeWav(wav, samples, rate);
        std::vector<std::string> arguments{"paplay", "--device=" + sink, wav.string()};
        if (latency) arguments.push_back("--latency-msec=" + std::to_string(latency->count()));
        ChildProcess player(arguments);
        EXPECT_EQ(player.wait(), 0) << "paplay into " << sink;
    }

    static inline std::unique_ptr<PulseDaemon> daemon;
    Folder folder;
};

using CaptureOnFullServer = WithDaemon<PulseDaemon::Layout::full>;
using CaptureWithoutOutputDevice = WithDaemon<PulseDaemon::Layout::noOutputDevice>;
using CaptureWithoutMicrophone = WithDaemon<PulseDaemon::Layout::noMicrophone>;
using CaptureWhenTheServerDies = WithDaemon<PulseDaemon::Layout::full>;
using LookupsWhenTheServerHangs = WithDaemon<PulseDaemon::Layout::full>;
using MonitorsOfEachOutput = WithDaemon<PulseDaemon::Layout::twoOutputs>;

// Holds a process stopped (SIGSTOP) for as long as it lives.
class Stopped {
public:
    explicit Stopped(pid_t pid) : pid_(pid) { ::kill(pid_, SIGSTOP); }
    ~Stopped() { ::kill(pid_, SIGCONT); }
    Stopped(const Stopped&) = delete;
    Stopped& operator=(const Stopped&) = delete;

private:
    pid_t pid_;
};

// What plays on the speakers before the click: nothing, or short sounds from
// programs asking for short buffers (a call starting, a chime). Each such
// stream makes the server retime the speakers, and a timing report taken
// amid that can be off by up to a block for that one moment.
struct SpeakerTraffic {
    const char* name;
    std::vector<int> playerLatenciesMs;
    // The clicks' own player's latency; none: the server's default, which is long.
    std::optional<int> clickLatencyMs;
};

void PrintTo(const SpeakerTraffic& traffic, std::ostream* out) { *out << traffic.name; }

// Where each click starts in a recording: its sample, and its moment in
// milliseconds by the recording's first-sample time.
std::vector<std::pair<std::ptrdiff_t, double>> clicksIn(const fs::path& path, SampleFile::Clock::time_point first) {
    const auto samples = SampleFile::read(path);
    std::vector<std::pair<std::ptrdiff_t, double>> found;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (std::abs(samples[i]) <= 0.3f) continue;
        found.emplace_back(static_cast<std::ptrdiff_t>(i),
                           std::chrono::duration<double, std::milli>(first.time_since_epoch()).count() + i / 16.0);
        i += 1600;
    }
    return found;
}

class CaptureOfOneSound : public WithDaemon<PulseDaemon::Layout::microphoneHearsTheSpeakers>,
                          public ::testing::WithParamInterface<SpeakerTraffic> {};

TEST_F(CaptureOnFullServer, EachStreamRecordsItsOwnSide) {
    auto others = std::make_shared<SampleFile>(folder / "others.pcm");
    auto mic = std::make_shared<SampleFile>(folder / "mic.pcm");
    SystemCapture system;
    MicCapture microphone;
    system.start(others);
    microphone.start(mic);
    // The other side's voice on the speakers only; the microphone hears nothing.
    playInto("speakers", tone(0.5, 16000, 440, 0.5f), 16000);
    ASSERT_TRUE(eventually(folder.path(), [&] { return mic->count() >= 8000; }));
    system.stop();
    microphone.stop();
    others->close();
    mic->close();
    auto othersSamples = SampleFile::read(folder / "others.pcm");
    auto micSamples = SampleFile::read(folder / "mic.pcm");
    EXPECT_GT(rms(othersSamples), 0.1f) << "the tone reached others.pcm";
    EXPECT_LT(rms(micSamples), 0.001f) << "nothing was played into the microphone";
    EXPECT_TRUE(others->firstSampleAt());
    EXPECT_TRUE(mic->firstSampleAt());
}

// The sink "both" hands the click to the speakers and to the microphone's
// feed, each with latencies of its own that vary with the server's load, so
// each side is held to a plain recording of the monitor of the sink it was
// played on: the player's sink "both" for the others' side (each
// application is recorded where it plays, not where a combined sink passes
// it on), the feed for the microphone.
TEST_F(CaptureOnFullServer, AClickPlayedIntoBothSidesLinesUpByFirstSampleTime) {
    auto others = std::make_shared<SampleFile>(folder / "others.pcm");
    auto mic = std::make_shared<SampleFile>(folder / "mic.pcm");
    auto playedMonitor = std::make_shared<SampleFile>(folder / "both-monitor.pcm");
    auto feedMonitor = std::make_shared<SampleFile>(folder / "feed-monitor.pcm");
    SystemCapture system;
    MicCapture microphone;
    system.start(others);
    microphone.start(mic);
    auto playedReference = recordMonitorOf("both", playedMonitor);
    auto feedReference = recordMonitorOf("mic_feed", feedMonitor);
    // "both" runs only while something plays into it: its monitor starts with the click.
    ASSERT_TRUE(eventually(folder.path(), [&] {
        return others->count() > 1600 && mic->count() > 1600 && feedMonitor->count() > 1600;
    }));
    // 0.3 s of silence, then a 10 ms burst, into the speakers and the microphone at once.
    std::vector<float> click(16000 * 3 / 10, 0.0f);
    for (int i = 0; i < 160; ++i) click.push_back(i % 2 ? 0.9f : -0.9f);
    click.resize(click.size() + 1600, 0.0f);
    playInto("both", click, 16000);
    // A second more lets the server's timing reports narrow the moments down.
    const auto micCount = mic->count();
    const auto othersCount = others->count();
    ASSERT_TRUE(eventually(folder.path(), [&] { return others->count() > othersCount + 16000 && mic->count() > micCount + 16000; }));
    system.stop();
    microphone.stop();
    playedReference->stop();
    feedReference->stop();
    for (const auto& file : {others, mic, playedMonitor, feedMonitor}) file->close();
    const auto othersClicks = clicksIn(folder / "others.pcm", *others->firstSampleAt());
    const auto micClicks = clicksIn(folder / "mic.pcm", *mic->firstSampleAt());
    const auto playedClicks = clicksIn(folder / "both-monitor.pcm", *playedMonitor->firstSampleAt());
    const auto feedClicks = clicksIn(folder / "feed-monitor.pcm", *feedMonitor->firstSampleAt());
    ASSERT_EQ(othersClicks.size(), 1u);
    ASSERT_EQ(micClicks.size(), 1u);
    ASSERT_EQ(playedClicks.size(), 1u);
    ASSERT_EQ(feedClicks.size(), 1u);
    // The microphone is a source remapped from its feed's monitor, late by up
    // to about a millisecond (see the test below); the others' side is exact.
    EXPECT_LT(std::abs(othersClicks[0].second - playedClicks[0].second), 1.0);
    EXPECT_LT(std::abs(micClicks[0].second - feedClicks[0].second), 2.0);
    // So the two sides differ by what the server put between their sinks.
    EXPECT_LT(std::abs((othersClicks[0].second - micClicks[0].second) -
                       (playedClicks[0].second - feedClicks[0].second)),
              3.0);
}

// The microphone hears the speakers sample for sample, and its stream starts
// well after the others' one: each click sits at different places in the
// files, yet at the same moment by their first-sample times, which come
// from the server's timing of each stream and not from when samples arrived.
// Each click is a new program's stream, placed on the others' timeline by
// its own timing. Players coming and going before must not move anything:
// the clicks keep the monitor's spacing.
//
// The reference is a plain recording of the speakers' monitor. On a quiet
// machine its timing reports carry the sink's latency to the microsecond;
// the test microphone, a source remapped from that monitor, hands on the
// monitor's blocks whole, so its first moment is late by 0.3 to 1.2 ms. A
// busy machine hands every recording's reports late by a few milliseconds,
// so moments are held to well within a block, and the streams' placement
// is measured in samples.
TEST_P(CaptureOfOneSound, AClickHeardByBothSidesAtOnceIsAtTheSameMomentWithinMilliseconds) {
    auto others = std::make_shared<SampleFile>(folder / "others.pcm");
    auto monitor = std::make_shared<SampleFile>(folder / "monitor.pcm");
    auto mic = std::make_shared<SampleFile>(folder / "mic.pcm");
    SystemCapture system;
    MicCapture microphone;
    system.start(others);
    ASSERT_TRUE(eventually(folder.path(), [&] { return others->count() > 800; }));
    auto reference = recordMonitorOf("speakers", monitor);
    microphone.start(mic);
    ASSERT_TRUE(eventually(folder.path(), [&] { return others->count() > 4800 && mic->count() > 1600 && monitor->count() > 1600; }));
    std::vector<float> click(16000 * 15 / 100, 0.0f);
    for (int i = 0; i < 160; ++i) click.push_back(i % 2 ? 0.9f : -0.9f);
    click.resize(click.size() + 1600, 0.0f);
    for (int latency : GetParam().playerLatenciesMs)
        playInto("speakers", std::vector<float>(1600, 0.0f), 16000, std::chrono::milliseconds(latency));
    constexpr int clicks = 4;
    std::optional<std::chrono::milliseconds> clickLatency;
    if (GetParam().clickLatencyMs) clickLatency = std::chrono::milliseconds(*GetParam().clickLatencyMs);
    for (int k = 0; k < clicks; ++k) playInto("speakers", click, 16000, clickLatency);
    // A second more lets the server's timing reports narrow the moments down.
    const auto micCount = mic->count();
    const auto othersCount = others->count();
    ASSERT_TRUE(eventually(folder.path(), [&] { return others->count() > othersCount + 16000 && mic->count() > micCount + 16000; }));
    system.stop();
    reference->stop();
    microphone.stop();
    others->close();
    monitor->close();
    mic->close();
    const auto othersClicks = clicksIn(folder / "others.pcm", *others->firstSampleAt());
    const auto monitorClicks = clicksIn(folder / "monitor.pcm", *monitor->firstSampleAt());
    const auto micClicks = clicksIn(folder / "mic.pcm", *mic->firstSampleAt());
    ASSERT_EQ(othersClicks.size(), static_cast<std::size_t>(clicks));
    ASSERT_EQ(monitorClicks.size(), othersClicks.size());
    ASSERT_EQ(micClicks.size(), othersClicks.size());
    EXPECT_GT(othersClicks[0].first - micClicks[0].first, 160) << "the microphone's stream started later";
    // Where each click lies in the others' side against the monitor, in each
    // file's own samples, from the clicks' middle: no clock enters, so the
    // placement of each click's stream shows however busy the machine is. A
    // busy machine hands a stream's timing reports late too, so one stream
    // may stand a few milliseconds off; a whole block (20 ms here) may not,
    // nor may players coming and going move the clicks.
    std::vector<double> offsets;
    for (int k = 0; k < clicks; ++k)
        offsets.push_back(static_cast<double>(othersClicks[k].first - monitorClicks[k].first) / 16.0);
    std::vector<double> sorted = offsets;
    std::nth_element(sorted.begin(), sorted.begin() + clicks / 2, sorted.end());
    const double middle = sorted[clicks / 2];
    double sum = 0;
    double worst = 0;
    for (int k = 0; k < clicks; ++k) {
        const double off = offsets[k] - middle;
        std::cout << "click " << k << ": placed " << off << " ms off the monitor's spacing\n";
        sum += std::abs(off);
        worst = std::max(worst, std::abs(off));
    }
    RecordProperty("placement_error_mean_ms", std::to_string(sum / clicks));
    EXPECT_LE(sum / clicks, 1.0) << "on average";
    EXPECT_LE(worst, 3.0) << "at worst";
    // The moments by first-sample time, against the monitor and the
    // microphone. Their first moments come from timing reports too, late by
    // up to a few milliseconds on a busy machine, so the sides are held to
    // well within a block (the fault this guards against put the others'
    // side a whole block off).
    for (int k = 0; k < clicks; ++k) {
        const double error = othersClicks[k].second - monitorClicks[k].second;
        const double micError = othersClicks[k].second - micClicks[k].second;
        std::cout << "click " << k << ": others - monitor " << error << " ms, others - microphone " << micError << " ms\n";
        EXPECT_LT(std::abs(micError), 5.0) << "click " << k;
        EXPECT_LT(std::abs(error), 5.0) << "click " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Speakers, CaptureOfOneSound,
                         ::testing::Values(SpeakerTraffic{"quiet", {}, std::nullopt},
                                           SpeakerTraffic{"playersComeAndGo", {5, 2, 10, 1, 5, 3}, std::nullopt},
                                           SpeakerTraffic{"clicksAtACallsShortLatency", {}, 10}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaptureOnFullServer, StoppingIsHarmlessInAnyState) {
    SystemCapture system;
    MicCapture microphone;
    system.stop();
    microphone.stop();
    auto file = std::make_shared<SampleFile>(folder / "others.pcm");
    system.start(file);
    system.stop();
    system.stop();
    auto count = file->count();
    file->close();
    EXPECT_EQ(fs::file_size(folder / "others.pcm"), static_cast<std::uintmax_t>(count * 2));
}

// The output's monitor hears this process's chimes too (the others' side
// by default leaves them out, so it would not hear them).
TEST_F(CaptureOnFullServer, AChimeIsHeardOnTheSpeakersAndANewOneReplacesIt) {
    auto others = std::make_shared<SampleFile>(folder / "others.pcm");
    SystemCapture system({}, SystemCapture::Source::outputMonitor);
    system.start(others);
    EXPECT_EQ(system.source(), SystemCapture::Source::outputMonitor);
    auto client = platform::capture::PulseClient::connect("chimes");
    ASSERT_TRUE(client->play(tone(60.0, 44100, 880, 0.3f), 44100));
    ASSERT_TRUE(eventually(folder.path(), [&] { return others->loudness() > 0.1f; }));
    client->stopPlaying();
    // Silence comes back long before the minute-long chime would have ended.
    ASSERT_TRUE(eventually(folder.path(), [&] { return others->loudness() < 0.001f; }, std::chrono::seconds(30)));
    ASSERT_TRUE(client->play(tone(60.0, 44100, 880, 0.3f), 44100));
    ASSERT_TRUE(client->play(tone(0.2, 44100, 880, 0.3f), 44100));
    ASSERT_TRUE(eventually(folder.path(), [&] { return others->loudness() > 0.1f; }));
    ASSERT_TRUE(eventually(folder.path(), [&] { return others->loudness() < 0.001f; }, std::chrono::seconds(30)))
        << "the long chime went on after a new one";
    system.stop();
}

// Each output's monitor is recorded while the output lives: those there at
// the start and one that appears later (a headset plugged in), until it
// goes away; the one turned down never.
TEST_F(MonitorsOfEachOutput, RecordsAnOutputFromWhenItAppearsUntilItGoes) {
    using platform::capture::PulseClient;
    using platform::capture::SinkRecord;
    LogLines events;
    const auto event = events.sink();
    PulseClient::OutputCallbacks callbacks;
    callbacks.wanted = [](const SinkRecord& output) { return output.name != "speakers"; };
    callbacks.recorder = [event](const SinkRecord& output) {
        event("recording", {{"of", output.name}});
        PulseClient::RecordCallbacks recording;
        auto heard = std::make_shared<bool>(false);
        recording.onSamples = [event, heard, name = output.name](std::vector<float>) {
            if (!std::exchange(*heard, true)) event("samples", {{"of", name}});
        };
        recording.onEnded = [event, name = output.name](const std::string&) { event("ended", {{"of", name}}); };
        return recording;
    };
    callbacks.onMissing = [event](const std::string& name, int) { event("missing", {{"of", name}}); };
    auto monitors = PulseClient::shared()->recordEachOutput(callbacks);
    ASSERT_TRUE(events.waitFor(2)) << "the headset is recorded and its samples come";

    const auto answer = folder / "module.txt";
    ASSERT_EQ(ChildProcess({"pactl", "load-module", "module-null-sink", "sink_name=plug", "rate=44100"}, {}, answer).wait(), 0);
    std::string module;
    std::ifstream(answer) >> module;
    ASSERT_FALSE(module.empty());
    ASSERT_TRUE(events.waitFor(4)) << "the new output is recorded and its samples come";
    ASSERT_EQ(ChildProcess({"pactl", "unload-module", module}).wait(), 0);
    ASSERT_TRUE(events.waitFor(5)) << "its going away is told";
    const auto headset = PulseClient::shared()->sinkIndex("headset");
    ASSERT_TRUE(headset);
    EXPECT_EQ(monitors->outputs(), std::vector<std::uint32_t>{*headset}) << "the gone output's recording is let go";
    monitors->stop();
    EXPECT_TRUE(monitors->outputs().empty());
    const auto lines = events.snapshot();
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 2),
              (std::vector<std::string>{"recording of=headset", "samples of=headset"}));
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()),
              (std::vector<std::string>{"recording of=plug", "samples of=plug", "ended of=plug"}));
}

// The rate an output runs at, as the server lists it ("44100Hz"); empty
// when there is no such output.
std::string outputRate(const fs::path& folder, const std::string& name) {
    const auto listing = folder / "sinks.txt";
    if (ChildProcess({"pactl", "list", "sinks", "short"}, {}, listing).wait() != 0) return {};
    std::ifstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("\t" + name + "\t") == std::string::npos) continue;
        std::istringstream fields(line);
        for (std::string field; fields >> field;)
            if (field.ends_with("Hz")) return field;
    }
    return {};
}

// An output that appears at 44.1 kHz keeps its rate while its monitor is
// recorded (asked for 16 kHz, the server would switch the idle output to
// 48 kHz, and every program on it would be resampled from then on), and
// what it plays still comes as 16 kHz samples at the pitch it was played.
TEST_F(MonitorsOfEachOutput, AnOutputKeepsItsOwnRateAndComesAt16kHz) {
    using platform::capture::PulseClient;
    using platform::capture::SinkRecord;
    LogLines events;
    const auto event = events.sink();
    auto heard = std::make_shared<std::vector<float>>();
    auto heardMutex = std::make_shared<std::mutex>();
    PulseClient::OutputCallbacks callbacks;
    callbacks.wanted = [](const SinkRecord& output) { return output.name == "plug"; };
    callbacks.recorder = [event, heard, heardMutex](const SinkRecord&) {
        PulseClient::RecordCallbacks recording;
        recording.onSamples = [event, heard, heardMutex](std::vector<float> samples) {
            bool first = false;
            {
                std::lock_guard lock(*heardMutex);
                first = heard->empty();
                heard->insert(heard->end(), samples.begin(), samples.end());
            }
            if (first) event("samples", {});
        };
        return recording;
    };
    auto monitors = PulseClient::shared()->recordEachOutput(callbacks);
    const auto answer = folder / "module.txt";
    ASSERT_EQ(ChildProcess({"pactl", "load-module", "module-null-sink", "sink_name=plug", "rate=44100"}, {}, answer).wait(), 0);
    std::string module;
    std::ifstream(answer) >> module;
    ASSERT_FALSE(module.empty());
    ASSERT_TRUE(events.waitFor(1)) << "the new output is recorded";
    EXPECT_EQ(outputRate(folder.path(), "plug"), "44100Hz") << "the idle output keeps its rate";

    playInto("plug", tone(1.0, 16000, 1000.0, 0.5f), 16000);
    monitors->stop();
    ASSERT_EQ(ChildProcess({"pactl", "unload-module", module}).wait(), 0);
    // The tone's pitch from its zero crossings, over the stretch where it is loud.
    std::vector<float> samples;
    {
        std::lock_guard lock(*heardMutex);
        samples = *heard;
    }
    std::vector<std::size_t> loud;
    for (std::size_t k = 0; k < samples.size(); ++k)
        if (std::abs(samples[k]) > 0.25f) loud.push_back(k);
    ASSERT_GT(loud.size(), 1000u) << "the tone was heard";
    const std::size_t from = loud.front() + 800, to = loud.back() - 800;
    ASSERT_GT(to, from + 8000) << "about a second of it";
    int crossings = 0;
    for (std::size_t k = from + 1; k < to; ++k) crossings += (samples[k - 1] < 0) != (samples[k] < 0);
    EXPECT_NEAR(crossings * 16000.0 / 2 / static_cast<double>(to - from), 1000.0, 5.0);
}

// The latency an output is configured for now, as the server lists it; none
// when there is no such output.
std::optional<long> configuredLatencyOf(const fs::path& folder, const std::string& name) {
    const auto listing = folder / "sinks-long.txt";
    std::error_code ignored;
    fs::remove(listing, ignored);  // the listing is appended to
    if (ChildProcess({"pactl", "list", "sinks"}, {}, listing).wait() != 0) return std::nullopt;
    std::ifstream lines(listing);
    bool ours = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("Name: ") != std::string::npos) ours = line.ends_with("Name: " + name);
        const auto configured = line.find("configured ");
        if (ours && line.find("Latency: ") != std::string::npos && configured != std::string::npos)
            return std::stol(line.substr(configured + 11));
    }
    return std::nullopt;
}

// Outputs whose monitors nothing but the capture records: each renders as
// often as the capture's recordings of it ask.
using OutputsAtTheirOwnPace = WithDaemon<PulseDaemon::Layout::twoOutputs, PulseDaemon::Speakers::allInLongBlocks>;

// A program at the server's usual latency on an output other than the
// default: once the capture's recordings there are past their first
// seconds, that output renders at the program's pace, not in brief blocks;
// an idle output stays brief (a stream moved onto it loses what it rendered
// ahead), and so does the first output again once its program ends.
TEST_F(OutputsAtTheirOwnPace, AnOutputWithAProgramRelaxesAndAnIdleOneStaysBrief) {
    constexpr long brief = 50'000, relaxed = 200'000;  // microseconds
    const auto answer = folder / "module.txt";
    ASSERT_EQ(ChildProcess({"pactl", "load-module", "module-null-sink", "sink_name=spare"}, {}, answer).wait(), 0);
    std::string module;
    std::ifstream(answer) >> module;
    ASSERT_FALSE(module.empty());
    const auto wav = folder / "music.wav";
    tamo::testing::writeWav(wav, tone(60.0, 16000, 440.0, 0.3f), 16000);
    ChildProcess player({"paplay", "--device=headset", wav.string()});

    auto others = std::make_shared<SampleFile>(folder / "others.pcm");
    SystemCapture system;
    system.start(others);
    ASSERT_EQ(system.source(), SystemCapture::Source::eachApplication);
    const auto latency = [&](const std::string& name) { return configuredLatencyOf(folder.path(), name).value_or(-1); };
    ASSERT_TRUE(eventually(folder.path(), [&] { return latency("headset") >= relaxed; }))
        << "the headset renders at its program's pace; it is configured for " << latency("headset") << " us";
    EXPECT_LE(latency("spare"), brief) << "the idle output stays brief";

    player.stop(SIGTERM);
    player.wait();
    EXPECT_TRUE(eventually(folder.path(), [&] { return latency("headset") > 0 && latency("headset") <= brief; }))
        << "idle again, the headset is brief again; it is configured for " << latency("headset") << " us";
    system.stop();
    others->close();
    ASSERT_EQ(ChildProcess({"pactl", "unload-module", module}).wait(), 0);
}

TEST_F(CaptureWithoutOutputDevice, SystemSoundFailsAndTheMicrophoneStillRecords) {
    auto others = std::make_shared<SampleFile>(folder / "others.pcm");
    auto mic = std::make_shared<SampleFile>(folder / "mic.pcm");
    SystemCapture system;
    try {
        system.start(others);
        FAIL() << "no output device, yet the capture started";
    } catch (const CaptureError& error) {
        EXPECT_STREQ(error.what(), "System audio: no output device (0)");
        EXPECT_EQ(error.code(), 0);
        EXPECT_EQ(error.domain(), "Tamo");
    }
    system.stop();
    EXPECT_FALSE(platform::capture::PulseClient::connect("chimes")->play(tone(0.2, 44100, 880, 0.3f), 44100))
        << "a chime without an output device is skipped";
    MicCapture microphone;
    microphone.start(mic);
    ASSERT_TRUE(eventually(folder.path(), [&] { return mic->count() >= 3200; }));
    EXPECT_GT(mic->loudness(), 0.1f) << "the sine source";
    microphone.stop();
}

TEST_F(CaptureWithoutMicrophone, AMonitorIsNoMicrophone) {
    auto mic = std::make_shared<SampleFile>(folder / "mic.pcm");
    MicCapture microphone;
    try {
        microphone.start(mic);
        FAIL() << "only a monitor, yet the microphone started";
    } catch (const CaptureError& error) {
        EXPECT_STREQ(error.what(), "No microphone");
        EXPECT_EQ(error.code(), 10);
    }
    microphone.stop();
}

TEST(CaptureWithoutServer, BothFailWithTheirOwnErrors) {
    Folder folder;
    // Put back as they were however the test ends, an unset one unset.
    velora::testing::ScopedEnvironment environment;
    environment.set("PULSE_SERVER", "unix:" + (folder / "no-such-socket").string())
        .set("PULSE_COOKIE", (folder / "cookie").string());
    auto file = std::make_shared<SampleFile>(folder / "x.pcm");
    MicCapture microphone;
    EXPECT_THROW(
        try { microphone.start(file); } catch (const CaptureError& error) {
            EXPECT_EQ(error.code(), 10);
            throw;
        },
        CaptureError);
    SystemCapture system;
    try {
        system.start(file);
        ADD_FAILURE() << "no server, yet the capture started";
    } catch (const CaptureError& error) {
        EXPECT_EQ(error.step(), "tap");
        EXPECT_EQ(std::string(error.what()), "System audio: tap (" + std::to_string(error.code()) + ")");
        EXPECT_NE(error.code(), 0);
    }
}

TEST_F(CaptureWhenTheServerDies, CaptureStopsAndTheFilesKeepTheirSamples) {
    LogLines log;
    auto others = std::make_shared<SampleFile>(folder / "others.pcm");
    auto mic = std::make_shared<SampleFile>(folder / "mic.pcm");
    SystemCapture system(log.sink());
    MicCapture microphone(log.sink());
    system.start(others);
    microphone.start(mic);
    ASSERT_TRUE(eventually(folder.path(), [&] { return others->count() >= 3200 && mic->count() >= 3200; }));
    daemon->kill();
    ASSERT_TRUE(log.waitFor(2));
    system.stop();
    microphone.stop();
    auto othersCount = others->count();
    auto micCount = mic->count();
    others->close();
    mic->close();
    EXPECT_EQ(SampleFile::read(folder / "others.pcm").size(), static_cast<size_t>(othersCount));
    EXPECT_EQ(SampleFile::read(folder / "mic.pcm").size(), static_cast<size_t>(micCount));
    auto lines = log.snapshot();
    std::sort(lines.begin(), lines.end());
    ASSERT_EQ(lines.size(), 2u) << "one line per stream";
    EXPECT_TRUE(lines[0].starts_with("capture ended=")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with("stream=mic")) << lines[0];
    EXPECT_TRUE(lines[1].ends_with("stream=others")) << lines[1];
    daemon.reset();
}

// A server that does not answer in time fails the lookup: "no such device"
// is only the server's own answer.
TEST_F(LookupsWhenTheServerHangs, AnUnansweredLookupIsATimeoutNotAMissingDevice) {
    using platform::capture::PulseError;
    auto client = platform::capture::PulseClient::connect("lookups");
    EXPECT_FALSE(client->sinkIndex("no_such_sink").has_value());
    EXPECT_FALSE(client->source("no_such_source").has_value());
    const auto speakers = client->sinkIndex("speakers");
    ASSERT_TRUE(speakers.has_value());
    struct Lookup {
        const char* step;
        std::function<void()> run;
    };
    const std::vector<Lookup> lookups{
        {"sink info", [&] { client->sinkIndex("speakers", std::chrono::milliseconds(0)); }},
        {"source info", [&] { client->source("mic", std::chrono::milliseconds(0)); }},
    };
    {
        Stopped server(daemon->pid());
        for (const Lookup& lookup : lookups) {
            try {
                lookup.run();
                ADD_FAILURE() << lookup.step << ": the stopped server's silence passed for an answer";
            } catch (const PulseError& error) {
                EXPECT_EQ(error.step(), lookup.step);
                EXPECT_EQ(error.code(), PA_ERR_TIMEOUT) << lookup.step;
            }
        }
    }
    // The connection outlives the unanswered lookups.
    EXPECT_EQ(client->sinkIndex("speakers"), speakers);
}

}  // namespace
