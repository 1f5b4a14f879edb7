// The end-of-utterance recogniser's own costs with models that cost nothing:
// RnntDecoder steps per second with the fused model against the prediction
// and joint networks (one prediction per step against two), and the host
// work of one 160 ms chunk (mel features, input arrays, decoding steps,
// bookkeeping, debounce) in µs per chunk and as a real-time factor at 80 ms
// of new audio per chunk, with the pages it touches for the first time per
// chunk in the steady state (256 to a MiB).
#include "bench/support/BenchmarkSupport.h"
#include "velora/asr/parakeet/Streaming/EOU/StreamingEouAsrManager.h"
#include "velora/asr/parakeet/Streaming/RnntDecoder.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <numbers>

namespace {

namespace fs = std::filesystem;
using coreml::MLFeatureProvider;
using coreml::MLFeatureValue;
using coreml::MLMultiArray;

constexpr std::int64_t eouFeatures = 512;   // encoder output channels of the 120M model
constexpr std::int64_t eouFrames = 16;      // the frames of one 1280 ms chunk

std::shared_ptr<MLMultiArray> eouFloats(std::vector<std::int64_t> shape, float value = 0) {
    auto array = MLMultiArray::make(std::move(shape), coreml::MLMultiArrayDataType::float32);
    std::fill_n(array->data<float>(), array->count(), value);
    return array;
}

std::shared_ptr<MLMultiArray> eouTokenArray(std::int32_t token) {
    auto array = MLMultiArray::make({1}, coreml::MLMultiArrayDataType::int32);
    array->data<std::int32_t>()[0] = token;
    return array;
}

float eouFirst(const MLFeatureProvider& inputs, const std::string& name) {
    return static_cast<float>(inputs.featureValue(name)->multiArrayValue()->value(0));
}

// A model whose prediction is a fixed function of its inputs, with no checks.
class EouFreeModel : public coreml::MLModel {
public:
    using Body = std::function<std::map<std::string, MLFeatureValue>(const MLFeatureProvider&)>;
    explicit EouFreeModel(Body body) : body_(std::move(body)) {}
    std::shared_ptr<MLFeatureProvider> prediction(const MLFeatureProvider& inputs,
                                                  const coreml::MLPredictionOptions& = {}) const override {
        return std::make_shared<coreml::MLDictionaryFeatureProvider>(body_(inputs));
    }
    std::shared_ptr<MLFeatureProvider> prediction(const MLFeatureProvider& inputs, coreml::MLState&,
                                                  const coreml::MLPredictionOptions& options = {}) const override {
        return prediction(inputs, options);
    }
    std::shared_ptr<coreml::MLState> makeState() const override { return nullptr; }
    const coreml::MLModelDescription& modelDescription() const override { return description_; }
    const coreml::MLModelConfiguration& configuration() const override { return configuration_; }

private:
    Body body_;
    coreml::MLModelDescription description_;
    coreml::MLModelConfiguration configuration_;
};

// Frame t asks for token t % 8 (channel 0 holds it plus one): each frame
// emits it, then the fed token gives the blank, so every frame takes two steps.
struct EouFreeModels {
    std::shared_ptr<MLMultiArray> state = eouFloats({1, 1, 640});
    std::shared_ptr<MLMultiArray> decoderOut = eouFloats({1, 640, 1});
    std::shared_ptr<MLMultiArray> blank = eouTokenArray(velora::RnntDecoder::blankId);
    std::vector<std::shared_ptr<MLMultiArray>> tokens;

    EouFreeModels() {
        for (int k = 0; k < 8; ++k) tokens.push_back(eouTokenArray(k));
    }

    const std::shared_ptr<MLMultiArray>& choose(float fed, float wanted) const {
        return wanted >= 0 && wanted != fed ? tokens[static_cast<std::size_t>(wanted) % 8] : blank;
    }

    std::shared_ptr<coreml::MLModel> decoder() {
        return std::make_shared<EouFreeModel>([this](const MLFeatureProvider& in) {
            decoderOut->data<float>()[0] = eouFirst(in, "targets");
            return std::map<std::string, MLFeatureValue>{{"decoder", MLFeatureValue(decoderOut)},
                                                         {"h_out", MLFeatureValue(state)},
                                                         {"c_out", MLFeatureValue(state)}};
        });
    }
    std::shared_ptr<coreml::MLModel> joint() {
        return std::make_shared<EouFreeModel>([this](const MLFeatureProvider& in) {
            return std::map<std::string, MLFeatureValue>{
                {"token_id", MLFeatureValue(choose(eouFirst(in, "decoder_step"), eouFirst(in, "encoder_step") - 1))}};
        });
    }
    std::shared_ptr<coreml::MLModel> fused() {
        return std::make_shared<EouFreeModel>([this](const MLFeatureProvider& in) {
            return std::map<std::string, MLFeatureValue>{
                {"token_id", MLFeatureValue(choose(eouFirst(in, "targets"), eouFirst(in, "encoder_step") - 1))},
                {"h_out", MLFeatureValue(state)},
                {"c_out", MLFeatureValue(state)}};
        });
    }
};

std::shared_ptr<MLMultiArray> eouEncoded(std::int64_t frames) {
    auto encoded = eouFloats({1, eouFeatures, frames}, 0.5f);
    for (std::int64_t t = 0; t < frames; ++t) encoded->data<float>()[t] = float(t % 8 + 1);
    return encoded;
}

void decodeWithEou(benchmark::State& state, bool fused) {
    EouFreeModels models;
    velora::RnntDecoder decoder(models.decoder(), models.joint(), fused ? models.fused() : nullptr);
    const auto encoded = eouEncoded(eouFrames);
    std::int64_t steps = 0;
    for (auto _ : state) {
        const auto result = decoder.decodeWithEOU(*encoded, 0, eouFrames);
        steps += 2 * static_cast<std::int64_t>(result.tokenIds.size());
        benchmark::DoNotOptimize(result);
    }
    state.counters["steps_per_second"] = benchmark::Counter(double(steps), benchmark::Counter::kIsRate);
}

void decodeWithEouFused(benchmark::State& state) { decodeWithEou(state, true); }
void decodeWithEouReference(benchmark::State& state) { decodeWithEou(state, false); }

// The recogniser at 160 ms with the free models: two valid frames of a
// [1, 512, 4] output per chunk, one token each.
void eouChunk160(benchmark::State& state) {
    EouFreeModels models;
    benchsupport::ScratchFolder folder("eou-chunk-bench");
    std::ofstream(folder.path() / "vocab.json") << R"({"0": "a", "1": "b", "2": "c", "3": "d", "4": "e", "5": "f", "6": "g", "7": "h"})";
    const auto encoded = eouEncoded(4);
    auto loader = [&](const fs::path& bundle, const coreml::MLModelConfiguration&) -> std::shared_ptr<coreml::MLModel> {
        const std::string name = bundle.filename().string();
        if (name == "decoder.mlmodelc") return models.decoder();
        if (name == "joint_decision.mlmodelc") return models.joint();
        return std::make_shared<EouFreeModel>([&](const MLFeatureProvider&) {
            return std::map<std::string, MLFeatureValue>{{"encoded_output", MLFeatureValue(encoded)}};
        });
    };
    velora::StreamingEouAsrManager recogniser({}, velora::StreamingChunkSize::ms160, 1280, false, loader);
    recogniser.loadModels(folder.path());
    auto pcm = platform::audio::PCMBuffer::make(
        *platform::audio::AudioFormat::make(platform::audio::CommonFormat::float32, 16000, 1, false), 1280);
    for (std::int64_t i = 0; i < 1280; ++i) {
        pcm->floatChannelData(0)[i] = 0.3f * float(std::sin(2 * std::numbers::pi * 220.0 * double(i) / 16000.0));
    }
    pcm->setFrameLength(1280);
    recogniser.appendAudio(*pcm);  // the overlap: from now on every 1280 samples make one chunk
    for (int i = 0; i < 8; ++i) recogniser.process(*pcm);  // into the steady state
    std::int64_t chunks = 0;
    const auto pages = benchsupport::freshPages();
    std::int64_t finishPages = 0;
    for (auto _ : state) {
        recogniser.process(*pcm);
        if (++chunks % 256 == 0) {
            state.PauseTiming();
            const auto beforeFinish = benchsupport::freshPages();
            recogniser.finish();  // keep the token lists short
            recogniser.appendAudio(*pcm);
            finishPages += benchsupport::freshPages() - beforeFinish;
            state.ResumeTiming();
        }
    }
    state.counters["fresh_pages"] = double(benchsupport::freshPages() - pages - finishPages) / double(state.iterations());
    state.counters["real_time_factor"] =
        benchmark::Counter(double(state.iterations()) * 0.08, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(decodeWithEouFused)->Unit(benchmark::kMicrosecond);
BENCHMARK(decodeWithEouReference)->Unit(benchmark::kMicrosecond);
BENCHMARK(eouChunk160)->Unit(benchmark::kMicrosecond);

}  // namespace
