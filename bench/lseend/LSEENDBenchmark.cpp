// The LS-EEND front end and read-out, apart from the model: an hour of audio
// through the feature provider (mel, running mean, queues, model inputs), and
// the per-chunk read-out of predict from the padded output rows against a
// plain dense copy of the same values.
#include "bench/support/BenchmarkSupport.h"
#include "platform/coreml/MLModel.h"
#include "velora/diarizer/lseend/LSEENDFeatureProvider.h"
#include "velora/diarizer/lseend/LSEENDModel.h"

#include <cmath>
#include <cstring>
#include <iostream>
#include <numbers>
#include <random>

namespace {

// The sizes of a 100 ms model: 10 output frames of 4 speakers per 1 s chunk.
velora::LSEENDMetadata metadata() {
    velora::LSEENDMetadata m;
    m.chunkSize = 10;
    m.frameDurationSeconds = 0.1f;
    m.maxSpeakers = 4;
    m.sampleRate = 16000;
    m.maxNspks = 4;
    m.hopLength = 160;
    m.winLength = 400;
    m.nMels = 23;
    m.contextSize = 7;
    m.subsampling = 10;
    m.convDelay = 2;
    m.nUnits = 256;
    m.nHeads = 4;
    m.encNLayers = 4;
    m.decNLayers = 2;
    m.convKernelSize = 15;
    return m;
}

constexpr std::int64_t oneHour = 3600LL * 16000;

// An hour of two alternating voices with a little noise, made once.
const std::vector<float>& hourOfAudio() {
    static const std::vector<float> audio = [] {
        std::vector<float> samples(static_cast<std::size_t>(oneHour));
        std::mt19937 random(3);
        std::normal_distribution<float> noise(0.0f, 0.003f);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const double frequency = (i / 80000) % 2 == 0 ? 400.0 : 800.0;
            samples[i] = static_cast<float>(0.1 * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(i) / 16000)) +
                         noise(random);
        }
        return samples;
    }();
    return audio;
}

// Half a second at a time, as a live stream arrives, every chunk emitted.
void featureProviderOneHour(benchmark::State& state) {
    const auto& audio = hourOfAudio();
    std::int64_t chunks = 0;
    for (auto _ : state) {
        velora::LSEENDFeatureProvider provider(metadata());
        const std::span<const float> all(audio);
        for (std::size_t at = 0; at < all.size(); at += 8000) {
            provider.enqueueAudio(all.subspan(at, std::min<std::size_t>(8000, all.size() - at)), std::nullopt, true);
            while (auto* input = provider.emitNextChunk()) {
                benchmark::DoNotOptimize(input->melFeatures()->dataPointer());
                ++chunks;
            }
        }
        provider.drainRightContextWithSilence(true);
        while (provider.emitNextChunk()) ++chunks;
    }
    state.counters["samples_per_second"] =
        benchmark::Counter(static_cast<double>(oneHour) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["chunks"] = static_cast<double>(chunks / std::max<std::int64_t>(1, state.iterations()));
}

// A model that costs nothing: the outputs are already in the bound arrays,
// and its result (those arrays) is made once, so only predict's own work is timed.
class ZeroCostModel : public coreml::MLModel {
public:
    ZeroCostModel() { description_.userDefinedMetadata["config"] = metadata().encode(); }
    std::shared_ptr<coreml::MLFeatureProvider> prediction(const coreml::MLFeatureProvider&,
                                                          const coreml::MLPredictionOptions& options = {}) const override {
        if (!result_) {
            std::map<std::string, coreml::MLFeatureValue> values;
            for (const auto& [name, array] : options.outputBackings) values.emplace(name, coreml::MLFeatureValue(array));
            result_ = std::make_shared<coreml::MLDictionaryFeatureProvider>(std::move(values));
        }
        return result_;
    }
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
    mutable std::shared_ptr<coreml::MLFeatureProvider> result_;
};

// predict on a zero-cost model: the lock, the call, the check that the state
// outputs landed in the state tensors, and the read-out of the padded
// [1, 10, 4] rows (row stride 16) into dense rows.
void predictPaddedReadOut(benchmark::State& state) {
    velora::LSEENDModel model(std::make_shared<ZeroCostModel>());
    velora::LSEENDInput input(model.metadata());
    for (std::int64_t i = 0; i < input.outputProbs()->count(); ++i) input.outputProbs()->setValue(i, 0.01 * static_cast<double>(i));
    input.setWarmupFrames(0);
    for (auto _ : state) benchmark::DoNotOptimize(model.predict(input));
}

// The reference: the same 40 values copied from a dense array into a new vector.
void denseCopyReference(benchmark::State& state) {
    std::vector<float> dense(40);
    for (std::size_t i = 0; i < dense.size(); ++i) dense[i] = 0.01f * static_cast<float>(i);
    for (auto _ : state) {
        benchmark::DoNotOptimize(dense.data());
        std::vector<float> copy(dense.size());
        std::memcpy(copy.data(), dense.data(), dense.size() * sizeof(float));
        benchmark::DoNotOptimize(copy);
    }
}

}  // namespace

BENCHMARK(featureProviderOneHour)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(predictPaddedReadOut)->Unit(benchmark::kNanosecond);
BENCHMARK(denseCopyReference)->Unit(benchmark::kNanosecond);

int main(int argc, char** argv) {
    benchsupport::FigureReporter figures;
    if (!benchsupport::runBenchmarks(argc, argv, figures)) return 1;
    if (figures.has("featureProviderOneHour")) {
        std::cout << "featureProviderOneHour: " << figures.counter("featureProviderOneHour", "samples_per_second")
                  << " samples per second (" << figures.time("featureProviderOneHour") << " s per hour of audio)\n";
    }
    benchsupport::printRatio(figures, "predictPaddedReadOut", "denseCopyReference", " the time per chunk");
    return 0;
}
