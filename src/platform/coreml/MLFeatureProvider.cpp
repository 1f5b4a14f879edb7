/*
 * Serves feature lookups from a map taken over at construction; the methods only read it.
 */
#include "platform/coreml/MLFeatureProvider.h"

#include <utility>

namespace coreml {

MLDictionaryFeatureProvider::MLDictionaryFeatureProvider(std::map<std::string, MLFeatureValue> dictionary)
    : dictionary_(std::move(dictionary)) {}

std::set<std::string> MLDictionaryFeatureProvider::featureNames() const {
    std::set<std::string> names;
    for (const auto& entry : dictionary_) names.insert(entry.first);
    return names;
}

std::optional<MLFeatureValue> MLDictionaryFeatureProvider::featureValue(const std::string& featureName) const {
    auto found = dictionary_.find(featureName);
    if (found == dictionary_.end()) return std::nullopt;
    // The returned copy shares its array with the map's entry, so writes through it show in later
    // lookups.
    return found->second;
}

}  // namespace coreml
