/*
 * Runs the synthesis chain from token ids to samples, one model after another, in a single const
 * method. Text and BERT features are made per token, the reference mel gives a style vector, and
 * the sampler predicts a second one that is blended with it. Predicted durations then stretch
 * token features to frames, which feed the pitch stage and the two decoder stages. Helpers in the
 * anonymous namespace build inputs, name the failing stage in errors and check sizes before raw
 * pointers are used. Large intermediate arrays come from a buffer pool shared by calls on the same
 * synthesizer.
 */
#include "velora/tts/styletts2/StyleTTS2Synthesizer.h"

#include "platform/coreml/MLFeatureValue.h"
#include "velora/tts/styletts2/StyleTTS2Constants.h"
#include "velora/tts/styletts2/StyleTTS2Error.h"
#include "velora/tts/styletts2/StyleTTS2GlueOps.h"
#include "velora/tts/styletts2/StyleTTS2MultiArray.h"
#include "velora/tts/styletts2/StyleTTS2NoiseSource.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <map>
#include <span>
#include <utility>

namespace velora {

namespace {

namespace styleSynthArrays = StyleTTS2MultiArray;
using StyleSynthFloats = std::vector<float>;
using StyleSynthInputs = std::map<std::string, coreml::MLFeatureValue>;

constexpr std::int64_t styleSynthMelBands = 80;
// The decoder front must return this many channels at two steps per frame, so 100 frames mean 512
// * 200 = 102400 values.
constexpr std::int64_t styleSynthDecoderChannels = 512;

std::string styleSynthCount(std::size_t count) { return std::to_string(count) + " values"; }

// Takes the inputs by value and moves them into the provider. The stage name appears in each error
// raised here, and a null result is treated as a failure, so callers may dereference the returned
// pointer.
std::shared_ptr<coreml::MLFeatureProvider> styleSynthPredict(const coreml::MLModel& model, StyleSynthInputs inputs,
                                                             const std::string& stage) {
    try {
        const coreml::MLDictionaryFeatureProvider provider(std::move(inputs));
        auto outputs = model.prediction(provider, coreml::MLPredictionOptions{});
        if (!outputs) throw StyleTTS2Error::inferenceFailed(stage, "no output value");
        return outputs;
    } catch (const StyleTTS2Error&) {
        throw;
    } catch (const std::exception& error) {
        throw StyleTTS2Error::inferenceFailed(stage, error.what());
    }
}

coreml::MLFeatureValue styleSynthFloats(const StyleSynthFloats& values, const styleSynthArrays::Shape& shape) {
    return coreml::MLFeatureValue(styleSynthArrays::makeFloat32(values, shape));
}

coreml::MLFeatureValue styleSynthInts(const std::vector<std::int32_t>& values, const styleSynthArrays::Shape& shape) {
    return coreml::MLFeatureValue(styleSynthArrays::makeInt32(values, shape));
}

// The one output the model description lists.
std::shared_ptr<coreml::MLMultiArray> styleSynthSingleOutput(const coreml::MLModel& model,
                                                             const coreml::MLFeatureProvider& outputs,
                                                             const std::string& stage) {
    // The output name is read from the model's description, so the caller need not know it. Only
    // the first entry is used.
    const auto& described = model.modelDescription().outputDescriptionsByName;
    if (described.empty()) throw StyleTTS2Error::inferenceFailed(stage, "no output value");
    const auto value = outputs.featureValue(described.begin()->first);
    if (!value) throw StyleTTS2Error::inferenceFailed(stage, "no output value");
    return value->multiArrayValue();
}

// Exactly `count` outputs, in code-point order of their names (upper case
// before lower case).
std::vector<std::shared_ptr<coreml::MLMultiArray>> styleSynthSortedOutputs(const coreml::MLFeatureProvider& outputs,
                                                                           std::size_t count,
                                                                           const std::string& stage) {
    // Callers tell the outputs apart by position alone, so the sorted order is part of the
    // contract. Renaming a model's outputs could swap their roles without changing the count
    // tested below.
    const auto names = outputs.featureNames();  // byte order of UTF-8 is code-point order
    if (names.size() != count) {
        throw StyleTTS2Error::inferenceFailed(
            stage, "expected " + std::to_string(count) + " outputs, got " + std::to_string(names.size()));
    }
    std::vector<std::shared_ptr<coreml::MLMultiArray>> arrays;
    for (const auto& name : names) {
        const auto value = outputs.featureValue(name);
        if (!value) throw StyleTTS2Error::inferenceFailed(stage, "missing output value(s)");
        arrays.push_back(value->multiArrayValue());
    }
    return arrays;
}

// A value count that is a whole, non-zero multiple of `per`: the channel count.
std::int64_t styleSynthChannels(std::size_t count, std::int64_t per, const std::string& stage,
                                const std::string& expected) {
    // The test on per comes first, so the remainder is never taken by zero. With 12 tokens, 6144
    // values give 512 channels, while 100 values leave a remainder of 4 and throw.
    if (per <= 0 || count == 0 || count % static_cast<std::size_t>(per) != 0) {
        throw StyleTTS2Error::invalidTensorShape(stage, expected, styleSynthCount(count));
    }
    return static_cast<std::int64_t>(count) / per;
}

void styleSynthRequireCount(std::size_t count, std::size_t expected, const std::string& stage) {
    if (count != expected) throw StyleTTS2Error::invalidTensorShape(stage, styleSynthCount(expected), styleSynthCount(count));
}

// The matrix products take 32-bit sizes.
void styleSynthRequire32Bit(std::int64_t channels, std::int64_t tokens, std::int64_t frames, const std::string& what) {
    // Each size is tested on its own; their products are not covered by this check.
    constexpr std::int64_t limit = std::numeric_limits<std::int32_t>::max();
    if (channels > limit || tokens > limit || frames > limit) {
        throw StyleTTS2Error::invalidTensorShape(what, "sizes within 32 bits",
                                                 "[" + std::to_string(channels) + ", " + std::to_string(tokens) + ", " +
                                                     std::to_string(frames) + "]");
    }
}

// The values of a model output as float, in a kept block.
std::shared_ptr<coreml::MLMultiArray> styleSynthKeptValues(const coreml::MLMultiArray& output,
                                                           const std::shared_ptr<TtsBufferPool>& pool) {
    // The copy has a single axis of count() values, so callers recover channels and tokens by
    // their own index arithmetic.
    return styleSynthArrays::keptCopy(output, {output.count()}, pool);
}

// The span only borrows the array's memory. The array must outlive it and must hold float values,
// as the kept copies do.
std::span<float> styleSynthValues(const coreml::MLMultiArray& array) {
    return {array.data<float>(), static_cast<std::size_t>(array.count())};
}

}  // namespace

StyleTTS2Synthesizer::StyleTTS2Synthesizer(std::shared_ptr<StyleTTS2ModelStore> store)
    : store_(std::move(store)), buffers_(std::make_shared<TtsBufferPool>()) {}

std::vector<float> StyleTTS2Synthesizer::synthesize(const std::vector<std::int32_t>& tokenIds,
                                                    const std::vector<float>& referenceMel,
                                                    std::int64_t referenceMelFrames, float alpha, float beta,
                                                    std::uint64_t noiseSeed) const {
    const auto n = static_cast<std::int64_t>(tokenIds.size());
    // 1. Token axis.
    std::int64_t t = StyleTTS2Constants::defaultBertTokens;
    // Short input keeps the default length and longer input moves to a bucket. Past this block n
    // <= t holds, which the padding and cropping loops in step 3 rely on to stay within bounds.
    if (n > t) {
        t = StyleTTS2ModelStore::resolveBucket(n);
        if (t < n) throw StyleTTS2Error::textTooLong(n, t);
    }
    // Tested before any stage runs, since n is later the divisor when channel counts are worked
    // out.
    if (n == 0) throw StyleTTS2Error::inferenceFailed("text_encoder", "no tokens to encode");
    // The division test comes before the multiplication, so 80 * frames cannot overflow. A mel of
    // 200 frames must hold exactly 16000 values.
    if (referenceMelFrames < 1 || referenceMelFrames > std::numeric_limits<std::int64_t>::max() / styleSynthMelBands ||
        referenceMel.size() != static_cast<std::size_t>(styleSynthMelBands * referenceMelFrames)) {
        throw StyleTTS2Error::invalidTensorShape("ref_encoder", "[1, 1, 80, " + std::to_string(referenceMelFrames) + "]",
                                                 styleSynthCount(referenceMel.size()));
    }

    // 2. Text encoder.
    const auto textEncoder = store_->textEncoder();
    // This stage runs at the exact length n without padding, so its mask is all zeros. The BERT
    // mask below works the other way round and marks real tokens with 1.
    const auto tEnOutput = styleSynthSingleOutput(
        *textEncoder,
        *styleSynthPredict(*textEncoder,
                           {{"tokens", styleSynthInts(tokenIds, {1, n})},
                            {"input_lengths", styleSynthInts({static_cast<std::int32_t>(n)}, {1})},
                            {"text_mask", styleSynthFloats(StyleSynthFloats(tokenIds.size(), 0.0f), {1, n})}},
                           "text_encoder"),
        "text_encoder");
    const auto tEn = styleSynthKeptValues(*tEnOutput, buffers_);
    // The channel count is derived from the output size and not fixed in code. It becomes the row
    // count of the asr product in step 10.
    const std::int64_t ct =
        styleSynthChannels(styleSynthValues(*tEn).size(), n, "text_encoder", "[1, C, " + std::to_string(n) + "]");

    // 3. BERT, padded to T.
    const auto bert = store_->bertModel(n);
    std::vector<std::int32_t> paddedTokens(static_cast<std::size_t>(t), 0);
    std::vector<std::int32_t> attentionMask(static_cast<std::size_t>(t), 0);
    // With n = 5 and t = 64, the five ids are followed by 59 zeros, and the mask holds five ones
    // and then 59 zeros.
    for (std::int64_t i = 0; i < n; ++i) {
        paddedTokens[static_cast<std::size_t>(i)] = tokenIds[static_cast<std::size_t>(i)];
        attentionMask[static_cast<std::size_t>(i)] = 1;
    }
    const auto bertOutputs = styleSynthSortedOutputs(
        *styleSynthPredict(*bert,
                           {{"tokens", styleSynthInts(paddedTokens, {1, t})},
                            {"attention_mask", styleSynthInts(attentionMask, {1, t})}},
                           "bert"),
        2, "bert");
    // The first output in name order feeds the sampler as its embedding; the second is d_en, laid
    // out as [1, C, T].
    const auto& bertDur = bertOutputs[0];
    const styleSynthArrays::Shape dEnShape = styleSynthArrays::shape(*bertOutputs[1]);
    if (dEnShape.size() != 3 || dEnShape[2] != t || dEnShape[1] < 1) {
        throw StyleTTS2Error::invalidTensorShape("bert.d_en", "[1, C, " + std::to_string(t) + "]",
                                                 styleSynthArrays::describe(dEnShape));
    }
    const auto dEnRaw = styleSynthKeptValues(*bertOutputs[1], buffers_);
    const float* dEnRawValues = dEnRaw->data<float>();
    const std::int64_t cd = dEnShape[1];
    // The described shape is also compared with the number of values really copied, because the
    // crop below reads through a raw pointer using cd and t.
    if (styleSynthValues(*dEnRaw).size() != static_cast<std::size_t>(dEnShape[0] * cd * t) || dEnShape[0] != 1) {
        throw StyleTTS2Error::invalidTensorShape("bert.d_en", "[1, C, " + std::to_string(t) + "]",
                                                 styleSynthArrays::describe(dEnShape));
    }
    const auto dEn = styleSynthArrays::keptFloat32({1, cd, n}, buffers_);
    // Drops the padding from each channel row. Rows start t values apart in the source and n apart
    // in the result, so with t = 64 and n = 5 channel 2 is read from offset 128 and written at
    // offset 10.
    for (std::int64_t c = 0; c < cd; ++c) std::copy_n(dEnRawValues + c * t, n, dEn->data<float>() + c * n);

    // 4. Reference encoder.
    const auto refEncoder = store_->refEncoder();
    const StyleSynthFloats refS = styleSynthArrays::extractFloats(*styleSynthSingleOutput(
        *refEncoder,
        *styleSynthPredict(*refEncoder, {{"mel", styleSynthFloats(referenceMel, {1, 1, styleSynthMelBands, referenceMelFrames})}},
                           "ref_encoder"),
        "ref_encoder"));
    // Checked here because this vector is used twice, as the sampler's features and as the
    // reference side of the blend.
    styleSynthRequireCount(refS.size(), StyleTTS2Constants::styleDim, "ref_encoder");

    // 5. Style sampler with seeded noise from one source.
    const auto sampler = store_->samplerModel(n);
    StyleTTS2NoiseSource noise(noiseSeed);
    // Both arrays draw from the same generator, so their order matters: swapping the two draws or
    // changing a length gives different noise for the same seed.
    const StyleSynthFloats noiseInit = noise.nextGaussianArray(StyleTTS2Constants::styleDim);
    const StyleSynthFloats noisesAux = noise.nextGaussianArray(4 * StyleTTS2Constants::styleDim);
    // Divided by t and not n, because this output still covers the padded length. With t = 64,
    // 49152 values give 768 channels.
    const std::int64_t cb = styleSynthChannels(static_cast<std::size_t>(bertDur->count()), t, "bert",
                                               "[1, " + std::to_string(t) + ", C]");
    // The sampler receives all t positions, padding included, unlike d_en, which was cropped to n.
    const auto embedding = styleSynthArrays::keptCopy(*bertDur, {1, t, cb}, buffers_);
    const StyleSynthFloats sPred = styleSynthArrays::extractFloats(*styleSynthSingleOutput(
        *sampler,
        *styleSynthPredict(*sampler,
                           {{"noise_init", styleSynthFloats(noiseInit, {1, 1, StyleTTS2Constants::styleDim})},
                            {"noises_aux", styleSynthFloats(noisesAux, {4, 1, 1, StyleTTS2Constants::styleDim})},
                            {"embedding", coreml::MLFeatureValue(embedding)},
                            {"features", styleSynthFloats(refS, {1, static_cast<std::int64_t>(refS.size())})}},
                           "fused_diffusion_sampler"),
        "fused_diffusion_sampler"));
    styleSynthRequireCount(sPred.size(), StyleTTS2Constants::styleDim, "fused_diffusion_sampler");

    // 6. Blend.
    const auto style = StyleTTS2GlueOps::blendStyle(sPred, refS, alpha, beta);
    const std::int64_t half = StyleTTS2Constants::refSplit;

    // 7. Duration predictor.
    const auto durationPredictor = store_->durationPredictor();
    // Both d_en and the mask are n long here, so the predictor sees no padding and the mask is
    // zero throughout.
    const auto durationOutputs = styleSynthSortedOutputs(
        *styleSynthPredict(*durationPredictor,
                           {{"d_en", coreml::MLFeatureValue(dEn)},
                            {"s", styleSynthFloats(style.s128, {1, half})},
                            {"text_mask", styleSynthFloats(StyleSynthFloats(tokenIds.size(), 0.0f), {1, n})}},
                           "duration_predictor"),
        2, "duration_predictor");
    // Copied flat as n rows of ce channels, the reverse of the text encoder's layout, which is why
    // only this one is transposed in step 10.
    const auto d = styleSynthKeptValues(*durationOutputs[0], buffers_);
    const auto& logits = durationOutputs[1];

    // 8-9. Durations and alignment.
    const styleSynthArrays::Shape logitsShape = styleSynthArrays::shape(*logits);
    const auto durations = StyleTTS2GlueOps::roundDurations(*logits);
    // There must be one duration per token, because the alignment matrix has n rows and is filled
    // from this list.
    if (static_cast<std::int64_t>(durations.size()) != n) {
        throw StyleTTS2Error::invalidTensorShape("duration_logits", "[1, " + std::to_string(n) + ", C]",
                                                 styleSynthArrays::describe(logitsShape));
    }
    // The sum is the length of the utterance in frames, so durations of 2, 1 and 3 give f = 6 and
    // a 3 x 6 alignment matrix.
    std::int64_t f = 0;
    for (std::int64_t duration : durations) f += duration;
    const std::int64_t ce = styleSynthChannels(styleSynthValues(*d).size(), n, "duration_predictor",
                                               "[1, " + std::to_string(n) + ", C]");
    // Runs before the frame arrays are allocated. The larger of the two channel counts stands for
    // both, so one call covers both products.
    styleSynthRequire32Bit(std::max(ct, ce), n, f, "alignment");
    // The large per-frame arrays live in kept blocks, each written whole.
    const auto alignment = styleSynthArrays::keptFloat32({n, f}, buffers_);
    const std::span<const float> alignmentValues(alignment->data<float>(), static_cast<std::size_t>(n * f));
    StyleTTS2GlueOps::writeAlignmentMatrix(durations, f, {alignment->data<float>(), alignmentValues.size()});
    logger_.info("StyleTTS2 alignment: " + std::to_string(n) + " tokens \u2192 " + std::to_string(f) + " frames");

    // 10-11. Frame features, shifted one frame.
    const auto dT = styleSynthArrays::keptFloat32({ce, n}, buffers_);
    // The product needs channels as rows and tokens as columns. The text encoder's values already
    // have that layout and are used directly.
    StyleTTS2GlueOps::transposeLast2DInto(styleSynthValues(*d), n, ce, styleSynthValues(*dT));
    auto en = styleSynthArrays::keptFloat32({1, ce, f}, buffers_);
    auto asr = styleSynthArrays::keptFloat32({1, ct, f}, buffers_);
    const std::span<float> enValues(en->data<float>(), static_cast<std::size_t>(ce * f));
    const std::span<float> asrValues(asr->data<float>(), static_cast<std::size_t>(ct * f));
    // A ce x n matrix times the n x f alignment gives ce x f, turning values per token into values
    // per frame. The second product does the same for the text features with ct rows.
    StyleTTS2GlueOps::matmulAlignedInto(styleSynthValues(*dT), ce, n, alignmentValues, f, enValues);
    StyleTTS2GlueOps::matmulAlignedInto(styleSynthValues(*tEn), ct, n, alignmentValues, f, asrValues);
    // Both arrays are shifted together, so they stay in step with each other, and before either is
    // given to a model.
    if (StyleTTS2Constants::applyHifiganAsrShift) {
        StyleTTS2GlueOps::hifiganShiftInPlace(enValues, ce, f);
        StyleTTS2GlueOps::hifiganShiftInPlace(asrValues, ct, f);
    }

    // 12. F0, N and harmonic source.
    const auto f0nModel = store_->fusedF0nHarSource();
    // By name order, position 0 is passed on as f0_pred, 1 as n_pred and 2 as har_source.
    const auto f0nOutputs = styleSynthSortedOutputs(
        *styleSynthPredict(*f0nModel,
                           {{"en", coreml::MLFeatureValue(en)}, {"s", styleSynthFloats(style.s128, {1, half})}},
                           "fused_f0n_har_source"),
        3, "fused_f0n_har_source");
    const auto f0Count = f0nOutputs[0]->count();
    const auto nCount = f0nOutputs[1]->count();
    const auto harCount = f0nOutputs[2]->count();
    // These lengths are taken from the model as they come and are not compared with f; only an
    // empty output is rejected.
    if (f0Count == 0 || nCount == 0 || harCount == 0) {
        throw StyleTTS2Error::invalidTensorShape("fused_f0n_har_source", "non-empty outputs",
                                                 styleSynthCount(static_cast<std::size_t>(f0Count)) + ", " +
                                                     styleSynthCount(static_cast<std::size_t>(nCount)) + ", " +
                                                     styleSynthCount(static_cast<std::size_t>(harCount)));
    }
    // The copies keep the values but set the shapes the decoder stages are given: two axes for the
    // curves, three for the harmonic source.
    const auto f0 = styleSynthArrays::keptCopy(*f0nOutputs[0], {1, f0Count}, buffers_);
    const auto nCurve = styleSynthArrays::keptCopy(*f0nOutputs[1], {1, nCount}, buffers_);
    const auto har = styleSynthArrays::keptCopy(*f0nOutputs[2], {1, 1, harCount}, buffers_);

    // 13. Decoder front: 512 channels at twice the frame rate.
    const auto decoderPre = store_->decoderPre();
    const auto xPreOutput = styleSynthSingleOutput(
        *decoderPre,
        *styleSynthPredict(*decoderPre,
                           {{"asr", coreml::MLFeatureValue(asr)},
                            {"f0_pred", coreml::MLFeatureValue(f0)},
                            {"n_pred", coreml::MLFeatureValue(nCurve)},
                            {"ref", styleSynthFloats(style.ref128, {1, half})}},
                           "decoder_pre"),
        "decoder_pre");
    // The size is confirmed before the copy below gives the values the shape [1, 512, 2f].
    styleSynthRequireCount(static_cast<std::size_t>(xPreOutput->count()),
                           static_cast<std::size_t>(styleSynthDecoderChannels * 2 * f), "decoder_pre");
    const auto xPre = styleSynthArrays::keptCopy(*xPreOutput, {1, styleSynthDecoderChannels, 2 * f}, buffers_);

    // 14. Upsampler.
    const auto decoderUpsample = store_->decoderUpsample();
    StyleSynthFloats waveform = styleSynthArrays::extractFloats(*styleSynthSingleOutput(
        *decoderUpsample,
        *styleSynthPredict(*decoderUpsample,
                           {{"x_pre", coreml::MLFeatureValue(xPre)},
                            {"ref", styleSynthFloats(style.ref128, {1, half})},
                            {"har_source", coreml::MLFeatureValue(har)}},
                           "decoder_upsample"),
        "decoder_upsample"));

    // 15. Tail trim.
    const auto trim = static_cast<std::size_t>(StyleTTS2Constants::tailTrimSamples);
    // The sizes are unsigned, so without the comparison a short waveform would wrap to a huge
    // length. With a trim of 50, 24000 samples become 23950, and 50 or fewer become an empty
    // result.
    waveform.resize(waveform.size() > trim ? waveform.size() - trim : 0);
    return waveform;
}

}  // namespace velora
