/*
 * Hands the input arrays of the encoder, decoder and joint models to Core ML by name. Each
 * provider wraps its arrays as feature values when built and then only looks them up. The lookups
 * have a fallback instead of an empty result, so renaming or adding an input means revisiting the
 * tests on length and first letter.
 */
#include "velora/asr/parakeet/unified/UnifiedFeatureProviders.h"

namespace velora {

UnifiedEncoderFeatureProvider::UnifiedEncoderFeatureProvider(std::shared_ptr<coreml::MLMultiArray> mel,
                                                             std::shared_ptr<coreml::MLMultiArray> melLength)
    : featureNames_{"mel", "mel_length"}, mel_(std::move(mel)), melLength_(std::move(melLength)) {}

std::optional<coreml::MLFeatureValue> UnifiedEncoderFeatureProvider::featureValue(const std::string& featureName) const {
    return featureName.size() == 3 ? mel_ : melLength_;
}

UnifiedDecoderFeatureProvider::UnifiedDecoderFeatureProvider(std::shared_ptr<coreml::MLMultiArray> hIn,
                                                             std::shared_ptr<coreml::MLMultiArray> cIn,
                                                             std::shared_ptr<coreml::MLMultiArray> targets,
                                                             std::shared_ptr<coreml::MLMultiArray> targetLength)
    : featureNames_{"targets", "target_length", "h_in", "c_in"},
      hIn_(std::move(hIn)),
      cIn_(std::move(cIn)),
      targets_(std::move(targets)),
      targetLength_(std::move(targetLength)) {}

std::optional<coreml::MLFeatureValue> UnifiedDecoderFeatureProvider::featureValue(const std::string& featureName) const {
    if (featureName.size() == 7) return targets_;
    // Both state names have four characters, so the first letter decides; front() is valid because
    // the length is already known.
    if (featureName.size() == 4) return featureName.front() == 'h' ? hIn_ : cIn_;
    return targetLength_;
}

UnifiedJointDecisionFeatureProvider::UnifiedJointDecisionFeatureProvider(
    std::shared_ptr<coreml::MLMultiArray> encoderStep, std::shared_ptr<coreml::MLMultiArray> decoderStep)
    : featureNames_{"encoder_step", "decoder_step"},
      encoderStep_(std::move(encoderStep)),
      decoderStep_(std::move(decoderStep)) {}

std::optional<coreml::MLFeatureValue> UnifiedJointDecisionFeatureProvider::featureValue(
    const std::string& featureName) const {
    // Both names are 12 characters long, so length cannot tell them apart. The empty test comes
    // first because front() on an empty string is undefined.
    return !featureName.empty() && featureName.front() == 'e' ? encoderStep_ : decoderStep_;
}

}  // namespace velora
