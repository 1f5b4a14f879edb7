// The diarizers' feature provider: like ZeroCopyFeatureProvider, with chaining
// that keeps extra inputs beside the passed-on output, and one provider per
// (waveform, mask) pair for batched segmentation.
#pragma once

#include "platform/coreml/MLFeatureProvider.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velora {

class ZeroCopyDiarizerFeatureProvider : public coreml::MLDictionaryFeatureProvider {
public:
    using MLDictionaryFeatureProvider::MLDictionaryFeatureProvider;

    // `additionalFeatures` plus `source`'s value for `outputName` stored under
    // `inputName` (replacing an additional feature of that name); null when the
    // source has no such output.
    static std::shared_ptr<ZeroCopyDiarizerFeatureProvider> chain(
        const coreml::MLFeatureProvider& source, const std::string& outputName, const std::string& inputName,
        std::map<std::string, coreml::MLFeatureValue> additionalFeatures = {});

    // One provider per (waveform, mask) pair, in order, stopping at the shorter
    // list; each holds exactly "waveform" and "mask".
    static std::vector<std::shared_ptr<ZeroCopyDiarizerFeatureProvider>> batchProvider(
        const std::vector<std::shared_ptr<coreml::MLMultiArray>>& waveforms,
        const std::vector<std::shared_ptr<coreml::MLMultiArray>>& masks);
};

}  // namespace velora
