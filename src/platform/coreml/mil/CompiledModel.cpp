/*
 * Runs predictions on one loaded function and translates between the MLModel types and the
 * interpreter's tensors. The constructor fixes the input, output and state descriptions, and later
 * calls only read them. Both prediction overloads end in run(), which binds inputs by function
 * index, executes under the thread budget and the shared arena, then checks and fills the output
 * backings. Mutable state arrives from the caller as an MLState, is locked while the function
 * executes, and is reached through MultiArrayStates. Program order is the common index: function,
 * metadata entries, inputDescriptions_ and outputTypes_ must all agree on it.
 */
#include "platform/coreml/mil/CompiledModel.h"

#include "platform/coreml/MLModelError.h"
#include "platform/coreml/mil/ArrayBridge.h"
#include "platform/coreml/mil/PredictionError.h"
#include "platform/coreml/mil/ThreadPool.h"
#include "platform/dispatch/CancellationToken.h"

namespace coreml::mil {

namespace {

// Buffers of any activation size are kept; the capacity only bounds what
// concurrent predictions of unusual shapes can leave behind.
BufferCacheLimits arenaLimits() {
    BufferCacheLimits limits;
    // The shifts start from size_t because 1 << 40 would overflow a plain int. The capacity, 2 <<
    // 30 or 2^31, is far below this per-buffer limit of 2^40.
    limits.largest = size_t{1} << 40;
    limits.capacity = size_t{2} << 30;
    return limits;
}

std::string humanShape(const std::vector<int64_t>& shape) {
    std::string s;
    for (size_t i = 0; i < shape.size(); ++i) {
        if (i) s += " × ";
        s += std::to_string(shape[i]);
    }
    return s;
}

// Text for shape errors, following the constraint type. Enumerated shapes read "1 × 80 | 1 × 160".
// Ranges of 1 to 1, 80 to 80 and 1 upwards without a bound read "1 × 80 × 1...", since equal
// bounds collapse to one number and a missing upper bound leaves nothing after the dots.
std::string allowedShapes(const MLFeatureDescription& d) {
    switch (d.shapeConstraint.type) {
        case MLMultiArrayShapeConstraintType::unspecified: return humanShape(d.shape);
        case MLMultiArrayShapeConstraintType::enumerated: {
            std::string s;
            for (const auto& shape : d.shapeConstraint.enumeratedShapes) s += (s.empty() ? "" : " | ") + humanShape(shape);
            return s;
        }
        case MLMultiArrayShapeConstraintType::range: {
            std::string s;
            for (const auto& r : d.shapeConstraint.sizeRangeForDimension) {
                if (!s.empty()) s += " × ";
                if (r.upperBound && *r.upperBound == r.lowerBound) s += std::to_string(r.lowerBound);
                else s += std::to_string(r.lowerBound) + "..." + (r.upperBound ? std::to_string(*r.upperBound) : std::string());
            }
            return s;
        }
    }
    return {};
}

// The type named in the metadata wins; `declared`, the program's own type, is the fallback when
// that name is not recognised. The exposed array type can therefore differ from the type the
// function computes in, which is why run() rounds outputs to the declared type separately.
MLFeatureDescription describe(const FeatureInfo& info, MLFeatureType type, DType declared) {
    MLFeatureDescription d;
    d.name = info.name;
    d.type = type;
    d.dataType = dataTypeFromName(info.dataType).value_or(arrayTypeFor(declared));
    d.shape = info.shape;
    d.isOptional = info.isOptional;
    d.shortDescription = info.shortDescription;
    switch (info.flexibility) {
        case FeatureInfo::Flexibility::none: break;
        case FeatureInfo::Flexibility::range:
            d.shapeConstraint.type = MLMultiArrayShapeConstraintType::range;
            for (const auto& [lo, hi] : info.ranges) {
                // A negative upper bound in the metadata means unbounded: {1, -1} becomes a lower
                // bound of 1 with no upper bound, while {1, 3000} keeps both.
                d.shapeConstraint.sizeRangeForDimension.push_back(
                    MLDimensionRange{lo, hi < 0 ? std::nullopt : std::optional<int64_t>(hi)});
            }
            break;
        case FeatureInfo::Flexibility::enumerated:
            d.shapeConstraint.type = MLMultiArrayShapeConstraintType::enumerated;
            d.shapeConstraint.enumeratedShapes = info.enumeratedShapes;
            break;
    }
    return d;
}

// Reads and writes the state buffers of an MLState whose lock the prediction holds.
class MultiArrayStates final : public StateAccess {
public:
    // Resolves all buffers and checks them before the function starts, so a foreign or mismatched
    // state object fails before any step has run. Buffers and types are pushed in declaration
    // order, because read() and write() address a state by its index in `declared`.
    MultiArrayStates(const std::vector<FunctionParameter>& declared, MLState& state) {
        for (const auto& param : declared) {
            std::shared_ptr<MLMultiArray> buffer;
            try {
                buffer = state.buffer(param.name);
            } catch (const std::exception&) {
                throw MLModelError(MLModelError::Kind::featureType, "State '" + param.name + "' is missing from the state object");
            }
            Shape expected;
            for (const auto& d : param.type.dims) expected.push_back(d.value_or(-1));
            if (buffer->shape() != expected) {
                throw MLModelError(MLModelError::Kind::featureType, "State '" + param.name + "' has shape " +
                                                                        shapeText(buffer->shape()) + ", the model declares " +
                                                                        shapeText(expected));
            }
            buffers_.push_back(std::move(buffer));
            types_.push_back(param.type.dtype);
        }
    }

    // Reading converts to the type the program declares, not the type of the caller's array. A
    // write goes straight into the caller's buffer, so a later read in the same run sees the new
    // value.
    Tensor read(size_t index) override { return tensorFromArray(*buffers_[index], types_[index]); }
    void write(size_t index, const Tensor& value) override { writeTensor(value, *buffers_[index]); }

private:
    std::vector<std::shared_ptr<MLMultiArray>> buffers_;
    std::vector<DType> types_;
};

}  // namespace

CompiledModel::CompiledModel(LoadedBundle bundle, MLModelConfiguration configuration)
    : bundle_(std::move(bundle)), configuration_(configuration), arena_(std::make_shared<BufferCache>(arenaLimits())) {
    // Metadata entries and function parameters are paired purely by position in the loops below.
    // The bundle must list inputs, outputs and states in function order, with at least as many
    // entries as the function has.
    const LoadedFunction& function = *bundle_.function;
    const FunctionInfo& info = bundle_.functionInfo;
    const ModelMetadata& metadata = bundle_.metadata;
    for (size_t i = 0; i < function.inputs().size(); ++i) {
        description_.inputDescriptionsByName[info.inputs[i].name] =
            describe(info.inputs[i], MLFeatureType::multiArray, function.inputs()[i].type.dtype);
    }
    for (size_t i = 0; i < function.outputNames().size(); ++i) {
        auto d = describe(info.outputs[i], MLFeatureType::multiArray, function.outputTypes()[i].dtype);
        outputTypes_.push_back(d.dataType);
        description_.outputDescriptionsByName[info.outputs[i].name] = std::move(d);
    }
    for (size_t i = 0; i < function.states().size(); ++i) {
        // The buffer type follows the program's declaration, which the state ops round to.
        auto d = describe(info.states[i], MLFeatureType::state, function.states()[i].type.dtype);
        d.dataType = arrayTypeFor(function.states()[i].type.dtype);
        Shape shape;
        for (const auto& dim : function.states()[i].type.dims) shape.push_back(dim.value_or(1));
        d.shape = shape;
        description_.stateDescriptionsByName[info.states[i].name] = std::move(d);
    }
    // Pointers are taken only after all inputs are in the map, and that map must not be changed
    // afterwards. They point into this object's own description_, so a copied CompiledModel would
    // still refer to the description of the original.
    for (const auto& input : info.inputs) inputDescriptions_.push_back(&description_.inputDescriptionsByName.at(input.name));
    description_.userDefinedMetadata = metadata.userDefined;
    description_.author = metadata.author;
    description_.license = metadata.license;
    description_.versionString = metadata.version;
    description_.shortDescription = metadata.shortDescription;
}

// Returns one tensor per function input, in function order, looked up by the metadata name.
// Features the model does not know are never asked for, so extra ones are ignored.
std::vector<Tensor> CompiledModel::bindInputs(const MLFeatureProvider& inputs) const {
    const LoadedFunction& function = *bundle_.function;
    std::vector<Tensor> tensors;
    tensors.reserve(function.inputs().size());
    for (size_t i = 0; i < function.inputs().size(); ++i) {
        const MLFeatureDescription& d = *inputDescriptions_[i];
        const std::optional<MLFeatureValue> value = inputs.featureValue(d.name);
        if (!value) {
            throw MLModelError(MLModelError::Kind::featureType, "Feature " + d.name + " is required but not specified.");
        }
        const MLMultiArray& array = *value->multiArrayValue();
        // Rank is compared first, so isAllowedShape() only sees shapes with the right number of
        // dimensions. A 1 × 40 array for a range input gives an error such as "has shape 1 × 40,
        // the model accepts 1 × 80...3000".
        if (array.shape().size() != d.shape.size() || !d.isAllowedShape(array.shape())) {
            throw MLModelError(MLModelError::Kind::featureType,
                               "Input '" + d.name + "' has shape " + humanShape(array.shape()) +
                                   ", the model accepts " + allowedShapes(d));
        }
        tensors.push_back(tensorFromArray(array, function.inputs()[i].type.dtype));
    }
    return tensors;
}

// Shared by both prediction overloads; `state` is null for the stateless one. Nothing in the model
// itself is modified apart from the arena, and results are kept in locals until the outputs have
// been checked against their backings.
std::shared_ptr<MLFeatureProvider> CompiledModel::run(const MLFeatureProvider& inputs, MLState* state,
                                                      const MLPredictionOptions& options) const {
    const LoadedFunction& function = *bundle_.function;
    // The run checks again before every step; this covers a function without any.
    platform::dispatch::CancellationToken::current().throwIfCancelled();
    std::vector<Tensor> tensors = bindInputs(inputs);

    std::vector<Tensor> outputs;
    try {
        const ScopedThreadBudget threads(resolvedThreadCount(configuration_.threadCount));
        const ScopedBufferCache buffers(*arena_);
        // The lock is taken before the buffers are looked up and held until the function returns,
        // so predictions sharing one MLState take turns. A state passed to a function without
        // states is neither locked nor read, and the call runs as a stateless one.
        if (state && !function.states().empty()) {
            auto lock = state->lock();
            MultiArrayStates states(function.states(), *state);
            outputs = function.run(tensors, &states);
        } else {
            outputs = function.run(tensors, nullptr);
        }
    } catch (const PredictionError& error) {
        // Execution failures become generic errors; other kinds of PredictionError are reported as
        // featureType. The message is kept either way.
        const auto kind = error.kind() == PredictionError::Kind::execution ? MLModelError::Kind::generic : MLModelError::Kind::featureType;
        throw MLModelError(kind, error.what());
    }

    // Every backing is checked before any is written: a backing may be an
    // input of this prediction (state carried in place), and a half-written
    // set of them would leave that state corrupt.
    for (size_t i = 0; i < outputs.size(); ++i) {
        const std::string& name = function.outputNames()[i];
        // A null backing counts as none, and a backing whose name matches no output is ignored
        // because the loop goes by the function's outputs.
        auto backing = options.outputBackings.find(name);
        if (backing == options.outputBackings.end() || !backing->second) continue;
        if (backing->second->shape() != outputs[i].shape()) {
            throw MLModelError(MLModelError::Kind::featureType, "Output backing for '" + name + "' has shape " +
                                                                    humanShape(backing->second->shape()) +
                                                                    ", the output has shape " + humanShape(outputs[i].shape()));
        }
    }

    std::map<std::string, MLFeatureValue> values;
    for (size_t i = 0; i < outputs.size(); ++i) {
        const std::string& name = function.outputNames()[i];
        // Rounding comes before the choice of destination, so a backing and a fresh array receive
        // the same values. With an fp16 output whose metadata names a wider type, the values are
        // first reduced to fp16 precision and then stored in the wider array.
        const Tensor rounded = roundToDeclared(outputs[i], function.outputTypes()[i].dtype);
        auto backing = options.outputBackings.find(name);
        if (backing != options.outputBackings.end() && backing->second) {
            MLMultiArray& target = *backing->second;
            writeTensor(rounded, target);
            values.emplace(name, MLFeatureValue(backing->second));
        } else {
            values.emplace(name, MLFeatureValue(arrayFromTensor(rounded, outputTypes_[i])));
        }
    }
    return std::make_shared<MLDictionaryFeatureProvider>(std::move(values));
}

// A stateful function is refused here, since run() would otherwise execute it with no state access
// at all.
std::shared_ptr<MLFeatureProvider> CompiledModel::prediction(const MLFeatureProvider& inputs,
                                                             const MLPredictionOptions& options) const {
    if (!bundle_.function->states().empty()) {
        throw MLModelError(MLModelError::Kind::generic,
                           "Function '" + bundle_.function->name() + "' is stateful: predict with a state from makeState()");
    }
    return run(inputs, nullptr, options);
}

std::shared_ptr<MLFeatureProvider> CompiledModel::prediction(const MLFeatureProvider& inputs, MLState& state,
                                                             const MLPredictionOptions& options) const {
    return run(inputs, &state, options);
}

// Each call allocates a separate set of buffers, so sequences using different MLState objects do
// not affect each other. Shape and type come from the state descriptions, whose type the
// constructor took from the program so that it matches what the state ops produce.
std::shared_ptr<MLState> CompiledModel::makeState() const {
    std::map<std::string, std::shared_ptr<MLMultiArray>> buffers;
    for (const auto& [name, d] : description_.stateDescriptionsByName) buffers[name] = MLMultiArray::make(d.shape, d.dataType);
    return std::make_shared<MLState>(std::move(buffers));
}

}  // namespace coreml::mil
