// The model behind MLModel::load: a compiled bundle's function run by the
// CPU interpreter. Immutable once made, so one instance serves concurrent
// predictions; states live in the MLState objects it makes.
#pragma once

#include "platform/coreml/MLModel.h"
#include "platform/coreml/mil/BufferCache.h"
#include "platform/coreml/mil/BundleLoader.h"

#include <memory>

namespace coreml::mil {

class CompiledModel final : public MLModel {
public:
    CompiledModel(LoadedBundle bundle, MLModelConfiguration configuration);

    std::shared_ptr<MLFeatureProvider> prediction(const MLFeatureProvider& inputs,
                                                  const MLPredictionOptions& options = {}) const override;
    std::shared_ptr<MLFeatureProvider> prediction(const MLFeatureProvider& inputs, MLState& state,
                                                  const MLPredictionOptions& options = {}) const override;
    std::shared_ptr<MLState> makeState() const override;

    const MLModelDescription& modelDescription() const override { return description_; }
    const MLModelConfiguration& configuration() const override { return configuration_; }

    // Where this model's predictions take their tensors' storage: a window's
    // buffers serve the next window of the same shapes.
    const BufferCache& bufferArena() const { return *arena_; }

private:
    std::shared_ptr<MLFeatureProvider> run(const MLFeatureProvider& inputs, MLState* state,
                                           const MLPredictionOptions& options) const;
    std::vector<Tensor> bindInputs(const MLFeatureProvider& inputs) const;

    LoadedBundle bundle_;
    MLModelConfiguration configuration_;
    MLModelDescription description_;
    std::vector<const MLFeatureDescription*> inputDescriptions_;   // by function input index
    std::vector<MLMultiArrayDataType> outputTypes_;               // by function output index
    std::shared_ptr<BufferCache> arena_;
};

}  // namespace coreml::mil
