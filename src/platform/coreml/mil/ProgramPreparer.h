// Load-time rewriting of a loaded function for speed, limited to patterns that
// cannot change its results beyond float rounding:
//   - a batch_norm of a conv's output folds into the conv's weights and bias
//     (constant weights, bias and statistics; the conv's output read by the
//     batch_norm alone);
//   - a relu, sigmoid or silu of a linear or conv output runs inside that op,
//     piece by piece as the product finishes (the output read by the
//     activation alone);
//   - a constant right operand of matmul is transposed once, so the product
//     reads it row by row;
//   - a transpose that keeps the last axis last (an attention's heads moved
//     in front of its frames, or back) runs inside the matmuls: those that
//     alone read its result read its input through it, and a matmul whose
//     result it alone reads writes that result in its order;
//   - a matmul of a softmax over the last axis of a matmul's result (scaled
//     by a constant scalar or not) computes that matmul, scale and softmax
//     itself, one batch entry (attention head) at a time while its scores
//     are in cache;
//   - a linear's output scaled by a constant scalar scales its weight and
//     bias instead, and a linear's output added to a tensor of its own shape
//     computed earlier is added as the product's blocks are written;
//   - the constant weight of a linear or a single-group conv is packed once
//     into the panels the matrix kernels read;
//   - linears reading the same input, with packed weights and nothing fused
//     after them, become one linear with an output each (their packed
//     weights joined, their biases stacked), computed as one product;
//   - a layer_norm over the last axis with constant parameters, whose result
//     a linear alone reads, runs inside that linear: its product normalises
//     each row of x as it copies it.
// Values named as function outputs are never removed, and fp16 values are left
// alone, since their rounding between the ops would be lost.
//
//   ProgramPreparer(function).run();   // before releases are planned
#pragma once

#include "platform/coreml/mil/LoadedFunction.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace coreml::mil {

class ProgramPreparer {
public:
    explicit ProgramPreparer(LoadedFunction& function) : function_(function) {}

    void run();

private:
    using Step = LoadedFunction::Step;

    // Calls `fold` on each step in turn, erasing the steps it folded away
    // (those it returns true for).
    void removeFolded(bool (ProgramPreparer::*fold)(size_t));
    // Erases the steps at `indices`.
    void eraseSteps(std::vector<size_t> indices);
    // Each step argument reading `slot`, with its step.
    std::vector<std::pair<Step*, const LoadedFunction::Argument*>> readersOf(int32_t slot);
    // Whether `slot` is a constant single axis naming the last of `rank`.
    bool namesLastAxis(int32_t slot, size_t rank) const;
    bool foldBatchNorm(size_t normIndex);
    bool fuseActivation(size_t activationIndex);
    void transposeMatmulWeights();
    void foldTransposesIntoMatmuls();
    // The permutation of a transpose that a matmul can read or write
    // through, normalised, or none.
    std::optional<std::vector<int64_t>> foldablePermutation(const Step& transpose) const;
    bool foldTransposeIntoProducer(const Step& transpose, const std::vector<int64_t>& perm);
    bool foldTransposeIntoReaders(const Step& transpose, const std::vector<int64_t>& perm);
    void fuseScoresIntoProducts();
    // The steps a fusion into the matmul at `productIndex` made redundant, or none.
    std::vector<size_t> fuseScores(size_t productIndex);
    // Whether a softmax step runs over the last axis of its input.
    bool normalizesLastAxis(const Step& softmax) const;
    // Whether `step` has no `flag` argument or a constant false one.
    bool isUnset(const Step& step, const char* flag) const;
    // Whether `slot` holds an fp32 matrix (or batch of them): a function input
    // or step output declared so.
    bool isFloatMatrix(int32_t slot) const;
    bool foldScale(size_t mulIndex);
    bool foldResidual(size_t addIndex);
    // The linear step computing `slot` that nothing else reads and that has no
    // fused activation or residual yet, or -1.
    int64_t plainLinearProducing(int32_t slot) const;
    // The declared type of a function input or step output, or null.
    const DeclaredType* declaredType(int32_t slot) const;
    // Whether `slot` is computed before step `index` and declared with `dims`.
    bool availableBefore(int32_t slot, size_t index, const std::vector<std::optional<int64_t>>& dims) const;
    void packWeights();
    // Packs the constant weight in `slot` of a linear or single-group conv
    // step, times `scale`; false (nothing changed) when it cannot be packed.
    bool packWeight(Step& step, int32_t slot, float scale);
    bool hasOneGroup(const Step& step) const;
    void mergeSiblingLinears();
    bool isMergeableLinear(const Step& step) const;
    void mergeLinears(const std::vector<size_t>& indices);
    bool foldLayerNorm(size_t normIndex);
    // The layer_norm's normalisation of rows `width` long, when all its
    // parameters are constants it knows and it normalises the last axis.
    std::optional<RowNormalization> rowNormalization(const Step& norm, int64_t width) const;

    static const LoadedFunction::Argument* findArgument(const Step& step, const char* param);
    // A kernel step of `opType` with one fp32 output.
    static bool isPlainKernel(const Step& step, const char* opType);
    // The step computing `slot`, or -1.
    int64_t producerOf(int32_t slot) const;
    // Whether `slot` is read by exactly one step and is not a function output.
    bool readOnlyOnce(int32_t slot) const;
    // The single slot bound to `param`, or -1 when the argument is absent or a list.
    static int32_t argumentSlot(const Step& step, const char* param);
    bool isConstant(int32_t slot) const { return slot >= 0 && function_.isConstant_[static_cast<size_t>(slot)]; }
    const Tensor& constant(int32_t slot) const { return function_.constants_[static_cast<size_t>(slot)]; }
    int32_t addConstant(Tensor value);
    static void bind(Step& step, const char* param, int32_t slot);
    // Drops constants that no step reads any more, so their memory is freed.
    void dropUnreadConstants(const std::vector<int32_t>& slots);

    LoadedFunction& function_;
};

}  // namespace coreml::mil
