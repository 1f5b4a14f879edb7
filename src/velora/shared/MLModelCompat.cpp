/*
 * Hands its three arguments straight to the model's own prediction, adding no state, locking or
 * conversion, so exceptions pass through.
 */
#include "velora/shared/MLModelCompat.h"

namespace velora {

std::shared_ptr<coreml::MLFeatureProvider> compatPrediction(const coreml::MLModel& model,
                                                            const coreml::MLFeatureProvider& inputs,
                                                            const coreml::MLPredictionOptions& options) {
    return model.prediction(inputs, options);
}

}  // namespace velora
