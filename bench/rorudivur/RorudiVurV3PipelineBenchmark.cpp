// The version 3 pipeline's own host work: the time-axis resize of a float16
// [1, 512, 2000] tensor against a plain copy of its bytes, and one run of 512
// ids and 2000 frames through models that cost nothing (they hand back
// outputs made beforehand), on the bucketed decoder path (native source
// included) and on the base chain.

#include "support/coreml_models/ScriptedModel.h"
#include "velora/tts/rorudivur/V3/RorudiVurV3Pipeline.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using V3BenchOutputs = coreml::test::ScriptedModel::Outputs;
using V3BenchShape = std::vector<std::int64_t>;

// The two path benchmarks build a pipeline whose models return fixed tensors and call synthesize()
// repeatedly, which leaves the pipeline's own work to be timed. Tensor shapes and scripted
// durations agree on 512 tokens and 2000 frames, so they have to change together. Taking away one
// decoder bucket switches the path, and each pass checks which path was taken. The resize
// benchmark and the plain copy both report bytes per second, so that their rates can be compared.
constexpr std::int64_t v3BenchTokens = 512;
constexpr std::int64_t v3BenchFrames = 2000;

std::shared_ptr<coreml::MLMultiArray> v3BenchHalf(const V3BenchShape& shape) {
    return coreml::MLMultiArray::make(shape, coreml::MLMultiArrayDataType::float16);
}

std::shared_ptr<coreml::MLMultiArray> v3BenchSingle(const V3BenchShape& shape) {
    return coreml::MLMultiArray::make(shape, coreml::MLMultiArrayDataType::float32);
}

// Nine equal weights and the rows of an unwindowed 20-point DFT, bins 0 to 10, stored row after
// row as 11 x 20 values. For k = 5 and j = 1 the angle is pi/2, which gives about 0 in the real
// basis and -1 in the imaginary one.
velora::RorudiVurV3NativeSource::Parameters v3BenchSourceParameters() {
    velora::RorudiVurV3NativeSource::Parameters parameters;
    parameters.linearWeights = std::vector<float>(9, 0.1f);
    for (int k = 0; k < 11; ++k) {
        for (int j = 0; j < 20; ++j) {
            parameters.realBasis.push_back(static_cast<float>(std::cos(2.0 * M_PI * k * j / 20.0)));
            parameters.imagBasis.push_back(static_cast<float>(-std::sin(2.0 * M_PI * k * j / 20.0)));
        }
    }
    return parameters;
}

// Outputs of one 512-token, 2000-frame chunk at the 82M model's widths.
std::map<std::string, V3BenchOutputs> v3BenchOutputs() {
    // Nearly all the shapes follow from these two lengths: pitch has 2f = 4,000 entries, for
    // example, and audio 600f = 1,200,000 samples.
    const std::int64_t t = v3BenchTokens;
    const std::int64_t f = v3BenchFrames;
    // 464 tokens of 4 frames and 48 of 3: 2000 frames.
    std::vector<float> durations(static_cast<std::size_t>(t), 3.0f);
    // v3BenchRun reports an error unless the pipeline returns 2000 frames, so a new token or frame
    // count needs a new split here.
    std::fill(durations.begin(), durations.begin() + 464, 4.0f);
    auto duration = v3BenchSingle({1, t});
    // Copies 512 floats, 2,048 bytes, straight into the array, which therefore has to be float32
    // with exactly t elements.
    std::memcpy(duration->dataPointer(), durations.data(), durations.size() * sizeof(float));
    auto pitch = v3BenchSingle({1, 2 * f});
    // Climbs from 110 to 159 and starts again every 50 entries, so the curve is neither flat nor
    // zero.
    for (std::int64_t i = 0; i < 2 * f; ++i) pitch->data<float>()[i] = 110.0f + static_cast<float>(i % 50);
    return {
        {"Albert_512", {{"bert_dur", v3BenchSingle({1, t, 768})}}},
        {"PostAlbert", {{"duration", duration}, {"d", v3BenchHalf({1, t, 640})}, {"t_en", v3BenchHalf({1, 512, t})}}},
        {"Alignment", {{"en", v3BenchHalf({1, 640, f})}, {"asr", v3BenchHalf({1, 512, f})}}},
        {"Prosody", {{"F0", pitch}, {"N", v3BenchHalf({1, 2 * f})}}},
        {"Decoder_2000", {{"features", v3BenchHalf({1, 512, 2 * f})}}},
        {"SourceGenerator", {{"audio", v3BenchSingle({1, 600 * f})}}},
        {"Noise", {{"x_source_0", v3BenchHalf({1, 22, 20 * f})}, {"x_source_1", v3BenchHalf({1, 22, 60 * f})}}},
        {"Vocoder", {{"x_pre", v3BenchHalf({1, 22, 60 * f + 1})}}},
        {"Tail", {{"audio", v3BenchSingle({1, 600 * f})}}},
    };
}

// A pipeline over answering models; without the 2000-frame decoder bucket the
// run takes the base chain.
std::unique_ptr<velora::RorudiVurV3Pipeline> v3BenchPipeline(bool decoderBucket) {
    velora::RorudiVurV3Pipeline::Models models;
    // The map is a temporary that dies with the loop, so each lambda keeps its own copy of the
    // answer. It ignores its inputs and gives the same outputs on each call.
    for (const auto& [key, answer] : v3BenchOutputs()) {
        models[key] = std::make_shared<coreml::test::ScriptedModel>(
            coreml::MLModelDescription{},
            [answer](const coreml::MLFeatureProvider&, coreml::MLState*) { return answer; });
    }
    if (!decoderBucket) {
        models.erase("Decoder_2000");
        // The Tail model merely fills the slot. Its output is named audio, not features as for
        // Decoder_2000, so it is no working decoder.
        models["Decoder_120"] = models.at("Tail");  // a bucket too small for the chunk
    }
    return std::make_unique<velora::RorudiVurV3Pipeline>(std::move(models),
                                                         velora::RorudiVurV3NativeSource(v3BenchSourceParameters()));
}

// Pipeline, ids and style are made once, outside the timing. The values of ids and style cannot
// change what the scripted models return.
void v3BenchRun(benchmark::State& state, bool decoderBucket) {
    const auto pipeline = v3BenchPipeline(decoderBucket);
    const std::vector<std::int32_t> ids(v3BenchTokens, 7);
    const std::vector<float> style(256, 0.25f);
    for (auto _ : state) {
        auto result = pipeline->synthesize(ids, style, 1.0f);
        // A run down the other path would still give a believable time, so the frame count and the
        // vocoder flag are checked on each pass.
        if (result.acousticFrames != v3BenchFrames || result.usedFastVocoder != decoderBucket) {
            state.SkipWithError("unexpected path");
        }
        benchmark::DoNotOptimize(result.samples.data());
    }
}

void v3HostWorkBucketedPath(benchmark::State& state) { v3BenchRun(state, true); }
BENCHMARK(v3HostWorkBucketedPath)->Unit(benchmark::kMillisecond);

void v3HostWorkBaseChain(benchmark::State& state) { v3BenchRun(state, false); }
BENCHMARK(v3HostWorkBaseChain)->Unit(benchmark::kMillisecond);

void v3ResizeTimeHalf512x2000(benchmark::State& state) {
    const auto source = v3BenchHalf({1, 512, v3BenchFrames});
    // Of the two arguments, 2000 keeps the length of the time axis and 2048 adds 48 frames.
    const auto length = state.range(0);
    for (auto _ : state) {
        auto resized = velora::RorudiVurV3Pipeline::resizeTime(*source, length);
        benchmark::DoNotOptimize(resized->dataPointer());
    }
    // Counts only frames that exist in the source: for length 2048 that is still 512 x 2000 x 2 =
    // 2,048,000 bytes, the same as the plain copy, so the added frames do not raise the rate.
    state.SetBytesProcessed(state.iterations() * 512 * std::min<std::int64_t>(length, v3BenchFrames) * 2);
}
BENCHMARK(v3ResizeTimeHalf512x2000)->Arg(2000)->Arg(2048)->Unit(benchmark::kMicrosecond);

void v3ResizePlainCopy(benchmark::State& state) {
    const std::size_t bytes = 512 * v3BenchFrames * 2;
    std::vector<std::byte> source(bytes, std::byte{1});
    std::vector<std::byte> target(bytes);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), bytes);
        // Together with ClobberMemory this makes the compiler treat the target as read, so the
        // copy cannot be dropped as unused.
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}
BENCHMARK(v3ResizePlainCopy)->Unit(benchmark::kMicrosecond);

}  // namespace
