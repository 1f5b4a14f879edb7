/*
 * Builds model inputs from values already at hand. chain looks up one output of a source and adds
 * it under a new name to the caller's map, while batchProvider pairs waveforms with masks by
 * index.
 */
#include "velora/shared/ZeroCopyDiarizerFeatureProvider.h"

#include <algorithm>
#include <utility>

namespace velora {

std::shared_ptr<ZeroCopyDiarizerFeatureProvider> ZeroCopyDiarizerFeatureProvider::chain(
    const coreml::MLFeatureProvider& source, const std::string& outputName, const std::string& inputName,
    std::map<std::string, coreml::MLFeatureValue> additionalFeatures) {
    auto value = source.featureValue(outputName);
    if (!value) return nullptr;
    // A plain insert would keep an additional feature already stored under inputName; assigning
    // lets the source's output win.
    additionalFeatures.insert_or_assign(inputName, *value);
    return std::make_shared<ZeroCopyDiarizerFeatureProvider>(std::move(additionalFeatures));
}

std::vector<std::shared_ptr<ZeroCopyDiarizerFeatureProvider>> ZeroCopyDiarizerFeatureProvider::batchProvider(
    const std::vector<std::shared_ptr<coreml::MLMultiArray>>& waveforms,
    const std::vector<std::shared_ptr<coreml::MLMultiArray>>& masks) {
    std::vector<std::shared_ptr<ZeroCopyDiarizerFeatureProvider>> providers;
    // With 3 waveforms and 2 masks, two providers come back and the third waveform is left out.
    const std::size_t pairs = std::min(waveforms.size(), masks.size());
    providers.reserve(pairs);
    for (std::size_t i = 0; i < pairs; ++i) {
        providers.push_back(std::make_shared<ZeroCopyDiarizerFeatureProvider>(std::map<std::string, coreml::MLFeatureValue>{
            {"waveform", coreml::MLFeatureValue(waveforms[i])}, {"mask", coreml::MLFeatureValue(masks[i])}}));
    }
    return providers;
}

}  // namespace velora
