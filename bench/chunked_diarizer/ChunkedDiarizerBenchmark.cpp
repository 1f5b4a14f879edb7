// The chunked diarizer end to end and its per-chunk powerset conversion.
//
// diarizeTenMinutes: 10 minutes of 16 kHz audio with three voices taking
// turns, diarized with the in-process test models (their own work is a few
// thousand reads per call); counter audio seconds per wall second. Reference:
// the same 60 chunks' model calls alone (one segmentation call and one
// embedding call per voice heard), so the ratio is what the diarizer adds
// around its models: buffers, masks, conversion, speaker memory, segments.
//
// powersetConversion: one chunk's 589 × 7 class scores to 589 × 3 slots, µs.
// Reference: a bare arg-max loop over the same scores into a flat array.

#include "bench/support/BenchmarkSupport.h"
#include "support/diarizer/ChunkedDiarizerModels.h"
#include "velora/diarizer/core/DiarizerManager.h"
#include "velora/diarizer/segmentation/SegmentationProcessor.h"

#include <benchmark/benchmark.h>

#include <iostream>
#include <random>
#include <vector>

namespace {

constexpr double audioSeconds = 600;

// Turns of 2 to 8 s, each by one of three voices in one of three local slots.
std::vector<float> tenMinutes() {
    std::mt19937 generator(11);
    std::uniform_real_distribution<double> turn(2.0, 8.0);
    std::uniform_int_distribution<int> pick(1, 3);
    std::vector<float> audio(static_cast<std::size_t>(audioSeconds * 16000), 0.0f);
    for (double start = 0; start < audioSeconds;) {
        const double end = start + turn(generator);
        chunkedtest::speak(audio, start, end, pick(generator), pick(generator));
        start = end + 0.5;
    }
    return audio;
}

velora::DiarizerModels models() {
    return velora::DiarizerModels{chunkedtest::segmentationModel(), chunkedtest::embeddingModel(), 0};
}

void diarizeTenMinutes(benchmark::State& state) {
    const auto audio = tenMinutes();
    std::size_t segments = 0;
    for (auto _ : state) {
        velora::DiarizerManager diarizer;
        diarizer.initialize(models());
        auto result = diarizer.performCompleteDiarization(audio);
        segments = result.segments.size();
        benchmark::DoNotOptimize(result);
    }
    if (segments == 0) state.SkipWithError("no segments found");
    state.counters["audio s/s"] = benchmark::Counter(audioSeconds * static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate);
}

void bareModelCalls(benchmark::State& state) {
    const auto audio = tenMinutes();
    const auto set = models();
    auto waveform = coreml::MLMultiArray::make({1, 1, 160000}, coreml::MLMultiArrayDataType::float32);
    auto window = coreml::MLMultiArray::make({3, 160000}, coreml::MLMultiArrayDataType::float32);
    auto mask = coreml::MLMultiArray::make({3, 589}, coreml::MLMultiArrayDataType::float32);
    for (std::int64_t f = 0; f < 589; ++f) mask->setValue(f, 1.0);
    for (auto _ : state) {
        for (std::size_t start = 0; start < audio.size(); start += 160000) {
            float* samples = waveform->data<float>();
            std::copy_n(audio.begin() + static_cast<std::ptrdiff_t>(start), 160000, samples);
            std::copy_n(samples, 160000, window->data<float>());
            coreml::MLDictionaryFeatureProvider segmentationInputs({{"audio", coreml::MLFeatureValue(waveform)}});
            benchmark::DoNotOptimize(set.segmentationModel->prediction(segmentationInputs));
            coreml::MLDictionaryFeatureProvider embeddingInputs(
                {{"waveform", coreml::MLFeatureValue(window)}, {"mask", coreml::MLFeatureValue(mask)}});
            for (int voice = 0; voice < 3; ++voice) {
                benchmark::DoNotOptimize(set.embeddingModel->prediction(embeddingInputs));
            }
        }
    }
}

velora::SegmentTensor chunkScores() {
    std::mt19937 generator(5);
    std::uniform_real_distribution<float> score(0.0f, 1.0f);
    velora::SegmentTensor scores(1, velora::SegmentTensor::value_type(589, std::vector<float>(7)));
    for (auto& frame : scores[0]) {
        for (float& value : frame) value = score(generator);
    }
    return scores;
}

void powersetConversion(benchmark::State& state) {
    const auto scores = chunkScores();
    velora::SegmentationProcessor processor;
    for (auto _ : state) {
        auto slots = processor.powersetConversionOptimized(scores);
        benchmark::DoNotOptimize(slots);
    }
}

void bareArgMax(benchmark::State& state) {
    const auto scores = chunkScores();
    std::vector<float> slots(589 * 3);
    const auto& table = velora::SegmentationProcessor::powersetTable();
    for (auto _ : state) {
        std::fill(slots.begin(), slots.end(), 0.0f);
        for (std::size_t f = 0; f < 589; ++f) {
            const auto& frame = scores[0][f];
            std::size_t best = 0;
            for (std::size_t k = 1; k < 7; ++k) {
                if (frame[k] > frame[best]) best = k;
            }
            for (std::size_t s = 0; s < 3; ++s) slots[f * 3 + s] = table[best][s] ? 1.0f : 0.0f;
        }
        benchmark::DoNotOptimize(slots.data());
        benchmark::ClobberMemory();
    }
}

BENCHMARK(diarizeTenMinutes)->Unit(benchmark::kMillisecond);
BENCHMARK(bareModelCalls)->Unit(benchmark::kMillisecond);
BENCHMARK(powersetConversion)->Unit(benchmark::kMicrosecond);
BENCHMARK(bareArgMax)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchsupport::FigureReporter figures;
    if (!benchsupport::runBenchmarks(argc, argv, figures)) return 1;
    if (figures.has("diarizeTenMinutes")) {
        std::cout << "chunked diarizer, 10 min with test models: "
                  << figures.counter("diarizeTenMinutes", "audio s/s") << " audio s per wall s\n";
    }
    benchsupport::printRatio(figures, "diarizeTenMinutes", "bareModelCalls");
    if (figures.has("powersetConversion")) {
        std::cout << "powerset conversion per chunk: " << figures.time("powersetConversion") << " us\n";
    }
    benchsupport::printRatio(figures, "powersetConversion", "bareArgMax");
    return 0;
}
