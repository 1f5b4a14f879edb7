// Per-call prediction options: arrays the caller binds to outputs by name. A
// model writes such an output into the bound array, in that array's type and
// strides, and returns that very array; a bound array may alias an input.
#pragma once

#include "platform/coreml/MLFeatureValue.h"
#include "platform/coreml/MLMultiArray.h"

#include <map>
#include <memory>
#include <string>

namespace coreml {

struct MLPredictionOptions {
    std::map<std::string, std::shared_ptr<MLMultiArray>> outputBackings;
};

// Turns a prediction's computed outputs into its result values: an output with a
// backing is copied into the backing (copyElements: the backing's type and
// strides) and the backing is returned in its place; the others are returned
// as they are. Throws MLModelError when a backing's shape differs from its output's.
std::map<std::string, MLFeatureValue> applyOutputBackings(
    const std::map<std::string, std::shared_ptr<MLMultiArray>>& outputs, const MLPredictionOptions& options);

}  // namespace coreml
