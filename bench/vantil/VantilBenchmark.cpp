// The Vantil engine's host work, measured in one run:
// - vantilPriorExpansion: the seeded prior expansion of a 2048-frame, 192-channel
//   (micro) latent, ms per call (goal at most 10 ms);
// - vantilChunkAndMap: 10 KB of IPA cut into 240-character chunks, each mapped to
//   interspersed symbol ids, µs per call.

#include "bench/support/BenchmarkSupport.h"
#include "velora/shared/AppLogger.h"
#include "velora/tts/shared/PhonemeChunker.h"
#include "velora/tts/vantil/VantilConstants.h"
#include "velora/tts/vantil/VantilSymbols.h"
#include "velora/tts/vantil/VantilSynthesizer.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <iostream>
#include <string>
#include <vector>

namespace {

void vantilPriorExpansion(benchmark::State& state) {
    constexpr int channels = 192;
    std::vector<float> mean(channels * 512);
    std::vector<float> logStd(channels * 512);
    for (std::size_t i = 0; i < mean.size(); ++i) {
        mean[i] = 0.1f * std::sin(0.01f * static_cast<float>(i));
        logStd[i] = -0.5f + 0.1f * std::cos(0.02f * static_cast<float>(i));
    }
    // 512 positions of 4 frames each: 2048 frames.
    const std::vector<std::int32_t> durations(512, 4);
    std::uint64_t seed = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            velora::VantilSynthesizer::expandPrior(mean, logStd, durations, channels, 2048, 0.667f, seed++));
    }
}

void vantilChunkAndMap(benchmark::State& state) {
    const std::string words[] = {"həlˈoʊ", "wˈɜːld,", "ðɪs", "ɪz", "ɐ", "tˈɛst", "ʌv", "ðə", "vˈæntɪl", "ˈɛnʤɪn."};
    std::string ipa;
    for (std::size_t i = 0; ipa.size() < 10000; ++i) ipa += words[(i * 7) % std::size(words)] + " ";
    std::size_t ids = 0;
    for (auto _ : state) {
        const auto chunks = velora::PhonemeChunker::chunk(ipa, velora::VantilConstants::maxPhonemeChunkChars,
                                                          velora::PhonemeChunker::defaultBoundaryPunctuation(), false);
        for (const auto& chunk : chunks) {
            const auto mapped = velora::VantilSymbols::intersperse(velora::VantilSymbols::sequence(chunk));
            ids += mapped.size();
            benchmark::DoNotOptimize(mapped.data());
        }
    }
    benchmark::DoNotOptimize(ids);
}

BENCHMARK(vantilPriorExpansion)->Unit(benchmark::kMillisecond);
BENCHMARK(vantilChunkAndMap)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    velora::AppLogger::setMirrorsToConsole(false);
    benchsupport::FigureReporter figures;
    if (!benchsupport::runBenchmarks(argc, argv, figures)) return 1;
    if (figures.has("vantilPriorExpansion")) {
        std::cout << "vantilPriorExpansion: " << figures.time("vantilPriorExpansion")
                  << " ms per 2048 x 192 latent (goal <= 10 ms)\n";
    }
    if (figures.has("vantilChunkAndMap")) {
        std::cout << "vantilChunkAndMap: " << figures.time("vantilChunkAndMap") << " us per 10 KB of IPA\n";
    }
    return 0;
}
