// One step of the TDT decoder's models: the prediction network's projection
// normalised into the joint's reused "decoder_step" buffer, and the joint
// network run on one encoder frame with its outputs bound in advance.
//
// Joint network contract: inputs "encoder_step" float32 [1, H, 1] and
// "decoder_step" float32 [1, 640, 1]; outputs "token_id" int32, "token_prob"
// float32 and "duration" int32 (one element each), optionally "top_k_ids"
// int32 and "top_k_logits" float32 of equal counts.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLPredictionOptions.h"
#include "velora/asr/parakeet/EncoderFrameView.h"
#include "velora/asr/parakeet/ReusableJointInputProvider.h"

namespace velora {

struct TdtJointDecision {
    int64_t token = 0;
    float probability = 0.0f;
    int64_t durationBin = 0;
    std::optional<std::vector<int>> topKIds;
    std::optional<std::vector<float>> topKLogits;

    bool operator==(const TdtJointDecision&) const = default;
};

class TdtModelInference {
public:
    // Reused for every joint prediction of a decode call; its output bindings
    // are replaced before each one.
    coreml::MLPredictionOptions predictionOptions;

    // Copies the prediction network's "decoder" output ([1, 1, 640] or
    // [1, 640, 1], float32) into `destination` (float32 [1, 640, 1], any
    // strides), or into a new zero-filled aligned array when none is given, and
    // returns the destination. Bad shapes or types are ASRError::processingFailed.
    static std::shared_ptr<coreml::MLMultiArray> normalizeDecoderProjection(
        const coreml::MLMultiArray& projection, std::shared_ptr<coreml::MLMultiArray> destination = nullptr);

    // One joint step on frame `timeIndex`: copies the frame to `encoderDestPtr`
    // (the data of "encoder_step", stride `encoderDestStride`), binds the three
    // backings, predicts on `inputProvider` and reads the decision. Top-K
    // outputs are read only with `needsTopK`. Output faults are
    // ASRError::processingFailed; model errors pass through unchanged.
    TdtJointDecision runJointPrepared(const EncoderFrameView& encoderFrames, int64_t timeIndex,
                                      const coreml::MLMultiArray& preparedDecoderStep, const coreml::MLModel& model,
                                      const coreml::MLMultiArray& encoderStep, float* encoderDestPtr,
                                      int64_t encoderDestStride, const ReusableJointInputProvider& inputProvider,
                                      const std::shared_ptr<coreml::MLMultiArray>& tokenIdBacking,
                                      const std::shared_ptr<coreml::MLMultiArray>& tokenProbBacking,
                                      const std::shared_ptr<coreml::MLMultiArray>& durationBacking, bool needsTopK);
};

}  // namespace velora
