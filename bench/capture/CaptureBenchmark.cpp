// Capture on a private sound server, each figure beside a reference made in
// the same run: the CPU both captures use over 60 s (reference: two parecord
// programs recording the same sources meanwhile), the bytes each stream wrote
// per second (reference: 32000 B/s), how far apart the two streams place one
// click (reference: the ±100 ms the recogniser tolerates), and the time to
// ask who holds the microphone among 20 recording streams (reference: one
// server-info round trip), and the CPU the others' side spends mixing 1, 4
// and 16 playing applications per second of audio (reference: summing the
// same samples in one plain loop; goal: under 1% of a core for 4).

#include "bench/support/BenchmarkSupport.h"
#include "platform/capture/PulseClient.h"
#include "support/pulse/FakeRecorder.h"
#include "support/pulse/PulseDaemon.h"
#include "tamo/capture/MicCapture.h"
#include "tamo/capture/MicrophoneApps.h"
#include "tamo/capture/PlaybackMix.h"
#include "tamo/capture/SampleFile.h"
#include "tamo/capture/SystemCapture.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>
#include <iostream>
#include <thread>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using tamo::testing::ChildProcess;
using tamo::testing::PulseDaemon;

// The server starts on the first call and is then shared by the benchmarks. A failed start is
// remembered as null and not tried again, so each benchmark that needs the server checks for it
// and skips. The reference lets main reset the pointer.
std::unique_ptr<PulseDaemon>& daemon() {
    static std::unique_ptr<PulseDaemon> running = PulseDaemon::start();
    return running;
}

// Adds user and system time. For RUSAGE_CHILDREN the system counts only children that have ended
// and been waited for, so a running child adds nothing yet.
double cpuSeconds(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    auto seconds = [](timeval t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The files are declared before the captures, so they are destroyed after them. Callers call
// stop() before they read the files.
struct Recording {
    std::shared_ptr<tamo::SampleFile> others;
    std::shared_ptr<tamo::SampleFile> mic;
    tamo::SystemCapture system;
    tamo::MicCapture microphone;

    explicit Recording(const std::filesystem::path& folder)
        : others(std::make_shared<tamo::SampleFile>(folder / "others.pcm")),
          mic(std::make_shared<tamo::SampleFile>(folder / "mic.pcm")) {
        // The two captures start one after the other, so equal sample indexes in the two files are
        // not equal moments. clickAlignment therefore goes by each file's firstSampleAt.
        system.start(others);
        microphone.start(mic);
    }
    void stop() {
        // Both captures stop before either file closes, so that no capture is still running on a
        // closed file.
        system.stop();
        microphone.stop();
        others->close();
        mic->close();
    }
};

void bothCaptures60s(benchmark::State& state) {
    if (!daemon()) return state.SkipWithError(PulseDaemon::skipReason().c_str());
    for (auto _ : state) {
        benchsupport::ScratchFolder folder("tamo-bench-capture");
        // Both readings are taken as differences, which removes what this process and its earlier
        // children had already used. The first one comes before the captures start, so opening the
        // streams counts as their cost.
        double cpuBefore = cpuSeconds(RUSAGE_SELF);
        double childrenBefore = cpuSeconds(RUSAGE_CHILDREN);
        auto start = std::chrono::steady_clock::now();
        Recording recording(folder.path());
        double started = benchsupport::seconds(std::chrono::steady_clock::now() - start);
        {
            // The references record the same sources at the captures' 16 kHz mono. They write to
            // /dev/null, so no disk work enters their figure.
            ChildProcess othersReference({"parecord", "--device=speakers.monitor", "--rate=16000", "--channels=1",
                                          "--format=float32le", "--raw", "/dev/null"});
            ChildProcess micReference({"parecord", "--device=mic", "--rate=16000", "--channels=1",
                                       "--format=float32le", "--raw", "/dev/null"});
            // This thread sleeps through the minute, so the CPU time of the process comes almost
            // wholly from the captures.
            std::this_thread::sleep_for(std::chrono::seconds(60));
            othersReference.stop(SIGINT);
            micReference.stop(SIGINT);
            // The waits are needed for the figure as well as for tidiness: without them the
            // children's CPU time would not yet show in RUSAGE_CHILDREN.
            othersReference.wait();
            micReference.wait();
        }
        // Stopping closes the files, so the sizes read below are final.
        recording.stop();
        // Takes the start-up time off the span: 60.5 s in all with 0.3 s of starting leaves 60.2 s
        // to divide by.
        double elapsed = benchsupport::seconds(std::chrono::steady_clock::now() - start) - started;
        double ours = cpuSeconds(RUSAGE_SELF) - cpuBefore;
        double reference = cpuSeconds(RUSAGE_CHILDREN) - childrenBefore;
        state.counters["cpu_percent_of_core"] = 100 * ours / elapsed;
        state.counters["parecord_cpu_percent"] = 100 * reference / elapsed;
        state.counters["others_bytes_per_s"] = std::filesystem::file_size(folder.path() / "others.pcm") / elapsed;
        state.counters["mic_bytes_per_s"] = std::filesystem::file_size(folder.path() / "mic.pcm") / elapsed;
    }
}

void clickAlignment(benchmark::State& state) {
    if (!daemon()) return state.SkipWithError(PulseDaemon::skipReason().c_str());
    // Lives outside the loop, so the counters report the worst click of all iterations and not the
    // last or the mean.
    double worst = 0;
    for (auto _ : state) {
        benchsupport::ScratchFolder folder("tamo-bench-click");
        Recording recording(folder.path());
        // Half a second of silence, a 10 ms click of 160 samples swinging between -0.9 and 0.9,
        // and half a second of silence again.
        std::vector<float> click(16000 / 2, 0.0f);
        for (int i = 0; i < 160; ++i) click.push_back(i % 2 ? 0.9f : -0.9f);
        click.resize(click.size() + 8000, 0.0f);
        tamo::testing::writeWav(folder.path() / "click.wav", click, 16000);
        ChildProcess both({"paplay", "--device=both", (folder.path() / "click.wav").string()});
        both.wait();
        // The player has ended, but the end of the sound may still be on its way through the
        // server to the captures.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        recording.stop();
        // Gives the wall-clock moment of the click in milliseconds: the time of the file's first
        // sample plus the index over 16 samples per millisecond. A click at index 8000 lies 500 ms
        // after the first sample. The absolute value matters because the click begins at -0.9.
        // Both files have to contain the click.
        auto at = [&](const char* name, const std::shared_ptr<tamo::SampleFile>& file) {
            auto samples = tamo::SampleFile::read(folder.path() / name);
            auto peak = std::find_if(samples.begin(), samples.end(), [](float s) { return std::abs(s) > 0.3f; });
            return std::chrono::duration<double, std::milli>(file->firstSampleAt()->time_since_epoch()).count() +
                   (peak - samples.begin()) / 16.0;
        };
        worst = std::max(worst, std::abs(at("others.pcm", recording.others) - at("mic.pcm", recording.mic)));
    }
    state.counters["alignment_error_ms"] = worst;
    // Below 1 is within the 100 ms: an error of 25 ms gives 0.25.
    state.counters["tolerance_ratio"] = worst / 100.0;
}

std::vector<std::unique_ptr<tamo::testing::FakeRecorder>> twentyRecorders() {
    std::vector<std::unique_ptr<tamo::testing::FakeRecorder>> recorders;
    for (int i = 0; i < 20; ++i) {
        // Five of the twenty are named pavucontrol. The others share seven names, so some programs
        // hold several streams: recorders 1 and 15 are both app1.
        std::string binary = i % 4 == 0 ? "pavucontrol" : "app" + std::to_string(i % 7);
        // The process id is that of this program's parent, a real process other than this one.
        // Recorders 0, 5, 10 and 15 listen to the speakers' monitor, so they record without using
        // the microphone.
        recorders.push_back(std::make_unique<tamo::testing::FakeRecorder>(tamo::testing::FakeRecorder::Options{
            binary, "App " + std::to_string(i), static_cast<int>(::getppid()), i % 5 == 0 ? "speakers.monitor" : "mic",
            i % 6 == 0, std::nullopt}));
    }
    return recorders;
}

void appsUsingMicrophone20(benchmark::State& state) {
    if (!daemon()) return state.SkipWithError(PulseDaemon::skipReason().c_str());
    // Held until the function returns, so the streams are there for each timed query.
    auto recorders = twentyRecorders();
    for (auto _ : state) benchmark::DoNotOptimize(tamo::microphoneApps());
}

void serverInfoReference(benchmark::State& state) {
    if (!daemon()) return state.SkipWithError(PulseDaemon::skipReason().c_str());
    // Fetched before the loop, so that getting the client is not part of the round trip's time.
    auto client = platform::capture::PulseClient::shared();
    for (auto _ : state) benchmark::DoNotOptimize(client->serverInfo());
}

// Counts the calling thread alone, so it fits work done inside the calls; anything handed to
// another thread would be missing from the figure.
double threadCpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// 60 s of audio as the server hands it on: 85 ms blocks of the timeline and
// of each application's stream, each stream with its own first moment.
constexpr int mixedSeconds = 60;
// 85 ms at 16 samples per millisecond. The block times in mixingApplications use the same 85 ms,
// so the two have to change together.
constexpr std::size_t mixedBlock = 1360;

void mixingApplications(benchmark::State& state) {
    const auto applications = static_cast<int>(state.range(0));
    const auto start = std::chrono::system_clock::now();
    std::vector<float> block(mixedBlock);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = 0.1f * std::sin(0.05f * static_cast<float>(i));
    double cpu = 0;
    std::int64_t told = 0;
    for (auto _ : state) {
        // The receiver only counts the samples and keeps them from being optimised away, so it
        // adds next to nothing to the mixing time.
        tamo::PlaybackMix mix([&](std::vector<float> samples, tamo::PlaybackMix::Clock::time_point) {
            told += static_cast<std::int64_t>(samples.size());
            benchmark::DoNotOptimize(samples.data());
        });
        mix.timelineFirstSampleAt(start);
        std::vector<tamo::PlaybackMix::StreamId> streams;
        for (int a = 0; a < applications; ++a) {
            streams.push_back(mix.addStream());
            // Application 3 starts 3137 µs after the timeline. The 137 µs are about 2.19 samples,
            // so no stream starts on a whole sample of the timeline.
            mix.streamFirstSampleAt(streams.back(), start + std::chrono::microseconds(1000 * a + 137));
        }
        // Whole blocks only: 960000 / 1360 gives 705, or 958800 samples. plainSumReference
        // computes the same number, so both handle equal amounts of audio.
        const auto blocks = static_cast<std::size_t>(mixedSeconds * 16000 / mixedBlock);
        // Adding the streams is left out of the measured span, while finish() below is inside it.
        const double before = threadCpuSeconds();
        for (std::size_t b = 0; b < blocks; ++b) {
            for (auto stream : streams) mix.streamSamples(stream, block);
            // Each block of the timeline follows the applications' blocks for the same stretch and
            // carries the time at its end: start + 85 ms for the first.
            mix.timelineSamples(block, start + std::chrono::milliseconds(85 * (b + 1)));
        }
        mix.finish();
        cpu += threadCpuSeconds() - before;
    }
    // Seconds of audio over all iterations, the divisor of each counter. If one pass takes 0.3 s
    // of CPU for its 60 s, that is 0.5 % of a core, or 5000 µs per second of audio.
    const double audio = static_cast<double>(mixedSeconds) * static_cast<double>(state.iterations());
    state.counters["cpu_percent_of_core"] = 100 * cpu / audio;
    state.counters["cpu_us_per_audio_second"] = 1e6 * cpu / audio;
    // Shows whether the mix passes on the whole timeline: 958800 samples over 60 s make 15980 per
    // second when each is told once.
    state.counters["samples_told_per_s"] = static_cast<double>(told) / audio;
}

// The least the mixing could cost: the same samples summed in one loop.
void plainSumReference(benchmark::State& state) {
    const auto applications = static_cast<int>(state.range(0));
    std::vector<float> block(mixedBlock, 0.1f);
    std::vector<float> sum(mixedBlock);
    double cpu = 0;
    for (auto _ : state) {
        const auto blocks = static_cast<std::size_t>(mixedSeconds * 16000 / mixedBlock);
        const double before = threadCpuSeconds();
        for (std::size_t b = 0; b < blocks; ++b) {
            std::fill(sum.begin(), sum.end(), 0.0f);
            for (int a = 0; a < applications; ++a)
                for (std::size_t i = 0; i < mixedBlock; ++i) sum[i] += block[i];
            // Without this the compiler could drop the sums, since nothing else reads them.
            benchmark::DoNotOptimize(sum.data());
        }
        cpu += threadCpuSeconds() - before;
    }
    const double audio = static_cast<double>(mixedSeconds) * static_cast<double>(state.iterations());
    state.counters["cpu_percent_of_core"] = 100 * cpu / audio;
}

// The argument is the number of applications and becomes part of the benchmark's name, as in
// "mixingApplications/4". main builds its lookups from the same numbers, so this line, the next
// and the loop in main have to agree.
BENCHMARK(mixingApplications)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(plainSumReference)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);
// One iteration already lasts a minute. Real time is used because the benchmark thread mostly
// sleeps, so its own CPU time would say little.
BENCHMARK(bothCaptures60s)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(clickAlignment)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(appsUsingMicrophone20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(serverInfoReference)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchsupport::FigureReporter figures;
    if (!benchsupport::runBenchmarks(argc, argv, figures)) return 1;
    double ours = figures.counter("bothCaptures60s", "cpu_percent_of_core");
    double reference = figures.counter("bothCaptures60s", "parecord_cpu_percent");
    if (reference > 0) std::cout << "capture CPU / two parecord: " << ours / reference << "x\n";
    for (const char* stream : {"others", "mic"}) {
        // 32000 is 16000 samples of two bytes, so a stream that lost nothing comes out near 1x.
        double rate = figures.counter("bothCaptures60s", std::string(stream) + "_bytes_per_s");
        if (rate > 0) std::cout << stream << " bytes per second / 32000: " << rate / 32000 << "x\n";
    }
    benchsupport::printRatio(figures, "appsUsingMicrophone20", "serverInfoReference");
    for (const char* applications : {"1", "4", "16"}) {
        const std::string name = std::string("mixingApplications/") + applications;
        double mixing = figures.counter(name, "cpu_percent_of_core");
        double plain = figures.counter(std::string("plainSumReference/") + applications, "cpu_percent_of_core");
        std::cout << "mixing " << applications << " applications: " << mixing << "% of a core";
        if (plain > 0) std::cout << ", " << mixing / plain << "x a plain sum";
        std::cout << (std::string(applications) == "4" ? " (goal: under 1%)" : "") << "\n";
    }
    // Releases the server here, while main is still running, instead of leaving it to the
    // destruction of statics at exit.
    daemon().reset();
    return 0;
}
