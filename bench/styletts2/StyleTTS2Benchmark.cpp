// The StyleTTS2 CPU work around the model stages, measured in one run:
// - the reference mel of 10 s of 24 kHz audio (801 frames): ms per call,
//   goal at most 40 ms;
// - matmulAligned for 512 channels, 256 tokens and 2000 frames against a
//   per-frame gather of each frame's token column: the ratio of their times;
// - roundDurations of logits [1, 256, 50]: µs per call.

#include "bench/support/BenchmarkSupport.h"
#include "velora/tts/styletts2/StyleTTS2Constants.h"
#include "velora/tts/styletts2/StyleTTS2GlueOps.h"
#include "velora/tts/styletts2/StyleTTS2MelExtractor.h"
#include "velora/tts/styletts2/StyleTTS2MultiArray.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <iostream>
#include <random>
#include <vector>

namespace {

namespace constants = velora::StyleTTS2Constants;
using velora::StyleTTS2GlueOps::buildAlignmentMatrix;
using velora::StyleTTS2GlueOps::matmulAligned;

constexpr std::int64_t benchChannels = 512;
constexpr std::int64_t benchTokens = 256;
// The split into 7 and 8 frames per token in benchDurations works for 7 * 256 = 1792 up to 8 * 256
// = 2048 frames. Change this value or the token count with that range in mind.
constexpr std::int64_t benchFrames = 2000;

// The same count and seed give the same values again, which is how the two product benchmarks,
// both with seed 2, come to work on identical features.
std::vector<float> benchNoise(std::size_t count, unsigned seed) {
    std::mt19937 generator(seed);
    std::normal_distribution<float> normal(0.0f, 0.3f);
    std::vector<float> values(count);
    for (auto& value : values) value = normal(generator);
    return values;
}

void referenceMel10s(benchmark::State& state) {
    velora::StyleTTS2MelExtractor extractor(constants::melNFFT, constants::melWinLength, constants::melHopLength,
                                            constants::melNMels, constants::melFilterSampleRate, constants::melLogMean,
                                            constants::melLogStd, constants::melLogEpsilon);
    // 240000 samples are 10 s at 24 kHz.
    const auto audio = benchNoise(240000, 1);
    for (auto _ : state) {
        auto result = extractor.compute(audio);
        // 801 is 240000 / 300 + 1. Another count would mean a different amount of work, so the run
        // is marked as failed instead of giving a figure that can't be held against the goal.
        if (result.frames != 801) state.SkipWithError("unexpected frame count");
        benchmark::DoNotOptimize(result.mel.data());
    }
}
// UseRealTime goes by the wall clock, so work done on other threads counts as well, which CPU time
// of the calling thread would miss.
BENCHMARK(referenceMel10s)->Unit(benchmark::kMillisecond)->UseRealTime();

// Durations of 2000 frames over 256 tokens (7 or 8 each, 208 of 8).
std::vector<std::int64_t> benchDurations() {
    std::vector<std::int64_t> durations(benchTokens, 7);
    // 2000 - 7 * 256 = 208, so tokens 0 to 207 get 8 frames and the other 48 keep 7: 1664 + 336 =
    // 2000. More than 256 extra frames would write past the end of the vector.
    for (std::int64_t i = 0; i < benchFrames - 7 * benchTokens; ++i) durations[static_cast<std::size_t>(i)] = 8;
    return durations;
}

void matmulAligned512x256x2000(benchmark::State& state) {
    const auto features = benchNoise(static_cast<std::size_t>(benchChannels * benchTokens), 2);
    // The matrix is built before the loop, so the figure covers the product alone. The gather
    // likewise prepares its frame table in advance.
    const auto alignment = buildAlignmentMatrix(benchDurations());
    for (auto _ : state) {
        auto out = matmulAligned(features, benchChannels, benchTokens, alignment.matrix, alignment.totalFrames);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(matmulAligned512x256x2000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same result by copying, for every frame, its token's feature column.
void columnGather512x256x2000(benchmark::State& state) {
    const auto features = benchNoise(static_cast<std::size_t>(benchChannels * benchTokens), 2);
    std::vector<std::int64_t> tokenOfFrame;
    const auto durations = benchDurations();
    // Each token index is repeated once per frame it lasts: entries 0 to 7 are 0, entries 8 to 15
    // are 1, and entry 1664 is the first for token 208. The durations must add up to benchFrames,
    // since the gather reads that many entries.
    for (std::size_t i = 0; i < durations.size(); ++i) tokenOfFrame.insert(tokenOfFrame.end(), durations[i], i);
    for (auto _ : state) {
        // Allocated anew in each iteration, because matmulAligned also hands back a new result
        // each time.
        std::vector<float> out(static_cast<std::size_t>(benchChannels * benchFrames));
        for (std::int64_t f = 0; f < benchFrames; ++f) {
            const std::int64_t token = tokenOfFrame[static_cast<std::size_t>(f)];
            for (std::int64_t c = 0; c < benchChannels; ++c) {
                // Both arrays are stored channel by channel. Frame 9 belongs to token 1, so for
                // channel 1 out[2009] takes features[257].
                out[static_cast<std::size_t>(c * benchFrames + f)] =
                    features[static_cast<std::size_t>(c * benchTokens + token)];
            }
        }
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(columnGather512x256x2000)->Unit(benchmark::kMillisecond)->UseRealTime();

void roundDurations256x50(benchmark::State& state) {
    // The number of values has to equal the product of the shape, 1 * 256 * 50 = 12800.
    const auto logits = velora::StyleTTS2MultiArray::makeFloat32(benchNoise(256 * 50, 3), {1, 256, 50});
    for (auto _ : state) {
        auto durations = velora::StyleTTS2GlueOps::roundDurations(*logits);
        benchmark::DoNotOptimize(durations.data());
    }
}
BENCHMARK(roundDurations256x50)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchsupport::FigureReporter reporter;
    if (!benchsupport::runBenchmarks(argc, argv, reporter)) return 1;
    if (reporter.has("referenceMel10s")) {
        // The printed unit has to match the Unit() the benchmark was registered with, here
        // milliseconds.
        std::cout << "reference mel of 10 s (801 frames): " << reporter.time("referenceMel10s")
                  << " ms (goal at most 40 ms)\n";
    }
    // The ratio needs both figures, and a filter may have left one out. Below 1 the aligned
    // product is faster than the gather.
    if (reporter.has("matmulAligned512x256x2000") && reporter.has("columnGather512x256x2000")) {
        std::cout << "matmulAligned time / per-frame column gather time: "
                  << reporter.ratio("matmulAligned512x256x2000", "columnGather512x256x2000") << "\n";
    }
    if (reporter.has("roundDurations256x50")) {
        std::cout << "roundDurations of [1, 256, 50]: " << reporter.time("roundDurations256x50") << " us\n";
    }
    return 0;
}
