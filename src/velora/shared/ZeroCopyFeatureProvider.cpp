#include "velora/shared/ZeroCopyFeatureProvider.h"

#include <utility>

namespace velora {

ZeroCopyFeatureProvider::ZeroCopyFeatureProvider(std::map<std::string, coreml::MLFeatureValue> features)
    : features(std::move(features)) {}

std::set<std::string> ZeroCopyFeatureProvider::featureNames() const {
    std::set<std::string> names;
    for (const auto& entry : features) names.insert(entry.first);
    return names;
}

std::optional<coreml::MLFeatureValue> ZeroCopyFeatureProvider::featureValue(const std::string& featureName) const {
    auto found = features.find(featureName);
    if (found == features.end()) return std::nullopt;
    return found->second;
}

std::shared_ptr<ZeroCopyFeatureProvider> ZeroCopyFeatureProvider::chain(const coreml::MLFeatureProvider& source,
                                                                         const std::string& outputName,
                                                                         const std::string& inputName) {
    auto value = source.featureValue(outputName);
    if (!value) return nullptr;
    return std::make_shared<ZeroCopyFeatureProvider>(std::map<std::string, coreml::MLFeatureValue>{{inputName, *value}});
}

}  // namespace velora
