/*
 * Turns one model's output into the next one's input by looking the value up under its output name
 * and wrapping it in a new single-entry provider under the input name.
 */
#include "velora/shared/ZeroCopyFeatureProvider.h"

#include <utility>

namespace velora {

std::shared_ptr<ZeroCopyFeatureProvider> ZeroCopyFeatureProvider::chain(const coreml::MLFeatureProvider& source,
                                                                         const std::string& outputName,
                                                                         const std::string& inputName) {
    auto value = source.featureValue(outputName);
    if (!value) return nullptr;
    return std::make_shared<ZeroCopyFeatureProvider>(std::map<std::string, coreml::MLFeatureValue>{{inputName, *value}});
}

}  // namespace velora
