// One function of a loaded ML program, ready to run: constants decoded once,
// kernels looked up, variables numbered. Immutable after loading, so one
// instance serves concurrent runs; each run keeps its values in its own table.
//
//   std::vector<Tensor> outputs = function.run({mel, length}, &stateBuffers);
#pragma once

#include "platform/coreml/mil/OpKernel.h"
#include "platform/coreml/mil/Tensor.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace coreml::mil {

// Where a run reads and writes the function's states (by index in LoadedFunction::states()).
class StateAccess {
public:
    virtual ~StateAccess() = default;
    virtual Tensor read(size_t stateIndex) = 0;                     // a snapshot, tagged with the declared dtype
    virtual void write(size_t stateIndex, const Tensor& value) = 0; // value already rounded to the declared dtype
};

struct FunctionParameter {
    std::string name;
    DeclaredType type;
};

class LoadedFunction {
public:
    const std::string& name() const { return name_; }
    int opsetVersion() const { return opsetVersion_; }
    const std::vector<FunctionParameter>& inputs() const { return inputs_; }
    const std::vector<FunctionParameter>& states() const { return states_; }
    const std::vector<std::string>& outputNames() const { return outputNames_; }
    const std::vector<DeclaredType>& outputTypes() const { return outputTypes_; }

    // Runs the statements in order. `inputs` holds one tensor per inputs() entry (a float
    // input may be tagged fp32 for an fp16 parameter: it is rounded on entry). Returns one
    // tensor per output, tagged with its declared dtype. Throws PredictionError.
    std::vector<Tensor> run(const std::vector<Tensor>& inputs, StateAccess* states) const;

    // The op of each step in run order; a step that also applies an activation
    // moved into it at load shows as "<op>+<activation>" ("conv+silu"), one
    // reading a weight packed at load as "<op>[packed]" ("linear[packed]+relu"),
    // a linear adding a residual as "linear+residual", one normalising its
    // input as "layer_norm+linear", a matmul computing its x as attention
    // scores as "matmul+softmax+matmul".
    std::vector<std::string> stepOps() const;

private:
    friend class ProgramLoader;
    friend class ProgramPreparer;

    enum class StepKind { kernel, readState, writeState, updateState };

    struct Argument {
        std::string param;
        bool variadic = false;
        std::vector<int32_t> slots;
    };

    struct Step {
        StepKind kind = StepKind::kernel;
        const OpKernel* kernel = nullptr;
        std::string opType;
        std::string opName;
        int line = 0;
        std::vector<Argument> arguments;
        std::vector<int32_t> outputSlots;
        std::vector<DeclaredType> outputTypes;
        std::vector<int32_t> releaseAfter;      // values no later step reads
        FusedActivation activation = FusedActivation::none;
        std::optional<PackedWeight> packedWeight;   // replaces the "weight" argument
        FoldedTransposes folded;                    // matmul only
        std::optional<RowNormalization> normalizedInput;   // linear only
        std::optional<FusedScores> scores;                  // matmul only
        size_t stateIndex = 0;                  // state ops
        int32_t dataSlot = -1;                  // state ops: the value written
    };

    class StepContext;
    friend class StepContext;

    static std::string stepLabel(const Step& step);   // as stepOps() shows it

    std::string name_;
    std::string programLabel_;
    int opsetVersion_ = 0;
    std::vector<FunctionParameter> inputs_;
    std::vector<int32_t> inputSlots_;
    std::vector<FunctionParameter> states_;
    std::vector<Step> steps_;
    std::vector<Tensor> constants_;            // by slot; empty for slots computed at run time
    std::vector<uint8_t> isConstant_;
    std::vector<std::string> outputNames_;
    std::vector<DeclaredType> outputTypes_;
    std::vector<int32_t> outputSlots_;
};

// Checks a computed value against its declared type and retags it with the declared dtype.
// Returns an empty string when it fits, else the problem.
std::string conformToDeclared(Tensor& value, const DeclaredType& declared);
std::string declaredTypeText(const DeclaredType&);
Tensor roundToDeclared(const Tensor& value, DType declared);   // fp16/bf16 rounding of float data

}  // namespace coreml::mil
