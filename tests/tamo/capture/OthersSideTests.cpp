// What the others' side holds on a real sound server: what other programs
// play, each at its moment and from its first sample to its last, summed
// when they play together, silence in between, and never this process's
// own sounds, however its streams are labelled. A plain recording of the
// speakers' monitor hears everything they play, this process's sounds
// included, with exact timing: it is the reference for where each sound
// belongs.
#include "tamo/capture/MicCapture.h"
#include "tamo/capture/SampleFile.h"
#include "tamo/capture/SystemCapture.h"
#include "tamo/capture/CaptureTestSupport.h"

#include "platform/capture/PulseClient.h"
#include "support/fs/FolderChanges.h"
#include "support/pulse/PulseDaemon.h"
#include "support/pulse/FakeRecorder.h"
#include "support/pulse/ServerChanges.h"
#include "support/pulse/RefusingProxy.h"
#include "velora/shared/download/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <fstream>
#include <mutex>
#include <numbers>
#include <random>

namespace {

using tamo::SampleFile;
using tamo::SystemCapture;
using tamo::testing::ChildProcess;
using tamo::testing::eventually;
using tamo::testing::PulseDaemon;
using tamo::testing::recordMonitorOf;
using tamo::testing::ServerChanges;
using tamo::testing::tone;
namespace fs = std::filesystem;

std::vector<float> silenceThen(double seconds, unsigned rate, std::vector<float> samples, double trailing = 0.1) {
    std::vector<float> result(static_cast<std::size_t>(seconds * rate), 0.0f);
    result.insert(result.end(), samples.begin(), samples.end());
    result.resize(result.size() + static_cast<std::size_t>(trailing * rate), 0.0f);
    return result;
}

float loudestIn(const std::vector<float>& samples, std::int64_t from, std::int64_t to) {
    float loudest = 0;
    for (auto i = std::max<std::int64_t>(from, 0); i < std::min<std::int64_t>(to, static_cast<std::int64_t>(samples.size())); ++i)
        loudest = std::max(loudest, std::abs(samples[static_cast<std::size_t>(i)]));
    return loudest;
}

// The amplitude of one frequency over a stretch of 16 kHz samples.
double amplitudeAt(const std::vector<float>& samples, std::int64_t from, std::int64_t to, double frequency) {
    double re = 0;
    double im = 0;
    for (auto i = from; i < to; ++i) {
        const double phase = 2 * std::numbers::pi * frequency * static_cast<double>(i) / 16000.0;
        re += samples[static_cast<std::size_t>(i)] * std::cos(phase);
        im += samples[static_cast<std::size_t>(i)] * std::sin(phase);
    }
    return 2 * std::hypot(re, im) / static_cast<double>(to - from);
}

// Stretches louder than `threshold`, joined across gaps shorter than 5 ms
// (a sine's zero crossings).
struct Burst {
    std::int64_t begin;
    std::int64_t end;
};

std::vector<Burst> burstsIn(const std::vector<float>& samples, float threshold) {
    std::vector<Burst> bursts;
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(samples.size()); ++i) {
        if (std::abs(samples[static_cast<std::size_t>(i)]) <= threshold) continue;
        if (!bursts.empty() && i - bursts.back().end < 80) bursts.back().end = i + 1;
        else bursts.push_back({i, i + 1});
    }
    return bursts;
}

class SidesFolder {
public:
    SidesFolder() {
        std::random_device random;
        path_ = fs::temp_directory_path() / ("tamo-sides-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
        fs::create_directories(path_);
    }
    ~SidesFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    fs::path operator/(const std::string& name) const { return path_ / name; }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// The others' side and what the speakers played, as recorded, and where a
// sample of the speakers lies in the others'.
struct RecordedSides {
    std::vector<float> others;
    std::vector<float> heard;
    SampleFile::Clock::time_point othersFirst;
    SampleFile::Clock::time_point heardFirst;

    std::int64_t inOthers(std::int64_t heardSample) const {
        const double lead = std::chrono::duration<double>(heardFirst - othersFirst).count();
        return heardSample + std::llround(lead * 16000.0);
    }
};

class OthersSide : public ::testing::Test {
protected:
    static void SetUpTestSuite() { daemon = PulseDaemon::start(PulseDaemon::Layout::noMicrophone); }
    static void TearDownTestSuite() { daemon.reset(); }
    void SetUp() override { TAMO_REQUIRE_PULSE(daemon); }

    void startHearing() { speakers = recordMonitorOf("speakers", heard); }
    void startOthers() {
        system.start(others);
        ASSERT_EQ(system.source(), SystemCapture::Source::eachApplication);
    }
    void waitUntilRecording() {
        ASSERT_TRUE(eventually(folder.path(), [&] { return others->count() > 1600 && heard->count() > 1600; }));
    }

    // Another program playing `samples` (16 kHz) on the speakers.
    std::unique_ptr<ChildProcess> play(const std::string& name, const std::vector<float>& samples) {
        const auto wav = folder / (name + ".wav");
        tamo::testing::writeWav(wav, samples, 16000);
        return std::make_unique<ChildProcess>(std::vector<std::string>{"paplay", "--device=speakers", wav.string()});
    }

    // Waits until both sides hold another second (the others' side holds
    // its last half second back), then stops and reads both.
    RecordedSides stopAfterASecond() {
        const auto othersCount = others->count();
        const auto heardCount = heard->count();
        EXPECT_TRUE(eventually(folder.path(), [&] {
            return others->count() > othersCount + 16000 && heard->count() > heardCount + 16000;
        }));
        system.stop();
        speakers->stop();
        others->close();
        heard->close();
        return {SampleFile::read(others->url()), SampleFile::read(heard->url()), *others->firstSampleAt(),
                *heard->firstSampleAt()};
    }

    static inline std::unique_ptr<PulseDaemon> daemon;
    SidesFolder folder;
    std::shared_ptr<SampleFile> others = std::make_shared<SampleFile>(folder / "others.pcm");
    std::shared_ptr<SampleFile> heard = std::make_shared<SampleFile>(folder / "heard.pcm");
    SystemCapture system;
    std::unique_ptr<platform::capture::RecordStream> speakers;
};

// Within a millisecond: how closely the two recordings' timing agrees.
constexpr std::int64_t sampleTolerance = 16;

TEST_F(OthersSide, LeavesThisProcesssSoundsOutAndKeepsAnotherProgramsToneAtItsSample) {
    startHearing();
    startOthers();
    waitUntilRecording();
    // Another program's tone 0.3 s into its stream; meanwhile this process
    // plays a chime (400 and 800 Hz, as the start chime) and, on a
    // connection that calls itself another program, a 600 Hz sound.
    auto player = play("tone", silenceThen(0.3, 16000, tone(0.25, 16000, 1000, 0.6f)));
    std::vector<float> chime = tone(0.15, 44100, 400, 0.1f);
    const auto overtone = tone(0.15, 44100, 800, 0.1f);
    for (std::size_t i = 0; i < chime.size(); ++i) chime[i] += overtone[i];
    ASSERT_TRUE(platform::capture::PulseClient::shared()->play(chime, 44100));
    auto disguised = [] {
        velora::testing::ScopedEnvironment environment;
        environment.set("PULSE_PROP", "application.process.id=1 application.name=Zoom");
        return platform::capture::PulseClient::connect("Zoom");
    }();
    ASSERT_TRUE(disguised->play(tone(0.15, 44100, 600, 0.1f), 44100));
    EXPECT_EQ(player->wait(), 0);
    const auto sides = stopAfterASecond();

    const auto heardBursts = burstsIn(sides.heard, 0.02f);
    const auto heardTone = burstsIn(sides.heard, 0.45f);
    ASSERT_EQ(heardTone.size(), 1u) << "the speakers played the tone once";
    ASSERT_FALSE(heardBursts.empty());
    ASSERT_LT(heardBursts.front().begin + 1600, heardTone.front().begin) << "the own sounds came before the tone";
    // The own sounds' span, up to shortly before the tone.
    const auto ownFrom = sides.inOthers(heardBursts.front().begin);
    const auto ownTo = sides.inOthers(heardTone.front().begin) - 160;
    EXPECT_GT(loudestIn(sides.heard, heardBursts.front().begin, heardTone.front().begin - 160), 0.1f)
        << "the speakers played this process's sounds";
    EXPECT_LT(loudestIn(sides.others, ownFrom - 1600, ownTo), 0.001f) << "the others' side did not";

    const auto othersTone = burstsIn(sides.others, 0.45f);
    ASSERT_EQ(othersTone.size(), 1u);
    EXPECT_NEAR(othersTone.front().begin, sides.inOthers(heardTone.front().begin), sampleTolerance);
    EXPECT_NEAR(othersTone.front().end, sides.inOthers(heardTone.front().end), sampleTolerance);
    EXPECT_NEAR(amplitudeAt(sides.others, othersTone.front().begin + 400, othersTone.front().end - 400, 1000), 0.6, 0.01);
}

TEST_F(OthersSide, FollowsAProgramThatStopsAndAnotherThatStartsFromItsFirstSampleToItsLast) {
    startHearing();
    auto early = play("early", tone(1.2, 16000, 500, 0.3f));
    ASSERT_TRUE(eventually(folder.path(), [&] { return heard->loudness() > 0.1f; })) << "the first program plays";
    startOthers();
    EXPECT_EQ(early->wait(), 0);
    auto late = play("late", tone(0.4, 16000, 1000, 0.5f));
    EXPECT_EQ(late->wait(), 0);
    const auto sides = stopAfterASecond();

    const auto heardBursts = burstsIn(sides.heard, 0.05f);
    ASSERT_EQ(heardBursts.size(), 2u) << "one sound after the other";
    const auto othersBursts = burstsIn(sides.others, 0.05f);
    ASSERT_EQ(othersBursts.size(), 2u);
    EXPECT_LT(othersBursts[0].begin, 160) << "the first program played when the capture started";
    EXPECT_NEAR(othersBursts[0].end, sides.inOthers(heardBursts[0].end), sampleTolerance) << "to its last sample";
    EXPECT_NEAR(othersBursts[1].begin, sides.inOthers(heardBursts[1].begin), sampleTolerance) << "from its first sample";
    EXPECT_NEAR(othersBursts[1].end, sides.inOthers(heardBursts[1].end), sampleTolerance);
    // Nothing of either stays behind: silence between and after them.
    EXPECT_LT(loudestIn(sides.others, othersBursts[0].end + sampleTolerance, othersBursts[1].begin - sampleTolerance), 0.001f);
    EXPECT_LT(loudestIn(sides.others, othersBursts[1].end + sampleTolerance, static_cast<std::int64_t>(sides.others.size())),
              0.001f);
    // One timeline all through: the others' side ends where the speakers' recording does.
    const auto ends = [](SampleFile::Clock::time_point first, std::size_t count) {
        return first + std::chrono::duration_cast<SampleFile::Clock::duration>(std::chrono::duration<double>(count / 16000.0));
    };
    const double apart = std::chrono::duration<double>(ends(sides.othersFirst, sides.others.size()) -
                                                       ends(sides.heardFirst, sides.heard.size()))
                             .count();
    EXPECT_LT(std::abs(apart), 0.2) << "the others' side is as long as the recording";
}

TEST_F(OthersSide, TwoProgramsAtOnceAreSummed) {
    startHearing();
    startOthers();
    waitUntilRecording();
    auto low = play("low", tone(1.0, 16000, 300, 0.25f));
    auto high = play("high", tone(1.0, 16000, 500, 0.25f));
    EXPECT_EQ(low->wait(), 0);
    EXPECT_EQ(high->wait(), 0);
    const auto sides = stopAfterASecond();

    const auto heardBursts = burstsIn(sides.heard, 0.05f);
    ASSERT_EQ(heardBursts.size(), 1u) << "the two overlap";
    // The middle of the stretch, where both play (however far apart the
    // two programs started).
    const auto from = heardBursts[0].begin + 4000;
    const auto to = heardBursts[0].end - 4000;
    ASSERT_GT(to - from, 3200);
    for (double frequency : {300.0, 500.0}) {
        const double heard = amplitudeAt(sides.heard, from, to, frequency);
        const double recorded = amplitudeAt(sides.others, sides.inOthers(from), sides.inOthers(to), frequency);
        EXPECT_GT(heard, 0.2) << frequency << " Hz";
        EXPECT_NEAR(recorded, heard, 0.01) << frequency << " Hz";
    }
}

// A server that refuses monitor streams of single playback streams gets
// the output's monitor recorded instead, this process's sounds and all,
// with one log line saying so; the capture reports which it used.
TEST_F(OthersSide, FallsBackToTheOutputsMonitorWhereTheServerRecordsNoSingleStream) {
    tamo::testing::RefusingProxy proxy(folder / "refusing", daemon->folder() / "native");
    velora::testing::ScopedEnvironment throughProxy;
    throughProxy.set("PULSE_SERVER", proxy.server());
    std::mutex mutex;
    std::vector<std::string> lines;
    SystemCapture capture([&](const std::string& event, const tamo::LogFields& fields) {
        std::string line = event;
        for (const auto& [key, value] : fields) line += " " + key + "=" + value;
        std::lock_guard guard(mutex);
        lines.push_back(line);
    });
    capture.start(others);
    EXPECT_EQ(capture.source(), SystemCapture::Source::outputMonitor);
    EXPECT_GT(proxy.refusals(), 0);
    ASSERT_TRUE(platform::capture::PulseClient::shared()->play(tone(30.0, 44100, 880, 0.3f), 44100));
    ASSERT_TRUE(eventually(folder.path(), [&] { return others->loudness() > 0.1f; })) << "this process's chime is in it";
    platform::capture::PulseClient::shared()->stopPlaying();
    capture.stop();
    std::lock_guard guard(mutex);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("capture reason=the server records no single application (")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with("source=output monitor stream=others")) << lines[0];
}

// Two output devices: what another program plays is in the others' side
// whichever device it plays on, also when it is moved to the other device
// or the default device changes while it plays, each sound where the
// device it played on had it (by plain recordings of both devices'
// monitors).
enum class OutputChange {
    none,
    // The player is moved to the headset after its first beeps.
    moveToHeadset,
    // The default device becomes the headset after the player's first beeps.
    defaultToHeadset,
    // The default device becomes the headset before the player starts.
    defaultToHeadsetFirst,
};

struct OutputCase {
    const char* name;
    std::string device;  // the player's; empty: the default one
    OutputChange change;
};

void PrintTo(const OutputCase& outputCase, std::ostream* out) { *out << outputCase.name; }

// Runs a command of the sound server's own tools; its exit status.
int pactl(const std::vector<std::string>& arguments, const fs::path& output = {}) {
    std::vector<std::string> argv{"pactl"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return ChildProcess(argv, {}, output).wait();
}

// Loads a null sink `name` (an output plugged in), with `options` such as
// its rate; its module's index, none when the server would not load it.
std::optional<std::string> loadNullSink(const fs::path& scratch, const std::string& name,
                                        const std::vector<std::string>& options = {}) {
    std::vector<std::string> arguments{"load-module", "module-null-sink", "sink_name=" + name};
    arguments.insert(arguments.end(), options.begin(), options.end());
    if (pactl(arguments, scratch) != 0) return std::nullopt;
    std::ifstream text(scratch);
    std::string module;
    text >> module;
    if (module.empty()) return std::nullopt;
    return module;
}

// The server's index of the stream the process `pid` plays, once it plays.
std::optional<std::string> playbackOf(pid_t pid, const fs::path& scratch) {
    std::optional<std::string> index;
    eventually(ServerChanges::Streams::playback, [&] {
        std::error_code ignored;
        fs::remove(scratch, ignored);
        if (pactl({"list", "sink-inputs"}, scratch) != 0) return false;
        std::ifstream text(scratch);
        std::string current;
        for (std::string line; std::getline(text, line);) {
            if (line.starts_with("Sink Input #")) current = line.substr(12);
            if (line.find("application.process.id = \"" + std::to_string(pid) + "\"") != std::string::npos) index = current;
        }
        return index.has_value();
    });
    return index;
}

class OthersOnTwoOutputs : public ::testing::TestWithParam<OutputCase> {
protected:
    static void SetUpTestSuite() { daemon = PulseDaemon::start(PulseDaemon::Layout::twoOutputs); }
    static void TearDownTestSuite() { daemon.reset(); }
    void SetUp() override { TAMO_REQUIRE_PULSE(daemon); }
    void TearDown() override {
        if (daemon) pactl({"set-default-sink", "speakers"});
    }

    static inline std::unique_ptr<PulseDaemon> daemon;
    SidesFolder folder;
};

// Twelve 100 ms beeps, 150 ms apart, after 0.3 s of silence: still playing
// when a busy machine gets round to moving them.
std::vector<float> beeps() {
    std::vector<float> samples(4800, 0.0f);
    for (int beep = 0; beep < 12; ++beep) {
        const auto one = tone(0.1, 16000, 1000, 0.5f);
        samples.insert(samples.end(), one.begin(), one.end());
        samples.resize(samples.size() + 2400, 0.0f);
    }
    return samples;
}

TEST_P(OthersOnTwoOutputs, HoldsWhatAProgramPlaysOnEitherDeviceWhereThatDeviceHadIt) {
    auto others = std::make_shared<SampleFile>(folder / "others.pcm");
    auto speakers = std::make_shared<SampleFile>(folder / "speakers.pcm");
    auto headset = std::make_shared<SampleFile>(folder / "headset.pcm");
    auto speakersMonitor = recordMonitorOf("speakers", speakers);
    auto headsetMonitor = recordMonitorOf("headset", headset);
    SystemCapture system;
    system.start(others);
    ASSERT_EQ(system.source(), SystemCapture::Source::eachApplication);
    ASSERT_TRUE(eventually(folder.path(), [&] {
        return others->count() > 1600 && speakers->count() > 1600 && headset->count() > 1600;
    }));
    if (GetParam().change == OutputChange::defaultToHeadsetFirst) {
        ASSERT_EQ(pactl({"set-default-sink", "headset"}), 0);
    }

    const auto wav = folder / "beeps.wav";
    tamo::testing::writeWav(wav, beeps(), 16000);
    std::vector<std::string> player{"paplay"};
    if (!GetParam().device.empty()) player.push_back("--device=" + GetParam().device);
    player.push_back(wav.string());
    ChildProcess beeping(player);
    if (GetParam().change == OutputChange::moveToHeadset || GetParam().change == OutputChange::defaultToHeadset) {
        const auto index = playbackOf(beeping.pid(), folder / "inputs.txt");
        ASSERT_TRUE(eventually(folder.path(), [&] { return speakers->loudness() > 0.1f; })) << "the first beeps play";
        if (GetParam().change == OutputChange::moveToHeadset) {
            ASSERT_TRUE(index);
            ASSERT_EQ(pactl({"move-sink-input", *index, "headset"}), 0);
        } else {
            ASSERT_EQ(pactl({"set-default-sink", "headset"}), 0);
        }
    }
    EXPECT_EQ(beeping.wait(), 0);
    const auto othersCount = others->count();
    ASSERT_TRUE(eventually(folder.path(), [&] { return others->count() > othersCount + 16000; }));
    system.stop();
    speakersMonitor->stop();
    headsetMonitor->stop();
    for (const auto& file : {others, speakers, headset}) file->close();

    const auto othersSamples = SampleFile::read(others->url());
    const auto othersBursts = burstsIn(othersSamples, 0.05f);
    // What either device played, on the others' side's time base: a beep
    // cut in two by the move is one, begun on one device and ended on the
    // other.
    std::vector<Burst> heardBursts;
    for (const auto& device : {speakers, headset}) {
        const RecordedSides sides{othersSamples, SampleFile::read(device->url()), *others->firstSampleAt(),
                                  *device->firstSampleAt()};
        for (const auto& burst : burstsIn(sides.heard, 0.05f))
            heardBursts.push_back({sides.inOthers(burst.begin), sides.inOthers(burst.end)});
    }
    std::sort(heardBursts.begin(), heardBursts.end(), [](const Burst& a, const Burst& b) { return a.begin < b.begin; });
    std::vector<Burst> played;
    std::vector<bool> cut;  // by the move: its level dips or swells where the server changes devices
    for (const auto& burst : heardBursts) {
        if (!played.empty() && burst.begin - played.back().end < 80) {
            played.back().end = std::max(played.back().end, burst.end);
            cut.back() = true;
        } else {
            played.push_back(burst);
            cut.push_back(false);
        }
    }
    std::size_t whole = 0;
    for (std::size_t k = 0; k < played.size(); ++k) {
        const auto& beep = played[k];
        // The short part of a beep whose two parts the move set apart.
        if (beep.end - beep.begin < 1500) continue;
        ++whole;
        const auto found = std::find_if(othersBursts.begin(), othersBursts.end(),
                                        [&](const Burst& other) { return std::abs(other.begin - beep.begin) < 800; });
        ASSERT_NE(found, othersBursts.end()) << "a beep at " << beep.begin << " is missing";
        EXPECT_NEAR(found->begin, beep.begin, sampleTolerance);
        EXPECT_NEAR(found->end, beep.end, sampleTolerance);
        if (!cut[k]) {
            EXPECT_NEAR(amplitudeAt(othersSamples, found->begin + 200, found->end - 200, 1000), 0.5, 0.01);
        }
    }
    EXPECT_GE(whole, 5u) << "the beeps played whole on the devices";
    EXPECT_LE(othersBursts.size(), played.size()) << "nothing besides them";
    // Not twice over, also where the beeps moved from one device to the other.
    EXPECT_LT(loudestIn(othersSamples, 0, static_cast<std::int64_t>(othersSamples.size())), 0.55f);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, OthersOnTwoOutputs,
    ::testing::Values(OutputCase{"onTheOtherDevice", "headset", OutputChange::none},
                      OutputCase{"movedToTheOtherDevice", "speakers", OutputChange::moveToHeadset},
                      OutputCase{"followingTheDefaultDevice", "", OutputChange::defaultToHeadset},
                      OutputCase{"onTheNewDefaultDevice", "", OutputChange::defaultToHeadsetFirst}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The output device the call began on goes away mid-call (a headset
// unplugged, a dock disconnected) while a program goes on playing on
// another device: the others' side runs on to the end of the call, that
// program's beeps at their places (by a plain recording of the device they
// play on), and ends with the microphone's side.
class OthersWhenTheOutputGoes : public ::testing::Test {
protected:
    static void SetUpTestSuite() { daemon = PulseDaemon::start(PulseDaemon::Layout::full); }
    static void TearDownTestSuite() { daemon.reset(); }
    void SetUp() override { TAMO_REQUIRE_PULSE(daemon); }
    void TearDown() override {
        if (!daemon) return;
        if (dockModule) pactl({"unload-module", *dockModule});
        pactl({"set-default-sink", "speakers"});
    }

    // A null sink "dock", made the default device.
    void plugInDock() {
        dockModule = loadNullSink(folder / "module.txt", "dock");
        ASSERT_TRUE(dockModule);
        ASSERT_EQ(pactl({"set-default-sink", "dock"}), 0);
        dockKeeper = std::make_unique<tamo::testing::FakeRecorder>(tamo::testing::FakeRecorder::keeperOf("dock.monitor"));
        ASSERT_TRUE(dockKeeper->waitForData(std::chrono::seconds(30)));
    }
    void unplugDock() {
        ASSERT_EQ(pactl({"unload-module", *dockModule}), 0);
        dockModule.reset();
    }

    static inline std::unique_ptr<PulseDaemon> daemon;
    SidesFolder folder;
    std::optional<std::string> dockModule;
    std::unique_ptr<tamo::testing::FakeRecorder> dockKeeper;
};

// Twenty 100 ms beeps, 150 ms apart, after 0.3 s of silence (a program's
// first block plays before its own recording can begin).
std::vector<float> manyBeeps() {
    std::vector<float> samples(4800, 0.0f);
    for (int beep = 0; beep < 20; ++beep) {
        const auto one = tone(0.1, 16000, 1000, 0.5f);
        samples.insert(samples.end(), one.begin(), one.end());
        samples.resize(samples.size() + 2400, 0.0f);
    }
    return samples;
}

TEST_F(OthersWhenTheOutputGoes, TheOthersSideGoesOnOnAnotherOutputToTheEndOfTheCall) {
    plugInDock();
    std::mutex mutex;
    std::vector<std::string> lines;
    SystemCapture system([&](const std::string& event, const tamo::LogFields& fields) {
        std::string line = event;
        for (const auto& [key, value] : fields) line += " " + key + "=" + value;
        std::lock_guard guard(mutex);
        lines.push_back(line);
    });
    tamo::MicCapture microphone;
    auto others = std::make_shared<SampleFile>(folder / "others.pcm");
    auto mic = std::make_shared<SampleFile>(folder / "mic.pcm");
    auto speakers = std::make_shared<SampleFile>(folder / "speakers.pcm");
    auto speakersMonitor = recordMonitorOf("speakers", speakers);
    system.start(others);
    microphone.start(mic);
    ASSERT_EQ(system.source(), SystemCapture::Source::eachApplication);
    ASSERT_TRUE(eventually(folder.path(), [&] { return mic->count() > 1600 && speakers->count() > 1600; }));

    const auto wav = folder / "beeps.wav";
    tamo::testing::writeWav(wav, manyBeeps(), 16000);
    ChildProcess beeping({"paplay", "--device=speakers", wav.string()});
    ASSERT_TRUE(eventually(folder.path(), [&] { return speakers->loudness() > 0.1f; })) << "the first beeps play";
    unplugDock();
    EXPECT_EQ(beeping.wait(), 0);
    const auto micCount = mic->count();
    ASSERT_TRUE(eventually(folder.path(), [&] { return mic->count() > micCount + 16000; }));
    system.stop();
    microphone.stop();
    speakersMonitor->stop();
    for (const auto& file : {others, mic, speakers}) file->close();

    const auto othersSamples = SampleFile::read(others->url());
    const auto heard = SampleFile::read(speakers->url());
    const RecordedSides sides{othersSamples, heard, *others->firstSampleAt(), *speakers->firstSampleAt()};
    const auto othersBursts = burstsIn(othersSamples, 0.05f);
    const auto heardBursts = burstsIn(heard, 0.05f);
    ASSERT_EQ(heardBursts.size(), 20u) << "the speakers played every beep";
    for (const auto& burst : heardBursts) {
        const auto begin = sides.inOthers(burst.begin);
        const auto found = std::find_if(othersBursts.begin(), othersBursts.end(),
                                        [&](const Burst& other) { return std::abs(other.begin - begin) < 800; });
        ASSERT_NE(found, othersBursts.end()) << "the beep at " << begin << " is missing";
        EXPECT_NEAR(found->begin, begin, sampleTolerance);
        EXPECT_NEAR(found->end, sides.inOthers(burst.end), sampleTolerance);
    }
    EXPECT_EQ(othersBursts.size(), heardBursts.size()) << "nothing besides them";
    // Both sides end together: the others' side went on after the dock went.
    const auto ends = [](SampleFile::Clock::time_point first, std::size_t count) {
        return first + std::chrono::duration_cast<SampleFile::Clock::duration>(std::chrono::duration<double>(count / 16000.0));
    };
    const double apart = std::chrono::duration<double>(ends(*others->firstSampleAt(), othersSamples.size()) -
                                                       ends(*mic->firstSampleAt(), SampleFile::read(mic->url()).size()))
                             .count();
    EXPECT_LT(std::abs(apart), 0.1) << "the others' side ends with the microphone's";
    std::lock_guard guard(mutex);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.starts_with("capture moved to="); }))
        << "the move is in the log";
}

}  // namespace

namespace {

// The level of a tone over `window` samples from `from`: with windows of a
// whole number of periods of each tone played, the others do not leak in.
double levelOf(const std::vector<float>& samples, std::int64_t from, double frequency, std::int64_t window) {
    return amplitudeAt(samples, from, from + window, frequency);
}

// The deepest hole of a tone in [from, to) of `samples`: the lowest level
// it keeps over two 5 ms windows in a row (windows 1.25 ms apart), relative
// to its median level, and where. Where a fill's edge meets a stream's own
// samples, a placement error of a fraction of a millisecond turns the
// tone's phase and dims the one window across that edge, never the next.
struct Hole {
    double level;
    std::int64_t at;
};

std::ostream& operator<<(std::ostream& out, const Hole& hole) {
    return out << hole.level << " of its level at sample " << hole.at;
}

Hole deepestHole(const std::vector<float>& samples, std::int64_t from, std::int64_t to, double frequency) {
    constexpr std::int64_t window = 80;
    std::vector<double> levels;
    const auto begin = std::max<std::int64_t>(from, 0);
    for (std::int64_t at = begin; at + window <= std::min<std::int64_t>(to, std::ssize(samples)); at += 20)
        levels.push_back(levelOf(samples, at, frequency, window));
    const std::ptrdiff_t next = window / 20;
    if (std::ssize(levels) <= next) return {0, from};
    auto sorted = levels;
    std::nth_element(sorted.begin(), sorted.begin() + std::ssize(sorted) / 2, sorted.end());
    const double median = sorted[sorted.size() / 2];
    Hole deepest{1, begin};
    for (std::ptrdiff_t i = 0; i + next < std::ssize(levels); ++i) {
        const double kept = std::max(levels[static_cast<std::size_t>(i)], levels[static_cast<std::size_t>(i + next)]) / median;
        if (kept < deepest.level) deepest = {kept, begin + i * 20};
    }
    return deepest;
}

// A tone that keeps less than this is gone.
constexpr double holeLevel = 0.5;

// The deepest loss of a program's tone in [from, to) of `samples` beyond
// what the outputs it played on (`heard`: their monitors, on the same time
// base) lack there: the lowest share it keeps over two 5 ms windows in a
// row of the level the loudest output played it at, where that is half its
// `level` or more. The server itself drops a few milliseconds of a stream
// it moves, on every output; and around a move it plays the same samples
// on both outputs for a few milliseconds, which the program played once.
Hole deepestLoss(const std::vector<float>& samples, const std::vector<std::vector<float>>& heard, std::int64_t from,
                 std::int64_t to, double frequency, double level) {
    constexpr std::int64_t window = 80;
    constexpr std::int64_t step = 20;
    Hole deepest{1, from};
    auto end = std::min(to, std::ssize(samples));
    for (const auto& output : heard) end = std::min(end, std::ssize(output));
    for (std::int64_t at = std::max<std::int64_t>(from, 0); at + 2 * window <= end; at += step) {
        double kept = 0;
        for (const std::int64_t first : {at, at + window}) {
            double played = 0;
            for (const auto& output : heard) played = std::max(played, levelOf(output, first, frequency, window));
            kept = std::max(kept, played < level / 2 ? 1.0 : levelOf(samples, first, frequency, window) / played);
        }
        if (kept < deepest.level) deepest = {kept, at};
    }
    return deepest;
}

// Tones whose periods fit 5 ms windows whole: what plays all through on
// the speakers, on the headset, and the short players.
constexpr double speakersTone = 400;
constexpr double headsetTone = 600;
constexpr double shortTone = 1000;

// Where several programs play on several outputs at once, what one of them
// does (starting, being moved, its output going away) leaves the others'
// sound whole on the others' side.
class OthersOnSeveralOutputs : public ::testing::Test {
protected:
    static void SetUpTestSuite() { daemon = PulseDaemon::start(PulseDaemon::Layout::twoOutputs); }
    static void TearDownTestSuite() { daemon.reset(); }
    void SetUp() override { TAMO_REQUIRE_PULSE(daemon); }
    void TearDown() override {
        if (!daemon) return;
        plugKeeper.reset();
        for (const auto* module : {&spareModule, &plugModule})
            if (*module) pactl({"unload-module", **module});
        pactl({"set-default-sink", "speakers"});
    }

    // How many streams of this process record the monitor of `sink`.
    static std::size_t ownRecordingsOf(const std::string& sink) {
        auto client = platform::capture::PulseClient::shared();
        const auto monitor = client->source(sink + ".monitor");
        if (!monitor) return 0;
        const auto recordings = client->recordingClients();
        return static_cast<std::size_t>(std::count_if(recordings.begin(), recordings.end(), [&](const auto& recording) {
            return recording.sourceIndex == monitor->index && recording.pid == ::getpid();
        }));
    }

    std::unique_ptr<ChildProcess> play(const std::string& name, const std::string& device, const std::vector<float>& samples) {
        const auto wav = folder / (name + ".wav");
        tamo::testing::writeWav(wav, samples, 16000);
        return std::make_unique<ChildProcess>(std::vector<std::string>{"paplay", "--device=" + device, wav.string()});
    }
    void startOthers() {
        capture.start(others);
        ASSERT_EQ(capture.source(), SystemCapture::Source::eachApplication);
    }
    // Waits until the others' side holds another second past now, then stops it.
    std::vector<float> stopOthers() {
        const auto count = others->count();
        EXPECT_TRUE(eventually(folder.path(), [&] { return others->count() > count + 16000; }));
        capture.stop();
        others->close();
        return SampleFile::read(others->url());
    }

    static inline std::unique_ptr<PulseDaemon> daemon;
    SidesFolder folder;
    std::shared_ptr<SampleFile> others = std::make_shared<SampleFile>(folder / "others.pcm");
    SystemCapture capture;
    std::optional<std::string> spareModule;
    std::optional<std::string> plugModule;
    std::unique_ptr<tamo::testing::FakeRecorder> plugKeeper;
};

// Where a tone plays on the others' side: from the first to the last 5 ms
// window in which it holds over half of `level`.
std::pair<std::int64_t, std::int64_t> stretchOf(const std::vector<float>& samples, double frequency, double level) {
    std::optional<std::int64_t> first;
    std::int64_t last = 0;
    for (std::int64_t at = 0; at + 80 <= std::ssize(samples); at += 20) {
        if (levelOf(samples, at, frequency, 80) < level / 2) continue;
        if (!first) first = at;
        last = at + 80;
    }
    return {first.value_or(0), last};
}

// A tone on each output all through, and short players that start on one
// output or the other and one moved from the speakers to the headset: the
// head of each short player comes from its output's monitor, and neither
// tone dips there.
TEST_F(OthersOnSeveralOutputs, AShortPlayerStartingOrMovingLeavesTheOtherOutputsSoundWhole) {
    auto speakersFile = std::make_shared<SampleFile>(folder / "speakers.pcm");
    auto headsetFile = std::make_shared<SampleFile>(folder / "headset.pcm");
    auto speakersMonitor = recordMonitorOf("speakers", speakersFile);
    auto headsetMonitor = recordMonitorOf("headset", headsetFile);
    startOthers();
    auto low = play("low", "speakers", tone(8.0, 16000, speakersTone, 0.2f));
    auto high = play("high", "headset", tone(8.0, 16000, headsetTone, 0.2f));
    ASSERT_TRUE(eventually(folder.path(), [&] { return others->loudness() > 0.15f; })) << "both tones play";
    for (const auto* device : {"speakers", "headset", "speakers", "headset"}) {
        auto shortPlayer = play(std::string("short-") + device, device, tone(0.3, 16000, shortTone, 0.2f));
        EXPECT_EQ(shortPlayer->wait(), 0);
    }
    // Long enough to be still playing when it is moved on a busy machine.
    auto moved = play("moved", "speakers", tone(3.0, 16000, shortTone, 0.2f));
    const auto index = playbackOf(moved->pid(), folder / "inputs.txt");
    ASSERT_TRUE(index);
    ASSERT_EQ(pactl({"move-sink-input", *index, "headset"}), 0);
    EXPECT_EQ(moved->wait(), 0);
    EXPECT_EQ(low->wait(), 0);
    EXPECT_EQ(high->wait(), 0);
    const auto samples = stopOthers();
    speakersMonitor->stop();
    headsetMonitor->stop();
    speakersFile->close();
    headsetFile->close();

    // Each tone's stretch on the others' side, by its output's own recording.
    for (const auto& [file, frequency] : {std::pair{speakersFile, speakersTone}, std::pair{headsetFile, headsetTone}}) {
        const RecordedSides sides{samples, SampleFile::read(file->url()), *others->firstSampleAt(), *file->firstSampleAt()};
        const auto played = burstsIn(sides.heard, 0.1f);
        ASSERT_FALSE(played.empty());
        const auto from = sides.inOthers(played.front().begin) + 800;
        const auto to = sides.inOthers(played.back().end) - 800;
        ASSERT_GT(to - from, 48000) << "the tones played for seconds";
        const auto hole = deepestHole(samples, from, to, frequency);
        EXPECT_GT(hole.level, holeLevel) << frequency << " Hz has a hole on the others' side: " << hole;
    }
}

// An output that appears mid-call (a headset plugged in, at another rate)
// is as those there from the start: a program that starts on it is on the
// others' side from its first sample, where that output had it, and one
// moved onto it and back has no hole at either move. Its going away later
// leaves the others' side running.
TEST_F(OthersOnSeveralOutputs, AnOutputPluggedInMidCallHoldsItsProgramsAsTheOthers) {
    startOthers();
    plugModule = loadNullSink(folder / "plug-module.txt", "plug", {"rate=44100"});
    ASSERT_TRUE(plugModule);
    plugKeeper = std::make_unique<tamo::testing::FakeRecorder>(tamo::testing::FakeRecorder::keeperOf("plug.monitor"));
    ASSERT_TRUE(plugKeeper->waitForData(std::chrono::seconds(30)));
    auto plugFile = std::make_shared<SampleFile>(folder / "plug.pcm");
    auto speakersFile = std::make_shared<SampleFile>(folder / "speakers.pcm");
    auto plugMonitor = recordMonitorOf("plug", plugFile);
    auto speakersMonitor = recordMonitorOf("speakers", speakersFile);
    // The keeper, the plain recording and the capture's own.
    EXPECT_TRUE(eventually(ServerChanges::Streams::recording, [] { return ownRecordingsOf("plug") >= 3; }))
        << "the others' side records the new output's monitor";

    // Sound from its very first sample: only the output's monitor has the
    // block played before the program's own recording began.
    auto fresh = play("fresh", "plug", tone(0.6, 16000, shortTone, 0.2f));
    EXPECT_EQ(fresh->wait(), 0);
    auto moving = play("moving", "speakers", tone(4.0, 16000, speakersTone, 0.2f));
    ASSERT_TRUE(eventually(folder.path(), [&] { return speakersFile->loudness() > 0.1f; })) << "it plays";
    const auto index = playbackOf(moving->pid(), folder / "inputs.txt");
    ASSERT_TRUE(index);
    ASSERT_EQ(pactl({"move-sink-input", *index, "plug"}), 0);
    ASSERT_TRUE(eventually(folder.path(), [&] { return plugFile->loudness() > 0.1f; })) << "it plays on the plug";
    const auto onPlug = plugFile->count();
    ASSERT_TRUE(eventually(folder.path(), [&] { return plugFile->count() > onPlug + 16000; }));
    ASSERT_EQ(pactl({"move-sink-input", *index, "speakers"}), 0);
    EXPECT_EQ(moving->wait(), 0);
    plugMonitor->stop();
    plugKeeper.reset();
    ASSERT_EQ(pactl({"unload-module", *plugModule}), 0);
    plugModule.reset();
    const auto samples = stopOthers();
    speakersMonitor->stop();
    plugFile->close();
    speakersFile->close();

    const RecordedSides sides{samples, SampleFile::read(plugFile->url()), *others->firstSampleAt(), *plugFile->firstSampleAt()};
    const auto played = burstsIn(sides.heard, 0.1f);
    ASSERT_FALSE(played.empty());
    const auto othersBursts = burstsIn(samples, 0.1f);
    ASSERT_FALSE(othersBursts.empty());
    EXPECT_NEAR(othersBursts.front().begin, sides.inOthers(played.front().begin), sampleTolerance)
        << "the program on the new output begins where it began there";
    EXPECT_NEAR(othersBursts.front().end, sides.inOthers(played.front().end), sampleTolerance);
    // What each output played, where the others' side has it.
    std::vector<std::vector<float>> heard;
    for (const auto& file : {plugFile, speakersFile}) {
        const RecordedSides output{samples, SampleFile::read(file->url()), *others->firstSampleAt(), *file->firstSampleAt()};
        auto& onOthers = heard.emplace_back(samples.size(), 0.0f);
        for (std::int64_t i = 0; i < std::ssize(output.heard); ++i)
            if (const auto at = output.inOthers(i); at >= 0 && at < std::ssize(onOthers))
                onOthers[static_cast<std::size_t>(at)] = output.heard[static_cast<std::size_t>(i)];
    }
    const auto [from, to] = stretchOf(samples, speakersTone, 0.2);
    ASSERT_GT(to - from, 48000) << "the moved program played for seconds";
    const auto loss = deepestLoss(samples, heard, from + 800, to - 800, speakersTone, 0.2);
    EXPECT_GT(loss.level, holeLevel) << "the moved program has a hole on the others' side that its outputs lack: " << loss;
}

// The default output goes away while a program plays on it and another on
// the headset: the headset's program plays on without a hole, and the moved
// one goes on to the end of the call.
TEST_F(OthersOnSeveralOutputs, TheRemovalOfTheDefaultOutputLeavesNoHoleInAnyStream) {
    spareModule = loadNullSink(folder / "module.txt", "spare");
    ASSERT_TRUE(spareModule);
    ASSERT_EQ(pactl({"set-default-sink", "spare"}), 0);
    auto spareKeeper = std::make_unique<tamo::testing::FakeRecorder>(tamo::testing::FakeRecorder::keeperOf("spare.monitor"));
    ASSERT_TRUE(spareKeeper->waitForData(std::chrono::seconds(30)));
    auto headsetFile = std::make_shared<SampleFile>(folder / "headset.pcm");
    auto headsetMonitor = recordMonitorOf("headset", headsetFile);
    startOthers();
    auto onSpare = play("spare", "spare", tone(6.0, 16000, speakersTone, 0.2f));
    auto onHeadset = play("headset", "headset", tone(6.0, 16000, headsetTone, 0.2f));
    ASSERT_TRUE(eventually(folder.path(), [&] { return others->loudness() > 0.15f && headsetFile->loudness() > 0.1f; }))
        << "both play";
    const auto beforeRemoval = others->count();
    ASSERT_TRUE(eventually(folder.path(), [&] { return others->count() > beforeRemoval + 8000; }));
    // What is told lags the timeline by half a second.
    const auto removedAt = others->count() + 8000;
    spareKeeper.reset();
    ASSERT_EQ(pactl({"unload-module", *spareModule}), 0);
    spareModule.reset();
    EXPECT_EQ(onSpare->wait(), 0);
    EXPECT_EQ(onHeadset->wait(), 0);
    const auto samples = stopOthers();
    headsetMonitor->stop();
    headsetFile->close();

    const RecordedSides sides{samples, SampleFile::read(headsetFile->url()), *others->firstSampleAt(),
                              *headsetFile->firstSampleAt()};
    const auto played = burstsIn(sides.heard, 0.1f);
    ASSERT_EQ(played.size(), 1u) << "the headset played its tone once";
    const auto from = sides.inOthers(played.front().begin) + 800;
    const auto to = sides.inOthers(played.front().end) - 800;
    ASSERT_LT(from, removedAt - 8000);
    ASSERT_LT(removedAt + 16000, to);
    const auto hole = deepestHole(samples, removedAt - 8000, removedAt + 16000, headsetTone);
    EXPECT_GT(hole.level, holeLevel) << "the headset's tone has a hole at the removal: " << hole;
    // The moved program goes on after the removal.
    EXPECT_GT(amplitudeAt(samples, removedAt + 16000, to, speakersTone), 0.1);
}

// Speakers that hand their monitor the first samples late, as an idle
// output does. A program already playing when the call starts is on the
// others' side from its first sample: a call on the headset (its own
// recording has it, though the timeline's first sample comes seconds
// later), and music on the speakers themselves (what they played before
// handing their monitor its first samples reached no recorder, and the side
// does not stand silence in for it).
class OthersAtTheStartOfACall : public ::testing::TestWithParam<const char*> {
protected:
    static void SetUpTestSuite() {
        daemon = PulseDaemon::start(PulseDaemon::Layout::twoOutputs, PulseDaemon::Speakers::inLongBlocks);
    }
    static void TearDownTestSuite() { daemon.reset(); }
    void SetUp() override { TAMO_REQUIRE_PULSE(daemon); }

    static inline std::unique_ptr<PulseDaemon> daemon;
    SidesFolder folder;
};

TEST_P(OthersAtTheStartOfACall, HoldsAProgramPlayingBeforeTheCallFromTheSidesFirstSample) {
    const std::string device = GetParam();
    auto heard = std::make_shared<SampleFile>(folder / "heard.pcm");
    auto monitor = recordMonitorOf(device, heard);
    const auto wav = folder / "program.wav";
    tamo::testing::writeWav(wav, tone(8.0, 16000, speakersTone, 0.3f), 16000);
    ChildProcess player({"paplay", "--device=" + device, wav.string()});
    ASSERT_TRUE(eventually(folder.path(), [&] { return heard->loudness() > 0.1f; })) << "the program plays";
    auto others = std::make_shared<SampleFile>(folder / "others.pcm");
    SystemCapture capture;
    capture.start(others);
    ASSERT_EQ(capture.source(), SystemCapture::Source::eachApplication);
    ASSERT_TRUE(eventually(folder.path(), [&] { return others->count() > 48000; }));
    capture.stop();
    monitor->stop();
    player.stop(SIGTERM);
    player.wait();
    others->close();

    const auto samples = SampleFile::read(others->url());
    const auto bursts = burstsIn(samples, 0.1f);
    ASSERT_FALSE(bursts.empty()) << "the program is on the others' side";
    EXPECT_LT(bursts.front().begin, 320) << "from the others' side's first 20 ms";
    EXPECT_NEAR(levelOf(samples, 320, speakersTone, 1600), 0.3, 0.03) << "at its level";
}

INSTANTIATE_TEST_SUITE_P(Programs, OthersAtTheStartOfACall, ::testing::Values("headset", "speakers"),
                         [](const auto& info) {
                             return std::string(info.param) == "headset" ? "aCallOnTheHeadsetWhileTheDefaultIdles"
                                                                         : "musicOnTheSpeakers";
                         });

}  // namespace

namespace {

// The longest stretch (in samples) of [from, to) where a tone played at
// `amplitude` keeps less than half of it, in 5 ms windows.
std::int64_t longestDropOf(const std::vector<float>& samples, std::int64_t from, std::int64_t to, double frequency,
                           double amplitude) {
    constexpr std::int64_t window = 80;
    std::int64_t longest = 0;
    std::int64_t current = 0;
    for (std::int64_t at = std::max<std::int64_t>(from, 0); at + window <= std::min<std::int64_t>(to, std::ssize(samples));
         at += window) {
        current = levelOf(samples, at, frequency, window) < amplitude * holeLevel ? current + window : 0;
        longest = std::max(longest, current);
    }
    return longest;
}

// The default output goes away while a program plays on it, early in the
// call, and the server moves the program onto the speakers, where nothing
// played (as a desktop's built-in speakers while a headset is in use). An
// idle output renders far ahead in long blocks, and takes the short blocks
// its monitor's recorders ask for only once such a block ends: a stream
// moved onto it meanwhile loses what it cannot take back, up to seconds.
// The program goes on on the others' side without a hole of 50 ms or more.
class OthersWhenTheDefaultGoesEarly : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        daemon = PulseDaemon::start(PulseDaemon::Layout::noMicrophone, PulseDaemon::Speakers::inLongBlocks);
    }
    static void TearDownTestSuite() { daemon.reset(); }
    void SetUp() override { TAMO_REQUIRE_PULSE(daemon); }
    void TearDown() override {
        if (!daemon) return;
        if (headsetModule) pactl({"unload-module", *headsetModule});
        pactl({"set-default-sink", "speakers"});
    }

    static inline std::unique_ptr<PulseDaemon> daemon;
    SidesFolder folder;
    std::optional<std::string> headsetModule;
};

TEST_F(OthersWhenTheDefaultGoesEarly, TheMovedProgramGoesOnWithoutAHole) {
    headsetModule = loadNullSink(folder / "module.txt", "headset");
    ASSERT_TRUE(headsetModule);
    ASSERT_EQ(pactl({"set-default-sink", "headset"}), 0);
    auto keeper = std::make_unique<tamo::testing::FakeRecorder>(tamo::testing::FakeRecorder::keeperOf("headset.monitor"));
    ASSERT_TRUE(keeper->waitForData(std::chrono::seconds(30)));
    const auto wav = folder / "call.wav";
    constexpr float loudness = 0.3f;
    tamo::testing::writeWav(wav, tone(8.0, 16000, speakersTone, loudness), 16000);
    ChildProcess call({"paplay", "--device=headset", wav.string()});
    ASSERT_TRUE(playbackOf(call.pid(), folder / "inputs.txt")) << "the call plays";

    auto others = std::make_shared<SampleFile>(folder / "others.pcm");
    SystemCapture capture;
    capture.start(others);
    ASSERT_EQ(capture.source(), SystemCapture::Source::eachApplication);
    // Soon after the start, while the speakers still render the block
    // they began before the capture asked for short ones: once the
    // headset has handed its recorders a tenth of a second.
    auto heard = std::make_shared<SampleFile>(folder / "heard.pcm");
    auto headset = recordMonitorOf("headset", heard);
    ASSERT_TRUE(eventually(folder.path(), [&] { return heard->count() > 1600; })) << "the headset plays";
    headset->stop();
    keeper.reset();
    ASSERT_EQ(pactl({"unload-module", *headsetModule}), 0);
    headsetModule.reset();
    const auto count = others->count();
    ASSERT_TRUE(eventually(folder.path(), [&] { return others->count() > count + 32000; }));
    capture.stop();
    call.stop(SIGTERM);
    call.wait();
    others->close();

    const auto samples = SampleFile::read(others->url());
    const auto bursts = burstsIn(samples, 0.1f);
    ASSERT_FALSE(bursts.empty());
    const auto from = bursts.front().begin + 800;
    const auto to = std::ssize(samples) - 800;
    ASSERT_GT(to - from, 32000) << "the call went on after the removal";
    EXPECT_LT(longestDropOf(samples, from, to, speakersTone, loudness), 800) << "the moved call has a hole of 50 ms or more";
}

}  // namespace
