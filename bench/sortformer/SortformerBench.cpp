// The Sortformer diarizers' own costs, apart from the model: streaming with a
// model that costs nothing (real-time factor), one state update with cache
// compression, the speaker stitcher per window, and a whole hour through the
// offline diarizer. Each is printed against a plain reference.
#include "bench/support/BenchmarkSupport.h"
#include "platform/coreml/MLModel.h"
#include "velora/diarizer/sortformer/OfflineSortformerDiarizer.h"
#include "velora/diarizer/sortformer/SortformerDiarizer.h"
#include "velora/diarizer/sortformer/SortformerSpeakerStitcher.h"
#include "velora/diarizer/sortformer/SortformerStateUpdater.h"

#include <algorithm>
#include <iostream>
#include <limits>
#include <numeric>
#include <random>

namespace {

using velora::SortformerConfig;

const SortformerConfig& config() { return SortformerConfig::defaultConfig(); }

// Fixed seeds give the same values on each run. About 70% of the values land in [0, 0.2) and the
// rest in [0.6, 1), so speech activity looks clearly on or off. The embeddings are filled the same
// way, where only their count matters to the free models.
std::vector<float> randomProbabilities(std::size_t count, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    std::vector<float> values(count);
    for (auto& v : values) v = uniform(generator) < 0.7f ? uniform(generator) * 0.2f : 0.6f + uniform(generator) * 0.4f;
    return values;
}

// The seed is fixed, so runs can be compared. A standard deviation of 0.05 keeps the samples quiet
// around zero.
std::vector<float> noise(std::size_t count) {
    std::vector<float> samples(count);
    std::mt19937 generator(7);
    std::normal_distribution<float> distribution(0.0f, 0.05f);
    for (auto& sample : samples) sample = distribution(generator);
    return samples;
}

// A model that costs nothing: it hands back outputs made once.
class ZeroCostModel : public coreml::MLModel {
public:
    explicit ZeroCostModel(coreml::MLDictionaryFeatureProvider outputs) : outputs_(std::move(outputs)) {}
    std::shared_ptr<coreml::MLFeatureProvider> prediction(const coreml::MLFeatureProvider&,
                                                          const coreml::MLPredictionOptions& = {}) const override {
        // Each prediction still pays for one allocation and a copy of the provider. That is the
        // small cost left in the timings.
        return std::make_shared<coreml::MLDictionaryFeatureProvider>(outputs_);
    }
    std::shared_ptr<coreml::MLFeatureProvider> prediction(const coreml::MLFeatureProvider& inputs, coreml::MLState&,
                                                          const coreml::MLPredictionOptions& options = {}) const override {
        // The state is ignored and the call goes to the stateless overload, which is why makeState
        // can return null.
        return prediction(inputs, options);
    }
    std::shared_ptr<coreml::MLState> makeState() const override { return nullptr; }
    const coreml::MLModelDescription& modelDescription() const override { return description_; }
    const coreml::MLModelConfiguration& configuration() const override { return configuration_; }

private:
    coreml::MLDictionaryFeatureProvider outputs_;
    coreml::MLModelDescription description_;
    coreml::MLModelConfiguration configuration_;
};

// The copy has no bounds check, so values must not hold more floats than the shape has elements.
// For example, {1, 384, 4} takes 1536.
std::shared_ptr<coreml::MLMultiArray> arrayOf(std::vector<std::int64_t> shape, const std::vector<float>& values) {
    auto array = coreml::MLMultiArray::make(std::move(shape), coreml::MLMultiArrayDataType::float32);
    std::copy(values.begin(), values.end(), array->data<float>());
    return array;
}

std::shared_ptr<coreml::MLModel> zeroCostStreamingModel() {
    // Integer division: eight mel frames make one encoder frame, and E counts those of a whole
    // chunk, context included.
    const std::int64_t E = config().chunkMelFrames() / 8;
    // Room for a full cache, a full FIFO and the chunk. The same rows come back from the first
    // chunk on, when the cache and FIFO are still empty.
    const std::int64_t rows = config().spkcacheLen + config().fifoLen + E;
    auto length = coreml::MLMultiArray::make({1}, coreml::MLMultiArrayDataType::int32);
    // Reports all E embedding rows as valid, matching the array built below.
    length->setValue(0, static_cast<double>(E));
    return std::make_shared<ZeroCostModel>(coreml::MLDictionaryFeatureProvider(std::map<std::string, coreml::MLFeatureValue>{
        {"speaker_preds_out", coreml::MLFeatureValue(arrayOf({1, rows, 4}, randomProbabilities(static_cast<std::size_t>(rows * 4), 1)))},
        {"chunk_pre_encoder_embs_out", coreml::MLFeatureValue(arrayOf({1, E, 512}, randomProbabilities(static_cast<std::size_t>(E * 512), 2)))},
        {"chunk_pre_encoder_lengths_out", coreml::MLFeatureValue(length)},
    }));
}

constexpr double streamedSeconds = 60;

// One minute streamed in 100 ms pieces, then finalized.
void streamingZeroCostModel(benchmark::State& state) {
    // 60 s at 16 kHz is 960,000 samples, made before the loop so that generating them is not
    // timed.
    const auto audio = noise(static_cast<std::size_t>(streamedSeconds * 16000));
    velora::SortformerDiarizer diarizer(config());
    diarizer.initialize(velora::SortformerModels(config(), zeroCostStreamingModel(), 0));
    for (auto _ : state) {
        // The one diarizer serves all iterations, and each of them ends by finalizing the session,
        // so it has to be reset before audio is added again.
        diarizer.reset();
        // 1600 samples are 100 ms, so one iteration makes 600 add-and-process rounds. The min
        // below would shorten a last partial piece, though 960,000 divides evenly.
        for (std::size_t at = 0; at < audio.size(); at += 1600) {
            diarizer.addAudio(std::span<const float>(audio).subspan(at, std::min<std::size_t>(1600, audio.size() - at)));
            benchmark::DoNotOptimize(diarizer.process());
        }
        benchmark::DoNotOptimize(diarizer.finalizeSession());
    }
}

// A full cache and FIFO: every update pops 31 frames and compresses 219 to 188.
velora::SortformerStreamingState overflowingState() {
    velora::SortformerStreamingState prepared(config());
    // Each cached frame has 512 embedding values here and 4 speaker probabilities in
    // spkcachePreds. The vectors and spkcacheLength must describe the same 188 frames.
    prepared.spkcache = randomProbabilities(188 * 512, 3);
    prepared.spkcacheLength = 188;
    prepared.spkcachePreds = randomProbabilities(188 * 4, 4);
    prepared.fifo = randomProbabilities(40 * 512, 5);
    // The FIFO follows the same layout: 40 frames, 40 * 512 embedding values and 40 * 4
    // probabilities. Change all three together.
    prepared.fifoLength = 40;
    prepared.fifoPreds = randomProbabilities(40 * 4, 6);
    return prepared;
}

// Times one state update from a given starting state. The chunk has 14 frames, and both callers
// pass the same chunk, so the difference between them comes from the state alone.
void updateWith(benchmark::State& state, const velora::SortformerStreamingState& prepared) {
    velora::SortformerStateUpdater updater(config());
    const auto chunk = randomProbabilities(14 * 512, 7);
    // The predictions need one row for each cache, FIFO and chunk frame. The full state gives 188
    // + 40 + 14 = 242 rows, or 968 values; the roomy one gives 222 rows, or 888 values.
    const auto preds = randomProbabilities(static_cast<std::size_t>((prepared.spkcacheLength + prepared.fifoLength + 14) * 4), 8);
    auto working = prepared;
    for (auto _ : state) {
        state.PauseTiming();
        // The update works on this copy in place, so it is restored before each pass; otherwise
        // later passes would start from a different fill level. The timer is paused to leave the
        // copy out.
        working = prepared;
        state.ResumeTiming();
        benchmark::DoNotOptimize(updater.streamingUpdate(working, chunk, preds, 1, 7));
    }
}

void streamingUpdateWithCompression(benchmark::State& state) { updateWith(state, overflowingState()); }

// The same chunk into a FIFO with room: no pop, no compression.
void streamingUpdateWithoutCompression(benchmark::State& state) {
    auto prepared = overflowingState();
    // Keeps the first 20 frames. Embeddings, length and probabilities shrink together, and 20 + 14
    // = 34 frames stay below the 40 of the full case.
    prepared.fifo.resize(20 * 512);
    prepared.fifoLength = 20;
    prepared.fifoPreds->resize(20 * 4);
    updateWith(state, prepared);
}

// 100 frames of 4 speakers, stored frame by frame. Both stitcher benchmarks read these two arrays,
// so they solve the same problem.
const std::vector<float> stitchGlobal = randomProbabilities(100 * 4, 9);
const std::vector<float> stitchWindow = randomProbabilities(100 * 4, 10);

void stitcherAlignment(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(velora::SortformerSpeakerStitcher::alignment(stitchGlobal, stitchWindow, 100, 4));
    }
}

// The plain way: every permutation scored over all frames.
void stitcherNextPermutationReference(benchmark::State& state) {
    for (auto _ : state) {
        // The order must start sorted: next_permutation returns false once it wraps round to it,
        // which ends the loop after all 4! = 24 orders, or 9600 products.
        std::vector<int> order = {0, 1, 2, 3};
        std::vector<int> best = order;
        float bestTotal = std::numeric_limits<float>::lowest();
        do {
            float total = 0;
            for (std::size_t f = 0; f < 100; ++f) {
                // order[j] is the window's speaker column paired with global speaker j, so the
                // total is higher when paired columns are active in the same frames.
                for (std::size_t j = 0; j < 4; ++j) total += stitchGlobal[f * 4 + j] * stitchWindow[f * 4 + static_cast<std::size_t>(order[j])];
            }
            // Starting from the lowest float lets the first order win even with a low total. On a
            // tie the earlier order stays.
            if (total > bestTotal) {
                bestTotal = total;
                best = order;
            }
        } while (std::next_permutation(order.begin(), order.end()));
        benchmark::DoNotOptimize(best);
    }
}

void offlineOneHourZeroCostModel(benchmark::State& state) {
    // 57.6 million floats, about 230 MB, held for the whole benchmark.
    const auto hour = noise(3600 * 16000);
    // Each model call returns the same 384 frames of 4 speakers, whichever part of the hour it is
    // given.
    auto model = std::make_shared<ZeroCostModel>(coreml::MLDictionaryFeatureProvider(std::map<std::string, coreml::MLFeatureValue>{
        {"speaker_preds", coreml::MLFeatureValue(arrayOf({1, 384, 4}, randomProbabilities(384 * 4, 11)))}}));
    velora::OfflineSortformerDiarizer diarizer;
    diarizer.initialize(velora::OfflineSortformerModels(velora::OfflineSortformerConfig::offlineV2_1(), model, 0));
    for (auto _ : state) benchmark::DoNotOptimize(diarizer.processComplete(hour));
}

}  // namespace

BENCHMARK(streamingZeroCostModel)->Unit(benchmark::kMillisecond);
BENCHMARK(streamingUpdateWithCompression)->Unit(benchmark::kMicrosecond);
BENCHMARK(streamingUpdateWithoutCompression)->Unit(benchmark::kMicrosecond);
BENCHMARK(stitcherAlignment)->Unit(benchmark::kMicrosecond);
BENCHMARK(stitcherNextPermutationReference)->Unit(benchmark::kMicrosecond);
// One pass already covers a whole hour, so the count is fixed at one instead of letting the
// library choose it.
BENCHMARK(offlineOneHourZeroCostModel)->Unit(benchmark::kSecond)->Iterations(1);

int main(int argc, char** argv) {
    benchsupport::FigureReporter figures;
    if (!benchsupport::runBenchmarks(argc, argv, figures)) return 1;
    if (figures.has("streamingZeroCostModel")) {
        // The figure is in milliseconds, as registered above, so the audio length is converted
        // too: 120 ms for 60 s would give 0.002. A change of unit at a registration needs the
        // matching change here.
        std::cout << "streamingZeroCostModel: real-time factor " << figures.time("streamingZeroCostModel") / (streamedSeconds * 1000)
                  << " (one minute in 100 ms pieces)\n";
    }
    if (figures.has("streamingUpdateWithCompression")) {
        std::cout << "streamingUpdateWithCompression: " << figures.time("streamingUpdateWithCompression") << " us per chunk\n";
    }
    benchsupport::printRatio(figures, "streamingUpdateWithCompression", "streamingUpdateWithoutCompression", " the time");
    if (figures.has("stitcherAlignment")) {
        std::cout << "stitcherAlignment: " << figures.time("stitcherAlignment") << " us per window (100 shared frames)\n";
    }
    benchsupport::printRatio(figures, "stitcherAlignment", "stitcherNextPermutationReference", " the time");
    if (figures.has("offlineOneHourZeroCostModel")) {
        std::cout << "offlineOneHourZeroCostModel: " << figures.time("offlineOneHourZeroCostModel") << " s per hour\n";
    }
    return 0;
}
