// An in-process model for tests: it has the description a test gives it and its
// prediction is a test-supplied function, so any component that runs models can
// be tested with scripted outputs. Inputs are checked against the description,
// output backings are honoured as a real model does, and states are zeroed
// buffers of the described states (or buffers of a test's chosen layout). A
// prediction inside a cancelled CancellationScope ends with CancellationError
// before the script runs.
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
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace coreml::test {

// A multi-array feature description with a fixed shape.
MLFeatureDescription arrayFeature(std::string name, std::vector<std::int64_t> shape,
                                  MLMultiArrayDataType dataType = MLMultiArrayDataType::float32);
// A multi-array feature whose dimensions each take a range of sizes; its
// default shape is the lower bounds.
MLFeatureDescription rangeFeature(std::string name, std::vector<MLDimensionRange> ranges,
                                  MLMultiArrayDataType dataType = MLMultiArrayDataType::float32);
// A state description.
MLFeatureDescription stateFeature(std::string name, std::vector<std::int64_t> shape,
                                  MLMultiArrayDataType dataType = MLMultiArrayDataType::float16);

// An array of a shape filled from values in C order.
std::shared_ptr<MLMultiArray> makeArray(std::vector<std::int64_t> shape, const std::vector<double>& values,
                                        MLMultiArrayDataType dataType = MLMultiArrayDataType::float32);
// A zeroed array over memory of its own laid out by `strides` (padded,
// permuted, ...), released when the array goes.
std::shared_ptr<MLMultiArray> makeStridedArray(std::vector<std::int64_t> shape, MLMultiArrayDataType dataType,
                                               std::vector<std::int64_t> strides);
// All elements of an array in C order.
std::vector<double> elements(const MLMultiArray& array);

// What a recording model saw of one input.
struct RecordedInput {
    std::string name;
    MLMultiArrayDataType dataType = MLMultiArrayDataType::float32;
    std::vector<std::int64_t> shape;
    std::vector<std::int64_t> strides;
    std::vector<double> values;   // C order

    friend bool operator==(const RecordedInput&, const RecordedInput&) = default;
    friend std::ostream& operator<<(std::ostream& out, const RecordedInput& input);
};

// One prediction a recording model accepted.
struct RecordedPrediction {
    std::map<std::string, RecordedInput> inputs;
    bool stateGiven = false;
};

class ScriptedModel : public MLModel {
public:
    using Outputs = std::map<std::string, std::shared_ptr<MLMultiArray>>;
    // Gets the inputs and, for a stateful prediction, the state (null otherwise).
    // The state's lock is held meanwhile: reach its buffers with state->buffer(name).
    // May throw; the error reaches the caller unchanged.
    using Predict = std::function<Outputs(const MLFeatureProvider& inputs, MLState* state)>;
    // Makes the buffer of one described state; a null result means "the default"
    // (dense, zeroed). May throw: makeState() then fails with that error.
    using StateFactory = std::function<std::shared_ptr<MLMultiArray>(const MLFeatureDescription& state)>;

    struct Options {
        MLModelConfiguration configuration;
        // Inputs must have exactly the described element type ("Input x has
        // type Float32, expected Float16"), and a state given to a prediction
        // must hold every described state in its shape.
        bool strict = false;
        // Keep what each accepted prediction was given (see recordedPredictions()).
        bool record = false;
        StateFactory stateFactory;
        // With record: the inputs kept (every input when empty).
        std::set<std::string> recordedInputs;
    };

    ScriptedModel(MLModelDescription description, Predict predict, MLModelConfiguration configuration = {});
    ScriptedModel(MLModelDescription description, Predict predict, Options options);

    std::shared_ptr<MLFeatureProvider> prediction(const MLFeatureProvider& inputs,
                                                  const MLPredictionOptions& options = {}) const override;
    std::shared_ptr<MLFeatureProvider> prediction(const MLFeatureProvider& inputs, MLState& state,
                                                  const MLPredictionOptions& options = {}) const override;
    std::shared_ptr<MLState> makeState() const override;
    const MLModelDescription& modelDescription() const override { return description_; }
    const MLModelConfiguration& configuration() const override { return options_.configuration; }

    // Predictions run so far (successful or not).
    int predictionCount() const noexcept { return predictionCount_.load(); }
    // With Options::record: the predictions that passed the input checks, in order.
    std::vector<RecordedPrediction> recordedPredictions() const;
    // Their number, and one of them (std::out_of_range past the end), without
    // copying every recording: a recording can hold megabytes of inputs.
    std::size_t recordedPredictionCount() const;
    RecordedPrediction recordedPrediction(std::size_t index) const;

private:
    void checkInputs(const MLFeatureProvider& inputs) const;
    void checkState(const MLState& state) const;
    void record(const MLFeatureProvider& inputs, bool stateGiven) const;
    std::shared_ptr<MLFeatureProvider> run(const MLFeatureProvider& inputs, MLState* state,
                                           const MLPredictionOptions& options) const;

    MLModelDescription description_;
    Predict predict_;
    Options options_;
    mutable std::atomic<int> predictionCount_{0};
    mutable std::mutex recordMutex_;
    mutable std::vector<RecordedPrediction> records_;
};

// A strict model that records every prediction; its script (by default none)
// gives the outputs.
class RecordingModel : public ScriptedModel {
public:
    explicit RecordingModel(MLModelDescription description, Predict predict = nullptr,
                            StateFactory stateFactory = nullptr);
};

// The functions of one multifunction program as separate models (as loading a
// bundle once per function gives them): each has its own inputs, outputs and
// script, and all share the program's states, so a state made by any of them
// serves every one.
struct ScriptedFunction {
    std::string name;
    std::map<std::string, MLFeatureDescription> inputs;
    std::map<std::string, MLFeatureDescription> outputs;
    ScriptedModel::Predict predict;
};
std::map<std::string, std::shared_ptr<ScriptedModel>> scriptedFunctions(
    std::map<std::string, MLFeatureDescription> states, const std::vector<ScriptedFunction>& functions,
    ScriptedModel::Options options = {});

}  // namespace coreml::test
