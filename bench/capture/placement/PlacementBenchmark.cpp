// Where the others' side places each program's clicks, in milliseconds
// from where a plain recording of the monitor of the device that played
// them has them, and from where the microphone (which hears the speakers
// sample for sample) has them. One call as the application records it:
// the others' side, then the microphone, then the start chime; two output
// devices ("speakers", the default, and "headset"), and players with the
// server's default latency:
//   before      on the speakers since before the call
//   second      started mid-call on the headset
//   moved       started mid-call on the speakers, moved to the headset
//   newDefault  started after the headset became the default
//   midCall     started mid-call on the speakers (against the microphone)
// Each case prints the smallest and largest offset of its clicks per call.
#include "bench/support/BenchmarkSupport.h"
#include "platform/capture/PulseClient.h"
#include "support/fs/EndedRuns.h"
#include "support/fs/FolderChanges.h"
#include "support/pulse/FakeRecorder.h"
#include "support/pulse/PulseDaemon.h"
#include "support/pulse/ServerChanges.h"
#include "tamo/capture/MicCapture.h"
#include "tamo/capture/SampleFile.h"
#include "tamo/capture/SystemCapture.h"
#include "tamo/sounds/Chime.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>

namespace {

using tamo::SampleFile;
using tamo::testing::ChildProcess;
using tamo::testing::PulseDaemon;
namespace fs = std::filesystem;
using Clock = SampleFile::Clock;

int pactl(const std::vector<std::string>& arguments, const fs::path& output = {}) {
    std::vector<std::string> argv{"pactl"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return ChildProcess(argv, {}, output).wait();
}

// Clicks 10 ms long, 400 ms apart, after 0.4 s of silence.
std::vector<float> clicks(int count) {
    std::vector<float> samples(6400, 0.0f);
    for (int k = 0; k < count; ++k) {
        for (int i = 0; i < 160; ++i) samples.push_back(i % 2 ? 0.9f : -0.9f);
        samples.resize(samples.size() + 6240, 0.0f);
    }
    return samples;
}

// Each click's moment (ms since the epoch) by the file's first-sample time.
std::vector<double> clickMoments(const std::shared_ptr<SampleFile>& file) {
    const auto samples = SampleFile::read(file->url());
    const double first = std::chrono::duration<double, std::milli>(file->firstSampleAt()->time_since_epoch()).count();
    std::vector<double> found;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (std::abs(samples[i]) <= 0.3f) continue;
        // Only whole clicks: one cut by the start or by a move says nothing of placement.
        std::size_t end = i;
        for (std::size_t j = i; j < std::min(samples.size(), i + 400); ++j)
            if (std::abs(samples[j]) > 0.3f) end = j;
        if (end - i >= 150 && end - i <= 170) found.push_back(first + static_cast<double>(i) / 16.0);
        i += 1600;
    }
    return found;
}

double nowMs() { return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count(); }

struct Window {
    std::string name;
    double from;
    double to;
};

std::unique_ptr<platform::capture::RecordStream> recordMonitor(const std::string& sink, const std::shared_ptr<SampleFile>& file) {
    platform::capture::PulseClient::RecordCallbacks callbacks;
    callbacks.onSamples = [file](std::vector<float> samples) { file->append(std::move(samples)); };
    callbacks.onFirstSampleAt = [file](Clock::time_point at) { file->setFirstSampleAt(at); };
    return platform::capture::PulseClient::shared()->record(sink + ".monitor", callbacks,
                                                            platform::capture::PulseClient::Moves::never);
}

// Offsets per case: others against the device's monitor, others against the microphone.
using Offsets = std::map<std::string, std::vector<double>>;

void oneCall(const fs::path& folder, Offsets& againstMonitor, Offsets& againstMicrophone) {
    pactl({"set-default-sink", "speakers"});
    const auto wav = folder / "clicks.wav";
    tamo::testing::writeWav(wav, clicks(6), 16000);
    auto others = std::make_shared<SampleFile>(folder / "others.pcm");
    auto mic = std::make_shared<SampleFile>(folder / "mic.pcm");
    auto speakers = std::make_shared<SampleFile>(folder / "speakers.pcm");
    auto headset = std::make_shared<SampleFile>(folder / "headset.pcm");
    auto speakersMonitor = recordMonitor("speakers", speakers);
    auto headsetMonitor = recordMonitor("headset", headset);
    std::vector<Window> windows;
    auto play = [&](const std::string& name, const std::string& device) {
        std::vector<std::string> argv{"paplay"};
        if (!device.empty()) argv.push_back("--device=" + device);
        argv.push_back(wav.string());
        return std::make_pair(nowMs(), std::make_unique<ChildProcess>(argv));
    };
    auto finished = [&](const std::string& name, std::pair<double, std::unique_ptr<ChildProcess>> player) {
        player.second->wait();
        windows.push_back({name, player.first, nowMs() + 300});
    };
    // The call application holds the microphone, with the server's default latency.
    ChildProcess callApplication({"parecord", "--client-name=Zoom", "--device=mic", "--raw", "/dev/null"},
                                 {"PULSE_PROP=application.process.binary=zoom"});
    auto before = play("before", "speakers");
    tamo::testing::eventually(folder, [&] { return speakers->count() > 8000; });
    // The application's start: the others' side, the microphone, the chime.
    tamo::SystemCapture system([](const std::string&, const tamo::LogFields&) {});
    tamo::MicCapture microphone([](const std::string&, const tamo::LogFields&) {});
    system.start(others);
    microphone.start(mic);
    platform::capture::PulseClient::shared()->play(tamo::Chime::samples(tamo::Chime::Sound::start), tamo::Chime::sampleRate);
    finished("before", std::move(before));
    finished("second", play("second", "headset"));
    {
        auto moved = play("moved", "speakers");
        tamo::testing::eventually(folder, [&] { return speakers->loudness() > 0.1f; });
        std::string index;
        tamo::testing::eventually(tamo::testing::ServerChanges::Streams::playback, [&] {
            const auto list = folder / "inputs.txt";
            std::filesystem::remove(list);
            pactl({"list", "short", "sink-inputs"}, list);
            std::ifstream text(list);
            for (std::string line; std::getline(text, line);) {
                std::ifstream props;
                (void)props;
                index = line.substr(0, line.find('\t'));
            }
            return !index.empty();
        });
        // The last listed stream is the newest: this player.
        pactl({"move-sink-input", index, "headset"});
        finished("moved", std::move(moved));
    }
    finished("midCall", play("midCall", "speakers"));
    pactl({"set-default-sink", "headset"});
    finished("newDefault", play("newDefault", ""));
    const auto count = mic->count();
    tamo::testing::eventually(folder, [&] { return mic->count() > count + 16000; });
    system.stop();
    microphone.stop();
    speakersMonitor->stop();
    headsetMonitor->stop();
    for (const auto& file : {others, mic, speakers, headset}) file->close();
    pactl({"set-default-sink", "speakers"});

    const auto othersClicks = clickMoments(others);
    const auto micClicks = clickMoments(mic);
    std::vector<double> heard = clickMoments(speakers);
    const auto onHeadset = clickMoments(headset);
    heard.insert(heard.end(), onHeadset.begin(), onHeadset.end());
    auto nearest = [](const std::vector<double>& in, double moment) -> std::optional<double> {
        std::optional<double> best;
        for (double m : in)
            if (std::abs(m - moment) < 40 && (!best || std::abs(m - moment) < std::abs(*best - moment))) best = m;
        return best;
    };
    std::map<std::string, std::vector<double>> callMonitor, callMic;
    for (double click : othersClicks) {
        const auto window = std::find_if(windows.begin(), windows.end(),
                                         [&](const Window& w) { return click >= w.from && click <= w.to; });
        if (window == windows.end()) continue;
        if (const auto reference = nearest(heard, click)) callMonitor[window->name].push_back(click - *reference);
        if (window->name == "before" || window->name == "midCall")
            if (const auto reference = nearest(micClicks, click)) callMic[window->name].push_back(click - *reference);
    }
    auto print = [](const char* what, const std::map<std::string, std::vector<double>>& offsets, Offsets& all) {
        for (const auto& [name, values] : offsets) {
            const auto [low, high] = std::minmax_element(values.begin(), values.end());
            std::cout << "  " << what << " " << std::setw(10) << name << ": " << std::fixed << std::setprecision(2)
                      << *low << " .. " << *high << " ms (" << values.size() << " clicks)\n";
            all[name].insert(all[name].end(), values.begin(), values.end());
        }
    };
    print("monitor", callMonitor, againstMonitor);
    print("mic    ", callMic, againstMicrophone);
}

// Argument 1: sinks kept rendering in short blocks by a low-latency reader
// (as a sound card renders); 0: bare null sinks, which render in blocks as
// long as their clients allow.
void measurePlacement(benchmark::State& state) {
    const bool kept = state.range(0) == 1;
    auto daemon = PulseDaemon::start(PulseDaemon::Layout::microphoneHearsTheSpeakers,
                                     kept ? PulseDaemon::Speakers::promptly : PulseDaemon::Speakers::allInLongBlocks);
    if (!daemon) return state.SkipWithError(PulseDaemon::skipReason().c_str());
    // The pid in the name lets the next run remove the folder of a killed one.
    benchsupport::ScratchFolder folder("tamo-bench-placement-" + std::to_string(::getpid()));
    pactl({"load-module", "module-null-sink", "sink_name=headset"});
    std::unique_ptr<tamo::testing::FakeRecorder> headsetKeeper;
    if (kept) {
        headsetKeeper = std::make_unique<tamo::testing::FakeRecorder>(tamo::testing::FakeRecorder::keeperOf("headset.monitor"));
        headsetKeeper->waitForData(std::chrono::seconds(30));
    }
    Offsets againstMonitor, againstMicrophone;
    int call = 0;
    for (auto _ : state) {
        std::cout << "call " << ++call << "\n";
        oneCall(folder.path(), againstMonitor, againstMicrophone);
    }
    auto worst = [](const Offsets& offsets, const std::string& name) {
        const auto found = offsets.find(name);
        if (found == offsets.end()) return 0.0;
        double most = 0;
        for (double v : found->second) most = std::max(most, std::abs(v));
        return most;
    };
    for (const char* name : {"before", "second", "moved", "newDefault", "midCall"})
        state.counters[std::string("worst_ms_monitor_") + name] = worst(againstMonitor, name);
    for (const char* name : {"before", "midCall"})
        state.counters[std::string("worst_ms_mic_") + name] = worst(againstMicrophone, name);
}

// An error ends the run here, so the folder and the daemon still go: an
// exception let out of a benchmark aborts the program without clean-up.
void placementOfPlayers(benchmark::State& state) {
    try {
        measurePlacement(state);
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

BENCHMARK(placementOfPlayers)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    tamo::testing::removeFoldersOfEndedRuns();
    benchsupport::FigureReporter figures;
    return benchsupport::runBenchmarks(argc, argv, figures) ? 0 : 1;
}
