/*
 * Turns one chunk of token ids and two style vectors into audio samples by feeding seven model
 * stages in a fixed order. Each stage goes through one helper that wraps the arrays as named
 * features, runs the prediction, records its time and tags failures with the stage. Between
 * stages, outputs are fetched by name and copied into float16 or float32 buffers, mostly drawn
 * from the store's pool. Some results skip stages, so they stay alive in locals until the later
 * stage that needs them. The predicted durations are checked against the frame cap before
 * alignment runs.
 */
#include "velora/tts/rorudivur/Pipeline/RorudiVurSynthesizer.h"

#include "platform/dispatch/CancellationToken.h"
#include "velora/tts/rorudivur/Pipeline/RorudiVurArrays.h"
#include "velora/tts/rorudivur/RorudiVurConstants.h"
#include "velora/tts/rorudivur/RorudiVurError.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <string>

namespace velora::RorudiVurSynthesizer {

namespace {

using RorudiVurChainArray = std::shared_ptr<coreml::MLMultiArray>;
using RorudiVurChainInputs = std::map<std::string, RorudiVurChainArray>;
using RorudiVurChainType = coreml::MLMultiArrayDataType;
// Must agree with the literal 128 in the style array shapes in synthesize and in the error text
// below; changing one alone lets a vector pass the check and then mismatch its shape.
constexpr std::size_t rorudiVurStyleLength = 128;

// Throws when the calling thread's current token has been cancelled, so synthesize can stop
// between two stages instead of running the remaining ones.
void rorudiVurCheckCancelled() {
    platform::dispatch::CancellationToken::current().throwIfCancelled();
}

// Returns a reference into the caller's timings, so rorudiVurPredict can assign through it. The
// tail case breaks to the final return, which gives the function a result on every path.
double& rorudiVurTimingField(RorudiVurStageTimings& timings, RorudiVurStage stage) {
    switch (static_cast<RorudiVurStage::Value>(stage)) {
        case RorudiVurStage::albert: return timings.albert;
        case RorudiVurStage::postAlbert: return timings.postAlbert;
        case RorudiVurStage::alignment: return timings.alignment;
        case RorudiVurStage::prosody: return timings.prosody;
        case RorudiVurStage::noise: return timings.noise;
        case RorudiVurStage::vocoder: return timings.vocoder;
        case RorudiVurStage::tail: break;
    }
    return timings.tail;
}

std::shared_ptr<coreml::MLFeatureProvider> rorudiVurPredict(RorudiVurStage stage, const RorudiVurModelStore& store,
                                                            const RorudiVurChainInputs& inputs,
                                                            RorudiVurStageTimings& timings) {
    // The model lookup and the feature wrapping sit outside the try block, so their errors reach
    // the caller as they are, not as predictionFailed.
    const auto model = store.model(stage);
    std::map<std::string, coreml::MLFeatureValue> features;
    for (const auto& [name, array] : inputs) features.emplace(name, coreml::MLFeatureValue(array));
    const coreml::MLDictionaryFeatureProvider provider(std::move(features));
    // The clock starts after the inputs are wrapped, so the recorded time covers the prediction
    // call and not the buffer copies around it.
    const auto start = std::chrono::steady_clock::now();
    std::shared_ptr<coreml::MLFeatureProvider> outputs;
    // Handler order matters: the catch-all would otherwise turn a cancellation into
    // predictionFailed, and callers could no longer tell a stopped run from a broken one.
    try {
        outputs = model->prediction(provider, coreml::MLPredictionOptions{});
    } catch (const platform::CancellationError&) {
        throw;
    } catch (...) {
        throw RorudiVurError::predictionFailed(std::string(stage.rawValue()), std::current_exception());
    }
    // Reached only when the prediction succeeded. The value is assigned, not added, which fits a
    // timings object that sees each stage once.
    rorudiVurTimingField(timings, stage) =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return outputs;
}

// Looks up a named output. A missing output and one that is not a multi-array both end in the same
// error, with "nil" as the actual value, so the returned pointer is non-null and callers
// dereference it without a check.
RorudiVurChainArray rorudiVurOutputArray(const coreml::MLFeatureProvider& outputs, const std::string& key,
                                         RorudiVurStage stage) {
    const auto value = outputs.featureValue(key);
    if (!value || !value->multiArrayValue()) {
        throw RorudiVurError::unexpectedOutputShape(std::string(stage.rawValue()), "MLMultiArray for '" + key + "'",
                                                    "nil");
    }
    return value->multiArrayValue();
}

using RorudiVurChainPool = std::shared_ptr<TtsBufferPool>;

// Copies an output into a float16 buffer while keeping the shape the model reported, so lengths
// that vary with the text need no computation here.
RorudiVurChainArray rorudiVurRebuild16(const coreml::MLFeatureProvider& outputs, const std::string& key,
                                       RorudiVurStage stage, const RorudiVurChainPool& pool) {
    const auto array = rorudiVurOutputArray(outputs, key, stage);
    return RorudiVurArrays::float16Array(array->shape(), *array, pool);
}

// The float32 counterpart, used for the vocoder output that feeds the tail stage.
RorudiVurChainArray rorudiVurRebuild32(const coreml::MLFeatureProvider& outputs, const std::string& key,
                                       RorudiVurStage stage, const RorudiVurChainPool& pool) {
    const auto array = rorudiVurOutputArray(outputs, key, stage);
    return RorudiVurArrays::float32Array(array->shape(), *array, pool);
}

void rorudiVurCheckStyle(const std::vector<float>& style, const std::string& name) {
    if (style.size() != rorudiVurStyleLength) {
        throw RorudiVurError::invalidVoicePack(name + " must be length 128, got " + std::to_string(style.size()));
    }
}

}  // namespace

std::vector<std::int32_t> predictedDurations(const std::vector<float>& values) {
    std::vector<std::int32_t> durations;
    durations.reserve(values.size());
    for (const float value : values) {
        // Tested before rounding because clamping does not remove a NaN, and converting one to an
        // integer is undefined.
        if (!std::isfinite(value)) throw RorudiVurError::nonFiniteModelOutput("postAlbert", "duration");
        // For example, 0.4 rounds to 0 and is raised to 1, 2.5 becomes 3, and 5000 is cut to 2000.
        // Clamping while still in double keeps the integer conversion below in range.
        const double frames = std::clamp(std::round(static_cast<double>(value)), 1.0,
                                         static_cast<double>(RorudiVurConstants::maxAcousticFrames));
        durations.push_back(static_cast<std::int32_t>(frames));
    }
    return durations;
}

RorudiVurSynthesisResult synthesize(const std::vector<std::int32_t>& inputIds, const std::vector<float>& styleS,
                                    const std::vector<float>& styleTimbre, float speed,
                                    const RorudiVurModelStore& store) {
    // Both lengths are checked before any model work, since the arrays below declare a fixed {1,
    // 128} shape.
    rorudiVurCheckStyle(styleS, "style_s");
    rorudiVurCheckStyle(styleTimbre, "style_timbre");
    rorudiVurCheckCancelled();

    // The chain's buffers live in the store's kept memory: the chunks of a
    // long text reuse it rather than touching fresh pages.
    const auto& pool = store.bufferPool();
    const auto tokenCount = static_cast<std::int64_t>(inputIds.size());
    const auto ids = RorudiVurArrays::int32Array({1, tokenCount}, inputIds);
    // All ones: the ids carry no padding, so every token is attended to. The albert and postAlbert
    // stages share this mask.
    const auto mask = RorudiVurArrays::int32Array({1, tokenCount}, std::vector<std::int32_t>(inputIds.size(), 1));
    const auto styleSArray = RorudiVurArrays::float16Array({1, 128}, styleS);
    // The timbre is needed in two precisions: float32 for the noise stage and float16 for the
    // vocoder.
    const auto timbre32 = RorudiVurArrays::float32Array({1, 128}, styleTimbre);
    const auto timbre16 = RorudiVurArrays::float16Array({1, 128}, styleTimbre);
    const auto speedArray = RorudiVurArrays::float16Array({1}, std::vector<float>{speed});
    RorudiVurStageTimings timings;

    const auto albertOut = rorudiVurPredict(RorudiVurStage::albert, store,
                                            {{"input_ids", ids}, {"attention_mask", mask}}, timings);
    const auto bertDur = rorudiVurRebuild16(*albertOut, "bert_dur", RorudiVurStage::albert, pool);
    rorudiVurCheckCancelled();

    const auto postOut = rorudiVurPredict(RorudiVurStage::postAlbert, store,
                                          {{"bert_dur", bertDur},
                                           {"input_ids", ids},
                                           {"style_s", styleSArray},
                                           {"speed", speedArray},
                                           {"attention_mask", mask}},
                                          timings);
    const auto durations =
        predictedDurations(RorudiVurArrays::readFloats(*rorudiVurOutputArray(*postOut, "duration", RorudiVurStage::postAlbert)));
    // Summed in 64 bits. Each duration is at least 1, so the total is never below the number of
    // durations.
    std::int64_t acousticFrames = 0;
    for (const auto duration : durations) acousticFrames += duration;
    // Single durations are already clamped, but their sum can still be too large: 1200 + 900 gives
    // 2100 and throws, while exactly 2000 passes. Checking here stops the run before the later
    // stages size their work by it.
    if (acousticFrames > RorudiVurConstants::maxAcousticFrames) {
        throw RorudiVurError::acousticFramesExceedCap(acousticFrames, RorudiVurConstants::maxAcousticFrames);
    }
    // Alignment receives the rounded integers, not the raw model output, so its frame count
    // matches the total just checked and the durations returned to the caller.
    const auto predDur = RorudiVurArrays::int32Array({1, static_cast<std::int64_t>(durations.size())}, durations, pool);
    const auto d = rorudiVurRebuild16(*postOut, "d", RorudiVurStage::postAlbert, pool);
    const auto tEn = rorudiVurRebuild16(*postOut, "t_en", RorudiVurStage::postAlbert, pool);
    rorudiVurCheckCancelled();

    const auto alignOut = rorudiVurPredict(RorudiVurStage::alignment, store,
                                           {{"pred_dur", predDur}, {"d", d}, {"t_en", tEn}}, timings);
    const auto en = rorudiVurRebuild16(*alignOut, "en", RorudiVurStage::alignment, pool);
    // Not used by the next two stages; it is held until the vocoder.
    const auto asr = rorudiVurRebuild16(*alignOut, "asr", RorudiVurStage::alignment, pool);
    rorudiVurCheckCancelled();

    const auto prosodyOut =
        rorudiVurPredict(RorudiVurStage::prosody, store, {{"en", en}, {"style_s", styleSArray}}, timings);
    // F0 and N are kept as the model returned them, because F0 is converted twice below, once per
    // precision. Both conversions start from the original, so the float16 copy is not made from
    // another copy.
    const auto f0 = rorudiVurOutputArray(*prosodyOut, "F0", RorudiVurStage::prosody);
    const auto n = rorudiVurOutputArray(*prosodyOut, "N", RorudiVurStage::prosody);
    const auto f0Shape = f0->shape();
    const auto nShape = n->shape();
    rorudiVurCheckCancelled();
    const auto f0For32 = RorudiVurArrays::float32Array(f0Shape, *f0, pool);

    const auto noiseOut = rorudiVurPredict(RorudiVurStage::noise, store,
                                           {{"F0_curve", f0For32}, {"style_timbre", timbre32}}, timings);
    rorudiVurCheckCancelled();
    // The vocoder takes the same F0 curve as the noise stage, but in float16.
    const auto f0For16 = RorudiVurArrays::float16Array(f0Shape, *f0, pool);
    const auto n16 = RorudiVurArrays::float16Array(nShape, *n, pool);
    const auto source0 = rorudiVurRebuild16(*noiseOut, "x_source_0", RorudiVurStage::noise, pool);
    const auto source1 = rorudiVurRebuild16(*noiseOut, "x_source_1", RorudiVurStage::noise, pool);

    const auto vocoderOut = rorudiVurPredict(RorudiVurStage::vocoder, store,
                                             {{"asr", asr},
                                              {"F0_curve", f0For16},
                                              {"N_pred", n16},
                                              {"x_source_0", source0},
                                              {"x_source_1", source1},
                                              {"style_timbre", timbre16}},
                                             timings);
    rorudiVurCheckCancelled();
    const auto xPre = rorudiVurRebuild32(*vocoderOut, "x_pre", RorudiVurStage::vocoder, pool);

    const auto tailOut = rorudiVurPredict(RorudiVurStage::tail, store, {{"x_pre", xPre}}, timings);
    // Left non-const so that the samples can be moved into the result instead of copied.
    auto samples = RorudiVurArrays::readFloats(*rorudiVurOutputArray(*tailOut, "audio", RorudiVurStage::tail));

    // The narrowing of acousticFrames to int loses nothing, because the cap check above held it to
    // 2000 or less.
    return RorudiVurSynthesisResult(std::move(samples), RorudiVurConstants::sampleRate, static_cast<int>(tokenCount),
                                    static_cast<int>(acousticFrames), timings, inputIds, durations, std::nullopt, "",
                                    false);
}

}  // namespace velora::RorudiVurSynthesizer
