// The inputs of the three Parakeet Unified models, each set once when made.
// The models ask only for their own inputs, so each provider tells its few
// names apart by length and first letter instead of comparing whole strings:
//
//   UnifiedDecoderFeatureProvider inputs(h, c, targets, targetLength);
//   inputs.featureValue("h_in");          // h
//   inputs.featureValue("target_length"); // targetLength (any name not matched before)
#pragma once

#include "platform/coreml/MLFeatureProvider.h"
#include "platform/coreml/MLMultiArray.h"

#include <memory>
#include <optional>
#include <set>
#include <string>

namespace velora {

// The encoder's "mel" [1, bands, T] float and "mel_length" [1] int32.
class UnifiedEncoderFeatureProvider final : public coreml::MLFeatureProvider {
public:
    // Throws coreml::MLModelError for a null array.
    UnifiedEncoderFeatureProvider(std::shared_ptr<coreml::MLMultiArray> mel,
                                  std::shared_ptr<coreml::MLMultiArray> melLength);

    std::set<std::string> featureNames() const override { return featureNames_; }
    // `mel` for a 3-character name, `melLength` for any other.
    std::optional<coreml::MLFeatureValue> featureValue(const std::string& featureName) const override;

private:
    std::set<std::string> featureNames_;
    coreml::MLFeatureValue mel_;
    coreml::MLFeatureValue melLength_;
};

// The decoder's "h_in", "c_in" [layers, 1, hidden] float, "targets" [1, 1] and
// "target_length" [1] int32.
class UnifiedDecoderFeatureProvider final : public coreml::MLFeatureProvider {
public:
    // Throws coreml::MLModelError for a null array.
    UnifiedDecoderFeatureProvider(std::shared_ptr<coreml::MLMultiArray> hIn, std::shared_ptr<coreml::MLMultiArray> cIn,
                                  std::shared_ptr<coreml::MLMultiArray> targets,
                                  std::shared_ptr<coreml::MLMultiArray> targetLength);

    std::set<std::string> featureNames() const override { return featureNames_; }
    // `targets` for a 7-character name, `hIn` for a 4-character one starting
    // with "h", `cIn` for any other 4-character one, `targetLength` otherwise.
    std::optional<coreml::MLFeatureValue> featureValue(const std::string& featureName) const override;

private:
    std::set<std::string> featureNames_;
    coreml::MLFeatureValue hIn_;
    coreml::MLFeatureValue cIn_;
    coreml::MLFeatureValue targets_;
    coreml::MLFeatureValue targetLength_;
};

// The joint network's "encoder_step" [1, H, 1] float and "decoder_step" (the
// decoder's output as it came).
class UnifiedJointDecisionFeatureProvider final : public coreml::MLFeatureProvider {
public:
    // Throws coreml::MLModelError for a null array.
    UnifiedJointDecisionFeatureProvider(std::shared_ptr<coreml::MLMultiArray> encoderStep,
                                        std::shared_ptr<coreml::MLMultiArray> decoderStep);

    std::set<std::string> featureNames() const override { return featureNames_; }
    // `encoderStep` for a name starting with "e", `decoderStep` otherwise.
    std::optional<coreml::MLFeatureValue> featureValue(const std::string& featureName) const override;

private:
    std::set<std::string> featureNames_;
    coreml::MLFeatureValue encoderStep_;
    coreml::MLFeatureValue decoderStep_;
};

}  // namespace velora
