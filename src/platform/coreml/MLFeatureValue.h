// A value handed to or returned from a model: a multi-array, shared (not
// copied) by every copy of the value, so one model's output can feed the next.
#pragma once

#include "platform/coreml/MLMultiArray.h"

#include <memory>

namespace coreml {

enum class MLFeatureType {
    invalid = 0,
    multiArray = 5,
    state = 8,
};

class MLFeatureValue {
public:
    // Throws MLModelError for a null array.
    explicit MLFeatureValue(std::shared_ptr<MLMultiArray> multiArray);
    static MLFeatureValue make(std::shared_ptr<MLMultiArray> multiArray) { return MLFeatureValue(std::move(multiArray)); }

    MLFeatureType type() const noexcept { return MLFeatureType::multiArray; }
    // Never null.
    const std::shared_ptr<MLMultiArray>& multiArrayValue() const noexcept { return multiArray_; }

    // Same array object (identity, not contents).
    friend bool operator==(const MLFeatureValue& a, const MLFeatureValue& b) noexcept {
        return a.multiArray_ == b.multiArray_;
    }

private:
    std::shared_ptr<MLMultiArray> multiArray_;
};

}  // namespace coreml
