// The Moravo host work, measured in one run:
// - noise for 4000 frames (2.4 M values): ns per value (goal: all of it in at most 40 ms);
// - expand of 224 + 512 channels from 512 phonemes to 4000 frames;
// - one chunk at T 512 and F 4000 with models that cost nothing.

#include "platform/coreml/MLFeatureProvider.h"
#include "platform/coreml/MLFeatureValue.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelDescription.h"
#include "platform/coreml/MLMultiArray.h"
#include "velora/tts/moravo/Pipeline/MoravoSynthesizer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr std::int64_t benchTokens = 512;
constexpr std::int64_t benchFrames = 4000;

// 512 phonemes whose durations sum to 4000 frames.
std::vector<std::int64_t> benchCounts() {
    std::vector<std::int64_t> counts(benchTokens, benchFrames / benchTokens);
    for (std::int64_t i = 0; i < benchFrames % benchTokens; ++i) ++counts[static_cast<std::size_t>(i)];
    return counts;
}

// Answers every prediction with the same prepared outputs.
class FixedOutputModel : public coreml::MLModel {
public:
    explicit FixedOutputModel(std::map<std::string, std::shared_ptr<coreml::MLMultiArray>> outputs) {
        std::map<std::string, coreml::MLFeatureValue> features;
        for (auto& [name, array] : outputs) features.emplace(name, coreml::MLFeatureValue::make(array));
        outputs_ = std::make_shared<coreml::MLDictionaryFeatureProvider>(std::move(features));
    }
    std::shared_ptr<coreml::MLFeatureProvider> prediction(const coreml::MLFeatureProvider&,
                                                          const coreml::MLPredictionOptions&) const override {
        return outputs_;
    }
    std::shared_ptr<coreml::MLFeatureProvider> prediction(const coreml::MLFeatureProvider&, coreml::MLState&,
                                                          const coreml::MLPredictionOptions&) const override {
        throw std::logic_error("stateless");
    }
    std::shared_ptr<coreml::MLState> makeState() const override { throw std::logic_error("stateless"); }
    const coreml::MLModelDescription& modelDescription() const override { return description_; }
    const coreml::MLModelConfiguration& configuration() const override { return configuration_; }

private:
    std::shared_ptr<coreml::MLFeatureProvider> outputs_;
    coreml::MLModelDescription description_;
    coreml::MLModelConfiguration configuration_;
};

std::shared_ptr<coreml::MLMultiArray> benchArray(std::vector<std::int64_t> shape, float value) {
    auto array = coreml::MLMultiArray::make(std::move(shape), coreml::MLMultiArrayDataType::float32);
    std::fill_n(array->data<float>(), array->count(), value);
    return array;
}

void BM_MoravoNoise4000Frames(benchmark::State& state) {
    const std::size_t count = static_cast<std::size_t>(benchFrames) * 600;
    for (auto _ : state) benchmark::DoNotOptimize(velora::MoravoSynthesizer::noise(42, count));
    state.counters["ns_per_value"] = benchmark::Counter(static_cast<double>(count),
                                                        benchmark::Counter::kIsIterationInvariantRate |
                                                            benchmark::Counter::kInvert);
}
BENCHMARK(BM_MoravoNoise4000Frames)->Unit(benchmark::kMillisecond);

void BM_MoravoExpand736Channels(benchmark::State& state) {
    const auto counts = benchCounts();
    const std::vector<float> prosody(224 * benchTokens, 0.5F);
    const std::vector<float> text(512 * benchTokens, 0.25F);
    for (auto _ : state) {
        benchmark::DoNotOptimize(velora::MoravoSynthesizer::expand(prosody, 224, counts));
        benchmark::DoNotOptimize(velora::MoravoSynthesizer::expand(text, 512, counts));
    }
}
BENCHMARK(BM_MoravoExpand736Channels)->Unit(benchmark::kMillisecond);

void BM_MoravoChunkHostWork(benchmark::State& state) {
    const auto counts = benchCounts();
    auto duration = benchArray({1, benchTokens}, 0.0F);
    for (std::int64_t i = 0; i < benchTokens; ++i) duration->data<float>()[i] = static_cast<float>(counts[i]);
    FixedOutputModel text({{"duration", duration},
                           {"d", benchArray({1, 224, benchTokens}, 0.5F)},
                           {"asr_tok", benchArray({1, 512, benchTokens}, 0.25F)}});
    FixedOutputModel acoustic({{"audio", benchArray({1, benchFrames * 600}, 0.0F)}});
    const std::vector<std::int32_t> ids(benchTokens, 3);
    for (auto _ : state) {
        benchmark::DoNotOptimize(velora::MoravoSynthesizer::synthesize(ids, 1.0F, 7, text, acoustic));
    }
}
BENCHMARK(BM_MoravoChunkHostWork)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
