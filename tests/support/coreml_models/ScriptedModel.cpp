#include "support/coreml_models/ScriptedModel.h"

#include "platform/coreml/MLModelError.h"

#include <utility>

namespace coreml::test {

MLFeatureDescription arrayFeature(std::string name, std::vector<std::int64_t> shape, MLMultiArrayDataType dataType) {
    MLFeatureDescription description;
    description.name = std::move(name);
    description.type = MLFeatureType::multiArray;
    description.dataType = dataType;
    description.shape = std::move(shape);
    return description;
}

MLFeatureDescription stateFeature(std::string name, std::vector<std::int64_t> shape, MLMultiArrayDataType dataType) {
    MLFeatureDescription description = arrayFeature(std::move(name), std::move(shape), dataType);
    description.type = MLFeatureType::state;
    return description;
}

std::shared_ptr<MLMultiArray> makeArray(std::vector<std::int64_t> shape, const std::vector<double>& values,
                                        MLMultiArrayDataType dataType) {
    auto array = MLMultiArray::make(std::move(shape), dataType);
    for (std::int64_t i = 0; i < array->count() && i < static_cast<std::int64_t>(values.size()); ++i) {
        array->setValue(i, values[static_cast<std::size_t>(i)]);
    }
    return array;
}

std::vector<double> elements(const MLMultiArray& array) {
    std::vector<double> values;
    values.reserve(static_cast<std::size_t>(array.count()));
    for (std::int64_t i = 0; i < array.count(); ++i) values.push_back(array.value(i));
    return values;
}

ScriptedModel::ScriptedModel(MLModelDescription description, Predict predict, MLModelConfiguration configuration)
    : description_(std::move(description)), predict_(std::move(predict)), configuration_(configuration) {}

void ScriptedModel::checkInputs(const MLFeatureProvider& inputs) const {
    for (const auto& [name, feature] : description_.inputDescriptionsByName) {
        auto value = inputs.featureValue(name);
        if (!value) {
            if (feature.isOptional) continue;
            throw MLModelError(MLModelError::Kind::featureType,
                               "Feature " + name + " is required but not specified.");
        }
        if (!feature.shape.empty() && !feature.isAllowedShape(value->multiArrayValue()->shape())) {
            throw MLModelError(MLModelError::Kind::featureType,
                               "Input " + name + " has a shape the model does not accept.");
        }
    }
}

std::shared_ptr<MLFeatureProvider> ScriptedModel::run(const MLFeatureProvider& inputs, MLState* state,
                                                      const MLPredictionOptions& options) const {
    ++predictionCount_;
    checkInputs(inputs);
    Outputs outputs = predict_(inputs, state);
    return std::make_shared<MLDictionaryFeatureProvider>(applyOutputBackings(outputs, options));
}

std::shared_ptr<MLFeatureProvider> ScriptedModel::prediction(const MLFeatureProvider& inputs,
                                                             const MLPredictionOptions& options) const {
    return run(inputs, nullptr, options);
}

std::shared_ptr<MLFeatureProvider> ScriptedModel::prediction(const MLFeatureProvider& inputs, MLState& state,
                                                             const MLPredictionOptions& options) const {
    auto lock = state.lock();
    return run(inputs, &state, options);
}

std::shared_ptr<MLState> ScriptedModel::makeState() const {
    std::map<std::string, std::shared_ptr<MLMultiArray>> buffers;
    for (const auto& [name, feature] : description_.stateDescriptionsByName) {
        buffers.emplace(name, MLMultiArray::make(feature.shape, feature.dataType));
    }
    return std::make_shared<MLState>(std::move(buffers));
}

}  // namespace coreml::test
