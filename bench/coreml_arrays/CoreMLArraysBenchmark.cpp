// Aligned-array kernels against their plain references, measured in one run:
// - strideAwareCopy of a padded [128, 1500] float32 array (rows of 1504) into a
//   dense one, against memcpy of the same 768000 bytes;
// - a get and return of a [1, 240000] float32 array through sharedMLArrayCache,
//   against making a fresh aligned zero-filled array and freeing it, and against
//   a bare aligned allocation and free.
// Prints the copy's throughput ratio and the cache's time ratios.

#include "bench/support/BenchmarkSupport.h"
#include "velora/shared/ANEMemoryUtils.h"
#include "velora/shared/MLArrayCache.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

namespace {

using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

// A row of 1500 floats is 6000 bytes, not a multiple of 64. The padded row of 1504 floats is 6016
// bytes, or 94 × 64, so source and destination strides differ and the copy cannot be one flat
// block.
const std::vector<std::int64_t> copyShape = {128, 1500};
// Counts the payload without row padding, so both copy benchmarks report throughput over the same
// bytes. Keep it in step with copyShape.
constexpr std::int64_t copyBytes = 128 * 1500 * 4;
const std::vector<std::int64_t> cacheShape = {1, 240000};

void strideAwareCopyPaddedToDense(benchmark::State& state) {
    auto padded = velora::ANEMemoryUtils::createAlignedArray(copyShape, MLMultiArrayDataType::float32);
    for (std::int64_t i = 0; i < padded->count(); ++i) padded->setValue(i, static_cast<double>(i % 977));
    auto dense = MLMultiArray::make(copyShape, MLMultiArrayDataType::float32);
    for (auto _ : state) {
        velora::ANEMemoryUtils::strideAwareCopy(*padded, *dense);
        // Makes the compiler treat the written memory as observed, so the copy cannot be dropped
        // as having no effect.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * copyBytes);
}

void memcpySameBytes(benchmark::State& state) {
    // Filling the source writes to its pages before timing starts, so the loop does not pay for
    // their first use.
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
    // The cache is shared, so it is emptied first to start from a known state.
    cache.clear();
    // Puts one array of this shape in the cache before timing, so that the loop measures reuse
    // rather than a first allocation.
    cache.returnArray(cache.getArray(cacheShape, MLMultiArrayDataType::float32));
    for (auto _ : state) {
        auto array = cache.getArray(cacheShape, MLMultiArrayDataType::float32);
        benchmark::DoNotOptimize(array->dataPointer());
        // Ownership goes back to the cache within the iteration, so the next get can find the
        // array again.
        cache.returnArray(std::move(array));
    }
    // Drops the cached array so it does not stay allocated during the benchmarks that follow.
    cache.clear();
}

void freshAlignedArray(benchmark::State& state) {
    for (auto _ : state) {
        // The array goes out of scope at the end of each iteration, so its release is timed along
        // with its creation and zero fill.
        auto array = velora::ANEMemoryUtils::createAlignedArray(cacheShape, MLMultiArrayDataType::float32, true);
        benchmark::DoNotOptimize(array->dataPointer());
    }
}

void bareAlignedAllocation(benchmark::State& state) {
    for (auto _ : state) {
        void* memory = nullptr;
        // 240000 * 4 = 960000 bytes, the payload of cacheShape. The memory is never written, so
        // this is the floor for the two benchmarks above.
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

}  // namespace

int main(int argc, char** argv) {
    benchsupport::FigureReporter figures;
    if (!benchsupport::runBenchmarks(argc, argv, figures)) return 1;
    for (const char* name : {"strideAwareCopyPaddedToDense", "memcpySameBytes"}) {
        // Times are in nanoseconds, the library's default unit, and bytes per nanosecond equal
        // GB/s: 768000 bytes in 38400 ns are 20 GB/s. The test also avoids dividing by zero.
        if (figures.time(name) > 0) std::cout << name << ": " << copyBytes / figures.time(name) << " GB/s\n";
    }
    benchsupport::printRatio(figures, "strideAwareCopyPaddedToDense", "memcpySameBytes", " the time");
    for (const char* name : {"sharedCacheGetAndReturn", "freshAlignedArray", "bareAlignedAllocation"}) {
        if (figures.has(name)) std::cout << name << ": " << figures.time(name) << " ns per operation\n";
    }
    benchsupport::printRatio(figures, "sharedCacheGetAndReturn", "freshAlignedArray", " the time");
    benchsupport::printRatio(figures, "sharedCacheGetAndReturn", "bareAlignedAllocation", " the time");
    return 0;
}
