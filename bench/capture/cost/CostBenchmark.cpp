// What capturing a call costs, on a private sound server that plays one as a
// desktop would: the far side on the headset at a call's 30 ms latency, the
// microphone recorded at 20 ms, and two other programs on the speakers at the
// server's default latency. Nothing else records, so every output renders in
// the blocks those programs ask for. The server's CPU is read from /proc over
// the same stretch without and with both captures of this process (the
// others' side and the microphone), in turns, and this process's own CPU while
// it captures. Goal: the server within 2% of a core over its figure without
// the captures, this process within 1%. The server's figure is also given
// thread by thread (its main loop, and the one thread of each output and
// source module), to show where the added cost goes.

#include "bench/support/BenchmarkSupport.h"
#include "support/fs/EndedRuns.h"
#include "support/pulse/PulseDaemon.h"
#include "tamo/capture/MicCapture.h"
#include "tamo/capture/SampleFile.h"
#include "tamo/capture/SystemCapture.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <thread>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using tamo::testing::ChildProcess;
using tamo::testing::PulseDaemon;

constexpr auto settle = std::chrono::seconds(2);
// A capture reports its timing often while its streams are young: a call's
// hours are measured after that.
constexpr auto captureSettles = std::chrono::seconds(10);
constexpr auto measured = std::chrono::seconds(8);
constexpr int turns = 5;

// CPU seconds each thread of a process has run, by thread id, from
// /proc/<pid>/task/<tid>/schedstat (nanoseconds, unlike the clock ticks of
// /proc/<pid>/stat).
using ThreadTimes = std::map<pid_t, double>;

ThreadTimes threadCpuSeconds(pid_t pid) {
    ThreadTimes times;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream stat(task.path() / "schedstat");
        double nanoseconds = 0;
        if (stat >> nanoseconds) times[static_cast<pid_t>(std::stol(task.path().filename()))] = nanoseconds / 1e9;
    }
    return times;
}

std::string threadName(pid_t pid, pid_t tid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return tid == pid ? "main loop" : name + " " + std::to_string(tid);
}

double total(const ThreadTimes& times) {
    double sum = 0;
    for (const auto& [tid, seconds] : times) sum += seconds;
    return sum;
}

// What each thread ran between two readings; a thread that ended meanwhile
// is left out (the server's threads live as long as their modules).
ThreadTimes since(const ThreadTimes& before, const ThreadTimes& after) {
    ThreadTimes spent;
    for (const auto& [tid, seconds] : after)
        if (const auto earlier = before.find(tid); earlier != before.end()) spent[tid] = seconds - earlier->second;
    return spent;
}

double ownCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](timeval t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Percent of one core over `measured`.
double percent(double cpuSeconds) {
    return 100.0 * cpuSeconds / std::chrono::duration<double>(measured).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A tone long enough for every turn, as 16-bit mono at 48 kHz.
void writeTone(const std::filesystem::path& path, double hertz) {
    const auto seconds = turns * (settle + captureSettles + 2 * measured) + std::chrono::seconds(30);
    std::vector<float> samples(static_cast<std::size_t>(48000 * seconds.count()));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.2f * static_cast<float>(std::sin(2 * M_PI * hertz * static_cast<double>(i) / 48000.0));
    tamo::testing::writeWav(path, samples, 48000);
}

struct Figures {
    std::vector<double> serverAlone, serverCapturing, own;
    // Per server thread: what the captures added to it, turn by turn.
    std::map<pid_t, std::vector<double>> addedByThread;
};

// One turn: the server alone, then with both captures.
void oneTurn(pid_t server, const std::filesystem::path& folder, Figures& figures) {
    std::this_thread::sleep_for(settle);
    auto before = threadCpuSeconds(server);
    std::this_thread::sleep_for(measured);
    const auto alone = since(before, threadCpuSeconds(server));
    figures.serverAlone.push_back(percent(total(alone)));

    auto others = std::make_shared<tamo::SampleFile>(folder / "others.pcm");
    auto mic = std::make_shared<tamo::SampleFile>(folder / "mic.pcm");
    tamo::SystemCapture system;
    tamo::MicCapture microphone;
    system.start(others);
    microphone.start(mic);
    std::this_thread::sleep_for(captureSettles);
    before = threadCpuSeconds(server);
    const double ownBefore = ownCpuSeconds();
    std::this_thread::sleep_for(measured);
    const auto capturing = since(before, threadCpuSeconds(server));
    figures.serverCapturing.push_back(percent(total(capturing)));
    figures.own.push_back(percent(ownCpuSeconds() - ownBefore));
    for (const auto& [tid, seconds] : capturing)
        if (const auto without = alone.find(tid); without != alone.end())
            figures.addedByThread[tid].push_back(percent(seconds - without->second));
    system.stop();
    microphone.stop();
    others->close();
    mic->close();
}

void callCapture(benchmark::State& state) {
    auto daemon = PulseDaemon::start(PulseDaemon::Layout::call, PulseDaemon::Speakers::allInLongBlocks);
    if (!daemon) return state.SkipWithError(PulseDaemon::skipReason().c_str());
    benchsupport::ScratchFolder folder("tamo-bench-capture-cost");
    writeTone(folder.path() / "far.wav", 330);
    writeTone(folder.path() / "a.wav", 440);
    writeTone(folder.path() / "b.wav", 523);
    ChildProcess farSide({"paplay", "--device=headset", "--latency-msec=30", (folder.path() / "far.wav").string()});
    ChildProcess callMicrophone({"parecord", "--device=mic", "--latency-msec=20", "/dev/null"});
    ChildProcess first({"paplay", "--device=speakers", (folder.path() / "a.wav").string()});
    ChildProcess second({"paplay", "--device=speakers", (folder.path() / "b.wav").string()});
    Figures figures;
    for (auto _ : state)
        for (int turn = 0; turn < turns; ++turn) oneTurn(daemon->pid(), folder.path(), figures);
    for (auto* player : {&farSide, &callMicrophone, &first, &second}) player->stop(SIGTERM);
    const double alone = median(figures.serverAlone);
    const double added = median(figures.serverCapturing) - alone;
    const double own = median(figures.own);
    state.counters["server_alone_pct"] = alone;
    state.counters["server_added_pct"] = added;
    state.counters["own_pct"] = own;
    std::cout << "server without the captures " << alone << "% of a core, with them +" << added
              << "% (goal within +2%); this process " << own << "% (goal within 1%)"
              << " [medians of " << turns << " turns of " << measured.count() << " s]\n";
    std::cout << "added, thread by thread (medians):";
    for (const auto& [tid, turnsAdded] : figures.addedByThread)
        std::cout << " " << threadName(daemon->pid(), tid) << " +" << median(turnsAdded) << "%";
    std::cout << "\n";
}

// An error ends the run here, so the folder and the daemon still go: an
// exception let out of a benchmark aborts the program without clean-up.
void captureOfACall(benchmark::State& state) {
    try {
        callCapture(state);
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

BENCHMARK(captureOfACall)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    tamo::testing::removeFoldersOfEndedRuns();
    benchsupport::FigureReporter figures;
    return benchsupport::runBenchmarks(argc, argv, figures) ? 0 : 1;
}
