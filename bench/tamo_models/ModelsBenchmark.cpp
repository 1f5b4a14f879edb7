// Model file work at full size: the digest of a 1 GiB file (reference: the
// sha256sum tool on the same cached file, and hashing the same amount from
// memory), and fetching a 512 MiB file from a hub on 127.0.0.1 (reference:
// the curl tool on the same address), alternating who goes first.
#include "bench/support/BenchmarkSupport.h"
#include "support/hub/LocalHub.h"
#include "tamo/models/Fetch.h"
#include "tamo/models/Model.h"
#include "velora/shared/download/HashState.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using benchsupport::ScratchFolder;
using benchsupport::seconds;

constexpr std::int64_t mebibyte = 1024 * 1024;
constexpr std::int64_t digestFileSize = 1024 * mebibyte;
constexpr std::int64_t fetchFileSize = 512 * mebibyte;
constexpr const char* scratchPrefix = "tamo-models-bench";
constexpr const char* repo = "bench/model";

// Runs a command line tool to its end; its wall time in seconds, or -1 when it failed.
double runTool(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto started = Clock::now();
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    waitpid(child, &status, 0);
    const double elapsed = seconds(Clock::now() - started);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? elapsed : -1;
}

void reportRate(benchmark::State& state, double best, std::int64_t bytes) {
    state.counters["MBps"] = best > 0 ? static_cast<double>(bytes) / 1e6 / best : 0;
}

void BM_Sha256File(benchmark::State& state) {
    ScratchFolder scratch(scratchPrefix);
    const fs::path file = scratch.path() / "model.bin";
    benchsupport::writeRandomFile(file, digestFileSize);
    tamo::Model::sha256(file);  // brings the file into the page cache
    double ours = 1e9;
    double tool = 1e9;
    for (auto _ : state) {
        for (int round = 0; round < 3; ++round) {
            if (round % 2 == 1) tool = std::min(tool, runTool({"sha256sum", file.string()}));
            const auto started = Clock::now();
            benchmark::DoNotOptimize(tamo::Model::sha256(file));
            ours = std::min(ours, seconds(Clock::now() - started));
            if (round % 2 == 0) tool = std::min(tool, runTool({"sha256sum", file.string()}));
        }
        state.SetIterationTime(ours);
    }
    reportRate(state, ours, digestFileSize);
    state.counters["sha256sum_MBps"] = tool > 0 ? static_cast<double>(digestFileSize) / 1e6 / tool : 0;
    state.counters["ratio_vs_tool"] = tool > 0 ? tool / ours : 0;
}
BENCHMARK(BM_Sha256File)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The hashing alone: 256 MiB already in memory, so the file version's extra
// time is what reading costs.
void BM_Sha256Memory(benchmark::State& state) {
    const std::string bytes(256 * mebibyte, '\x5a');
    double best = 1e9;
    for (auto _ : state) {
        const auto started = Clock::now();
        benchmark::DoNotOptimize(velora::HashState::hex(velora::HashState::Algorithm::sha256, bytes));
        best = std::min(best, seconds(Clock::now() - started));
        state.SetIterationTime(best * 4);  // scaled to the file's size
    }
    reportRate(state, best, static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_Sha256Memory)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_FetchFromLocalHub(benchmark::State& state) {
    ScratchFolder scratch(scratchPrefix);
    testsupport::LocalHub hub(scratch.path() / "hub");
    benchsupport::writeRandomFile(hub.filePath(repo, "model.bin"), fetchFileSize);
    const std::string url = hub.resolveURL(repo, "model.bin");
    const fs::path into = scratch.path() / "into";
    fs::create_directories(into);
    const fs::path curlOutput = into / "curl.bin";

    const auto ourFetch = [&] {
        const auto started = Clock::now();
        { auto body = tamo::Fetch::file(url, into, nullptr); }  // removed when dropped
        return seconds(Clock::now() - started);
    };
    ourFetch();  // warms the page cache
    double ours = 1e9;
    double curl = 1e9;
    for (auto _ : state) {
        for (int round = 0; round < 3; ++round) {
            if (round % 2 == 1) curl = std::min(curl, runTool({"curl", "-s", "-o", curlOutput.string(), url}));
            ours = std::min(ours, ourFetch());
            if (round % 2 == 0) curl = std::min(curl, runTool({"curl", "-s", "-o", curlOutput.string(), url}));
            fs::remove(curlOutput);
        }
        state.SetIterationTime(ours);
    }
    reportRate(state, ours, fetchFileSize);
    state.counters["curl_MBps"] = curl > 0 ? static_cast<double>(fetchFileSize) / 1e6 / curl : 0;
    state.counters["ratio_vs_curl"] = curl > 0 ? curl / ours : 0;
}
BENCHMARK(BM_FetchFromLocalHub)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchsupport::FigureReporter figures;
    if (!benchsupport::runBenchmarks(argc, argv, figures)) return 1;
    benchsupport::printRatio(figures, "BM_Sha256File", "BM_Sha256Memory", " (file read and hash / hash alone)");
    return 0;
}
