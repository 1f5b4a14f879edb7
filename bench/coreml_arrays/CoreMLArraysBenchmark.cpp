// Aligned-array kernels against their plain references, measured in one run:
// - strideAwareCopy of a padded [128, 1500] float32 array (rows of 1504) into a
//   dense one, against memcpy of the same 768000 bytes;
// - a get and return of a [1, 240000] float32 array through sharedMLArrayCache,
//   against making a fresh aligned zero-filled array and freeing it, and against
//   a bare aligned allocation and free.
// Prints the copy's throughput ratio and the cache's time ratios.

#include "velora/shared/ANEMemoryUtils.h"
#include "velora/shared/MLArrayCache.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace {

using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

const std::vector<std::int64_t> copyShape = {128, 1500};
constexpr std::int64_t copyBytes = 128 * 1500 * 4;
const std::vector<std::int64_t> cacheShape = {1, 240000};

void strideAwareCopyPaddedToDense(benchmark::State& state) {
    auto padded = velora::ANEMemoryUtils::createAlignedArray(copyShape, MLMultiArrayDataType::float32);
    for (std::int64_t i = 0; i < padded->count(); ++i) padded->setValue(i, static_cast<double>(i % 977));
    auto dense = MLMultiArray::make(copyShape, MLMultiArrayDataType::float32);
    for (auto _ : state) {
        velora::ANEMemoryUtils::strideAwareCopy(*padded, *dense);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * copyBytes);
}

void memcpySameBytes(benchmark::State& state) {
    std::vector<float> source(copyBytes / 4, 1.0f);
    std::vector<float> destination(copyBytes / 4);
    for (auto _ : state) {
        std::memcpy(destination.data(), source.data(), copyBytes);
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * copyBytes);
}

void sharedCacheGetAndReturn(benchmark::State& state) {
    auto& cache = velora::sharedMLArrayCache();
    cache.clear();
    cache.returnArray(cache.getArray(cacheShape, MLMultiArrayDataType::float32));
    for (auto _ : state) {
        auto array = cache.getArray(cacheShape, MLMultiArrayDataType::float32);
        benchmark::DoNotOptimize(array->dataPointer());
        cache.returnArray(std::move(array));
    }
    cache.clear();
}

void freshAlignedArray(benchmark::State& state) {
    for (auto _ : state) {
        auto array = velora::ANEMemoryUtils::createAlignedArray(cacheShape, MLMultiArrayDataType::float32, true);
        benchmark::DoNotOptimize(array->dataPointer());
    }
}

void bareAlignedAllocation(benchmark::State& state) {
    for (auto _ : state) {
        void* memory = nullptr;
        if (posix_memalign(&memory, 64, 240000 * 4) != 0) state.SkipWithError("allocation failed");
        benchmark::DoNotOptimize(memory);
        std::free(memory);
    }
}

BENCHMARK(strideAwareCopyPaddedToDense);
BENCHMARK(memcpySameBytes);
BENCHMARK(sharedCacheGetAndReturn);
BENCHMARK(freshAlignedArray);
BENCHMARK(bareAlignedAllocation);

// Keeps each run's time per iteration (ns) so main can print the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Iteration) nanoseconds[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> nanoseconds;
};

void printRatio(const std::map<std::string, double>& ns, const char* name, const char* reference) {
    if (!ns.count(name) || !ns.count(reference) || ns.at(reference) <= 0) return;
    std::cout << name << " / " << reference << ": " << ns.at(name) / ns.at(reference) << "x the time\n";
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const auto& ns = reporter.nanoseconds;
    for (const char* name : {"strideAwareCopyPaddedToDense", "memcpySameBytes"}) {
        if (ns.count(name) && ns.at(name) > 0) std::cout << name << ": " << copyBytes / ns.at(name) << " GB/s\n";
    }
    printRatio(ns, "strideAwareCopyPaddedToDense", "memcpySameBytes");
    for (const char* name : {"sharedCacheGetAndReturn", "freshAlignedArray", "bareAlignedAllocation"}) {
        if (ns.count(name)) std::cout << name << ": " << ns.at(name) << " ns per operation\n";
    }
    printRatio(ns, "sharedCacheGetAndReturn", "freshAlignedArray");
    printRatio(ns, "sharedCacheGetAndReturn", "bareAlignedAllocation");
    return 0;
}
