// The Cohere recogniser's own costs around its models:
// - mel_35s: the front end on 35 s of audio, against AudioMelSpectrogram on the
//   same audio (both FFTW); the goal is under 100 ms. The summary prints the ratio.
// - decoder_step: host cost of one decoder step (16 Float16 caches taken over,
//   masks, 16384 logits converted, penalty and 3-gram over up to 100 ids) with a
//   decoder that costs nothing; manual time is decoderSeconds / steps.
// - text: convertTokensToText of 1000 ids; ns_per_id.
#include "bench/support/BenchmarkSupport.h"
#include "platform/dsp/HalfPrecision.h"
#include "velora/asr/cohere/CoherePipeline.h"
#include "velora/shared/AudioMelSpectrogram.h"

#include <cmath>
#include <iostream>
#include <numbers>

namespace {

using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

// mel_35s and decoder_step both build their front end from these settings. The initialiser is
// positional, so the values must stay in the order of Config's fields.
velora::CohereMelSpectrogram::Config modelConfig() { return {16000, 400, 160, 128, 0, 8000, 0.97, 2, 1e-6, 1e-5}; }

// Synthetic 16 kHz audio: a 220 Hz tone plus Gaussian noise. The generator is seeded with a
// constant, so two calls with the same count return identical samples; mel_35s and its reference
// rely on that to be comparable.
std::vector<float> speechLike(std::size_t count) {
    std::vector<float> samples(count);
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    for (std::size_t i = 0; i < count; ++i) {
        const double t = double(i) / 16000.0;
        // The sin(3 * t) factor swells and fades the tone with a period of about 2.1 s, so the
        // level varies over the clip; the tone's peak is 0.3.
        samples[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 220 * t) * std::sin(3 * t)) + noise(random);
    }
    return samples;
}

// A model that answers at once: fixed outputs, caches handed back as given.
class InstantModel : public coreml::MLModel {
public:
    // With passCaches true, the inputs of each prediction must hold all 16 cache features, because
    // their values are dereferenced without a check.
    InstantModel(coreml::MLModelDescription description, std::map<std::string, coreml::MLFeatureValue> fixed,
                 bool passCaches)
        : description_(std::move(description)), fixed_(std::move(fixed)), passCaches_(passCaches) {}

    std::shared_ptr<coreml::MLFeatureProvider> prediction(const coreml::MLFeatureProvider& inputs,
                                                          const coreml::MLPredictionOptions& = {}) const override {
        // Works on a copy, so the method can stay const and the next call starts again from the
        // same fixed outputs.
        auto outputs = fixed_;
        if (passCaches_) {
            for (int i = 0; i < 8; ++i) {
                for (const char* kind : {"k", "v"}) {
                    // Two kinds times eight indices give the 16 caches. Input "k_cache_0" comes
                    // back as "k_cache_0_out", and so on up to "v_cache_7_out".
                    const std::string name = std::string(kind) + "_cache_" + std::to_string(i);
                    outputs.emplace(name + "_out", *inputs.featureValue(name));
                }
            }
        }
        return std::make_shared<coreml::MLDictionaryFeatureProvider>(std::move(outputs));
    }
    // The state argument is ignored, so both overloads give the same outputs.
    std::shared_ptr<coreml::MLFeatureProvider> prediction(const coreml::MLFeatureProvider& inputs, coreml::MLState&,
                                                          const coreml::MLPredictionOptions& options = {}) const override {
        return prediction(inputs, options);
    }
    // Null is enough here because neither prediction overload reads a state.
    std::shared_ptr<coreml::MLState> makeState() const override { return nullptr; }
    const coreml::MLModelDescription& modelDescription() const override { return description_; }
    const coreml::MLModelConfiguration& configuration() const override { return configuration_; }

private:
    coreml::MLModelDescription description_;
    coreml::MLModelConfiguration configuration_;
    std::map<std::string, coreml::MLFeatureValue> fixed_;
    bool passCaches_;
};

velora::CoherePipeline::LoadedModels instantModels() {
    auto hidden = MLMultiArray::make({1, 438, 1024}, MLMultiArrayDataType::float16);
    auto encoder = std::make_shared<InstantModel>(coreml::MLModelDescription{},
                                                  std::map<std::string, coreml::MLFeatureValue>{
                                                      {"hidden_states", coreml::MLFeatureValue(hidden)}},
                                                  false);
    // Logits whose best id is never the end token and drifts with nothing: 100 always wins.
    auto logits = MLMultiArray::make({1, 1, 16384}, MLMultiArrayDataType::float16);
    // The sine fill stays within ±0.5, so the 8.0 written to id 100 below leads every other raw
    // logit by at least 7.5.
    for (std::int64_t i = 0; i < logits->count(); ++i) logits->setValue(i, std::sin(double(i)) * 0.5);
    logits->setValue(100, 8.0);
    coreml::MLModelDescription decoderDescription;
    coreml::MLFeatureDescription cache;
    cache.name = "k_cache_0";
    cache.dataType = MLMultiArrayDataType::float16;
    // The 108 here is the same cache length that decoder_step uses as its step count; change the
    // two together.
    cache.shape = {1, 8, 108, 128};
    decoderDescription.inputDescriptionsByName["k_cache_0"] = cache;
    auto decoder = std::make_shared<InstantModel>(
        decoderDescription, std::map<std::string, coreml::MLFeatureValue>{{"logits", coreml::MLFeatureValue(logits)}},
        true);
    return {encoder, decoder, {}, velora::CoherePipeline::DecoderVariant::v2};
}

void mel_35s(benchmark::State& state) {
    // 560000 samples / 16000 Hz = 35 s. The audio and the mel object are made before the loop, so
    // only compute is timed.
    const auto audio = speechLike(560000);
    velora::CohereMelSpectrogram mel(modelConfig());
    for (auto _ : state) benchmark::DoNotOptimize(mel.compute(audio));
}
// main prints this figure with an "ms" label, so the unit set here has to match.
BENCHMARK(mel_35s)->Unit(benchmark::kMillisecond);

void audio_mel_35s_reference(benchmark::State& state) {
    // Same count as in mel_35s, hence the very same samples, which makes the ratio printed by main
    // a fair one.
    const auto audio = speechLike(560000);
    velora::AudioMelSpectrogram mel(16000, 128, 512, 160, 400, 0.97f, 1, 1e-6f,
                                    velora::AudioMelSpectrogram::LogFloorMode::additive, false);
    for (auto _ : state) benchmark::DoNotOptimize(mel.computeFlat(audio));
}
BENCHMARK(audio_mel_35s_reference)->Unit(benchmark::kMillisecond);

void decoder_step(benchmark::State& state) {
    const auto models = instantModels();
    velora::CoherePipeline pipeline{velora::CohereMelSpectrogram(modelConfig())};
    // A tenth of a second of audio is enough, since the instant encoder returns the same hidden
    // states whatever it is given.
    const auto audio = speechLike(1600);
    constexpr int steps = 108;  // the whole cache: 10 prompt steps and 98 more
    for (auto _ : state) {
        const auto result = pipeline.transcribe(audio, models, velora::CohereAsrConfig::Language::english, 98, 1.1f, 3);
        // The division below assumes that all 108 steps ran. After an early stop it would report
        // too small a time per step, so the run is marked as failed instead.
        if (result.tokenIds.size() != 99) state.SkipWithError("decoder loop stopped early");
        // Reports one step rather than one transcription: a decoderSeconds of 1.08 ms would be
        // recorded as 10 µs.
        state.SetIterationTime(result.decoderSeconds / steps);
    }
}
// Manual time keeps the rest of the transcribe call, such as the front end, out of the result.
BENCHMARK(decoder_step)->UseManualTime()->Unit(benchmark::kMicrosecond);

void text(benchmark::State& state) {
    velora::CoherePipeline::Vocabulary vocabulary;
    for (int id = 0; id < 16384; ++id) vocabulary[id] = (id % 3 == 0 ? "\xE2\x96\x81" : "") + std::string("piece") + std::to_string(id);
    const char* bytes[] = {"<0xE2>", "<0x82>", "<0xAC>"};
    // Replaces ids 16000 to 16002 with byte tokens, so the conversion also has to handle pieces
    // that are not plain text.
    for (int i = 0; i < 3; ++i) vocabulary[16000 + i] = bytes[i];
    std::vector<int> ids;
    std::mt19937 random(3);
    // Every 50th position takes a byte token in rotation: i = 0 gives 16000, 50 gives 16001, 100
    // gives 16002, 150 gives 16000 again. The other ids stay below 16000 and so never hit one by
    // chance.
    for (int i = 0; i < 1000; ++i) ids.push_back(i % 50 == 0 ? 16000 + (i / 50) % 3 : int(random() % 16000));
    for (auto _ : state) benchmark::DoNotOptimize(velora::CoherePipeline::convertTokensToText(ids, vocabulary));
    // Seconds per id (printed with its SI prefix, "n" for nanoseconds).
    state.counters["per_id"] = benchmark::Counter(double(state.iterations()) * 1000.0,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(text)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchsupport::FigureReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // A command-line filter can leave out either benchmark, and the ratio needs both.
    if (reporter.has("mel_35s") && reporter.has("audio_mel_35s_reference")) {
        std::cout << "mel_35s: " << reporter.time("mel_35s") << " ms (goal < 100), "
                  << reporter.ratio("mel_35s", "audio_mel_35s_reference") << "x AudioMelSpectrogram\n";
    }
    benchmark::Shutdown();
    return 0;
}
