// The Nemotron 3 diarizer's own costs, apart from the model: one state update
// with cache compression, a whole hour through processComplete with a model
// that costs nothing, the split graph's projection, and the read-back of a
// padded Float16 output. Each is printed against a plain reference.
#include "bench/support/BenchmarkSupport.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/mil/ops/Gemm.h"
#include "velora/diarizer/nemotron3/Nemotron3Diarizer.h"
#include "velora/diarizer/nemotron3/Nemotron3Models.h"
#include "velora/diarizer/nemotron3/Nemotron3StateUpdater.h"
#include "velora/shared/ANEMemoryUtils.h"

#include <cmath>
#include <iostream>
#include <limits>
#include <numeric>
#include <random>

namespace {

using velora::Nemotron3Config;

const Nemotron3Config& config() { return Nemotron3Config::fast128(); }

std::vector<float> randomProbabilities(std::size_t count, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    std::vector<float> values(count);
    for (auto& v : values) v = uniform(generator) < 0.7f ? uniform(generator) * 0.2f : 0.6f + uniform(generator) * 0.4f;
    return values;
}

// A compressed cache, a full FIFO and a full chunk: 264 + 128 = 392 candidates.
struct UpdateInputs {
    velora::Nemotron3StreamingState state{config()};
    std::vector<float> embeddings = randomProbabilities(132 * 512, 1);
    // 436 rows are the 264 cached, 40 FIFO and 132 chunk frames together, so this size must change
    // with the lengths set in the constructor.
    std::vector<float> predictions = randomProbabilities(436 * 8, 2);
    // Eight fine rows for each of the 436 coarse ones: 436 * 8 = 3488.
    std::vector<float> highRes = randomProbabilities(3488 * 8, 3);

    UpdateInputs() {
        // The lengths are set by hand, so they have to agree with the buffers: spkcachePreds holds
        // 264 rows of 8.
        state.spkcacheLength = 264;
        state.fifoLength = 40;
        state.spkcacheCompressed = true;
        state.spkcachePreds = randomProbabilities(264 * 8, 4);
    }
};

void updateWithCompression(benchmark::State& state) {
    velora::Nemotron3StateUpdater updater(config(), std::vector<float>(512, 0.0f));
    // Built once outside the loop, so the random fills are not timed; the state carries over from
    // one iteration to the next while the other inputs stay the same.
    UpdateInputs inputs;
    // Every update of a full chunk keeps the state in this steady shape.
    for (auto _ : state) {
        auto result = updater.update(inputs.state, inputs.embeddings, 132, inputs.predictions, inputs.highRes, 0, 4);
        benchmark::DoNotOptimize(result);
    }
}

// The same compression with every top-K done by sorting everything.
velora::Nemotron3StateUpdater::CompressedCache referenceCompress(const velora::Nemotron3StateUpdater& updater,
                                                                 const std::vector<float>& embs,
                                                                 const std::vector<float>& preds, int n) {
    // Scores and predictions are stored frame by frame, so speaker s of frame f is at f * S + s; K
    // is the number of cache slots to fill.
    const int S = 8, K = 264;
    const float ln2 = 0.6931472f;
    auto scores = updater.logPredScores(preds, n);
    updater.disableLowScores(preds, scores, n, 16);
    // Frames from index 264 on get a small bonus over the ones before them. With n = 392 that is
    // entries 2112 to 3135, or frames 264 to 391; with n <= 264 the loop does nothing.
    for (int i = K * S; i < n * S; ++i) {
        if (scores[static_cast<std::size_t>(i)] != -INFINITY) scores[static_cast<std::size_t>(i)] += 0.05f;
    }
    // The second pass ranks the scores the first one has raised, so a speaker's best 24 frames are
    // in both and gain 3 * ln2 (about 2.08), while the next 24 gain ln2 (about 0.69). Swapping the
    // passes or ranking once up front would have to keep these sums.
    for (auto [k, scale] : {std::pair{24, 2.0f}, std::pair{48, 1.0f}}) {
        for (int s = 0; s < S; ++s) {
            std::vector<int> frames;
            for (int f = 0; f < n; ++f) {
                if (scores[static_cast<std::size_t>(f * S + s)] != -INFINITY) frames.push_back(f);
            }
            // Stable, so of two equal scores the earlier frame wins the last place within k.
            std::stable_sort(frames.begin(), frames.end(), [&](int a, int b) {
                return scores[static_cast<std::size_t>(a * S + s)] > scores[static_cast<std::size_t>(b * S + s)];
            });
            // A speaker may have fewer than k frames left after the low scores were disabled.
            for (int i = 0; i < std::min<int>(k, static_cast<int>(frames.size())); ++i) {
                scores[static_cast<std::size_t>(frames[static_cast<std::size_t>(i)] * S + s)] += scale * ln2;
            }
        }
    }
    // One extra frame of infinite scores, index n, is sure to be chosen once per speaker. It takes
    // 8 of the 264 slots, leaving at most 256 for real frames.
    scores.insert(scores.end(), S, INFINITY);
    const int n1 = n + 1;
    std::vector<int> flat(static_cast<std::size_t>(n1 * S));
    std::iota(flat.begin(), flat.end(), 0);
    // Flat indices run speaker by speaker, unlike the stored scores. With n1 = 393, index 400 is
    // frame 7 of speaker 1 and reads scores[57].
    auto at = [&](int index) { return scores[static_cast<std::size_t>((index % n1) * S + index / n1)]; };
    std::stable_sort(flat.begin(), flat.end(), [&](int a, int b) { return at(a) > at(b); });
    // Needs at least K entries, that is n >= 32; below that resize would append zeros, which stand
    // for frame 0 of speaker 0.
    flat.resize(K);
    // Back to index order: the slots are grouped by speaker and run forward in time within each
    // group, with the extra frame closing the group. A frame chosen for two speakers fills two
    // slots.
    std::sort(flat.begin(), flat.end());
    velora::Nemotron3StateUpdater::CompressedCache cache{std::vector<float>(K * 512, 0.0f), std::vector<float>(K * S, 0.0f)};
    for (int slot = 0; slot < K; ++slot) {
        const int frame = flat[static_cast<std::size_t>(slot)] % n1;
        // Skipped slots keep their zeros. The frame test also keeps the copy inside embs and
        // preds, which have no row n.
        if (at(flat[static_cast<std::size_t>(slot)]) == -INFINITY || frame >= n) continue;
        std::copy_n(embs.begin() + frame * 512, 512, cache.cache.begin() + slot * 512);
        std::copy_n(preds.begin() + frame * S, S, cache.cachePreds.begin() + slot * S);
    }
    return cache;
}

// Made on the first call and then kept, so both compression benchmarks work on identical
// candidates.
const std::vector<float>& candidateEmbeddings() {
    static const auto values = randomProbabilities(392 * 512, 5);
    return values;
}
const std::vector<float>& candidatePredictions() {
    static const auto values = randomProbabilities(392 * 8, 6);
    return values;
}

void compressionTopK(benchmark::State& state) {
    velora::Nemotron3StateUpdater updater(config(), std::vector<float>(512, 0.0f));
    for (auto _ : state) benchmark::DoNotOptimize(updater.compressSpkcache(candidateEmbeddings(), candidatePredictions(), 392));
}

// Same updater arguments and candidates as compressionTopK, so the ratio printed by main compares
// only the two ways of selecting.
void compressionFullSortReference(benchmark::State& state) {
    velora::Nemotron3StateUpdater updater(config(), std::vector<float>(512, 0.0f));
    for (auto _ : state) benchmark::DoNotOptimize(referenceCompress(updater, candidateEmbeddings(), candidatePredictions(), 392));
}

// A model that costs nothing: it declares its outputs and leaves the bound buffers as they are.
class ZeroCostModel : public coreml::MLModel {
public:
    ZeroCostModel() {
        for (const char* name : {"speaker_preds", "speaker_preds_10ms", "chunk_pre_encode_embs"}) {
            coreml::MLFeatureDescription output;
            output.name = name;
            description_.outputDescriptionsByName[name] = output;
        }
    }
    std::shared_ptr<coreml::MLFeatureProvider> prediction(const coreml::MLFeatureProvider&,
                                                          const coreml::MLPredictionOptions& = {}) const override {
        return std::make_shared<coreml::MLDictionaryFeatureProvider>(std::map<std::string, coreml::MLFeatureValue>{});
    }
    // The state is ignored, which is why makeState can return null.
    std::shared_ptr<coreml::MLFeatureProvider> prediction(const coreml::MLFeatureProvider& inputs, coreml::MLState&,
                                                          const coreml::MLPredictionOptions& options = {}) const override {
        return prediction(inputs, options);
    }
    std::shared_ptr<coreml::MLState> makeState() const override { return nullptr; }
    const coreml::MLModelDescription& modelDescription() const override { return description_; }
    const coreml::MLModelConfiguration& configuration() const override { return configuration_; }

private:
    coreml::MLModelDescription description_;
    coreml::MLModelConfiguration configuration_;
};

// Filled at the end of processCompleteOneHour and printed by main, which first checks that this
// benchmark has run.
velora::Nemotron3Diarizer::PipelineProfile hourProfile;

void processCompleteOneHour(benchmark::State& state) {
    // One hour at 16000 samples per second: 57.6 million floats, filled before the timed loop.
    std::vector<float> hour(3600 * 16000);
    std::mt19937 generator(7);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    for (auto& sample : hour) sample = noise(generator);
    velora::Nemotron3Models models(config(), std::make_shared<ZeroCostModel>(), std::vector<float>(512, 0.0f), std::nullopt, 0);
    velora::Nemotron3Diarizer diarizer(config(), models);
    for (auto _ : state) benchmark::DoNotOptimize(diarizer.processComplete(hour, std::nullopt));
    hourProfile = diarizer.lastProfile();
}

constexpr std::int64_t projectionRowsE = 132;

struct ProjectionData {
    std::vector<float> chunk = randomProbabilities(projectionRowsE * 1024, 8);
    std::vector<float> projection = randomProbabilities(1024 * 512, 9);
};
// One shared instance, so the sgemm, naive and runSplit benchmarks multiply the same matrices.
const ProjectionData& projectionData() {
    static const ProjectionData data;
    return data;
}

// The product runSplit makes: [E, 1024] · [1024, 512] through single-threaded sgemm.
void splitProjectionSgemm(benchmark::State& state) {
    const auto& data = projectionData();
    std::vector<float> projected(projectionRowsE * 512);
    for (auto _ : state) {
        // Row-major without transposes: each leading dimension is the row length of its matrix,
        // 1024 for the chunk and 512 for the projection and the result.
        coreml::mil::gemm(false, false, projectionRowsE, 512, 1024, data.chunk.data(), 1024, data.projection.data(), 512,
                          projected.data(), 512);
        benchmark::DoNotOptimize(projected.data());
    }
}

// The whole split-graph input preparation and read-back around a model that costs nothing.
void runSplitZeroCostModel(benchmark::State& state) {
    const auto& data = projectionData();
    // The preset comes back as an optional and is dereferenced directly, so the name must be one
    // that preset knows.
    auto split = *Nemotron3Config::preset("c128-split");
    velora::Nemotron3Models models(split, std::make_shared<ZeroCostModel>(), std::vector<float>(512, 0.0f), data.projection, 0);
    velora::Nemotron3StreamingState streaming(split);
    // 1056 is 8 * 132, eight for each row of the chunk.
    for (auto _ : state) benchmark::DoNotOptimize(models.runSplit(data.chunk, 1056, streaming, split));
}

// The plain reference for the sgemm run: about 69 million multiply-adds, with the inner loop
// stepping a whole 512-float row of the projection each time.
void splitProjectionNaive(benchmark::State& state) {
    const auto& data = projectionData();
    std::vector<float> projected(projectionRowsE * 512);
    for (auto _ : state) {
        for (std::int64_t r = 0; r < projectionRowsE; ++r) {
            for (std::int64_t c = 0; c < 512; ++c) {
                float sum = 0;
                for (std::int64_t k = 0; k < 1024; ++k) sum += data.chunk[static_cast<std::size_t>(r * 1024 + k)] * data.projection[static_cast<std::size_t>(k * 512 + c)];
                projected[static_cast<std::size_t>(r * 512 + c)] = sum;
            }
        }
        benchmark::DoNotOptimize(projected.data());
    }
}

std::shared_ptr<coreml::MLMultiArray> paddedHalfOutput() {
    static const auto array = [] {
        auto made = velora::ANEMemoryUtils::createAlignedArray({1, 3488, 8}, coreml::MLMultiArrayDataType::float16);
        // Writes by logical index, so padding between rows needs no handling here. The values
        // cycle from 0.00 to 0.99; element 250 gets 0.5.
        for (std::int64_t i = 0; i < made->count(); ++i) made->setValue(i, static_cast<double>(i % 100) / 100.0);
        return made;
    }();
    return array;
}

// Counts the 27904 Float16 values only, 55808 bytes, without any padding.
constexpr double readBackBytes = 3488.0 * 8 * 2;

void floatsFromPaddedHalf(benchmark::State& state) {
    const auto array = paddedHalfOutput();
    for (auto _ : state) benchmark::DoNotOptimize(velora::Nemotron3Models::floats(*array));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * readBackBytes));
}

// Reads the same array as floatsFromPaddedHalf, so the two rates and their ratio can be compared
// directly.
void floatsElementByElement(benchmark::State& state) {
    const auto array = paddedHalfOutput();
    for (auto _ : state) benchmark::DoNotOptimize(velora::Nemotron3Models::floatsViaSubscript(*array, array->count()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * readBackBytes));
}

}  // namespace

// main looks the results up by these function names and prints the times in the units set here, so
// a renamed function or a changed unit has to be followed there.
BENCHMARK(updateWithCompression)->Unit(benchmark::kMicrosecond);
BENCHMARK(compressionTopK)->Unit(benchmark::kMicrosecond);
BENCHMARK(compressionFullSortReference)->Unit(benchmark::kMicrosecond);
// A single iteration, so the profile kept for main describes exactly the run that was timed.
BENCHMARK(processCompleteOneHour)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(splitProjectionSgemm)->Unit(benchmark::kMicrosecond);
BENCHMARK(splitProjectionNaive)->Unit(benchmark::kMicrosecond);
BENCHMARK(runSplitZeroCostModel)->Unit(benchmark::kMicrosecond);
BENCHMARK(floatsFromPaddedHalf)->Unit(benchmark::kMicrosecond);
BENCHMARK(floatsElementByElement)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    benchsupport::FigureReporter figures;
    if (!benchsupport::runBenchmarks(argc, argv, figures)) return 1;
    // A benchmark left out by a command-line filter has no figure, hence the check before each
    // direct lookup.
    if (figures.has("updateWithCompression")) {
        std::cout << "updateWithCompression: " << figures.time("updateWithCompression") << " us per update (392 candidates)\n";
    }
    benchsupport::printRatio(figures, "compressionTopK", "compressionFullSortReference", " the time");
    if (figures.has("processCompleteOneHour")) {
        const auto& p = hourProfile;
        std::cout << "processCompleteOneHour (zero-cost model), seconds per hour: total " << p.totalSeconds << ", mel "
                  << p.melSeconds << ", loader " << p.chunkSliceSeconds << ", inference (inputs, read-back) "
                  << p.inferenceSeconds << ", update " << p.stateUpdateSeconds << ", append " << p.outputAppendSeconds
                  << ", chunks " << p.chunkCount << "\n";
    }
    benchsupport::printRatio(figures, "splitProjectionSgemm", "splitProjectionNaive", " the time (E = 132)");
    for (const char* name : {"floatsFromPaddedHalf", "floatsElementByElement"}) {
        // The time is in microseconds; times 1000 it is nanoseconds, and bytes per nanosecond
        // equal GB/s. At 10 us, 55808 / 10000 gives about 5.6 GB/s.
        if (figures.has(name)) std::cout << name << ": " << readBackBytes / (figures.time(name) * 1000) << " GB/s\n";
    }
    benchsupport::printRatio(figures, "floatsFromPaddedHalf", "floatsElementByElement", " the time");
    return 0;
}
