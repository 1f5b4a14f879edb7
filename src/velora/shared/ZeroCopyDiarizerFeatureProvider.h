// The diarizers' feature provider: like ZeroCopyFeatureProvider, with chaining
// that keeps extra inputs beside the passed-on output, and one provider per
// (waveform, mask) pair for batched segmentation.
#pragma once

#include "platform/coreml/MLFeatureProvider.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velora {

class ZeroCopyDiarizerFeatureProvider : public coreml::MLFeatureProvider {
public:
    explicit ZeroCopyDiarizerFeatureProvider(std::map<std::string, coreml::MLFeatureValue> features);

    std::set<std::string> featureNames() const override;
    std::optional<coreml::MLFeatureValue> featureValue(const std::string& featureName) const override;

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

private:
    const std::map<std::string, coreml::MLFeatureValue> features;
};

}  // namespace velora
