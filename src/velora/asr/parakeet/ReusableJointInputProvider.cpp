/*
 * Answers feature lookups with the two array values stored at construction, so new contents
 * written into those arrays reach the next prediction through the same provider.
 */
#include "velora/asr/parakeet/ReusableJointInputProvider.h"

#include <utility>

namespace velora {

ReusableJointInputProvider::ReusableJointInputProvider(std::shared_ptr<coreml::MLMultiArray> encoderStep,
                                                       std::shared_ptr<coreml::MLMultiArray> decoderStep)
    : encoderStep_(std::move(encoderStep)), decoderStep_(std::move(decoderStep)) {}

std::set<std::string> ReusableJointInputProvider::featureNames() const { return {"encoder_step", "decoder_step"}; }

// These names must match featureNames(); any other name yields no value instead of an error.
std::optional<coreml::MLFeatureValue> ReusableJointInputProvider::featureValue(const std::string& featureName) const {
    if (featureName == "encoder_step") return encoderStep_;
    if (featureName == "decoder_step") return decoderStep_;
    return std::nullopt;
}

}  // namespace velora
