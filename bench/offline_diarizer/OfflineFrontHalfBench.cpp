// The offline diarizer's front half: decoding one hour of segmentation output,
// the extraction's own work per window (masks, resampling, silence-aware
// recentring) around models that cost nothing, silent-frame detection against
// a naive rescan, and how far the preparation overlaps its two stages with
// models of a fixed cost.

#include "CheapDiarizerModels.h"
#include "bench/support/BenchmarkSupport.h"
#include "velora/diarizer/offline/OfflineDiarizerManager.h"
#include "velora/diarizer/offline/OfflineEmbeddingExtractor.h"
#include "velora/diarizer/offline/OfflineSegmentationProcessor.h"
#include "velora/diarizer/offline/PLDATransform.h"
#include "velora/diarizer/offline/SilenceAwareFbank.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>

namespace {

// A tone in every other second, silence (exact zeros) between.
std::vector<float> halfSilentTones(double seconds) {
    std::vector<float> audio(static_cast<std::size_t>(seconds * 16000), 0.0f);
    for (std::size_t i = 0; i < audio.size(); ++i)
        if ((i / 16000) % 2 == 0) audio[i] = static_cast<float>(0.1 * std::sin(2 * M_PI * 400.0 * static_cast<double>(i) / 16000));
    return audio;
}

const velora::ArrayAudioSampleSource& hourOfAudio() {
    static const velora::ArrayAudioSampleSource source(halfSilentTones(3600.0));
    return source;
}

void segmentationDecode_1h(benchmark::State& state) {
    const auto model = benchoffline::segmentationModel();
    const velora::OfflineSegmentationProcessor processor;
    const auto config = velora::OfflineDiarizerConfig::defaultConfig();
    int windows = 0;
    for (auto _ : state) {
        const auto output = processor.process(hourOfAudio(), *model, config, nullptr);
        windows = output.numChunks;
    }
    state.counters["windows"] = windows;
}

// Reference: copying every window of the hour into a batch buffer, the least
// any segmentation run has to do.
void audioCopy_1h(benchmark::State& state) {
    const auto& source = hourOfAudio();
    std::vector<float> batch(32 * 160000);
    for (auto _ : state) {
        for (std::int64_t offset = 0, slot = 0; offset < source.sampleCount(); offset += 32000, slot = (slot + 1) % 32) {
            std::fill_n(batch.data() + slot * 160000, 160000, 0.0f);
            source.copySamples(batch.data() + slot * 160000, offset, 160000);
        }
        float* filled = batch.data();
        benchmark::DoNotOptimize(filled);
    }
}

constexpr int kExtractionWindows = 60;

// Two local speakers in every window, as the cheap segmentation model gives them.
velora::SegmentationOutput twoSpeakerWindows(int windows) {
    velora::SegmentationOutput output;
    output.numChunks = windows;
    output.numFrames = 589;
    output.numSpeakers = 3;
    output.frameDuration = 10.0 / 589;
    for (int window = 0; window < windows; ++window) {
        output.chunkOffsets.push_back(window * 2.0);
        std::vector<std::vector<float>> frames(589, std::vector<float>(3, 0.0f));
        for (int f = 0; f < 589; ++f) frames[static_cast<std::size_t>(f)][f < 294 ? 0 : 1] = 1.0f;
        output.speakerWeights.push_back(frames);
        output.logProbs.push_back(std::vector<std::vector<float>>(589, std::vector<float>(8, 0.0f)));
    }
    return output;
}

void extractionOverhead_perWindow(benchmark::State& state) {
    const auto audio = halfSilentTones(kExtractionWindows * 2.0 + 8.0);
    const auto segmentation = twoSpeakerWindows(kExtractionWindows);
    const auto models = benchoffline::cheapModels();
    const velora::OfflineEmbeddingExtractor extractor(models.fbankModel, models.embeddingModel,
                                                      velora::PLDATransform(models.pldaRhoModel, models.pldaPsi),
                                                      velora::OfflineDiarizerConfig::defaultConfig());
    const auto started = std::chrono::steady_clock::now();
    for (auto _ : state) {
        auto embeddings = extractor.extractEmbeddings(audio, segmentation);
        benchmark::DoNotOptimize(embeddings);
    }
    state.counters["us_per_window"] = benchsupport::seconds(std::chrono::steady_clock::now() - started) * 1e6 /
                                      static_cast<double>(state.iterations() * kExtractionWindows);
}

// One window of audio, half of it silence, cut into 998 filterbank frames.
const std::vector<float>& oneWindow() {
    static const std::vector<float> window = halfSilentTones(10.0);
    return window;
}

void silentFrames_runningCount(benchmark::State& state) {
    for (auto _ : state) {
        auto silent = velora::SilenceAwareFbank::silentFrames(oneWindow(), 998);
        benchmark::DoNotOptimize(silent);
    }
}

// Reference: every 400-sample frame scanned again from its first sample.
void silentFrames_naiveRescan(benchmark::State& state) {
    const auto& audio = oneWindow();
    for (auto _ : state) {
        std::vector<bool> silent(998, true);
        for (std::size_t k = 0; k < silent.size(); ++k) {
            const std::size_t begin = std::min(audio.size(), 160 * k), end = std::min(audio.size(), begin + 400);
            for (std::size_t i = begin; i < end; ++i)
                if (audio[i] != 0.0f) silent[k] = false;
        }
        benchmark::DoNotOptimize(silent);
    }
}

// Models that take 3 ms per segmented window and 1 ms per embedding: the
// preparation's wall time against the two stages' own times. Run one after
// the other the stages would take their sum; fully overlapped, the longer one.
void prepareOverlap_fixedCost(benchmark::State& state) {
    const auto audio = halfSilentTones(120.0);
    velora::OfflineDiarizerManager manager(velora::OfflineDiarizerConfig::defaultConfig());
    manager.initialize(benchoffline::cheapModels(std::chrono::microseconds(3000), std::chrono::microseconds(1000)));
    double wall = 0, stages = 0, longer = 0;
    for (auto _ : state) {
        const auto prepared = manager.prepare(audio);
        wall += prepared.prepareWallSeconds;
        stages += prepared.segmentationSeconds + prepared.embeddingExtractionSeconds;
        longer += std::max(prepared.segmentationSeconds, prepared.embeddingExtractionSeconds);
    }
    // 1 when the stages ran one after the other; the best possible is stages / longer stage.
    state.counters["stages_over_wall"] = stages / wall;
    state.counters["best_possible"] = stages / longer;
    state.counters["wall_ms"] = wall * 1000 / static_cast<double>(state.iterations());
    state.counters["stages_ms"] = stages * 1000 / static_cast<double>(state.iterations());
}

BENCHMARK(segmentationDecode_1h)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(audioCopy_1h)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(extractionOverhead_perWindow)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(silentFrames_runningCount)->Unit(benchmark::kMicrosecond);
BENCHMARK(silentFrames_naiveRescan)->Unit(benchmark::kMicrosecond);
BENCHMARK(prepareOverlap_fixedCost)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
