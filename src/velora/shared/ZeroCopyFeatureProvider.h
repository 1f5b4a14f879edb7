// A feature provider over a fixed map of values that hands arrays to a model
// without copying, and passes one model's output on as the next model's input.
//
//   auto encoderInput = velora::ZeroCopyFeatureProvider::chain(*preprocessorOutput, "mel", "audio_signal");
//   if (encoderInput) encoder->prediction(*encoderInput);
#pragma once

#include "platform/coreml/MLFeatureProvider.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace velora {

class ZeroCopyFeatureProvider : public coreml::MLFeatureProvider {
public:
    explicit ZeroCopyFeatureProvider(std::map<std::string, coreml::MLFeatureValue> features);

    std::set<std::string> featureNames() const override;
    std::optional<coreml::MLFeatureValue> featureValue(const std::string& featureName) const override;

    // A provider holding only `source`'s value for `outputName`, under `inputName`;
    // null when the source has no such output.
    static std::shared_ptr<ZeroCopyFeatureProvider> chain(const coreml::MLFeatureProvider& source,
                                                          const std::string& outputName, const std::string& inputName);

private:
    const std::map<std::string, coreml::MLFeatureValue> features;
};

}  // namespace velora
