// The model cache's two costs on the way to every model load:
// - the content check of a large weight file: SHA-256 of a 1 GiB file through
//   ModelCache::hashFile against the system's `sha256sum` on the same file in
//   the same run (speed ratio = sha256sum time / our time; goal >= 0.9);
// - the check of a complete cache before a load (revision marker, existence,
//   compiled-model layout, no partial files) over 4 bundles of 50 files each.
// Everything lives in a temporary folder that is removed at the end.

#include "bench/support/BenchmarkSupport.h"
#include "velora/shared/download/HashState.h"
#include "velora/shared/download/ModelCache.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr std::size_t gibibyte = std::size_t(1) << 30;

benchsupport::ScratchFolder* scratch = nullptr;

fs::path largeFile() { return scratch->path() / "weights.bin"; }
fs::path repository() { return scratch->path() / "repo"; }

const std::string pinnedRevision = "df2625ac79a7ac6b65ad868fee6d80f320da4232";
const std::set<std::string> bundles = {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc",
                                       "JointDecisionv3.mlmodelc"};

// Four compiled bundles of 50 files each, in a folder marked with its revision.
void writeRepository() {
    for (const auto& bundle : bundles) {
        fs::create_directories(repository() / bundle / "weights");
        std::ofstream(repository() / bundle / "coremldata.bin") << "coreml";
        for (int i = 0; i < 49; ++i) {
            const std::string number = std::to_string(i);
            auto name = i < 40 ? repository() / bundle / "weights" / ("w" + number + ".bin")
                               : repository() / bundle / ("meta" + number + ".json");
            std::ofstream(name) << "data " << i;
        }
    }
    std::ofstream(repository() / ".velora-revision") << pinnedRevision << "\n";
}

std::string sha256sumDigest() {
    std::string command = "sha256sum '" + largeFile().string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run sha256sum");
    char digest[65] = {};
    std::size_t read = std::fread(digest, 1, 64, pipe);
    ::pclose(pipe);
    return std::string(digest, read);
}

std::string ourDigest() {
    velora::HashState state(velora::HashState::Algorithm::sha256);
    return velora::ModelCache::hashFile(largeFile(), state);
}

void sha256_ModelCacheHashFile_1GiB(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(ourDigest());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * gibibyte));
}

void sha256_sha256sum_1GiB(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(sha256sumDigest());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * gibibyte));
}

void completeCacheCheck_4x50(benchmark::State& state) {
    for (auto _ : state) {
        bool current = velora::ModelCache::revisionMarkerMatches(repository(), pinnedRevision);
        auto incomplete = velora::ModelCache::incompleteFiles(repository(), bundles);
        if (!current || !incomplete.empty()) state.SkipWithError("the cache should be complete");
        benchmark::DoNotOptimize(incomplete);
    }
}

BENCHMARK(sha256_ModelCacheHashFile_1GiB)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3)
    ->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(sha256_sha256sum_1GiB)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3)
    ->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(completeCacheCheck_4x50)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchsupport::ScratchFolder folder("velora-model-cache-bench");
    scratch = &folder;
    benchsupport::writeRandomFile(largeFile(), gibibyte);
    writeRepository();
    if (ourDigest() != sha256sumDigest()) {
        std::cerr << "digests differ\n";
        return 1;
    }

    benchsupport::FigureReporter figures;
    benchmark::RunSpecifiedBenchmarks(&figures);
    benchmark::Shutdown();

    if (const double ratio = figures.ratio("sha256_sha256sum_1GiB", "sha256_ModelCacheHashFile_1GiB"); ratio > 0) {
        std::cout << "SHA-256 speed ratio (sha256sum time / ModelCache::hashFile time): " << ratio << " (goal >= 0.9)\n";
    }
    return 0;
}
