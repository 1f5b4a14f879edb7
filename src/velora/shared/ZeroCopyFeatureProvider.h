// A feature provider over a fixed map of values that hands arrays to a model
// without copying, and passes one model's output on as the next model's input.
//
//   auto encoderInput = velora::ZeroCopyFeatureProvider::chain(*preprocessorOutput, "mel", "audio_signal");
//   if (encoderInput) encoder->prediction(*encoderInput);
#pragma once

#include "platform/coreml/MLFeatureProvider.h"

#include <map>
#include <memory>
#include <string>

namespace velora {

class ZeroCopyFeatureProvider : public coreml::MLDictionaryFeatureProvider {
public:
    using MLDictionaryFeatureProvider::MLDictionaryFeatureProvider;

    // A provider holding only `source`'s value for `outputName`, under `inputName`;
    // null when the source has no such output.
    static std::shared_ptr<ZeroCopyFeatureProvider> chain(const coreml::MLFeatureProvider& source,
                                                          const std::string& outputName, const std::string& inputName);
};

}  // namespace velora
