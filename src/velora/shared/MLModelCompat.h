// The prediction call every model runner in Velora goes through: the model's
// prediction with the same inputs and options, its result or error unchanged.
#pragma once

#include "platform/coreml/MLModel.h"

#include <memory>

namespace velora {

std::shared_ptr<coreml::MLFeatureProvider> compatPrediction(const coreml::MLModel& model,
                                                            const coreml::MLFeatureProvider& inputs,
                                                            const coreml::MLPredictionOptions& options = {});

}  // namespace velora
