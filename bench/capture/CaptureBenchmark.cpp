// Capture on a private sound server, each figure beside a reference made in
// the same run: the CPU both captures use over 60 s (reference: two parecord
// programs recording the same sources meanwhile), the bytes each stream wrote
// per second (reference: 32000 B/s), how far apart the two streams place one
// click (reference: the ±100 ms the recogniser tolerates), and the time to
// ask who holds the microphone among 20 recording streams (reference: one
// server-info round trip).

#include "bench/support/BenchmarkSupport.h"
#include "platform/capture/PulseClient.h"
#include "support/pulse/FakeRecorder.h"
#include "support/pulse/PulseDaemon.h"
#include "tamo/capture/MicCapture.h"
#include "tamo/capture/MicrophoneApps.h"
#include "tamo/capture/SampleFile.h"
#include "tamo/capture/SystemCapture.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <iostream>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using tamo::testing::ChildProcess;
using tamo::testing::PulseDaemon;

std::unique_ptr<PulseDaemon>& daemon() {
    static std::unique_ptr<PulseDaemon> running = PulseDaemon::start();
    return running;
}

double cpuSeconds(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    auto seconds = [](timeval t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Recording {
    std::shared_ptr<tamo::SampleFile> others;
    std::shared_ptr<tamo::SampleFile> mic;
    tamo::SystemCapture system;
    tamo::MicCapture microphone;

    explicit Recording(const std::filesystem::path& folder)
        : others(std::make_shared<tamo::SampleFile>(folder / "others.pcm")),
          mic(std::make_shared<tamo::SampleFile>(folder / "mic.pcm")) {
        system.start(others);
        microphone.start(mic);
    }
    void stop() {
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
        double cpuBefore = cpuSeconds(RUSAGE_SELF);
        double childrenBefore = cpuSeconds(RUSAGE_CHILDREN);
        auto start = std::chrono::steady_clock::now();
        Recording recording(folder.path());
        double started = benchsupport::seconds(std::chrono::steady_clock::now() - start);
        {
            ChildProcess othersReference({"parecord", "--device=speakers.monitor", "--rate=16000", "--channels=1",
                                          "--format=float32le", "--raw", "/dev/null"});
            ChildProcess micReference({"parecord", "--device=mic", "--rate=16000", "--channels=1",
                                       "--format=float32le", "--raw", "/dev/null"});
            std::this_thread::sleep_for(std::chrono::seconds(60));
            othersReference.stop(SIGINT);
            micReference.stop(SIGINT);
            othersReference.wait();
            micReference.wait();
        }
        recording.stop();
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
    double worst = 0;
    for (auto _ : state) {
        benchsupport::ScratchFolder folder("tamo-bench-click");
        Recording recording(folder.path());
        std::vector<float> click(16000 / 2, 0.0f);
        for (int i = 0; i < 160; ++i) click.push_back(i % 2 ? 0.9f : -0.9f);
        click.resize(click.size() + 8000, 0.0f);
        tamo::testing::writeWav(folder.path() / "click.wav", click, 16000);
        ChildProcess both({"paplay", "--device=both", (folder.path() / "click.wav").string()});
        both.wait();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        recording.stop();
        auto at = [&](const char* name, const std::shared_ptr<tamo::SampleFile>& file) {
            auto samples = tamo::SampleFile::read(folder.path() / name);
            auto peak = std::find_if(samples.begin(), samples.end(), [](float s) { return std::abs(s) > 0.3f; });
            return std::chrono::duration<double, std::milli>(file->firstSampleAt()->time_since_epoch()).count() +
                   (peak - samples.begin()) / 16.0;
        };
        worst = std::max(worst, std::abs(at("others.pcm", recording.others) - at("mic.pcm", recording.mic)));
    }
    state.counters["alignment_error_ms"] = worst;
    state.counters["tolerance_ratio"] = worst / 100.0;
}

std::vector<std::unique_ptr<tamo::testing::FakeRecorder>> twentyRecorders() {
    std::vector<std::unique_ptr<tamo::testing::FakeRecorder>> recorders;
    for (int i = 0; i < 20; ++i) {
        std::string binary = i % 4 == 0 ? "pavucontrol" : "app" + std::to_string(i % 7);
        recorders.push_back(std::make_unique<tamo::testing::FakeRecorder>(tamo::testing::FakeRecorder::Options{
            binary, "App " + std::to_string(i), static_cast<int>(::getppid()), i % 5 == 0 ? "speakers.monitor" : "mic",
            i % 6 == 0, std::nullopt}));
    }
    return recorders;
}

void appsUsingMicrophone20(benchmark::State& state) {
    if (!daemon()) return state.SkipWithError(PulseDaemon::skipReason().c_str());
    auto recorders = twentyRecorders();
    for (auto _ : state) benchmark::DoNotOptimize(tamo::microphoneApps());
}

void serverInfoReference(benchmark::State& state) {
    if (!daemon()) return state.SkipWithError(PulseDaemon::skipReason().c_str());
    auto client = platform::capture::PulseClient::shared();
    for (auto _ : state) benchmark::DoNotOptimize(client->serverInfo());
}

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
        double rate = figures.counter("bothCaptures60s", std::string(stream) + "_bytes_per_s");
        if (rate > 0) std::cout << stream << " bytes per second / 32000: " << rate / 32000 << "x\n";
    }
    benchsupport::printRatio(figures, "appsUsingMicrophone20", "serverInfoReference");
    daemon().reset();
    return 0;
}
