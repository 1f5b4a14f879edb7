/*
 * Turns encoder frames into token ids with a transducer loop: at each frame it keeps asking for a
 * token until the model answers blank or the per-frame limit is reached. A step runs either
 * through one fused model or through separate prediction and joint models, and both paths return
 * the same token and state triple. The last token and the two state arrays live in the object and
 * carry over from one decodeWithEOU call to the next, so consecutive chunks continue one
 * utterance. resetState has to be called before unrelated audio.
 */
#include "velora/asr/parakeet/Streaming/RnntDecoder.h"

#include "platform/text/NumberFormat.h"
#include "velora/asr/ArrayText.h"
#include "velora/asr/RecognizerArrays.h"
#include "velora/asr/parakeet/ASRError.h"
#include "velora/asr/parakeet/Streaming/EncoderCacheManager.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace velora {

namespace {

using coreml::MLFeatureValue;
using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

// An output the step cannot do without; one without elements counts as missing.
std::shared_ptr<MLMultiArray> requiredOutput(const coreml::MLFeatureProvider& provider, const std::string& name) {
    auto array = RecognizerArrays::outputArray(provider, name);
    if (!array || array->count() < 1) throw RnntDecoderError::missingOutput(name);
    return array;
}

// Element 0 of "token_id" as a 32-bit token id.
std::int32_t tokenFrom(const MLMultiArray& tokenId) {
    const double value = tokenId.value(0);
    // The check has to come before the cast, because converting a NaN or an out-of-range double to
    // an integer is undefined. NaN needs isfinite, as both range comparisons are false for it.
    if (!std::isfinite(value) || value < double(std::numeric_limits<std::int32_t>::min()) ||
        value > double(std::numeric_limits<std::int32_t>::max())) {
        throw ASRError::processingFailed("RNNT joint gave token_id " + platform::text::formatFixed(value, 6) + ", not a token id");
    }
    return static_cast<std::int32_t>(value);
}

// The prediction output the joint network takes: the last position of a
// multi-position [1, H, U] output, anything else unchanged.
std::shared_ptr<MLMultiArray> decoderStepFrom(const std::shared_ptr<MLMultiArray>& output) {
    const auto& shape = output->shape();
    // A single position already has the wanted form, and the test for shape[0] keeps the copy
    // below from reading an empty batch.
    if (shape.size() != 3 || shape[2] < 2 || shape[0] < 1) return output;
    const std::int64_t hidden = shape[1];
    auto step = MLMultiArray::make({1, hidden, 1}, MLMultiArrayDataType::float32);
    const auto& strides = output->strides();
    const std::int64_t last = shape[2] - 1;
    for (std::int64_t i = 0; i < hidden; ++i) {
        // Goes through the strides, so the source need not be tightly packed. With shape [1, 4, 3]
        // and strides [12, 3, 1], last is 2 and element i = 2 comes from offset 2 * 3 + 2 * 1 = 8.
        step->data<float>()[i] = static_cast<float>(output->valueAtOffset(i * strides[1] + last * strides[2]));
    }
    return step;
}

void requireDecodable(const MLMultiArray& encoded) {
    const auto& shape = encoded.shape();
    const bool ranked = shape.size() >= 3;
    // Without elements only an empty D or T is harmless: frames are read at [0, i, t].
    const bool readable = ranked && (encoded.count() > 0 || shape[1] == 0 || shape[2] == 0);
    // So [1, 512, 0] passes and decodes to nothing, while [0, 512, 10] throws. A shape of lower
    // rank throws as well, since the caller reads shape[2] next.
    if (!readable) {
        throw ASRError::processingFailed("RNNT decoder needs an encoder output of shape [1, D, T], got " +
                                         array_text::shapeList(shape));
    }
}

}  // namespace

// The text is built from name_ because the parameter has been moved from by then. Members
// initialise in declaration order, so name_ must be declared before text_.
RnntDecoderError::RnntDecoderError(Kind kind, std::string name)
    : kind_(kind), name_(std::move(name)), text_("RNNT decoder missing expected output: " + name_) {}

RnntDecoderError RnntDecoderError::missingOutput(std::string name) {
    return RnntDecoderError(Kind::missingOutput, std::move(name));
}

// A non-null fusedModel makes decodeWithEOU use it alone; without one, both other models must be
// present, as they are called without a null test.
RnntDecoder::RnntDecoder(std::shared_ptr<coreml::MLModel> decoderModel, std::shared_ptr<coreml::MLModel> jointModel,
                         std::shared_ptr<coreml::MLModel> fusedModel)
    : decoderModel_(std::move(decoderModel)), jointModel_(std::move(jointModel)), fusedModel_(std::move(fusedModel)) {
    resetState();
}

void RnntDecoder::resetState() {
    // Both arrays are made before either member changes, so if an allocation throws, the old state
    // stays whole.
    auto h = EncoderCacheManager::createZeroArray({layers, 1, hiddenSize}, MLMultiArrayDataType::float32);
    auto c = EncoderCacheManager::createZeroArray({layers, 1, hiddenSize}, MLMultiArrayDataType::float32);
    hState_ = std::move(h);
    cState_ = std::move(c);
    // Blank stands in as the previous token when nothing has been emitted yet.
    lastToken_ = blankId;
}

RnntDecoder::DecodeResult RnntDecoder::decodeWithEOU(const MLMultiArray& encoderOutput, std::int64_t skipFrames,
                                                     std::optional<std::int64_t> validOutLen) {
    requireDecodable(encoderOutput);
    const std::int64_t frames = encoderOutput.shape()[2];
    // Frames run from skipFrames up to this bound, exclusive: with 10 frames, skipFrames 2 and
    // validOutLen 8, t goes from 2 to 7. A larger validOutLen is cut to the real frame count, and
    // zero or less decodes nothing.
    const std::int64_t end = validOutLen ? std::min(frames, *validOutLen) : frames;
    DecodeResult result;
    // The prediction network's answer depends only on the last token and the
    // state, which only an emitted token changes: a blank reuses it.
    std::optional<Prediction> prediction;
    for (std::int64_t t = std::max<std::int64_t>(skipFrames, 0); t < end; ++t) {
        const auto& encoderStep = RecognizerArrays::encoderFrameInto(encoderOutput, t, encoderStep_);
        // The limit stops a model that never answers blank from holding the loop on one frame.
        // Once it is hit, decoding moves to the next frame and keeps the tokens and state so far.
        for (int symbol = 0; symbol < maxSymbolsPerStep; ++symbol) {
            Step step;
            if (fusedModel_) {
                step = fusedStep(encoderStep);
            } else {
                // Runs on the first step of a call and after each emitted token. If frame 0 gives
                // token 7 then blank, and frame 1 gives blank, the joint model runs three times
                // but the prediction model only twice.
                if (!prediction) prediction = predict();
                step = referenceStep(*prediction, encoderStep);
            }
            // Ends the call at once: later frames are not decoded, the marker is not added to
            // tokenIds, and the last token and state keep their values from before this step.
            // Starting afresh is left to the caller.
            if (step.token == eouId) {
                result.eouDetected = true;
                return result;
            }
            // The state that came with a blank is dropped, so the next frame starts from the same
            // token and state.
            if (step.token == blankId) break;
            result.tokenIds.push_back(step.token);
            // Counts from the start of encoderOutput, not from skipFrames.
            result.tokenFrames.push_back(t);
            // Token and both state arrays advance together; the next step would be fed a
            // mismatched history if one of them lagged behind.
            lastToken_ = step.token;
            hState_ = std::move(step.h);
            cState_ = std::move(step.c);
            // The cached prediction was computed from the previous token and state, so it must not
            // serve the next symbol.
            prediction.reset();
        }
    }
    return result;
}

const std::shared_ptr<MLMultiArray>& RnntDecoder::targetsInput() {
    if (!targets_) targets_ = RecognizerArrays::int32Filled({1, 1}, blankId);
    // The array is reused across steps, so the current token has to be written before each model
    // run.
    targets_->data<std::int32_t>()[0] = lastToken_;
    return targets_;
}

RnntDecoder::Prediction RnntDecoder::predict() {
    // Always 1, matching the single token in targets, so one array serves all calls.
    if (!targetLength_) targetLength_ = RecognizerArrays::int32Filled({1}, 1);
    const coreml::MLDictionaryFeatureProvider decoderInputs({
        {"targets", MLFeatureValue(targetsInput())},
        {"target_length", MLFeatureValue(targetLength_)},
        {"h_in", MLFeatureValue(hState_)},
        {"c_in", MLFeatureValue(cState_)},
    });
    Prediction prediction;
    // The whole output set is kept, not just the decoder array, because referenceStep takes the
    // new state from it later.
    prediction.outputs = decoderModel_->prediction(decoderInputs);
    const auto decoderOutput = RecognizerArrays::outputArray(*prediction.outputs, "decoder");
    if (!decoderOutput) throw RnntDecoderError::missingOutput("decoder");
    prediction.decoderStep = decoderStepFrom(decoderOutput);
    return prediction;
}

// The joint model supplies only the token; the state comes from the prediction that was joined.
// Nothing is stored here, so one prediction can be joined with several frames until decodeWithEOU
// accepts a token.
RnntDecoder::Step RnntDecoder::referenceStep(const Prediction& prediction,
                                             const std::shared_ptr<MLMultiArray>& encoderStep) const {
    const coreml::MLDictionaryFeatureProvider jointInputs({
        {"encoder_step", MLFeatureValue(encoderStep)},
        {"decoder_step", MLFeatureValue(prediction.decoderStep)},
    });
    const auto joined = jointModel_->prediction(jointInputs);
    const auto tokenId = requiredOutput(*joined, "token_id");
    Step step;
    step.h = requiredOutput(*prediction.outputs, "h_out");
    step.c = requiredOutput(*prediction.outputs, "c_out");
    step.token = tokenFrom(*tokenId);
    return step;
}

// Does the work of predict and referenceStep in one model run. Nothing is cached between calls, so
// the whole model runs again for each symbol, even after a blank.
RnntDecoder::Step RnntDecoder::fusedStep(const std::shared_ptr<MLMultiArray>& encoderStep) {
    const coreml::MLDictionaryFeatureProvider inputs({
        {"targets", MLFeatureValue(targetsInput())},
        {"h_in", MLFeatureValue(hState_)},
        {"c_in", MLFeatureValue(cState_)},
        {"encoder_step", MLFeatureValue(encoderStep)},
    });
    const auto predicted = fusedModel_->prediction(inputs);
    const auto tokenId = requiredOutput(*predicted, "token_id");
    Step step;
    // Both state outputs are required even when the token turns out to be blank and they go
    // unused.
    step.h = requiredOutput(*predicted, "h_out");
    step.c = requiredOutput(*predicted, "c_out");
    step.token = tokenFrom(*tokenId);
    return step;
}

}  // namespace velora
