// The Parakeet Unified front end on the offline 15 s window (240000 samples)
// in ms, against the spectrogram engine alone, which shows what the per-band
// normalisation and the band-major layout cost; greedy decoding of 96
// encoder frames, one token each, with models that cost nothing, in µs per
// frame; and the two recognisers' own cost around models that cost nothing:
// an hour of audio offline (seconds per hour) and one 70/13/13 window live
// (µs per 1.04 s of audio, with the retained buffer's peak size). The front
// end and the live window also count the pages they touch for the first time
// per call once running (256 to a MiB).
#include "bench/support/BenchmarkSupport.h"
#include "velora/asr/parakeet/unified/StreamingUnifiedAsrManager.h"
#include "velora/asr/parakeet/unified/UnifiedAsrManager.h"
#include "velora/asr/parakeet/unified/UnifiedMelExtractor.h"
#include "velora/asr/parakeet/unified/UnifiedRnntDecoder.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <functional>
#include <map>
#include <random>

namespace {

using coreml::MLFeatureProvider;
using coreml::MLFeatureValue;
using coreml::MLMultiArray;

// 15 s at 16 kHz. It is both the size the extractor is built for and the amount of audio it is
// given.
constexpr std::int64_t windowSamples = 240000;
constexpr std::int64_t frames = 96;
// The token id that the scripted joint networks return to say that a frame has nothing more to
// emit. The real tokens here are 0 to 7, so it cannot collide with them.
constexpr std::int64_t blank = 1024;

const std::vector<float>& window() {
    // A fixed seed gives the same noise on every run, and the static keeps one copy that all the
    // feature benchmarks share.
    static const auto samples = [] {
        std::mt19937 random(7);
        std::normal_distribution<float> noise(0.0f, 0.05f);
        std::vector<float> values(windowSamples);
        for (float& x : values) x = noise(random);
        return values;
    }();
    return samples;
}

// Pages touched for the first time per iteration from here on (256 to a
// MiB): the fresh memory of the steady state, once a first call has run.
class UnifiedFreshPages {
public:
    // The count is taken on construction, so an instance has to be created after the warm-up call
    // and directly before the timed loop. Anything that touches new pages between construction and
    // report() is counted.
    UnifiedFreshPages() : start_(benchsupport::freshPages()) {}
    void report(benchmark::State& state) const {
        // The iteration count is raised to at least 1 so that a run without iterations does not
        // divide by zero.
        state.counters["fresh_pages"] =
            double(benchsupport::freshPages() - start_) / double(std::max<std::int64_t>(state.iterations(), 1));
    }

private:
    std::int64_t start_;
};

void features(benchmark::State& state) {
    const velora::UnifiedMelExtractor extractor(128, windowSamples);
    // An untimed first call, so that memory set up on first use is already touched when the page
    // count starts.
    benchmark::DoNotOptimize(extractor.features(window(), windowSamples));
    const UnifiedFreshPages pages;
    for (auto _ : state) benchmark::DoNotOptimize(extractor.features(window(), windowSamples));
    pages.report(state);
}

// A streaming window early in a stream: the first `range(0)` samples are
// audio, the rest of the 15 s window zeros.
void featuresPartlyFilled(benchmark::State& state) {
    const velora::UnifiedMelExtractor extractor(128, windowSamples);
    // The argument must not exceed the 240000 samples of the window, or the iterator would pass
    // its end. With 16640, the vector gets that many samples of noise and 223360 zeros.
    std::vector<float> partly(window().begin(), window().begin() + state.range(0));
    partly.resize(windowSamples, 0.0f);
    // The extractor gets the full-length buffer and, separately, the number of samples that are
    // real audio.
    benchmark::DoNotOptimize(extractor.features(partly, state.range(0)));
    const UnifiedFreshPages pages;
    for (auto _ : state) benchmark::DoNotOptimize(extractor.features(partly, state.range(0)));
    pages.report(state);
}

void computeFlatTransposed(benchmark::State& state) {
    const velora::UnifiedMelExtractor extractor(128, windowSamples);
    for (auto _ : state) {
        // Uses the extractor's own spectrogram engine and its frame count on the same window as
        // features(), so the ratio of the two isolates the work that the extractor adds around the
        // engine.
        benchmark::DoNotOptimize(extractor.mel()->computeFlatTransposed(
            window(), 0.0f, velora::AudioMelSpectrogram::PaddingMode::center, extractor.totalFrames()));
    }
}

std::shared_ptr<MLMultiArray> floats(std::vector<std::int64_t> shape) {
    return MLMultiArray::make(std::move(shape), coreml::MLMultiArrayDataType::float32);
}

std::shared_ptr<MLMultiArray> ints(std::int32_t value) {
    auto array = MLMultiArray::make({1}, coreml::MLMultiArrayDataType::int32);
    *array->data<std::int32_t>() = value;
    return array;
}

// A model whose prediction is a fixed function of its inputs, with no checks.
class TrivialModel : public coreml::MLModel {
public:
    using Body = std::function<std::map<std::string, MLFeatureValue>(const MLFeatureProvider&)>;
    // The body is kept for the life of the model. The lambdas passed in this file capture by
    // reference or through a pointer, so what they refer to has to outlive the model.
    explicit TrivialModel(Body body) : body_(std::move(body)) {}
    std::shared_ptr<MLFeatureProvider> prediction(const MLFeatureProvider& inputs,
                                                  const coreml::MLPredictionOptions& = {}) const override {
        return std::make_shared<coreml::MLDictionaryFeatureProvider>(body_(inputs));
    }
    // The state is ignored and the call goes to the stateless overload. This fits makeState()
    // below, which hands out a null pointer.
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

// Frame t asks for token t % 8 (channel 0 of the encoder output holds it);
// the joint network emits it unless it was the token fed last, then the
// blank: one token a frame, as the decoder output carries the token fed.
void decode(benchmark::State& state) {
    auto decoderOut = floats({1, 640, 1});
    auto hState = floats({2, 1, 640});
    auto cState = floats({2, 1, 640});
    std::vector<std::shared_ptr<MLMultiArray>> tokens;
    for (std::int32_t k = 0; k < 8; ++k) tokens.push_back(ints(k));
    auto stop = ints(blank);
    auto probability = floats({1});
    // Writes the fed token into channel 0 of one shared array and returns that same array each
    // time, so a prediction allocates no new tensor. The next call overwrites the value, which is
    // enough because the joint network reads the token just fed.
    auto decoderModel = std::make_shared<TrivialModel>([&](const MLFeatureProvider& in) {
        decoderOut->data<float>()[0] = static_cast<float>(in.featureValue("targets")->multiArrayValue()->value(0));
        return std::map<std::string, MLFeatureValue>{
            {"decoder", MLFeatureValue(decoderOut)}, {"h_out", MLFeatureValue(hState)}, {"c_out", MLFeatureValue(cState)}};
    });
    auto jointModel = std::make_shared<TrivialModel>([&](const MLFeatureProvider& in) {
        const float fed = in.featureValue("decoder_step")->multiArrayValue()->data<float>()[0];
        const float wanted = in.featureValue("encoder_step")->multiArrayValue()->data<float>()[0];
        // At a frame that wants 3, a fed token of 2 yields token 3; once 3 has been fed, the two
        // are equal and the blank comes back. Adjacent frames never want the same token, as 7 is
        // followed by 0, so no frame is skipped by accident. Small whole numbers are exact in a
        // float, so the comparison is reliable.
        const auto& token = fed == wanted ? stop : tokens[static_cast<std::size_t>(wanted)];
        return std::map<std::string, MLFeatureValue>{{"token_id", MLFeatureValue(token)},
                                                     {"token_prob", MLFeatureValue(probability)}};
    });
    const auto encoded = floats({1, 1024, frames});
    // In the 1 x 1024 x 96 layout, the first 96 floats are channel 0 over time, so index t is
    // frame t.
    for (std::int64_t t = 0; t < frames; ++t) encoded->data<float>()[t] = float(t % 8);
    velora::UnifiedRnntDecoder decoder(decoderModel, jointModel, velora::UnifiedConfig::defaultConfig());
    std::size_t emitted = 0;
    for (auto _ : state) {
        emitted += decoder.decode(*encoded, {0, frames}, 0).size();
        state.PauseTiming();
        // Clears what the decoder carries from one call to the next, so every iteration starts
        // from the same state. The pause keeps the reset out of the time per frame.
        decoder.reset();
        state.ResumeTiming();
    }
    // A check on the setup as much as a figure: it should be about 1, since the scripted models
    // are meant to give one token per frame.
    state.counters["tokens_per_frame"] = double(emitted) / double(state.iterations() * frames);
    // The invariant rate multiplies by the iterations and divides by the time; the inversion turns
    // frames per second into seconds per frame. An iteration of 96 µs gives 1 µs per frame.
    state.counters["s_per_frame"] =
        benchmark::Counter(double(frames), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Zero-cost models for the recognisers: the encoder gives a fixed output with
// channel 0 holding t % 8 and mel_length ÷ 8 valid frames; decoder and joint
// as in decode() above.
struct RecogniserModels {
    benchsupport::ScratchFolder folder{"unified-bench"};
    std::shared_ptr<MLMultiArray> encoded = floats({1, 1024, 188});
    std::shared_ptr<MLMultiArray> decoderOut = floats({1, 640, 1});
    // Serves as both h_out and c_out, since nothing in the scripted models depends on the
    // recurrent state.
    std::shared_ptr<MLMultiArray> state = floats({2, 1, 640});
    std::vector<std::shared_ptr<MLMultiArray>> tokens;
    std::shared_ptr<MLMultiArray> stop = ints(blank);
    std::shared_ptr<MLMultiArray> probability = floats({1});

    RecogniserModels() {
        for (std::int64_t t = 0; t < 188; ++t) encoded->data<float>()[t] = float(t % 8);
        for (std::int32_t k = 0; k < 8; ++k) tokens.push_back(ints(k));
        std::ofstream(folder.path() / "vocab.json")
            << R"({"0": "\u2581a", "1": "b", "2": "\u2581c", "3": "d", "4": "\u2581e", "5": "f", "6": "\u2581g", "7": "h"})";
    }

    velora::UnifiedModelLoader::ModelLoader loader() {
        return [this](const std::filesystem::path& bundle, const coreml::MLModelConfiguration&) -> std::shared_ptr<coreml::MLModel> {
            const std::string name = bundle.filename().string();
            if (name.find("encoder") != std::string::npos) {
                return std::make_shared<TrivialModel>([this](const MLFeatureProvider& in) {
                    const auto length = in.featureValue("mel_length")->multiArrayValue()->value(0);
                    // Integer division rounds down: 1501 mel frames give 187 valid encoder frames.
                    // The fixed output has 188, so the result stays within it for a mel_length of
                    // up to 1511.
                    return std::map<std::string, MLFeatureValue>{
                        {"encoder", MLFeatureValue(encoded)}, {"encoder_length", MLFeatureValue(ints(std::int32_t(length / 8)))}};
                });
            }
            if (name == "parakeet_unified_decoder.mlmodelc") {
                return std::make_shared<TrivialModel>([this](const MLFeatureProvider& in) {
                    decoderOut->data<float>()[0] = static_cast<float>(in.featureValue("targets")->multiArrayValue()->value(0));
                    return std::map<std::string, MLFeatureValue>{
                        {"decoder", MLFeatureValue(decoderOut)}, {"h_out", MLFeatureValue(state)}, {"c_out", MLFeatureValue(state)}};
                });
            }
            return std::make_shared<TrivialModel>([this](const MLFeatureProvider& in) {
                const float fed = in.featureValue("decoder_step")->multiArrayValue()->data<float>()[0];
                const float wanted = in.featureValue("encoder_step")->multiArrayValue()->data<float>()[0];
                return std::map<std::string, MLFeatureValue>{
                    {"token_id", MLFeatureValue(fed == wanted ? stop : tokens[static_cast<std::size_t>(wanted)])},
                    {"token_prob", MLFeatureValue(probability)}};
            });
        };
    }
};

void offlineHour(benchmark::State& state) {
    RecogniserModels models;
    velora::UnifiedAsrManager recogniser(std::nullopt, velora::UnifiedConfig::defaultConfig(),
                                         velora::UnifiedEncoderPrecision::int8, models.loader());
    recogniser.loadModels(models.folder.path());
    // 57.6 million samples, filled before the loop so that making the noise is not timed.
    std::vector<float> hour(16000 * 3600);
    std::mt19937 random(3);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    for (float& x : hour) x = noise(random);
    for (auto _ : state) benchmark::DoNotOptimize(recogniser.transcribe(hour));
    // The number of windows the layout cuts the hour into, worked out after the loop, so that the
    // total can be related to the work per window.
    state.counters["windows"] = double(recogniser.layout().chunkStarts(std::int64_t(hour.size())).size());
}

// Makes a mono 16 kHz float buffer of noise. The frame length is set to the full sample count, so
// the whole buffer counts as audio.
platform::audio::PCMBuffer chunkBuffer(std::uint32_t samples) {
    auto pcm = platform::audio::PCMBuffer::make(
        *platform::audio::AudioFormat::make(platform::audio::CommonFormat::float32, 16000, 1, false), samples);
    std::mt19937 random(4);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    for (std::uint32_t i = 0; i < samples; ++i) pcm->floatChannelData(0)[i] = noise(random);
    pcm->setFrameLength(samples);
    return *pcm;
}

void streamingWindow(benchmark::State& state) {
    RecogniserModels models;
    velora::StreamingUnifiedAsrManager recogniser(std::nullopt, velora::UnifiedConfig::defaultConfig(),
                                                  velora::UnifiedEncoderPrecision::int8, models.loader());
    recogniser.loadModels(models.folder.path());
    // 16640 samples at 16 kHz are 1.04 s, the figure used in the real-time factor below and in the
    // text main prints. All three belong together.
    const auto chunk = chunkBuffer(16640);
    std::size_t peak = 0;
    std::int64_t windows = 0;
    // A full 15 s window first: from then on every chunk is the steady state.
    for (int i = 0; i < 16; ++i) {
        recogniser.appendAudio(chunk);
        recogniser.processBufferedAudio();
    }
    const auto pages = benchsupport::freshPages();
    std::int64_t resetPages = 0;
    for (auto _ : state) {
        // A chunk has to be appended before it can be processed, so each iteration does both, and
        // its time is the host's cost for 1.04 s of audio.
        recogniser.appendAudio(chunk);
        recogniser.processBufferedAudio();
        // Read after processing, so it is what the recogniser still holds once it has dealt with
        // the chunk.
        peak = std::max(peak, recogniser.retainedSampleCount());
        if (++windows % 512 == 0) {
            state.PauseTiming();
            // Pausing the timer does not stop the page count, so the pages touched while clearing
            // are measured here and subtracted at the end. This happens every 512 windows, about
            // 532 s of audio.
            const auto beforeReset = benchsupport::freshPages();
            recogniser.consumeTokenTimings();
            recogniser.reset();  // keep the transcript short
            resetPages += benchsupport::freshPages() - beforeReset;
            state.ResumeTiming();
        }
    }
    state.counters["fresh_pages"] = double(benchsupport::freshPages() - pages - resetPages) / double(state.iterations());
    // Audio seconds per second of run time, inverted into run time per second of audio: 1040 µs
    // per chunk gives 0.001, and anything below 1 is faster than real time.
    state.counters["real_time_factor"] =
        benchmark::Counter(double(state.iterations()) * 1.04, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["peak_retained_samples"] = double(peak);
}

BENCHMARK(features)->Unit(benchmark::kMillisecond);
// Each argument becomes part of the name, as in "featuresPartlyFilled/16640". main looks up these
// exact strings, so a changed size has to be changed there too.
BENCHMARK(featuresPartlyFilled)->Arg(16640)->Arg(60000)->Arg(120000)->Unit(benchmark::kMillisecond);
BENCHMARK(computeFlatTransposed)->Unit(benchmark::kMillisecond);
BENCHMARK(decode)->Unit(benchmark::kMicrosecond);
// A single pass over the hour, so the time in seconds is directly seconds per hour of audio.
BENCHMARK(offlineHour)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(streamingWindow)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchsupport::FigureReporter figures;
    if (!benchsupport::runBenchmarks(argc, argv, figures)) return 1;
    benchsupport::printRatio(figures, "features", "computeFlatTransposed", " (cost of normalisation and layout)");
    for (const char* name : {"features", "featuresPartlyFilled/16640", "featuresPartlyFilled/60000",
                             "featuresPartlyFilled/120000"}) {
        if (figures.has(name)) {
            std::cout << name << ": " << figures.time(name) << " ms per window, "
                      << figures.counter(name, "fresh_pages") << " fresh pages per window\n";
        }
    }
    if (figures.has("streamingWindow")) {
        const double pages = figures.counter("streamingWindow", "fresh_pages");
        // 256 pages are 1 MiB. Going over the goal only adds a note to the line; the exit code
        // stays 0.
        std::cout << "live Unified, host time per 1.04 s chunk: " << figures.time("streamingWindow") << " us, "
                  << pages << " fresh pages per chunk (goal at most 256)" << (pages <= 256 ? "" : " -- over the goal")
                  << "\n";
    }
    return 0;
}
