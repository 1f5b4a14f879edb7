/*
 * Runs a greedy transducer loop: the prediction network's output for the latest token is joined
 * with one encoder frame, a non-blank answer is recorded and fed back to the prediction network,
 * and a blank moves on to the next frame. Between calls the object keeps the last token and the
 * two recurrent states, but not the prediction output, so decode begins by computing that again.
 * The states therefore have to be the ones from before the last token was fed, and the three
 * members must change together.
 */
#include "velora/asr/parakeet/unified/UnifiedRnntDecoder.h"

#include "platform/text/NumberFormat.h"
#include "velora/asr/ArrayText.h"
#include "velora/asr/RecognizerArrays.h"
#include "velora/asr/parakeet/ASRError.h"
#include "velora/asr/parakeet/unified/UnifiedFeatureProviders.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

namespace velora {

namespace {

using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

// Compares before narrowing, since a cast alone would turn 4294967296 into token 0. The
// constructor calls this while initialising members, so a bad blank is reported ahead of a missing
// model, and reset can later cast the same config value unchecked.
std::int32_t checkedBlank(std::int64_t blankIdx) {
    if (blankIdx < std::numeric_limits<std::int32_t>::min() || blankIdx > std::numeric_limits<std::int32_t>::max()) {
        throw std::invalid_argument("UnifiedRnntDecoder: blankIdx " + std::to_string(blankIdx) +
                                    " does not fit a 32-bit token id");
    }
    return static_cast<std::int32_t>(blankIdx);
}

// The multi-array of a named output, or null when the output is missing or empty.
std::shared_ptr<MLMultiArray> unifiedRnntOutput(const coreml::MLFeatureProvider& outputs, const std::string& name) {
    // Folds missing and empty into one null, leaving each caller to decide: it is an error for the
    // decoder outputs and token_id, and a probability of 0 for token_prob.
    const auto value = outputs.featureValue(name);
    if (!value || value->multiArrayValue()->count() == 0) return nullptr;
    return value->multiArrayValue();
}

// The first element of "token_id" as a token id; a value no 32-bit id can
// hold (a float output gone astray) is refused rather than converted.
std::int32_t tokenIdValue(const MLMultiArray& tokenId) {
    const double value = tokenId.value(0);
    // Written as a negated range test because NaN fails both comparisons and is thus refused too.
    // Converting an out-of-range double to an integer would be undefined behaviour.
    if (!(value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max())) {
        throw ASRError::processingFailed("Unified joint decision token_id " + platform::text::formatFixed(value, 6) +
                                         " is not a 32-bit token id");
    }
    return static_cast<std::int32_t>(value);
}

}  // namespace

UnifiedRnntDecoder::UnifiedRnntDecoder(std::shared_ptr<coreml::MLModel> decoderModel,
                                       std::shared_ptr<coreml::MLModel> jointDecisionModel, UnifiedConfig config)
    : decoderModel_(std::move(decoderModel)),
      jointDecisionModel_(std::move(jointDecisionModel)),
      config_(config),
      lastToken_(checkedBlank(config.blankIdx)) {
    // Tests the members, as the parameters have already been moved from.
    if (!decoderModel_ || !jointDecisionModel_) {
        throw std::invalid_argument("UnifiedRnntDecoder needs both the decoder and the joint decision model");
    }
    hState_ = zeroState(config_);
    cState_ = zeroState(config_);
}

void UnifiedRnntDecoder::reset() {
    // Both arrays are made before either member changes, so a failed allocation cannot leave a new
    // h beside an old c.
    auto h = zeroState(config_);
    auto c = zeroState(config_);
    hState_ = std::move(h);
    cState_ = std::move(c);
    lastToken_ = static_cast<std::int32_t>(config_.blankIdx);
}

std::shared_ptr<MLMultiArray> UnifiedRnntDecoder::zeroState(const UnifiedConfig& config) {
    // New arrays are zero-filled.
    return MLMultiArray::make({config.decoderLayers, 1, config.decoderHidden}, MLMultiArrayDataType::float32);
}

// Feeds a single token and returns the output together with the states that follow it. The states
// passed in stay the caller's, which lets decode hold on to them until the next token is chosen.
UnifiedRnntDecoder::DecoderStep UnifiedRnntDecoder::runDecoder(std::int32_t token, const std::shared_ptr<MLMultiArray>& h,
                                                               const std::shared_ptr<MLMultiArray>& c) const {
    const UnifiedDecoderFeatureProvider inputs(h, c, RecognizerArrays::int32Filled({1, 1}, token), RecognizerArrays::int32Filled({1}, 1));
    const auto outputs = decoderModel_->prediction(inputs);
    DecoderStep step{unifiedRnntOutput(*outputs, "decoder"), unifiedRnntOutput(*outputs, "h_out"), unifiedRnntOutput(*outputs, "c_out")};
    // All three are needed: the output goes to the joint network, the states to the next run.
    if (!step.output || !step.hOut || !step.cOut) throw ASRError::processingFailed("Unified decoder failed");
    return step;
}

std::shared_ptr<MLMultiArray> UnifiedRnntDecoder::extractEncoderStep(const MLMultiArray& encoded,
                                                                     std::int64_t timeIndex) {
    const auto& shape = encoded.shape();
    // Reading any other layout as [1, H, T'] float32 would misread the values or run past the buffer.
    if (encoded.dataType() != MLMultiArrayDataType::float32 || shape.size() != 3 || shape[0] < 1) {
        throw ASRError::processingFailed("Unified encoder output must be Float32 [1, H, T], got " +
                                         std::string(coreml::dataTypeName(encoded.dataType())) + " " +
                                         array_text::shapeList(shape));
    }
    // The range comes from the caller and is not compared with the encoder output beforehand, so
    // this check keeps the pointer arithmetic below inside the array.
    if (timeIndex < 0 || timeIndex >= shape[2]) {
        throw ASRError::processingFailed("Unified encoder frame " + std::to_string(timeIndex) +
                                         " is outside the encoder output's " + std::to_string(shape[2]) + " frames");
    }
    const std::int64_t hidden = shape[1];
    auto step = MLMultiArray::make({1, hidden, 1}, MLMultiArrayDataType::float32);
    // Offsets follow the array's strides, not its shape, so padded layouts read correctly. For a
    // packed [1, 3, 4] array the strides are 12, 4 and 1, and frame 2 reads elements 2, 6 and 10.
    const float* source = encoded.data<const float>() + timeIndex * encoded.strides()[2];
    const std::int64_t stride = encoded.strides()[1];
    float* target = step->data<float>();
    for (std::int64_t i = 0; i < hidden; ++i) target[i] = source[i * stride];
    return step;
}

UnifiedRnntDecoder::Emission UnifiedRnntDecoder::runJoint(const std::shared_ptr<MLMultiArray>& encoderStep,
                                                          const DecoderStep& step, std::int64_t frame) const {
    // Touches no member state, so a blank answer needs nothing undone. `frame` is only copied into
    // the result.
    const UnifiedJointDecisionFeatureProvider inputs(encoderStep, step.output);
    const auto outputs = jointDecisionModel_->prediction(inputs);
    const auto tokenId = unifiedRnntOutput(*outputs, "token_id");
    if (!tokenId) throw ASRError::processingFailed("Unified joint decision missing token_id");
    const auto tokenProb = unifiedRnntOutput(*outputs, "token_prob");
    return {.token = tokenIdValue(*tokenId),
            .frame = frame,
            .prob = tokenProb ? static_cast<float>(tokenProb->value(0)) : 0.0f};
}

std::vector<UnifiedRnntDecoder::Emission> UnifiedRnntDecoder::decode(const MLMultiArray& encoded,
                                                                     FrameRange frameRange,
                                                                     std::int64_t globalFrameOffset) {
    // Equal bounds pass and give no emissions.
    if (frameRange.lowerBound > frameRange.upperBound) {
        throw std::invalid_argument("UnifiedRnntDecoder: frame range " + std::to_string(frameRange.lowerBound) +
                                    " ..< " + std::to_string(frameRange.upperBound) + " is reversed");
    }
    // Worked on in locals and stored only at the end, so a failure changes nothing.
    std::int32_t token = lastToken_;
    std::shared_ptr<MLMultiArray> h = hState_;
    std::shared_ptr<MLMultiArray> c = cState_;
    // Feeds the last token again to recover the prediction output that the previous call did not
    // store; on a new stream that token is the blank.
    DecoderStep step = runDecoder(token, h, c);
    // With 0 no joint call is made, yet each frame in the range is still extracted and so still
    // checked against the encoder output.
    const std::int64_t maxSymbols = std::max<std::int64_t>(0, config_.maxSymbolsPerFrame);
    std::vector<Emission> emissions;
    for (std::int64_t t = frameRange.lowerBound; t < frameRange.upperBound; ++t) {
        // Extracted once per frame, as all symbols chosen on that frame share it.
        const auto encoderStep = extractEncoderStep(encoded, t);
        for (std::int64_t symbol = 0; symbol < maxSymbols; ++symbol) {
            // `t` indexes this encoder output, while the offset affects only the reported frame:
            // range 8 ..< 21 with offset 5 reports frames 13 to 25.
            const Emission emission = runJoint(encoderStep, step, t + globalFrameOffset);
            // Leaves `token`, the states and `step` alone, so the next frame is joined with the
            // same prediction.
            if (emission.token == config_.blankIdx) break;
            emissions.push_back(emission);
            token = static_cast<std::int32_t>(emission.token);
            // The states must be taken before `step` is overwritten, and they stay one token
            // behind it. If tokens 5 and 9 follow a blank, choosing 5 sets h and c to the states
            // after the blank, and choosing 9 sets them to the states after 5, while `step` holds
            // the run of 9.
            h = step.hOut;
            c = step.cOut;
            step = runDecoder(token, h, c);
        }
    }
    // Stores the token with the states from before it was fed, matching the run at the top of the
    // next call. Storing the states of `step` instead would feed this token twice.
    lastToken_ = token;
    hState_ = std::move(h);
    cState_ = std::move(c);
    return emissions;
}

}  // namespace velora
