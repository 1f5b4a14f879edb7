// An in-process model for tests: it has the description a test gives it and its
// prediction is a test-supplied function, so any component that runs models can
// be tested with scripted outputs. Inputs are checked against the description,
// output backings are honoured as a real model does, and states are zeroed
// buffers of the described states.
//
//   coreml::MLModelDescription description;
//   description.inputDescriptionsByName["x"] = coreml::test::arrayFeature("x", {1, 4});
//   auto model = std::make_shared<coreml::test::ScriptedModel>(description,
//       [](const coreml::MLFeatureProvider& in, coreml::MLState*) {
//           auto x = in.featureValue("x")->multiArrayValue();
//           return coreml::test::ScriptedModel::Outputs{{"y", x}};
//       });
#pragma once

#include "platform/coreml/MLModel.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace coreml::test {

// A multi-array feature description with a fixed shape.
MLFeatureDescription arrayFeature(std::string name, std::vector<std::int64_t> shape,
                                  MLMultiArrayDataType dataType = MLMultiArrayDataType::float32);
// A state description.
MLFeatureDescription stateFeature(std::string name, std::vector<std::int64_t> shape,
                                  MLMultiArrayDataType dataType = MLMultiArrayDataType::float16);

// An array of a shape filled from values in C order.
std::shared_ptr<MLMultiArray> makeArray(std::vector<std::int64_t> shape, const std::vector<double>& values,
                                        MLMultiArrayDataType dataType = MLMultiArrayDataType::float32);
// All elements of an array in C order.
std::vector<double> elements(const MLMultiArray& array);

class ScriptedModel : public MLModel {
public:
    using Outputs = std::map<std::string, std::shared_ptr<MLMultiArray>>;
    // Gets the inputs and, for a stateful prediction, the state (null otherwise).
    // The state's lock is held meanwhile: reach its buffers with state->buffer(name).
    // May throw; the error reaches the caller unchanged.
    using Predict = std::function<Outputs(const MLFeatureProvider& inputs, MLState* state)>;

    ScriptedModel(MLModelDescription description, Predict predict, MLModelConfiguration configuration = {});

    std::shared_ptr<MLFeatureProvider> prediction(const MLFeatureProvider& inputs,
                                                  const MLPredictionOptions& options = {}) const override;
    std::shared_ptr<MLFeatureProvider> prediction(const MLFeatureProvider& inputs, MLState& state,
                                                  const MLPredictionOptions& options = {}) const override;
    std::shared_ptr<MLState> makeState() const override;
    const MLModelDescription& modelDescription() const override { return description_; }
    const MLModelConfiguration& configuration() const override { return configuration_; }

    // Predictions run so far (successful or not).
    int predictionCount() const noexcept { return predictionCount_.load(); }

private:
    void checkInputs(const MLFeatureProvider& inputs) const;
    std::shared_ptr<MLFeatureProvider> run(const MLFeatureProvider& inputs, MLState* state,
                                           const MLPredictionOptions& options) const;

    MLModelDescription description_;
    Predict predict_;
    MLModelConfiguration configuration_;
    mutable std::atomic<int> predictionCount_{0};
};

}  // namespace coreml::test
