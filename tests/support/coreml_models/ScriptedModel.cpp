/*
 * Builds the pieces of an in-process model for tests: feature descriptions, arrays with dense or
 * chosen strides, and a model whose outputs come from a supplied function. Both prediction
 * overloads meet in run(), which counts the call, checks for cancellation, checks the inputs and
 * perhaps the state, records if asked, calls the script and hands its outputs to
 * applyOutputBackings. Predictions are const, so the counter is atomic and the recordings sit
 * behind recordMutex_. States come from makeState() and can be shared by models that describe the
 * same ones, which scriptedFunctions() relies on.
 */
#include "support/coreml_models/ScriptedModel.h"

#include "platform/coreml/MLModelError.h"
#include "platform/dispatch/CancellationToken.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace coreml::test {

namespace {

// Gives {1, 4} as "[1, 4]" and an empty shape as "[]"; used in error messages and in printed
// recordings.
std::string shapeText(const std::vector<std::int64_t>& shape) {
    std::string text = "[";
    for (std::size_t k = 0; k < shape.size(); ++k) text += (k ? ", " : "") + std::to_string(shape[k]);
    return text + "]";
}

}  // namespace

MLFeatureDescription arrayFeature(std::string name, std::vector<std::int64_t> shape, MLMultiArrayDataType dataType) {
    MLFeatureDescription description;
    description.name = std::move(name);
    description.type = MLFeatureType::multiArray;
    description.dataType = dataType;
    description.shape = std::move(shape);
    return description;
}

MLFeatureDescription rangeFeature(std::string name, std::vector<MLDimensionRange> ranges,
                                  MLMultiArrayDataType dataType) {
    // The lower bounds are copied out before `ranges` is moved into the constraint below. Ranges
    // 1...8 and 4...4 give the default shape [1, 4].
    std::vector<std::int64_t> lowerBounds;
    for (const auto& range : ranges) lowerBounds.push_back(range.lowerBound);
    MLFeatureDescription description = arrayFeature(std::move(name), std::move(lowerBounds), dataType);
    description.shapeConstraint.type = MLMultiArrayShapeConstraintType::range;
    description.shapeConstraint.sizeRangeForDimension = std::move(ranges);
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
    // Stops at the shorter of the two: surplus values are ignored, and elements without a value
    // stay as MLMultiArray::make left them.
    for (std::int64_t i = 0; i < array->count() && i < static_cast<std::int64_t>(values.size()); ++i) {
        array->setValue(i, values[static_cast<std::size_t>(i)]);
    }
    return array;
}

std::shared_ptr<MLMultiArray> makeStridedArray(std::vector<std::int64_t> shape, MLMultiArrayDataType dataType,
                                               std::vector<std::int64_t> strides) {
    // Elements the layout reaches (MLMultiArray::make checks the layout itself).
    std::int64_t extent = shape.empty() || strides.size() != shape.size() ? 0 : 1;
    // The highest reachable offset plus one: shape {2, 3} with strides {4, 1} gives 1 + 1*4 + 2*1
    // = 7. An empty shape, a stride count that differs from the rank, or a dimension of zero or
    // less leaves the extent at 0.
    for (std::size_t k = 0; extent > 0 && k < shape.size(); ++k) {
        if (shape[k] <= 0) extent = 0;
        else extent += (shape[k] - 1) * strides[k];
    }
    // Counts the padding after the last row as well: in the example above 2*4 = 8 exceeds 7, so 8
    // elements are allocated.
    if (extent > 0) extent = std::max(extent, shape[0] * strides[0]);
    const auto bytes = static_cast<std::size_t>(std::max<std::int64_t>(extent, 0)) * elementSize(dataType);
    // With nothing to allocate, the layout still goes to make with a null pointer, so that make
    // decides whether to accept it.
    if (bytes == 0) return MLMultiArray::make(nullptr, std::move(shape), dataType, std::move(strides));
    // calloc provides the zeroed contents, padding included, and must stay paired with the
    // std::free in the deleter.
    void* memory = std::calloc(bytes, 1);
    if (memory == nullptr) throw std::bad_alloc();
    try {
        return MLMultiArray::make(memory, std::move(shape), dataType, std::move(strides), [](void* p) { std::free(p); });
    } catch (...) {
        std::free(memory);
        throw;
    }
}

namespace {

// Whether element i of the array lies at storage offset i (dimensions of one
// may have any stride).
bool storedInCOrder(const MLMultiArray& array) {
    // Works from the last dimension outwards, where `expected` is the product of the sizes already
    // passed. Shape {2, 3} needs strides {3, 1}; with {4, 1} the first dimension fails, as 4 is
    // not 3. A dimension of one is skipped because its only index is 0, so its stride never moves
    // the offset.
    std::int64_t expected = 1;
    for (std::size_t k = array.shape().size(); k-- > 0;) {
        if (array.shape()[k] != 1 && array.strides()[k] != expected) return false;
        expected *= array.shape()[k];
    }
    return true;
}

}  // namespace

std::vector<double> elements(const MLMultiArray& array) {
    // Recordings run to millions of elements: skip the index arithmetic when the layout allows.
    const auto count = static_cast<std::size_t>(array.count());
    // The bulk copy reads storage directly, so it is right only when storage order equals C order.
    // Other layouts, other element types and empty arrays take the loop below, which asks for one
    // element at a time.
    if (count > 0 && storedInCOrder(array)) {
        if (array.dataType() == MLMultiArrayDataType::float32) {
            const float* first = array.data<float>();
            return std::vector<double>(first, first + count);
        }
        if (array.dataType() == MLMultiArrayDataType::int32) {
            const std::int32_t* first = array.data<std::int32_t>();
            return std::vector<double>(first, first + count);
        }
    }
    std::vector<double> values;
    values.reserve(count);
    for (std::int64_t i = 0; i < array.count(); ++i) values.push_back(array.value(i));
    return values;
}

// Prints in the form ("x", type, [1, 4], [4, 1], [1, 2, 3, 4]). Values use the stream's current
// precision, so two recordings that compare unequal can print alike.
std::ostream& operator<<(std::ostream& out, const RecordedInput& input) {
    out << "(\"" << input.name << "\", " << dataTypeName(input.dataType) << ", " << shapeText(input.shape) << ", "
        << shapeText(input.strides) << ", [";
    for (std::size_t i = 0; i < input.values.size(); ++i) out << (i ? ", " : "") << input.values[i];
    return out << "])";
}

// Options is filled by position: not strict, not recording, no state factory, no input filter.
// Reordering its fields means changing this list and the one in RecordingModel.
ScriptedModel::ScriptedModel(MLModelDescription description, Predict predict, MLModelConfiguration configuration)
    : ScriptedModel(std::move(description), std::move(predict), Options{configuration, false, false, nullptr, {}}) {}

ScriptedModel::ScriptedModel(MLModelDescription description, Predict predict, Options options)
    : description_(std::move(description)), predict_(std::move(predict)), options_(std::move(options)) {}

// Walks the described inputs, not the given ones, so an input the description lacks passes
// unnoticed.
void ScriptedModel::checkInputs(const MLFeatureProvider& inputs) const {
    for (const auto& [name, feature] : description_.inputDescriptionsByName) {
        auto value = inputs.featureValue(name);
        if (!value) {
            // An absent optional input is skipped, but one that is present gets the same checks as
            // a required input.
            if (feature.isOptional) continue;
            throw MLModelError(MLModelError::Kind::featureType,
                               "Feature " + name + " is required but not specified.");
        }
        const MLMultiArray& array = *value->multiArrayValue();
        if (options_.strict && array.dataType() != feature.dataType) {
            throw MLModelError(MLModelError::Kind::featureType,
                               "Input " + name + " has type " + std::string(dataTypeName(array.dataType())) +
                                   ", expected " + std::string(dataTypeName(feature.dataType)));
        }
        // A description with an empty shape accepts any shape. Unlike the type check, this one
        // also applies when the model is not strict.
        if (!feature.shape.empty() && !feature.isAllowedShape(array.shape())) {
            throw MLModelError(MLModelError::Kind::featureType,
                               "Input " + name + " has a shape the model does not accept.");
        }
    }
}

// Compares shape and element type but not strides, so a padded buffer from a state factory passes.
// Buffers the model does not describe are ignored.
void ScriptedModel::checkState(const MLState& state) const {
    for (const auto& [name, feature] : description_.stateDescriptionsByName) {
        std::shared_ptr<MLMultiArray> buffer;
        try {
            // A missing buffer shows up as an MLModelError, replaced below by one that names the
            // state.
            buffer = state.buffer(name);
        } catch (const MLModelError&) {
            throw MLModelError(MLModelError::Kind::featureType, "State '" + name + "' is missing from the state object");
        }
        if (buffer->shape() != feature.shape || buffer->dataType() != feature.dataType) {
            throw MLModelError(MLModelError::Kind::featureType,
                               "State '" + name + "' is " + std::string(dataTypeName(buffer->dataType())) + " " +
                                   shapeText(buffer->shape()) + ", the model declares " +
                                   std::string(dataTypeName(feature.dataType)) + " " + shapeText(feature.shape));
        }
    }
}

// Takes a snapshot: elements() copies the values, so later writes to the caller's arrays do not
// alter the recording. Names come from the provider, so inputs the model does not describe are
// kept too.
void ScriptedModel::record(const MLFeatureProvider& inputs, bool stateGiven) const {
    RecordedPrediction prediction;
    prediction.stateGiven = stateGiven;
    for (const auto& name : inputs.featureNames()) {
        if (!options_.recordedInputs.empty() && !options_.recordedInputs.contains(name)) continue;
        const auto array = inputs.featureValue(name)->multiArrayValue();
        prediction.inputs.emplace(name, RecordedInput{name, array->dataType(), array->shape(), array->strides(),
                                                      elements(*array)});
    }
    // Locked only for the append, so concurrent predictions can copy large inputs in parallel.
    // Their order in records_ is then the order in which they reach this point.
    std::lock_guard<std::mutex> guard(recordMutex_);
    records_.push_back(std::move(prediction));
}

std::vector<RecordedPrediction> ScriptedModel::recordedPredictions() const {
    std::lock_guard<std::mutex> guard(recordMutex_);
    return records_;
}

std::size_t ScriptedModel::recordedPredictionCount() const {
    std::lock_guard<std::mutex> guard(recordMutex_);
    return records_.size();
}

// Recordings are only ever appended, so an index below an earlier recordedPredictionCount() stays
// valid and keeps naming the same prediction.
RecordedPrediction ScriptedModel::recordedPrediction(std::size_t index) const {
    std::lock_guard<std::mutex> guard(recordMutex_);
    return records_.at(index);
}

std::shared_ptr<MLFeatureProvider> ScriptedModel::run(const MLFeatureProvider& inputs, MLState* state,
                                                      const MLPredictionOptions& options) const {
    // Counted before anything can throw, so cancelled and refused predictions are included.
    ++predictionCount_;
    platform::dispatch::CancellationToken::current().throwIfCancelled();
    checkInputs(inputs);
    if (state && options_.strict) checkState(*state);
    // After the checks and before the script: refused inputs leave no recording, while a
    // prediction whose script throws does leave one.
    if (options_.record) record(inputs, state != nullptr);
    // Without a script the prediction succeeds with no outputs of its own.
    Outputs outputs = predict_ ? predict_(inputs, state) : Outputs{};
    return std::make_shared<MLDictionaryFeatureProvider>(applyOutputBackings(outputs, options));
}

// The null state skips the state check, so even a strict model that describes states accepts a
// stateless prediction.
std::shared_ptr<MLFeatureProvider> ScriptedModel::prediction(const MLFeatureProvider& inputs,
                                                             const MLPredictionOptions& options) const {
    return run(inputs, nullptr, options);
}

std::shared_ptr<MLFeatureProvider> ScriptedModel::prediction(const MLFeatureProvider& inputs, MLState& state,
                                                             const MLPredictionOptions& options) const {
    // Held until run() returns, so checks, recording and script all see the state under one lock.
    auto lock = state.lock();
    return run(inputs, &state, options);
}

std::shared_ptr<MLState> ScriptedModel::makeState() const {
    std::map<std::string, std::shared_ptr<MLMultiArray>> buffers;
    for (const auto& [name, feature] : description_.stateDescriptionsByName) {
        // A missing factory and a null result both lead to the dense default below. A factory's
        // buffer is not checked here; a mismatch surfaces in checkState() when a strict model is
        // given the state.
        std::shared_ptr<MLMultiArray> buffer = options_.stateFactory ? options_.stateFactory(feature) : nullptr;
        buffers.emplace(name, buffer ? std::move(buffer) : MLMultiArray::make(feature.shape, feature.dataType));
    }
    return std::make_shared<MLState>(std::move(buffers));
}

// Strict and recording, with an empty filter, so every input of an accepted prediction is kept.
RecordingModel::RecordingModel(MLModelDescription description, Predict predict, StateFactory stateFactory)
    : ScriptedModel(std::move(description), std::move(predict), Options{{}, true, true, std::move(stateFactory), {}}) {}

std::map<std::string, std::shared_ptr<ScriptedModel>> scriptedFunctions(
    std::map<std::string, MLFeatureDescription> states, const std::vector<ScriptedFunction>& functions,
    ScriptedModel::Options options) {
    // Strict, as a bundle's functions are: a state of another program is refused.
    options.strict = true;
    std::map<std::string, std::shared_ptr<ScriptedModel>> models;
    for (const auto& function : functions) {
        MLModelDescription description;
        description.inputDescriptionsByName = function.inputs;
        description.outputDescriptionsByName = function.outputs;
        // Copied rather than moved, since the next function needs the same states; equal
        // descriptions are what let one model's state pass another's strict check.
        description.stateDescriptionsByName = states;
        // Each model gets its own copy of the options and keeps its own count and recordings. If
        // two functions share a name, emplace keeps the first.
        models.emplace(function.name, std::make_shared<ScriptedModel>(std::move(description), function.predict, options));
    }
    return models;
}

}  // namespace coreml::test
