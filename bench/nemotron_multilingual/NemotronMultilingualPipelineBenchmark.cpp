// The multilingual recogniser's host cost around its models, with models that
// answer at once from arrays made beforehand:
// - the greedy step loop over an all-blank chunk, per decode path (time per
//   frame), and with VELORA_DISABLE_TOKEN_PREALLOC set;
// - speculative blank windows (K = 8) against the greedy loop on an all-blank
//   14-frame chunk (model runs per chunk as a counter);
// - one encoder step from a padded [1, 1024, 14] output and the [1, 128, 121]
//   mel window, each against a direct strided loop;
// - processChunk per 1120 ms chunk with the real mel front end, look-ahead on
//   and off, greedy and speculative (prep / enc / dec split and the pages
//   touched for the first time per chunk as counters);
// - span tracking per 1280-sample window against a direct RMS loop, and one
//   rescue of a 5 s span.
#include "bench/support/BenchmarkSupport.h"
#include "support/coreml_bundles/BundleWriter.h"
#include "support/parakeet/StreamingNemotronMultilingualTestAccess.h"
#include "velora/asr/parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>

namespace {

using TestAccess = velora::StreamingNemotronMultilingualTestAccess;
using coreml::MLFeatureValue;
using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;
using PipelineBenchArray = std::shared_ptr<MLMultiArray>;
using PipelineBenchOutputs = std::map<std::string, MLFeatureValue>;

constexpr std::int64_t benchBlank = 13087;
constexpr std::int64_t benchVocab = 13088;
constexpr std::int64_t benchFrames = 14;
// 14 encoder frames of 1280 samples each, which is 1120 ms at 16 kHz. It has to change together
// with benchFrames.
constexpr std::int64_t benchChunk = 17920;
constexpr std::int64_t benchEncoderDim = 1024;
constexpr std::int64_t benchHidden = 640;

// Fills through setValue by flat index, so one float argument serves for each element type used
// here.
PipelineBenchArray benchFilled(std::vector<std::int64_t> shape, float value,
                               MLMultiArrayDataType type = MLMultiArrayDataType::float32) {
    auto array = MLMultiArray::make(std::move(shape), type);
    for (std::int64_t i = 0; i < array->count(); ++i) array->setValue(i, value);
    return array;
}

// A model that costs nothing: it hands back the same outputs every time.
class PipelineBenchModel : public coreml::MLModel {
public:
    explicit PipelineBenchModel(PipelineBenchOutputs outputs) : outputs_(std::move(outputs)) {}
    std::shared_ptr<coreml::MLFeatureProvider> prediction(const coreml::MLFeatureProvider&,
                                                          const coreml::MLPredictionOptions&) const override {
        runs.fetch_add(1, std::memory_order_relaxed);
        // A new provider is made on every call, so this small allocation stays part of the host
        // times measured.
        return std::make_shared<coreml::MLDictionaryFeatureProvider>(outputs_);
    }
    std::shared_ptr<coreml::MLFeatureProvider> prediction(const coreml::MLFeatureProvider& inputs, coreml::MLState&,
                                                          const coreml::MLPredictionOptions& options) const override {
        // The state is ignored, so both overloads answer alike and are counted once in runs.
        return prediction(inputs, options);
    }
    // A path that asks for a state fails loudly here rather than being timed by mistake.
    std::shared_ptr<coreml::MLState> makeState() const override { throw std::logic_error("stateless"); }
    const coreml::MLModelDescription& modelDescription() const override { return description_; }
    const coreml::MLModelConfiguration& configuration() const override { return configuration_; }

    // Mutable because prediction is const, and atomic so that calls from several threads are
    // counted correctly. Relaxed order is enough, as the tally guards no other data.
    mutable std::atomic<std::int64_t> runs{0};

private:
    PipelineBenchOutputs outputs_;
    coreml::MLModelDescription description_;
    coreml::MLModelConfiguration configuration_;
};

std::shared_ptr<PipelineBenchModel> benchModel(PipelineBenchOutputs outputs) {
    return std::make_shared<PipelineBenchModel>(std::move(outputs));
}

// Each row scores 0 everywhere except 5 at the blank, so the blank wins every row. One row serves
// a single step; 8 rows serve the batched joint.
PipelineBenchArray benchBlankLogits(std::int64_t rows) {
    auto logits = benchFilled({1, rows, 1, benchVocab}, 0.0f);
    for (std::int64_t i = 0; i < rows; ++i) logits->setValue({0, i, 0, benchBlank}, 5.0f);
    return logits;
}

PipelineBenchOutputs benchStepOutputs(const char* scoreName) {
    // The state shapes follow the metadata below: 2 decoder layers and 640 hidden values. They
    // must match the h and c arrays the benchmarks pass in.
    PipelineBenchOutputs outputs{{"h_out", MLFeatureValue(benchFilled({2, 1, benchHidden}, 0.0f))},
                                 {"c_out", MLFeatureValue(benchFilled({2, 1, benchHidden}, 0.0f))}};
    // The string_view makes this compare the characters; == on two plain char pointers would
    // compare addresses.
    if (std::string_view(scoreName) == "token_id") {
        // 13087 passes through float unharmed, since float holds whole numbers exactly up to 2^24.
        outputs.emplace("token_id", MLFeatureValue(benchFilled({1}, float(benchBlank), MLMultiArrayDataType::int32)));
    } else {
        outputs.emplace("logits", MLFeatureValue(benchBlankLogits(1)));
    }
    return outputs;
}

// Starts from the step outputs to keep h_out and c_out, then puts decoder_out in place of the
// logits, because this decoder leaves scoring to a separate joint.
PipelineBenchOutputs benchBareDecoderOutputs() {
    auto outputs = benchStepOutputs("logits");
    outputs.erase("logits");
    outputs.emplace("decoder_out", MLFeatureValue(benchFilled({1, benchHidden, 1}, 0.0f)));
    return outputs;
}

struct PipelineBenchRecogniser {
    coreml::testing::TemporaryFolder folder;
    velora::StreamingNemotronMultilingualAsrManager recogniser;
    std::shared_ptr<velora::NemotronMultilingualTokenizer> tokenizer;

    PipelineBenchRecogniser() {
        // The numbers depend on each other: 121 total mel frames are 9 cached plus 112 new, and
        // 112 mel frames give the 14 encoder frames, 8 to one. The cache shapes must equal those
        // of the encoder outputs in install, and tag 7 must be the one in tokenizer.json.
        const nlohmann::json metadata = {{"chunk_mel_frames", 112},   {"mel_features", 128},
                                         {"pre_encode_cache", 9},     {"total_mel_frames", 121},
                                         {"vocab_size", benchBlank},  {"blank_idx", benchBlank},
                                         {"encoder_dim", benchEncoderDim}, {"decoder_layers", 2},
                                         {"decoder_hidden", benchHidden}, {"cache_channel_shape", {1, 2, 4, 8}},
                                         {"cache_time_shape", {1, 2, 8, 4}}, {"lang_tag_token_ids", {7}}};
        std::ofstream(folder.path() / "metadata.json") << metadata.dump();
        // Pairs that begin with a string make the JSON library build an object here, not an array.
        // One tag and one word are enough, as the models only ever answer blank.
        std::ofstream(folder.path() / "tokenizer.json") << nlohmann::json{{"7", "<de>"}, {"20", "\xE2\x96\x81hallo"}}.dump();
        tokenizer = std::make_shared<velora::NemotronMultilingualTokenizer>(folder.path() / "tokenizer.json",
                                                                            std::set<std::int64_t>{7});
    }

    // Installs the decode models and a zero-cost explicit-cache encoder, which
    // also gives the projected output the speculative loop reads when asked.
    void install(TestAccess::InstalledModels models, bool projected = false) {
        PipelineBenchOutputs encoderOutputs{
            {"encoded", MLFeatureValue(benchFilled({1, benchEncoderDim, benchFrames}, 0.1f))},
            {"cache_channel_out", MLFeatureValue(benchFilled({1, 2, 4, 8}, 0.0f))},
            {"cache_time_out", MLFeatureValue(benchFilled({1, 2, 8, 4}, 0.0f))},
            {"cache_len_out", MLFeatureValue(benchFilled({1}, 1.0f, MLMultiArrayDataType::int32))}};
        if (projected) {
            encoderOutputs.emplace("encoder_proj",
                                   MLFeatureValue(benchFilled({1, benchFrames, 640}, 0.1f, MLMultiArrayDataType::float16)));
        }
        // Encoder, tokenizer and config are set here for every benchmark, replacing whatever the
        // caller put in those fields. models is taken by value, so the caller's own struct isn't
        // changed.
        models.encoder = benchModel(std::move(encoderOutputs));
        models.tokenizer = tokenizer;
        models.config = velora::NemotronMultilingualStreamingConfig(folder.path() / "metadata.json");
        TestAccess::installModels(recogniser, std::move(models));
        TestAccess::setSwitches(recogniser, {.vadRmsThreshold = 0.0f, .blankRescueEnabled = true, .rescueRmsThreshold = 0.0025f});
    }
};

// --- Greedy and speculative loops ---

enum BenchPath { benchArgmax, benchFused, benchProjected, benchBare, benchArgmaxFreshTokens };

// The decode path is never named to the recogniser: it follows from which models are installed
// and, for benchProjected, from the projected array. So only the models of the path under test are
// installed.
void greedyLoopAllBlank(benchmark::State& state) {
    const auto path = static_cast<BenchPath>(state.range(0));
    PipelineBenchRecogniser bench;
    TestAccess::InstalledModels models;
    // Both variants use the same model; they differ only in the environment variable set below.
    if (path == benchArgmax || path == benchArgmaxFreshTokens) models.decoderJointArgmax = benchModel(benchStepOutputs("token_id"));
    if (path == benchFused) models.decoderJoint = benchModel(benchStepOutputs("logits"));
    if (path == benchProjected) models.decoderJointNoEncProj = benchModel(benchStepOutputs("logits"));
    if (path == benchBare) {
        models.decoder = benchModel(benchBareDecoderOutputs());
        models.joint = benchModel({{"logits", MLFeatureValue(benchBlankLogits(1))}});
    }
    bench.install(models);
    const auto encoded = benchFilled({1, benchEncoderDim, benchFrames}, 0.1f);
    // Null on the other paths, which work from encoded alone.
    const auto projected = path == benchProjected ? benchFilled({1, benchFrames, 640}, 0.1f) : nullptr;
    auto h = benchFilled({2, 1, benchHidden}, 0.0f);
    auto c = benchFilled({2, 1, benchHidden}, 0.0f);
    std::int32_t token = benchBlank;
    std::vector<std::int64_t> tokens;
    // The variable belongs to the whole process, so it is set only for this variant and cleared
    // after the loop; otherwise it would slow or change the benchmarks that follow.
    if (path == benchArgmaxFreshTokens) ::setenv("VELORA_DISABLE_TOKEN_PREALLOC", "1", 1);
    for (auto _ : state) {
        bench.recogniser.runGreedyDecode(encoded, projected, benchFrames, h, c, token, tokens, *bench.tokenizer);
    }
    ::unsetenv("VELORA_DISABLE_TOKEN_PREALLOC");
    // h, c, token and tokens carry over from one iteration to the next, so a single emitted token
    // anywhere in the run still shows here. The figure would then no longer describe an all-blank
    // chunk, and it is reported as an error.
    if (!tokens.empty()) state.SkipWithError("a blank model emitted tokens");
    // The flags multiply 14 by the iterations, divide by the time and invert the result, which
    // gives time per frame: a chunk taking 2800 ns shows as 200 ns.
    state.counters["per_frame"] = benchmark::Counter(double(benchFrames), benchmark::Counter::kIsIterationInvariantRate |
                                                                            benchmark::Counter::kInvert);
}

// Both cases install the same models and use the same arrays, so the difference lies in the loop
// alone.
void speculativeAgainstGreedy(benchmark::State& state, bool speculative) {
    PipelineBenchRecogniser bench;
    auto decoder = benchModel(benchBareDecoderOutputs());
    auto argmax = benchModel(benchStepOutputs("token_id"));
    // The 8 rows are the window size K. The chunk's 14 frames are not a multiple of it, so a chunk
    // can't be covered by full windows only.
    auto batched = benchModel({{"logits", MLFeatureValue(benchBlankLogits(8))}});
    bench.install({.decoder = decoder, .decoderJointArgmax = argmax, .jointNoEncProjBatched = batched});
    const auto encoded = benchFilled({1, benchEncoderDim, benchFrames}, 0.1f);
    const auto projected = benchFilled({1, benchFrames, 640}, 0.1f, MLMultiArrayDataType::float16);
    auto h = benchFilled({2, 1, benchHidden}, 0.0f);
    auto c = benchFilled({2, 1, benchHidden}, 0.0f);
    std::int32_t token = benchBlank;
    std::vector<std::int64_t> tokens;
    for (auto _ : state) {
        if (speculative) {
            bench.recogniser.runSpeculativeBlankDecodeV2(encoded, projected, benchFrames, decoder, batched, h, c, token,
                                                         tokens, *bench.tokenizer);
        } else {
            bench.recogniser.runGreedyDecode(encoded, projected, benchFrames, h, c, token, tokens, *bench.tokenizer);
        }
    }
    // Adds up the runs of all three decode models, so the count is complete whichever of them a
    // loop uses. The encoder is left out because these loops are handed its output directly.
    const double runs = double(decoder->runs + argmax->runs + batched->runs);
    state.counters["predictions_per_chunk"] = runs / double(state.iterations());
}

// --- Step tensors and the mel window ---

struct PaddedEncoded {
    std::vector<float> storage;
    PipelineBenchArray array;
    // Each of the 1024 channels takes 16 floats though only 14 frames are real, leaving 2 of
    // padding.
    PaddedEncoded() : storage(std::size_t(benchEncoderDim * 16), 0.5f) {
        // The strides describe that layout: element (0, i, t) lies at i * 16 + t. Code that
        // assumed packed rows of 14 would read the wrong values from the second channel on.
        array = MLMultiArray::make(storage.data(), {1, benchEncoderDim, benchFrames}, MLMultiArrayDataType::float32,
                                   {benchEncoderDim * 16, 16, 1});
    }
};

void fillEncoderStepPadded(benchmark::State& state) {
    PaddedEncoded source;
    auto into = benchFilled({1, benchEncoderDim, 1}, 0.0f);
    std::int64_t t = 0;
    for (auto _ : state) {
        velora::StreamingNemotronMultilingualAsrManager::fillEncoderStep(*into, *source.array, t);
        // Moves through all 14 frames and wraps, so the timing isn't that of one column read over
        // and over.
        t = (t + 1) % benchFrames;
        benchmark::DoNotOptimize(into->data<float>());
    }
}

void directStridedEncoderStep(benchmark::State& state) {
    PaddedEncoded source;
    auto into = benchFilled({1, benchEncoderDim, 1}, 0.0f);
    std::int64_t t = 0;
    for (auto _ : state) {
        const float* from = source.storage.data();
        float* out = into->data<float>();
        // The same strides written out by hand: channel 2 of frame 3 is element 35.
        for (std::int64_t i = 0; i < benchEncoderDim; ++i) out[i] = from[i * 16 + t];
        t = (t + 1) % benchFrames;
        benchmark::DoNotOptimize(out);
        // Makes the compiler treat the written memory as read, so it can't drop or merge the
        // stores of successive iterations.
        benchmark::ClobberMemory();
    }
}

void prependMelCacheWindow(benchmark::State& state) {
    const auto cache = benchFilled({1, 128, 9}, 0.2f);
    const auto mel = benchFilled({1, 128, 112}, 0.3f);
    for (auto _ : state) {
        // Joins the 9 cached frames and the 112 new ones into a window of 121 for each of the 128
        // mel features.
        benchmark::DoNotOptimize(
            velora::StreamingNemotronMultilingualAsrManager::prependMelCachePure(cache, *mel, 121, 128, 9));
    }
}

void directMelWindow(benchmark::State& state) {
    const auto cache = benchFilled({1, 128, 9}, 0.2f);
    const auto mel = benchFilled({1, 128, 112}, 0.3f);
    for (auto _ : state) {
        // Allocated inside the loop on purpose of the comparison: the cost of a new window array
        // belongs to the time.
        auto window = MLMultiArray::make({1, 128, 121}, MLMultiArrayDataType::float32);
        float* out = window->data<float>();
        for (std::int64_t f = 0; f < 128; ++f) {
            for (std::int64_t j = 0; j < 9; ++j) out[f * 121 + j] = cache->data<float>()[f * 9 + j];
            // The new frames follow the 9 cached ones in each row: for feature 1, frame 0 of mel
            // goes to 121 + 9 = 130.
            for (std::int64_t j = 0; j < 112; ++j) out[f * 121 + 9 + j] = mel->data<float>()[f * 112 + j];
        }
        benchmark::DoNotOptimize(window);
    }
}

// --- processChunk ---

std::vector<float> benchSpeech(std::size_t count) {
    std::vector<float> samples(count);
    // A sine of amplitude 0.1 has an RMS of about 0.07, well above the 0.0025 rescue threshold set
    // in install. At 16 kHz the step of 0.05 radians is a tone of roughly 127 Hz.
    for (std::size_t i = 0; i < count; ++i) samples[i] = 0.1f * std::sin(float(i) * 0.05f);
    return samples;
}

// Per chunk, after a few chunks into the steady state; with speculative
// decoding the chunk's blank windows go to the batched joint (K = 8). The
// pages touched for the first time per chunk (256 to a MiB) are a counter.
void processChunkHostCost(benchmark::State& state) {
    // The positions follow the ArgNames at registration: look-ahead first, then speculative.
    const bool lookAhead = state.range(0) != 0;
    const bool speculative = state.range(1) != 0;
    PipelineBenchRecogniser bench;
    if (speculative) {
        bench.install({.decoder = benchModel(benchBareDecoderOutputs()),
                       .decoderJointArgmax = benchModel(benchStepOutputs("token_id")),
                       .jointNoEncProjBatched = benchModel({{"logits", MLFeatureValue(benchBlankLogits(8))}})},
                      true);
    } else {
        bench.install({.decoderJointArgmax = benchModel(benchStepOutputs("token_id"))});
    }
    const std::vector<float> chunk = benchSpeech(benchChunk);
    // Set before the warm-up, so that the untimed chunks already run in the mode that is measured.
    if (!lookAhead) ::setenv("VELORA_DISABLE_TRIPLE_STAGE", "1", 1);
    // The same chunk is passed as the current one and through the second argument, so each call
    // receives just what the call before it was shown.
    for (int i = 0; i < 4; ++i) bench.recogniser.processChunk(chunk, &chunk);
    // The recogniser's stage clocks already contain the warm-up, so their values are noted here
    // and subtracted after the loop.
    const auto prep = bench.recogniser.prepNanos();
    const auto enc = bench.recogniser.encNanos();
    const auto dec = bench.recogniser.decNanos();
    // Read last, right before the loop, and again right after it, so pages touched by the
    // bookkeeping around it are not counted.
    const auto pages = benchsupport::freshPages();
    for (auto _ : state) bench.recogniser.processChunk(chunk, &chunk);
    const auto freshPages = benchsupport::freshPages() - pages;
    ::unsetenv("VELORA_DISABLE_TRIPLE_STAGE");
    const double n = double(state.iterations());
    // From nanoseconds over all iterations to microseconds per chunk: 4,500,000 ns over 100 chunks
    // is 45 us.
    state.counters["prep_us"] = double(bench.recogniser.prepNanos() - prep) / n / 1000.0;
    state.counters["enc_us"] = double(bench.recogniser.encNanos() - enc) / n / 1000.0;
    state.counters["dec_us"] = double(bench.recogniser.decNanos() - dec) / n / 1000.0;
    // main reads this counter by name and holds it against the goal of 256 pages.
    state.counters["fresh_pages"] = double(freshPages) / n;
}

// --- Spans and the rescue ---

void spanTrackingPerWindow(benchmark::State& state) {
    PipelineBenchRecogniser bench;
    bench.install({.decoderJointArgmax = benchModel(benchStepOutputs("token_id"))});
    // A constant 0.001 has an RMS of 0.001, so every window stays below the 0.0025 rescue
    // threshold.
    const std::vector<float> quiet(std::size_t(benchChunk), 0.001f);
    std::int64_t frame = 0;
    for (auto _ : state) {
        bench.recogniser.updateRescueSpans(quiet, frame);
        // Moves the start on by the 14 frames just covered, so successive chunks follow each other
        // without a gap or overlap.
        frame += benchFrames;
    }
    state.counters["per_window"] = benchmark::Counter(double(benchFrames), benchmark::Counter::kIsIterationInvariantRate |
                                                                              benchmark::Counter::kInvert);
}

void directRmsPerWindow(benchmark::State& state) {
    const std::vector<float> quiet(std::size_t(benchChunk), 0.001f);
    for (auto _ : state) {
        for (std::int64_t w = 0; w < benchFrames; ++w) {
            double sum = 0;
            // Summed in double, as the squares of 0.001 are tiny and float would lose precision
            // over 1280 additions. The last index, 13 * 1280 + 1279 = 17919, is the final sample
            // of the chunk.
            for (std::int64_t i = 0; i < 1280; ++i) sum += double(quiet[std::size_t(w * 1280 + i)]) * quiet[std::size_t(w * 1280 + i)];
            benchmark::DoNotOptimize(std::sqrt(sum / 1280.0));
        }
    }
    state.counters["per_window"] = benchmark::Counter(double(benchFrames), benchmark::Counter::kIsIterationInvariantRate |
                                                                              benchmark::Counter::kInvert);
}

void rescueFiveSecondSpan(benchmark::State& state) {
    PipelineBenchRecogniser bench;
    bench.install({.decoderJointArgmax = benchModel(benchStepOutputs("token_id"))});
    // 80,000 samples, which is 5 s at 16 kHz.
    const std::vector<float> span = benchSpeech(5 * 16000);
    for (auto _ : state) bench.recogniser.rescueDecode(span, 10, 70);
}

BENCHMARK(greedyLoopAllBlank)
    ->ArgName("path")
    ->Arg(benchArgmax)
    ->Arg(benchFused)
    ->Arg(benchProjected)
    ->Arg(benchBare)
    ->Arg(benchArgmaxFreshTokens)
    ->Unit(benchmark::kNanosecond);
// The second argument becomes part of the name, giving "speculativeAgainstGreedy/speculative" here
// and ".../greedy" below. main looks up exactly these two and prints them as microseconds.
BENCHMARK_CAPTURE(speculativeAgainstGreedy, speculative, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(speculativeAgainstGreedy, greedy, false)->Unit(benchmark::kMicrosecond);
BENCHMARK(fillEncoderStepPadded)->Unit(benchmark::kNanosecond);
BENCHMARK(directStridedEncoderStep)->Unit(benchmark::kNanosecond);
BENCHMARK(prependMelCacheWindow)->Unit(benchmark::kNanosecond);
BENCHMARK(directMelWindow)->Unit(benchmark::kNanosecond);
// All four combinations are registered, and main prints one line for each it finds. Its text says
// "us", so the unit has to stay microseconds.
BENCHMARK(processChunkHostCost)
    ->ArgNames({"lookahead", "speculative"})
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(spanTrackingPerWindow)->Unit(benchmark::kNanosecond);
BENCHMARK(directRmsPerWindow)->Unit(benchmark::kNanosecond);
BENCHMARK(rescueFiveSecondSpan)->Unit(benchmark::kMillisecond);

}  // namespace
