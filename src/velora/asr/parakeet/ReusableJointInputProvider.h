// The joint network's inputs for every step of one decode: two buffers made
// once and refilled in place, so no step builds a dictionary of features.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/coreml/MLFeatureProvider.h"

namespace velora {

class ReusableJointInputProvider : public coreml::MLFeatureProvider {
public:
    // "encoder_step" [1, H, 1] and "decoder_step" [1, 640, 1].
    ReusableJointInputProvider(std::shared_ptr<coreml::MLMultiArray> encoderStep,
                               std::shared_ptr<coreml::MLMultiArray> decoderStep);

    std::set<std::string> featureNames() const override;
    std::optional<coreml::MLFeatureValue> featureValue(const std::string& featureName) const override;

    const std::shared_ptr<coreml::MLMultiArray>& encoderStep() const { return encoderStep_.multiArrayValue(); }
    const std::shared_ptr<coreml::MLMultiArray>& decoderStep() const { return decoderStep_.multiArrayValue(); }

private:
    coreml::MLFeatureValue encoderStep_;
    coreml::MLFeatureValue decoderStep_;
};

}  // namespace velora
