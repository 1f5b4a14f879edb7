/*
 * Refuses to build a feature value around a null array.
 */
#include "platform/coreml/MLFeatureValue.h"

#include "platform/coreml/MLModelError.h"

#include <utility>

namespace coreml {

MLFeatureValue::MLFeatureValue(std::shared_ptr<MLMultiArray> multiArray) : multiArray_(std::move(multiArray)) {
    // The member is tested because the parameter is already moved from.
    if (!multiArray_) throw MLModelError(MLModelError::Kind::featureType, "A feature value needs a multi-array.");
}

}  // namespace coreml
