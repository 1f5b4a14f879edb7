// The inputs or outputs of one prediction: feature values by name. Providers
// are read-only once made and may be shared between threads.
#pragma once

#include "platform/coreml/MLFeatureValue.h"

#include <map>
#include <optional>
#include <set>
#include <string>

namespace coreml {

class MLFeatureProvider {
public:
    virtual ~MLFeatureProvider() = default;
    // The names of the features held, in a stable (sorted) order.
    virtual std::set<std::string> featureNames() const = 0;
    // The value of a feature, or none for a name the provider does not hold.
    virtual std::optional<MLFeatureValue> featureValue(const std::string& featureName) const = 0;
};

// A provider over a fixed map of values.
class MLDictionaryFeatureProvider : public MLFeatureProvider {
public:
    explicit MLDictionaryFeatureProvider(std::map<std::string, MLFeatureValue> dictionary);

    std::set<std::string> featureNames() const override;
    std::optional<MLFeatureValue> featureValue(const std::string& featureName) const override;
    const std::map<std::string, MLFeatureValue>& dictionary() const noexcept { return dictionary_; }

private:
    std::map<std::string, MLFeatureValue> dictionary_;
};

}  // namespace coreml
