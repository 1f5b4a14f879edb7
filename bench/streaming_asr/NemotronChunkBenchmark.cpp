// The English Nemotron recogniser's own cost per 1120 ms chunk (14 encoder
// frames, one token each) with models that cost nothing: mel features, the
// carried mel frames, the arrays of every decoding step and the token
// bookkeeping. Reported in µs per chunk and as a real-time factor, with the
// pages touched for the first time per chunk in the steady state, with the
// fused model and with the prediction and joint networks; and the logits
// arg-max over 1025 scores against std::max_element.
#include "bench/support/BenchmarkSupport.h"
#include "platform/dsp/ArgMax.h"
#include "velora/asr/parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>
#include <random>

namespace {

namespace fs = std::filesystem;
using coreml::MLFeatureProvider;
using coreml::MLFeatureValue;
using coreml::MLMultiArray;

constexpr std::int64_t frames = 14;
// The blank is the last class, so a score array has 1025 entries, 0 to 1024.
constexpr std::int64_t blank = 1024;
// 1.12 s at 16 kHz, or 1280 samples for each of the 14 encoder frames.
constexpr std::int64_t chunkSamples = 17920;

std::shared_ptr<MLMultiArray> floats(std::vector<std::int64_t> shape, float value = 0) {
    auto array = MLMultiArray::make(std::move(shape), coreml::MLMultiArrayDataType::float32);
    std::fill_n(array->data<float>(), array->count(), value);
    return array;
}

// A model whose prediction is a fixed function of its inputs, with no checks.
class TrivialModel : public coreml::MLModel {
public:
    using Body = std::function<std::map<std::string, MLFeatureValue>(const MLFeatureProvider&)>;
    explicit TrivialModel(Body body) : body_(std::move(body)) {}
    std::shared_ptr<MLFeatureProvider> prediction(const MLFeatureProvider& inputs,
                                                  const coreml::MLPredictionOptions& = {}) const override {
        // The body runs on each prediction and its map goes into a new provider, so these small
        // allocations are part of the measured time.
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

// Reads the first element of a named input. The input must be present and hold an array, as the
// result is dereferenced unchecked.
float first(const MLFeatureProvider& inputs, const std::string& name) {
    return static_cast<float>(inputs.featureValue(name)->multiArrayValue()->value(0));
}

// Frame t asks for token t % 8 (channel 0 holds it plus one); the scores emit
// it once, then the blank.
struct Models {
    benchsupport::ScratchFolder folder{"nemotron-chunk-bench"};
    // Four channels of 14 frames. The channels lie one after another, so the first 14 floats are
    // channel 0, the only one the scores depend on.
    std::shared_ptr<MLMultiArray> encoded = floats({1, 4, frames}, 0.5f);
    std::vector<std::shared_ptr<MLMultiArray>> emit;
    std::shared_ptr<MLMultiArray> blankScores = floats({1, 1, 1, blank + 1});
    std::shared_ptr<MLMultiArray> state = floats({2, 1, 640});
    std::shared_ptr<MLMultiArray> decoderOut = floats({1, 640, 1});

    explicit Models(bool fused) {
        // Gives 1 to 8 and then 1 to 6. The added one keeps token 0 apart from an empty frame: a
        // zero becomes -1 after the subtraction in the loader and leads to the blank.
        for (std::int64_t t = 0; t < frames; ++t) encoded->data<float>()[t] = float(t % 8 + 1);
        blankScores->data<float>()[blank] = 1;
        for (int k = 0; k < 8; ++k) {
            emit.push_back(floats({1, 1, 1, blank + 1}));
            // One score array per token with a single peak at its own index, prepared here so that
            // a decoding step only has to pick one.
            emit.back()->data<float>()[k] = 1;
        }
        // 112 new mel frames for 1120 ms means 10 ms each. The total of 121 leaves 9 for the
        // frames carried over from the chunk before.
        std::ofstream(folder.path() / "metadata.json") << R"({"chunk_mel_frames": 112, "chunk_ms": 1120, "total_mel_frames": 121})";
        std::ofstream(folder.path() / "tokenizer.json") << R"({"0": "a", "1": "b", "2": "c", "3": "d", "4": "e", "5": "f", "6": "g", "7": "h"})";
        // This empty folder is the only difference between the fused and the two-network setup;
        // the loader itself serves both.
        if (fused) fs::create_directories(folder.path() / "decoder_joint.mlmodelc");
    }

    // With the blank fed and token 0 wanted, emit[0] wins; then 0 is fed, equals the wanted token,
    // and the blank ends the frame. Neighbouring frames want different tokens, also across chunks
    // (frame 13 wants 5, the next frame 0 wants 0), so each emits one. The index is unchecked:
    // wanted must stay below 8.
    const std::shared_ptr<MLMultiArray>& scores(float fed, float wanted) const {
        return wanted >= 0 && wanted != fed ? emit[static_cast<std::size_t>(wanted)] : blankScores;
    }

    // The loader and the models it makes keep a pointer to this object, so it must outlive the
    // recogniser and must not be moved.
    velora::StreamingNemotronAsrManager::ModelLoader loader() {
        return [this](const fs::path& bundle, const coreml::MLModelConfiguration&) -> std::shared_ptr<coreml::MLModel> {
            const std::string name = bundle.filename().string();
            if (name == "encoder_int8.mlmodelc") {
                return std::make_shared<TrivialModel>([this](const MLFeatureProvider&) {
                    // The encoder ignores its input, so the audio affects the cost of the mel
                    // features but not the tokens.
                    return std::map<std::string, MLFeatureValue>{{"encoded", MLFeatureValue(encoded)}};
                });
            }
            if (name == "decoder.mlmodelc") {
                return std::make_shared<TrivialModel>([this](const MLFeatureProvider& in) {
                    // Passes the fed token on in the first element of the decoder output, where
                    // the joint network reads it back. The one array is overwritten at each step.
                    decoderOut->data<float>()[0] = first(in, "token");
                    return std::map<std::string, MLFeatureValue>{{"decoder_out", MLFeatureValue(decoderOut)},
                                                                 {"h_out", MLFeatureValue(state)},
                                                                 {"c_out", MLFeatureValue(state)}};
                });
            }
            if (name == "joint.mlmodelc") {
                return std::make_shared<TrivialModel>([this](const MLFeatureProvider& in) {
                    // The decoder value is the last token and the encoder value is the wanted
                    // token plus one, so one is taken off before comparing.
                    return std::map<std::string, MLFeatureValue>{
                        {"logits", MLFeatureValue(scores(first(in, "decoder"), first(in, "encoder") - 1))}};
                });
            }
            // Any other bundle name ends up here, as the fused model. It reads the fed token
            // directly from its input and also returns the states, so one prediction does the work
            // of two.
            return std::make_shared<TrivialModel>([this](const MLFeatureProvider& in) {
                return std::map<std::string, MLFeatureValue>{
                    {"logits", MLFeatureValue(scores(first(in, "token"), first(in, "encoder") - 1))},
                    {"h_out", MLFeatureValue(state)},
                    {"c_out", MLFeatureValue(state)}};
            });
        };
    }
};

// One chunk of a 220 Hz tone at amplitude 0.3, mono at 16 kHz. The same buffer is fed again for
// each chunk.
platform::audio::PCMBuffer chunkBuffer() {
    auto pcm = platform::audio::PCMBuffer::make(
        *platform::audio::AudioFormat::make(platform::audio::CommonFormat::float32, 16000, 1, false), chunkSamples);
    for (std::int64_t i = 0; i < chunkSamples; ++i) {
        pcm->floatChannelData(0)[i] = 0.3f * float(std::sin(2 * std::numbers::pi * 220.0 * double(i) / 16000.0));
    }
    // The capacity alone does not say how many samples are valid, so the length is set once they
    // are written.
    pcm->setFrameLength(chunkSamples);
    return *pcm;
}

void processChunk(benchmark::State& state, bool fused) {
    // Declared before the recogniser so that it is destroyed after it; the loaded models point
    // into it.
    Models models(fused);
    velora::StreamingNemotronAsrManager recogniser(std::nullopt, std::nullopt, models.loader());
    recogniser.loadModels(models.folder.path());
    const auto audio = chunkBuffer();
    for (int i = 0; i < 4; ++i) {  // into the steady state
        recogniser.appendAudio(audio);
        recogniser.processBufferedAudio();
    }
    std::int64_t chunks = 0;
    const auto pages = benchsupport::freshPages();
    std::int64_t resetPages = 0;
    for (auto _ : state) {
        recogniser.appendAudio(audio);
        recogniser.processBufferedAudio();
        // At 14 tokens per chunk, a reset after 64 chunks limits the lists to about 900 tokens.
        // Without it the cost per chunk could depend on how long the benchmark runs.
        if (++chunks % 64 == 0) {
            state.PauseTiming();
            const auto beforeReset = benchsupport::freshPages();
            recogniser.reset();  // keep the token lists short
            // Pausing the timer does not stop the page count, so the pages touched by the reset
            // are collected here and subtracted below.
            resetPages += benchsupport::freshPages() - beforeReset;
            state.ResumeTiming();
        }
    }
    state.counters["fresh_pages"] = double(benchsupport::freshPages() - pages - resetPages) / double(state.iterations());
    // The inverted rate is elapsed time divided by audio time: 1000 chunks in 0.56 s give 0.56 /
    // 1120 = 0.0005. The 1.12 is the chunk length in seconds and must follow chunkSamples.
    state.counters["real_time_factor"] =
        benchmark::Counter(double(state.iterations()) * 1.12, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Built on the first call and kept, so argMax and maxElement search the same 1025 scores.
const std::vector<float>& logits() {
    static const auto values = [] {
        std::mt19937 random(3);
        std::normal_distribution<float> noise(0.0f, 1.0f);
        std::vector<float> v(blank + 1);
        for (float& x : v) x = noise(random);
        return v;
    }();
    return values;
}

void argMax(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(platform::dsp::argMax(logits()));
}

void maxElement(benchmark::State& state) {
    // Subtracting begin turns the iterator into an index, the form a decoder needs for a token.
    for (auto _ : state) benchmark::DoNotOptimize(std::max_element(logits().begin(), logits().end()) - logits().begin());
}

void processChunkFused(benchmark::State& state) { processChunk(state, true); }
void processChunkTwoModels(benchmark::State& state) { processChunk(state, false); }

BENCHMARK(processChunkFused)->Unit(benchmark::kMicrosecond);
BENCHMARK(processChunkTwoModels)->Unit(benchmark::kMicrosecond);
BENCHMARK(argMax)->Unit(benchmark::kNanosecond);
BENCHMARK(maxElement)->Unit(benchmark::kNanosecond);

}  // namespace
