/*
 * Runs a loaded function's steps in order over a table of tensors indexed by slot number. run()
 * checks the inputs and places them in their slots. Each step then reads its arguments by slot,
 * works through a kernel or the caller's StateAccess, and stores checked results for later steps.
 * Constants come from a table held by the function, and everything a run changes is local to that
 * run. The free functions at the top compare, retag and round tensors against declared types, and
 * run() relies on them at each hand-over.
 */
#include "platform/coreml/mil/LoadedFunction.h"

#include "platform/coreml/mil/OpProfile.h"
#include "platform/coreml/mil/PredictionError.h"
#include "platform/coreml/mil/StepObserver.h"
#include "platform/dispatch/CancellationToken.h"

#include <algorithm>
#include <list>

namespace coreml::mil {

std::string declaredTypeText(const DeclaredType& type) {
    std::string s = std::string("tensor<") + dtypeName(type.dtype) + ", [";
    for (size_t i = 0; i < type.dims.size(); ++i) {
        if (i) s += ", ";
        s += type.dims[i] ? std::to_string(*type.dims[i]) : "?";
    }
    return s + "]>";
}

// Only the storage kind has to match, not the dtype. An fp32 result declared fp16 therefore passes
// and is merely retagged, with its numbers unrounded; callers that need rounding call
// roundToDeclared first. An empty string means success, and on failure value is left as it was.
std::string conformToDeclared(Tensor& value, const DeclaredType& declared) {
    if (value.storage() != storageOf(declared.dtype)) {
        return std::string("produced ") + dtypeName(value.dtype()) + " where " + declaredTypeText(declared) + " is declared";
    }
    // The rank test comes first because the loop indexes value.shape() by the declared dimensions.
    // A dimension without a value accepts any size, so a declared [?, 4] takes [7, 4] but not [7,
    // 5].
    bool fits = value.rank() == static_cast<int64_t>(declared.dims.size());
    for (size_t i = 0; fits && i < declared.dims.size(); ++i) {
        fits = !declared.dims[i] || *declared.dims[i] == value.shape()[i];
    }
    if (!fits) return "produced shape " + shapeText(value.shape()) + " where " + declaredTypeText(declared) + " is declared";
    if (value.dtype() != declared.dtype) value = value.withDType(declared.dtype);
    return {};
}

// Numbers change only when float storage meets fp16 or bf16. Otherwise the tensor is retagged if
// the storage matches and returned unchanged if it does not, which leaves the mismatch for
// conformToDeclared to report.
Tensor roundToDeclared(const Tensor& value, DType declared) {
    if (value.storage() != Storage::f32 || (declared != DType::fp16 && declared != DType::bf16)) {
        return value.dtype() == declared || value.storage() != storageOf(declared) ? value : value.withDType(declared);
    }
    // Rounding goes into a new tensor because the input is const. It starts uninitialized, so the
    // loops must write all n elements.
    Tensor rounded = Tensor::uninitialized(declared, value.shape());
    const float* in = value.f32();
    float* out = rounded.mutableF32();
    const int64_t n = value.count();
    if (declared == DType::fp16) {
        for (int64_t i = 0; i < n; ++i) out[i] = roundToFp16(in[i]);
    } else {
        for (int64_t i = 0; i < n; ++i) out[i] = roundToBf16(in[i]);
    }
    return rounded;
}

// What a kernel sees of one step: its arguments resolved to tensors, plus whatever was fused into
// it. It holds references to the step and the run's table, so it must not outlive either; run()
// makes one per kernel step.
class LoadedFunction::StepContext final : public OpContext {
public:
    StepContext(const LoadedFunction& function, const Step& step, const std::vector<Tensor>& values)
        : function_(function), step_(step), values_(values) {}

    const std::string& opType() const override { return step_.opType; }
    const std::string& opName() const override { return step_.opName; }

    bool has(std::string_view param) const override { return find(param) != nullptr; }

    const Tensor& input(std::string_view param) const override {
        const Argument* arg = find(param);
        if (!arg) fail("missing argument '" + std::string(param) + "'");
        // A list is refused even when it holds a single value, so a kernel has to ask for it
        // through variadic().
        if (arg->variadic) fail("argument '" + std::string(param) + "' is a list of values, expected one value");
        return value(arg->slots.front());
    }

    const std::vector<Tensor>& variadic(std::string_view param) const override {
        const Argument* arg = find(param);
        if (!arg) fail("missing argument '" + std::string(param) + "'");
        // Each call adds another list, so asking twice gives two independent vectors. They last
        // until the context goes away at the end of the step.
        variadicValues_.emplace_back();
        auto& list = variadicValues_.back();
        list.reserve(arg->slots.size());
        for (int32_t slot : arg->slots) list.push_back(value(slot));
        return list;
    }

    const std::vector<DeclaredType>& outputTypes() const override { return step_.outputTypes; }
    FusedActivation fusedActivation() const override { return step_.activation; }
    const PackedWeight* packedWeight() const override { return step_.packedWeight ? &*step_.packedWeight : nullptr; }
    const FoldedTransposes& foldedTransposes() const override { return step_.folded; }
    const RowNormalization* normalizedInput() const override {
        return step_.normalizedInput ? &*step_.normalizedInput : nullptr;
    }
    const FusedScores* fusedScores() const override { return step_.scores ? &*step_.scores : nullptr; }

private:
    const Argument* find(std::string_view param) const {
        for (const auto& arg : step_.arguments) {
            if (arg.param == param) return &arg;
        }
        return nullptr;
    }

    // Both tables use the same slot numbers, and isConstant_ decides which one holds the value.
    // The run's own entry for a constant slot is empty.
    const Tensor& value(int32_t slot) const {
        return function_.isConstant_[slot] ? function_.constants_[slot] : values_[slot];
    }

    const LoadedFunction& function_;
    const Step& step_;
    const std::vector<Tensor>& values_;
    mutable std::list<std::vector<Tensor>> variadicValues_;   // stable addresses for returned references
};

// Parts are joined in a fixed order. A packed linear with three outputs, a residual and relu gives
// "linear[packed]x3+residual+relu". The residual is recognised by an argument of that name, not by
// a flag on the step.
std::string LoadedFunction::stepLabel(const Step& step) {
    bool residual = false;
    for (const auto& argument : step.arguments) residual = residual || argument.param == "residual";
    // Linears merged into one product show how many they were: "linear[packed]x3".
    const bool merged = step.opType == "linear" && step.outputSlots.size() > 1;
    const std::string op = std::string(step.normalizedInput ? "layer_norm+" : "") +
                           (step.scores ? "matmul+softmax+" : "") + step.opType +
                           (step.packedWeight ? "[packed]" : "") +
                           (merged ? "x" + std::to_string(step.outputSlots.size()) : "") + (residual ? "+residual" : "");
    switch (step.activation) {
        case FusedActivation::none: return op;
        case FusedActivation::relu: return op + "+relu";
        case FusedActivation::sigmoid: return op + "+sigmoid";
        case FusedActivation::silu: return op + "+silu";
    }
    return op;
}

std::vector<std::string> LoadedFunction::stepOps() const {
    std::vector<std::string> ops;
    for (const Step& step : steps_) ops.push_back(stepLabel(step));
    return ops;
}

std::vector<Tensor> LoadedFunction::run(const std::vector<Tensor>& inputs, StateAccess* states) const {
    if (inputs.size() != inputs_.size()) {
        throw PredictionError(PredictionError::Kind::input, "function '" + name_ + "' takes " + std::to_string(inputs_.size()) +
                                                                " inputs, got " + std::to_string(inputs.size()));
    }
    // The state steps below use the pointer without testing it, so the refusal has to come here.
    if (!states_.empty() && !states) {
        throw PredictionError(PredictionError::Kind::state, "function '" + name_ + "' is stateful: a state is required");
    }

    // One entry per slot, constants included, so that a slot number indexes either table directly.
    std::vector<Tensor> values(constants_.size());
    for (size_t i = 0; i < inputs_.size(); ++i) {
        const FunctionParameter& param = inputs_[i];
        Tensor value = inputs[i];
        // Rounding must precede the check below, which would only change the tag. A float input
        // already tagged with the declared dtype is taken as it is.
        if (value.storage() == Storage::f32 && value.dtype() != param.type.dtype) {
            value = roundToDeclared(value, param.type.dtype);
        }
        if (std::string problem = conformToDeclared(value, param.type); !problem.empty()) {
            // The texts from conformToDeclared begin with "produced", which reads wrongly for an
            // input: "produced shape" becomes "got shape". Rewording them there means changing
            // this line too.
            problem.replace(0, std::string("produced").size(), "got");
            throw PredictionError(PredictionError::Kind::input, "input '" + param.name + "': " + problem);
        }
        values[inputSlots_[i]] = std::move(value);
    }

    OpProfile profile(OpProfile::requested());
    // A cancelled run stops between steps, but only until its first state
    // write, so a state is updated whole or not at all.
    const auto cancellation = platform::dispatch::CancellationToken::current();
    bool stateWritten = false;
    for (const Step& step : steps_) {
        if (!stateWritten) {
            // The step index is the distance from the start of steps_, which works because a
            // vector is contiguous.
            StepObserver::notify(static_cast<size_t>(&step - steps_.data()), step.opType);
            cancellation.throwIfCancelled();
        }
        auto where = [&] { return programLabel_ + ":" + std::to_string(step.line) + ": "; };
        const auto started = profile.now();
        try {
            switch (step.kind) {
                case StepKind::kernel: {
                    StepContext context(*this, step, values);
                    std::vector<Tensor> results = (*step.kernel)(context);
                    // The counts must agree before the loop uses k to index outputTypes and
                    // outputSlots.
                    if (results.size() != step.outputSlots.size()) {
                        context.fail("produced " + std::to_string(results.size()) + " outputs, " +
                                     std::to_string(step.outputSlots.size()) + " declared");
                    }
                    for (size_t k = 0; k < results.size(); ++k) {
                        if (std::string problem = conformToDeclared(results[k], step.outputTypes[k]); !problem.empty()) {
                            context.fail("output " + std::to_string(k) + ": " + problem);
                        }
                        values[step.outputSlots[k]] = std::move(results[k]);
                    }
                    break;
                }
                case StepKind::readState: {
                    Tensor value = states->read(step.stateIndex);
                    if (std::string problem = conformToDeclared(value, step.outputTypes[0]); !problem.empty()) {
                        throw PredictionError(PredictionError::Kind::state, where() + "read_state '" + step.opName + "': " + problem);
                    }
                    values[step.outputSlots[0]] = std::move(value);
                    break;
                }
                case StepKind::writeState:
                case StepKind::updateState: {
                    const FunctionParameter& state = states_[step.stateIndex];
                    // The same choice as StepContext::value(), repeated because state steps have
                    // no context.
                    const Tensor& data = isConstant_[step.dataSlot] ? constants_[step.dataSlot] : values[step.dataSlot];
                    // The state must hold numbers its dtype can represent, so the data is rounded
                    // here and not just retagged.
                    Tensor stored = roundToDeclared(data, state.type.dtype);
                    if (std::string problem = conformToDeclared(stored, state.type); !problem.empty()) {
                        throw PredictionError(PredictionError::Kind::state,
                                              where() + step.opType + " '" + step.opName + "': state '" + state.name + "' " + problem);
                    }
                    // Both the rounding and the type check come before this point, so a value that
                    // does not fit is refused before the write.
                    stateWritten = true;
                    states->write(step.stateIndex, stored);
                    if (step.kind == StepKind::updateState) {
                        if (std::string problem = conformToDeclared(stored, step.outputTypes[0]); !problem.empty()) {
                            throw PredictionError(PredictionError::Kind::state,
                                                  where() + step.opType + " '" + step.opName + "': " + problem);
                        }
                        // The output is the stored, rounded value, so later steps see what went
                        // into the state and not the wider input data.
                        values[step.outputSlots[0]] = std::move(stored);
                    }
                    break;
                }
            }
        } catch (const PredictionError&) {
            // Caught first so that its kind survives; the handlers below would turn it into an
            // execution error.
            throw;
        } catch (const OpError& error) {
            // The text of an OpError is used as it stands, while other exceptions get the op's
            // type and name added.
            throw PredictionError(PredictionError::Kind::execution, where() + error.what());
        } catch (const std::exception& error) {
            throw PredictionError(PredictionError::Kind::execution, where() + step.opType + " '" + step.opName + "': " + error.what());
        }
        // Dropping values after their last reader keeps memory down during the run. A slot the
        // function returns must not be listed, or the output would be an empty tensor.
        for (int32_t slot : step.releaseAfter) values[slot] = Tensor();
        // The label is built from several strings, so it is made only when profiling is on.
        if (profile.enabled()) profile.record(stepLabel(step), started);
    }
    profile.report(name_);

    std::vector<Tensor> outputs;
    outputs.reserve(outputSlots_.size());
    // An output may be a constant. Values are copied and not moved, so a slot listed twice yields
    // its tensor both times.
    for (int32_t slot : outputSlots_) outputs.push_back(isConstant_[slot] ? constants_[slot] : values[slot]);
    return outputs;
}

}  // namespace coreml::mil
