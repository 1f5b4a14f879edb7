/*
 * Rewrites a loaded function's step list in place so that fewer, larger kernels do the same
 * arithmetic. run() applies a fixed sequence of passes; each looks for a small pattern of
 * neighbouring steps, joined through the slots they read and write, and lets one step take over
 * the work and output slot of another. A fold makes its checks before its first change, so a
 * pattern that does not fit leaves the function as it was. The passes share the function's steps,
 * constants and slot numbers: a folded step is erased, while a constant nobody reads is emptied
 * but keeps its number. Several passes depend on what earlier ones left behind, so their order
 * matters.
 */
#include "platform/coreml/mil/ProgramPreparer.h"

#include "platform/coreml/mil/ops/PackedMatrix.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <optional>

namespace coreml::mil {
namespace {

// The activations a linear or conv can apply to its own output; an activation of another op type
// stays a step of its own.
std::optional<FusedActivation> fusableActivation(const std::string& opType) {
    if (opType == "relu") return FusedActivation::relu;
    if (opType == "sigmoid") return FusedActivation::sigmoid;
    if (opType == "silu") return FusedActivation::silu;
    return std::nullopt;
}

// The per-channel values of a constant with one value or `channels` values.
std::optional<std::vector<float>> channelValues(const Tensor& value, int64_t channels) {
    // A single value is repeated for each channel: {0.5} with 3 channels gives {0.5, 0.5, 0.5}. A
    // count that is neither 1 nor `channels`, or storage other than f32, gives nullopt, which
    // callers take as a reason not to fold.
    if (value.storage() != Storage::f32 || (value.count() != 1 && value.count() != channels)) return std::nullopt;
    const float* data = value.f32();
    std::vector<float> values(static_cast<size_t>(channels));
    for (int64_t c = 0; c < channels; ++c) values[static_cast<size_t>(c)] = data[value.count() == 1 ? 0 : c];
    return values;
}

}  // namespace

// The pointer leads into the step's own argument list, so it must not be used after arguments are
// added to or removed from that step.
const LoadedFunction::Argument* ProgramPreparer::findArgument(const Step& step, const char* param) {
    for (const auto& argument : step.arguments)
        if (argument.param == param) return &argument;
    return nullptr;
}

// The folds read and replace output 0 alone, so a step with several outputs does not count as
// plain. The size test comes before outputTypes[0] is read.
bool ProgramPreparer::isPlainKernel(const Step& step, const char* opType) {
    return step.kind == LoadedFunction::StepKind::kernel && step.opType == opType && step.outputSlots.size() == 1 &&
           step.outputTypes[0].dtype == DType::fp32;
}

void ProgramPreparer::run() {
    // Runs before fuseActivation, because a conv that already has an activation is refused here.
    // In conv, batch_norm, relu the conv first takes over the batch_norm's output, which makes it
    // the relu's direct producer for the next pass.
    removeFolded(&ProgramPreparer::foldBatchNorm);
    removeFolded(&ProgramPreparer::fuseActivation);
    transposeMatmulWeights();
    // Must precede the fusion of scores: that moves a matmul's operands into "scores_" arguments,
    // and a transpose can be folded only into an argument named x or y.
    foldTransposesIntoMatmuls();
    fuseScoresIntoProducts();
    // Scaling comes before the residual, since s · linear(x) + r can be folded in that order only:
    // plainLinearProducing refuses a linear that already adds a residual.
    removeFolded(&ProgramPreparer::foldScale);
    removeFolded(&ProgramPreparer::foldResidual);
    // Comes after foldScale, which refuses a linear whose weight is already packed. Weights that
    // foldScale packed itself are skipped here.
    packWeights();
    // Joins packed matrices, so the weights must be packed by now.
    mergeSiblingLinears();
    // Runs last because a normalization result must have a single reader. Where queries, keys and
    // values all read one layer_norm, that holds only once their three linears have been merged
    // into one.
    removeFolded(&ProgramPreparer::foldLayerNorm);
}

// `fold` gets the index of a step and returns true when that step's work now lives elsewhere and
// it can go. It must not erase steps itself. After an erase the next step has moved to index i, so
// i stays put and that step is tried too.
void ProgramPreparer::removeFolded(bool (ProgramPreparer::*fold)(size_t)) {
    for (size_t i = 0; i < function_.steps_.size();) {
        if ((this->*fold)(i)) function_.steps_.erase(function_.steps_.begin() + static_cast<std::ptrdiff_t>(i));
        else ++i;
    }
}

// The indices must be distinct: a repeated one would erase whichever step had moved into the gap.
void ProgramPreparer::eraseSteps(std::vector<size_t> indices) {
    // From the back, so the indices still to erase stay valid.
    std::sort(indices.begin(), indices.end(), std::greater<>());
    for (size_t index : indices) function_.steps_.erase(function_.steps_.begin() + static_cast<std::ptrdiff_t>(index));
}

// One entry per argument that holds the slot, so a matmul reading it as both x and y appears
// twice. The pointers lead into steps_ and its argument lists, so they hold only until steps are
// added or erased, or arguments are added to or removed from those steps.
std::vector<std::pair<LoadedFunction::Step*, const LoadedFunction::Argument*>> ProgramPreparer::readersOf(int32_t slot) {
    std::vector<std::pair<Step*, const LoadedFunction::Argument*>> readers;
    for (Step& step : function_.steps_)
        for (const auto& argument : step.arguments)
            if (std::find(argument.slots.begin(), argument.slots.end(), slot) != argument.slots.end())
                readers.emplace_back(&step, &argument);
    return readers;
}

// True only for a constant holding exactly one i32 value, given either way: with rank 4, both -1
// and 3 name the last axis. An axis computed at run time cannot be judged, so it gives false.
bool ProgramPreparer::namesLastAxis(int32_t slot, size_t rank) const {
    if (!isConstant(slot) || constant(slot).storage() != Storage::i32 || constant(slot).count() != 1) return false;
    const int32_t axis = constant(slot).i32()[0];
    return axis == -1 || axis == static_cast<int32_t>(rank) - 1;
}

// conv then batch_norm computes ((W·x + b) - mean) · s + beta per channel, with
// s = gamma / sqrt(variance + epsilon): the conv alone with weights W·s and bias
// (b - mean) · s + beta.
bool ProgramPreparer::foldBatchNorm(size_t normIndex) {
    const Step& norm = function_.steps_[normIndex];
    if (!isPlainKernel(norm, "batch_norm")) return false;
    const int32_t x = argumentSlot(norm, "x");
    // If the conv's output were read elsewhere, or were an output of the function, that reader
    // would get normalized values in place of the raw ones.
    if (x < 0 || isConstant(x) || !readOnlyOnce(x)) return false;
    const int64_t convIndex = producerOf(x);
    if (convIndex < 0) return false;
    Step& conv = function_.steps_[static_cast<size_t>(convIndex)];
    // An activation already fused into the conv would run between the convolution and the
    // normalization, and the two could no longer be merged into one linear formula.
    if (!isPlainKernel(conv, "conv") || conv.activation != FusedActivation::none) return false;

    const int32_t weightSlot = argumentSlot(conv, "weight");
    if (!isConstant(weightSlot)) return false;
    const Tensor& weight = constant(weightSlot);
    // Dimension 0 of the weight counts the output channels. Requiring at least one keeps the
    // division by `channels` below valid, and makes an empty mean or variance mean that the
    // argument was absent.
    if (weight.dtype() != DType::fp32 || weight.rank() < 3 || weight.shape()[0] < 1) return false;
    const int64_t channels = weight.shape()[0];

    std::vector<float> bias(static_cast<size_t>(channels), 0.0f);
    const int32_t biasSlot = argumentSlot(conv, "bias");
    // argumentSlot gives -1 both for a missing bias and for one it cannot read as a single slot,
    // so presence is asked separately. A missing bias counts as zeros; one that is present but not
    // constant stops the fold.
    if (findArgument(conv, "bias")) {
        if (!isConstant(biasSlot)) return false;
        auto values = channelValues(constant(biasSlot), channels);
        if (!values) return false;
        bias = std::move(*values);
    }

    // Every argument of the batch_norm but x must be a constant it knows.
    std::vector<float> mean, variance, gamma(static_cast<size_t>(channels), 1.0f), beta(static_cast<size_t>(channels), 0.0f);
    // The values used when the batch_norm leaves out epsilon, gamma or beta: 1e-5, and a scale of
    // 1 with an offset of 0, which change nothing.
    float epsilon = 1e-5f;
    std::vector<int32_t> normConstants;
    for (const auto& argument : norm.arguments) {
        if (argument.param == "x") continue;
        if (argument.variadic || argument.slots.size() != 1 || !isConstant(argument.slots[0])) return false;
        const Tensor& value = constant(argument.slots[0]);
        normConstants.push_back(argument.slots[0]);
        if (argument.param == "epsilon") {
            if (value.storage() != Storage::f32 || value.count() != 1) return false;
            epsilon = static_cast<float>(value.scalarDouble());
            continue;
        }
        std::vector<float>* target = argument.param == "mean"       ? &mean
                                     : argument.param == "variance" ? &variance
                                     : argument.param == "gamma"    ? &gamma
                                     : argument.param == "beta"     ? &beta
                                                                    : nullptr;
        // An argument this fold does not know could change the result, so it ends the attempt.
        if (!target) return false;
        auto values = channelValues(value, channels);
        if (!values) return false;
        *target = std::move(*values);
    }
    // mean and variance have no default here; without both there is nothing to fold.
    if (mean.empty() || variance.empty()) return false;

    // Channel c owns one contiguous run of the weight: for shape [2, 3, 1, 1] perChannel is 6 / 2
    // = 3, and channel 1 covers elements 3 to 5.
    const int64_t perChannel = weight.count() / channels;
    const float* w = weight.f32();
    std::vector<float> folded(static_cast<size_t>(weight.count()));
    std::vector<float> foldedBias(static_cast<size_t>(channels));
    for (int64_t c = 0; c < channels; ++c) {
        const auto k = static_cast<size_t>(c);
        // With gamma 3, variance 4 and epsilon taken as 0, scale is 3 / 2 = 1.5. A weight of 2
        // becomes 3, and a bias of 1 with mean 5 and beta 10 becomes (1 - 5) · 1.5 + 10 = 4.
        const float scale = gamma[k] / std::sqrt(variance[k] + epsilon);
        for (int64_t i = c * perChannel; i < (c + 1) * perChannel; ++i) folded[static_cast<size_t>(i)] = w[i] * scale;
        foldedBias[k] = (bias[k] - mean[k]) * scale + beta[k];
    }

    bind(conv, "weight", addConstant(Tensor::fromFloats(weight.shape(), std::move(folded))));
    bind(conv, "bias", addConstant(Tensor::fromFloats({channels}, std::move(foldedBias))));
    // The conv now writes the slot the batch_norm wrote, so later readers need no change. Both
    // steps list that slot until the caller erases the batch_norm.
    conv.outputSlots[0] = norm.outputSlots[0];
    conv.outputTypes[0] = norm.outputTypes[0];
    std::vector<int32_t> released = normConstants;
    // The conv is already bound to its new weight and bias, so the old ones are freed unless some
    // other step still reads them.
    released.push_back(weightSlot);
    if (biasSlot >= 0) released.push_back(biasSlot);
    // The batch_norm step still reads its constants until it is erased.
    Step& normStep = function_.steps_[normIndex];
    normStep.arguments.clear();
    dropUnreadConstants(released);
    return true;
}

bool ProgramPreparer::fuseActivation(size_t activationIndex) {
    const Step& activation = function_.steps_[activationIndex];
    const auto kind = fusableActivation(activation.opType);
    // Exactly one argument, so an activation carrying a further parameter is not fused.
    if (!kind || !isPlainKernel(activation, activation.opType.c_str()) || activation.arguments.size() != 1) return false;
    const int32_t x = argumentSlot(activation, "x");
    // The value before the activation disappears with the fusion, so nothing else may need it.
    if (x < 0 || isConstant(x) || !readOnlyOnce(x)) return false;
    const int64_t producerIndex = producerOf(x);
    if (producerIndex < 0) return false;
    Step& producer = function_.steps_[static_cast<size_t>(producerIndex)];
    if (!isPlainKernel(producer, "linear") && !isPlainKernel(producer, "conv")) return false;
    // A step holds one activation, so a second one in a row stays separate. Equal dimensions mean
    // the producer's declared output type remains right and only its slot has to change.
    if (producer.activation != FusedActivation::none || producer.outputTypes[0].dims != activation.outputTypes[0].dims)
        return false;
    producer.activation = *kind;
    producer.outputSlots[0] = activation.outputSlots[0];
    return true;
}

// matmul(x, y) with a constant 2-D y [k, n] becomes matmul(x, yᵀ, transpose_y
// = true): the product's column panels then read contiguous rows of the weight.
void ProgramPreparer::transposeMatmulWeights() {
    for (Step& step : function_.steps_) {
        if (!isPlainKernel(step, "matmul")) continue;
        const int32_t y = argumentSlot(step, "y");
        if (!isConstant(y) || constant(y).storage() != Storage::f32 || constant(y).rank() != 2) continue;
        // A missing transpose_y counts as false. A flag that is already true, or is not a constant
        // single boolean, leaves the matmul as it is.
        if (const auto* flag = findArgument(step, "transpose_y")) {
            if (flag->variadic || flag->slots.size() != 1 || !isConstant(flag->slots[0])) continue;
            const Tensor& value = constant(flag->slots[0]);
            if (value.count() != 1 || value.dtype() != DType::boolean || value.scalarBool()) continue;
        }
        const Tensor& weight = constant(y);
        const int64_t k = weight.shape()[0], n = weight.shape()[1];
        const float* from = weight.f32();
        std::vector<float> transposed(static_cast<size_t>(weight.count()));
        // For a [2, 3] weight, element (0, 1) moves from index 0 · 3 + 1 = 1 to index 1 · 2 + 0 =
        // 2.
        for (int64_t r = 0; r < k; ++r)
            for (int64_t c = 0; c < n; ++c) transposed[static_cast<size_t>(c * k + r)] = from[r * n + c];
        // The transposed weight goes into a new slot instead of overwriting the old one, because
        // other steps may read the same constant in its original layout. dropUnreadConstants frees
        // the original once its last reader is gone.
        bind(step, "y", addConstant(Tensor::fromFloats({n, k}, std::move(transposed), weight.dtype())));
        bind(step, "transpose_y", addConstant(Tensor::fromBools({}, {1})));
        dropUnreadConstants({y});
    }
}

// Absorbs a transpose into the matmul that produces its input or, failing that, into the matmuls
// that read its result. A matmul holds one permutation for each operand and one for its output.
void ProgramPreparer::foldTransposesIntoMatmuls() {
    auto& steps = function_.steps_;
    for (size_t i = 0; i < steps.size();) {
        const auto perm = foldablePermutation(steps[i]);
        if (!perm || (!foldTransposeIntoProducer(steps[i], *perm) && !foldTransposeIntoReaders(steps[i], *perm))) {
            ++i;
            continue;
        }
        // The slot is looked up before the erase destroys the step, and the constant is dropped
        // after it, when the transpose no longer counts as a reader.
        const int32_t permSlot = argumentSlot(steps[i], "perm");
        steps.erase(steps.begin() + static_cast<std::ptrdiff_t>(i));
        dropUnreadConstants({permSlot});
    }
}

std::optional<std::vector<int64_t>> ProgramPreparer::foldablePermutation(const Step& transpose) const {
    if (!isPlainKernel(transpose, "transpose")) return std::nullopt;
    const int32_t slot = argumentSlot(transpose, "perm");
    const auto rank = static_cast<int64_t>(transpose.outputTypes[0].dims.size());
    // Rank 3 or more: a matmul's operands keep their matrices' rows.
    if (!isConstant(slot) || rank < 3 || constant(slot).storage() != Storage::i32 || constant(slot).count() != rank)
        return std::nullopt;
    // Checks that perm names each axis once and returns it with negative axes resolved: for rank
    // 4, {0, 2, -3, 3} becomes {0, 2, 1, 3}. A repeated or out-of-range axis gives nullopt.
    std::vector<int64_t> perm;
    std::vector<bool> seen(static_cast<size_t>(rank), false);
    for (int64_t i = 0; i < rank; ++i) {
        int64_t axis = constant(slot).i32()[i];
        if (axis < 0) axis += rank;
        if (axis < 0 || axis >= rank || seen[static_cast<size_t>(axis)]) return std::nullopt;
        seen[static_cast<size_t>(axis)] = true;
        perm.push_back(axis);
    }
    // The last axis must stay in place, so rows remain contiguous: {0, 2, 1, 3} can be folded, {0,
    // 1, 3, 2} cannot.
    if (perm.back() != rank - 1) return std::nullopt;
    return perm;
}

bool ProgramPreparer::foldTransposeIntoProducer(const Step& transpose, const std::vector<int64_t>& perm) {
    const int32_t x = argumentSlot(transpose, "x");
    // After the fold the matmul writes only the permuted result, so no one else may want the
    // unpermuted one.
    if (x < 0 || isConstant(x) || !readOnlyOnce(x)) return false;
    const int64_t producer = producerOf(x);
    if (producer < 0) return false;
    Step& matmul = function_.steps_[static_cast<size_t>(producer)];
    // One output permutation per matmul: the second of two transposes in a row is not composed
    // with the first, but may still fold into its readers.
    if (!isPlainKernel(matmul, "matmul") || !matmul.folded.output.empty()) return false;
    matmul.outputSlots[0] = transpose.outputSlots[0];
    // The output type is replaced along with the slot, as the permutation reorders the declared
    // dimensions.
    matmul.outputTypes[0] = transpose.outputTypes[0];
    matmul.folded.output = perm;
    return true;
}

bool ProgramPreparer::foldTransposeIntoReaders(const Step& transpose, const std::vector<int64_t>& perm) {
    const int32_t x = argumentSlot(transpose, "x");
    const int32_t result = transpose.outputSlots[0];
    const auto& outputs = function_.outputSlots_;
    // A result that is also an output of the function must still be produced by a step, so the
    // transpose has to stay.
    if (x < 0 || std::find(outputs.begin(), outputs.end(), result) != outputs.end()) return false;
    // Every reader a matmul taking the result whole as x or y, through no other transpose.
    const auto readers = readersOf(result);
    for (const auto& [step, argument] : readers) {
        const bool operand = argument->param == "x" || argument->param == "y";
        if (!isPlainKernel(*step, "matmul") || !operand || argument->variadic || argument->slots.size() != 1 ||
            !(argument->param == "x" ? step->folded.x : step->folded.y).empty())
            return false;
    }
    // A result with no readers gives nothing to fold into.
    if (readers.empty()) return false;
    // Changes start only after every reader has passed, since a transpose folded into some readers
    // would still be needed by the rest. The input x may have other readers: it is read unchanged,
    // and each matmul applies the permutation itself.
    for (const auto& [step, argument] : readers) {
        const std::string param = argument->param;   // bind replaces the argument
        (param == "x" ? step->folded.x : step->folded.y) = perm;
        bind(*step, param.c_str(), x);
    }
    return true;
}

void ProgramPreparer::fuseScoresIntoProducts() {
    auto& steps = function_.steps_;
    // A product at index 7 that absorbs three steps ends up at index 4, so the loop goes on with
    // index 5, the step that followed it.
    for (size_t i = 0; i < steps.size(); ++i) {
        const std::vector<size_t> removed = fuseScores(i);
        eraseSteps(removed);
        i -= removed.size();   // the removed steps all came before step i
    }
}

// matmul(softmax(matmul(x, y) · s, axis = -1), v): the scores' matmul moves
// into the last one as "scores_<param>" arguments, the scale and its
// transposes into Step::scores.
std::vector<size_t> ProgramPreparer::fuseScores(size_t productIndex) {
    auto& steps = function_.steps_;
    Step& product = steps[productIndex];
    // The probabilities must enter the product exactly as softmax wrote them, with no permutation
    // and no transpose_x, because they no longer exist as a tensor of their own after the fusion.
    if (!isPlainKernel(product, "matmul") || product.scores || !product.folded.x.empty() ||
        !isUnset(product, "transpose_x") || !isFloatMatrix(argumentSlot(product, "y")))
        return {};
    const int32_t probabilities = argumentSlot(product, "x");
    // The probabilities, the scaled scores and the raw scores all vanish, so each is checked for
    // having this one reader.
    if (probabilities < 0 || isConstant(probabilities) || !readOnlyOnce(probabilities)) return {};
    const int64_t softmaxIndex = producerOf(probabilities);
    if (softmaxIndex < 0 || !isPlainKernel(steps[static_cast<size_t>(softmaxIndex)], "softmax")) return {};
    const Step& softmax = steps[static_cast<size_t>(softmaxIndex)];
    const auto& dims = softmax.outputTypes[0].dims;
    if (!normalizesLastAxis(softmax)) return {};
    std::vector<size_t> removed{static_cast<size_t>(softmaxIndex)};
    std::vector<int32_t> released;
    if (findArgument(softmax, "axis")) released.push_back(argumentSlot(softmax, "axis"));
    float scale = 1.0f;
    int32_t scores = argumentSlot(softmax, "x");
    if (scores < 0 || isConstant(scores) || !readOnlyOnce(scores)) return {};
    int64_t scoresIndex = producerOf(scores);
    // The scaling step is optional: when softmax reads the matmul directly, scale stays 1.
    if (scoresIndex >= 0 && isPlainKernel(steps[static_cast<size_t>(scoresIndex)], "mul")) {
        const Step& mul = steps[static_cast<size_t>(scoresIndex)];
        int32_t x = argumentSlot(mul, "x"), factor = argumentSlot(mul, "y");
        // The constant factor may stand on either side of the mul.
        if (isConstant(x)) std::swap(x, factor);
        // Equal dimensions rule out a one-element factor of higher rank that would broadcast the
        // scores to a larger rank.
        if (mul.arguments.size() != 2 || mul.outputTypes[0].dims != dims || !isConstant(factor) ||
            constant(factor).storage() != Storage::f32 || constant(factor).count() != 1 || x < 0 || isConstant(x) ||
            !readOnlyOnce(x))
            return {};
        scale = constant(factor).f32()[0];
        removed.push_back(static_cast<size_t>(scoresIndex));
        released.push_back(factor);
        scoresIndex = producerOf(x);
    }
    if (scoresIndex < 0) return {};
    const Step& first = steps[static_cast<size_t>(scoresIndex)];
    // An output permutation on the scores' matmul is refused, as the fused scores below are
    // recorded with an empty one. Its operand permutations are carried over.
    if (!isPlainKernel(first, "matmul") || first.scores || !first.folded.output.empty() ||
        first.outputTypes[0].dims != dims || !isFloatMatrix(argumentSlot(first, "x")) ||
        !isFloatMatrix(argumentSlot(first, "y")))
        return {};
    // From here on the steps are changed, so no check may fail any more.
    product.scores = FusedScores{{first.folded.x, first.folded.y, {}}, scale};
    product.arguments.erase(std::remove_if(product.arguments.begin(), product.arguments.end(),
                                           [](const auto& argument) { return argument.param == "x"; }),
                            product.arguments.end());
    // The prefix keeps the two matmuls' arguments apart: the first one's y becomes "scores_y"
    // beside the product's own y, and its flags, such as transpose_y, are carried along the same
    // way.
    for (const auto& argument : first.arguments)
        product.arguments.push_back({"scores_" + argument.param, argument.variadic, argument.slots});
    removed.push_back(static_cast<size_t>(scoresIndex));
    // The absorbed steps stay in the list until the caller erases them. Without their arguments
    // they no longer count as readers, so the axis and the factor can be dropped now.
    for (size_t index : removed) steps[index].arguments.clear();
    dropUnreadConstants(released);
    return removed;
}

bool ProgramPreparer::normalizesLastAxis(const Step& softmax) const {
    const bool hasAxis = findArgument(softmax, "axis") != nullptr;
    // An argument besides x and axis would have an effect this pattern does not model, so the
    // count must match exactly.
    if (softmax.arguments.size() != (hasAxis ? 2u : 1u)) return false;
    // The last axis by default.
    return !hasAxis || namesLastAxis(argumentSlot(softmax, "axis"), softmax.outputTypes[0].dims.size());
}

// A missing flag counts as false. One computed at run time, or not a single boolean, counts as
// set, which makes the caller give up.
bool ProgramPreparer::isUnset(const Step& step, const char* flag) const {
    const auto* argument = findArgument(step, flag);
    if (!argument) return true;
    const int32_t slot = argumentSlot(step, flag);
    return isConstant(slot) && constant(slot).dtype() == DType::boolean && constant(slot).count() == 1 &&
           !constant(slot).scalarBool();
}

// Constants are judged by their own storage and rank, other slots by their declared type. A slot
// with no known type gives false.
bool ProgramPreparer::isFloatMatrix(int32_t slot) const {
    if (slot >= 0 && isConstant(slot)) return constant(slot).storage() == Storage::f32 && constant(slot).rank() >= 2;
    const DeclaredType* type = declaredType(slot);
    return type && type->dtype == DType::fp32 && type->dims.size() >= 2;
}

// inputs_ and inputSlots_ run in parallel, so a position in one serves for the other. A slot that
// is neither an input nor written by a step gives nullptr.
const DeclaredType* ProgramPreparer::declaredType(int32_t slot) const {
    const auto& inputs = function_.inputSlots_;
    if (const auto it = std::find(inputs.begin(), inputs.end(), slot); it != inputs.end())
        return &function_.inputs_[static_cast<size_t>(it - inputs.begin())].type;
    const int64_t producer = producerOf(slot);
    if (producer < 0) return nullptr;
    const Step& step = function_.steps_[static_cast<size_t>(producer)];
    for (size_t k = 0; k < step.outputSlots.size(); ++k)
        if (step.outputSlots[k] == slot) return &step.outputTypes[k];
    return nullptr;
}

// The index of the linear whose output is exactly W·x + b and is read here alone, or -1. A fused
// activation or residual would come after the product, so a further scale or sum could not simply
// be moved into the weights.
int64_t ProgramPreparer::plainLinearProducing(int32_t slot) const {
    if (slot < 0 || isConstant(slot) || !readOnlyOnce(slot)) return -1;
    const int64_t index = producerOf(slot);
    if (index < 0) return -1;
    const Step& step = function_.steps_[static_cast<size_t>(index)];
    if (!isPlainKernel(step, "linear") || step.activation != FusedActivation::none || findArgument(step, "residual"))
        return -1;
    return index;
}

// linear(x, W, b) · s is linear(x, W·s, b·s) for a constant scalar s.
bool ProgramPreparer::foldScale(size_t mulIndex) {
    const Step& mul = function_.steps_[mulIndex];
    if (!isPlainKernel(mul, "mul") || mul.arguments.size() != 2) return false;
    int32_t x = argumentSlot(mul, "x"), y = argumentSlot(mul, "y");
    // The scalar may be either operand; after the swap, y is the constant one.
    if (isConstant(x)) std::swap(x, y);
    if (!isConstant(y) || constant(y).storage() != Storage::f32 || constant(y).count() != 1) return false;
    const int64_t linearIndex = plainLinearProducing(x);
    if (linearIndex < 0) return false;
    Step& linear = function_.steps_[static_cast<size_t>(linearIndex)];
    // A one-element constant can still have a higher rank: shape [1, 1, 1] times a [2, 8] output
    // gives [1, 2, 8], which the linear would not produce.
    if (linear.outputTypes[0].dims != mul.outputTypes[0].dims || linear.packedWeight) return false;
    const int32_t weightSlot = argumentSlot(linear, "weight");
    // A weight or bias shared with another step would have to be kept beside its scaled copy, so
    // the mul stays in that case.
    if (!isConstant(weightSlot) || !readOnlyOnce(weightSlot) || constant(weightSlot).storage() != Storage::f32) return false;
    const int32_t biasSlot = argumentSlot(linear, "bias");
    if (findArgument(linear, "bias") &&
        (!isConstant(biasSlot) || !readOnlyOnce(biasSlot) || constant(biasSlot).storage() != Storage::f32))
        return false;

    // A zero or non-finite scale would turn infinities or NaN in x into other values.
    const float scale = constant(y).f32()[0];
    if (!std::isfinite(scale) || scale == 0.0f) return false;
    // Works on a copy, so the original constant is untouched until it is dropped below.
    auto scaled = [&](int32_t slot) {
        const Tensor& value = constant(slot);
        std::vector<float> values(value.f32(), value.f32() + value.count());
        for (float& v : values) v *= scale;
        return addConstant(Tensor::fromFloats(value.shape(), std::move(values), value.dtype()));
    };
    // A weight to be packed is scaled as it is packed, saving a scaled copy.
    if (!packWeight(linear, weightSlot, scale)) bind(linear, "weight", scaled(weightSlot));
    if (biasSlot >= 0) bind(linear, "bias", scaled(biasSlot));
    linear.outputSlots[0] = mul.outputSlots[0];
    // If packWeight took the weight its slot is already empty, and dropping it again changes
    // nothing.
    std::vector<int32_t> released{weightSlot, y};
    if (biasSlot >= 0) released.push_back(biasSlot);
    function_.steps_[mulIndex].arguments.clear();
    dropUnreadConstants(released);
    return true;
}

// add(r, linear(...)) with r of the same shape, computed before the linear:
// the linear adds r to its output block by block.
bool ProgramPreparer::foldResidual(size_t addIndex) {
    const Step& add = function_.steps_[addIndex];
    if (!isPlainKernel(add, "add") || add.arguments.size() != 2) return false;
    int32_t x = argumentSlot(add, "x"), y = argumentSlot(add, "y");
    // The linear is looked for behind y first and behind x only if y does not come from a plain
    // linear. Afterwards y is the linear's output and x the residual.
    int64_t linearIndex = plainLinearProducing(y);
    if (linearIndex < 0) {
        std::swap(x, y);
        linearIndex = plainLinearProducing(y);
    }
    if (linearIndex < 0 || x < 0 || isConstant(x) || x == y) return false;
    Step& linear = function_.steps_[static_cast<size_t>(linearIndex)];
    const auto& dims = add.outputTypes[0].dims;
    // The linear runs at its own position, not the add's, so x must exist by then: with the linear
    // at step 3, a residual produced at step 4 is refused.
    if (linear.outputTypes[0].dims != dims || !availableBefore(x, static_cast<size_t>(linearIndex), dims)) return false;
    bind(linear, "residual", x);
    linear.outputSlots[0] = add.outputSlots[0];
    function_.steps_[addIndex].arguments.clear();
    return true;
}

bool ProgramPreparer::availableBefore(int32_t slot, size_t index, const std::vector<std::optional<int64_t>>& dims) const {
    // Two unknown dimensions compare equal although they may differ at run time, so just one of
    // them is enough to refuse.
    for (const auto& known : dims)
        if (!known) return false;
    // A slot without a producer may be an input of the function, available from the start;
    // declaredType then supplies its type, or nullptr if it is no input either.
    const int64_t producer = producerOf(slot);
    if (producer >= 0 && static_cast<size_t>(producer) >= index) return false;
    const DeclaredType* type = declaredType(slot);
    return type && type->dtype == DType::fp32 && type->dims == dims;
}

// The constant weight of a linear, or of a conv with one group, packed for the
// matrix kernels: a linear's [out, in] weight is the right operand of its
// product (read transposed), a conv's [out, in, *K] the left one. The plain
// weight is dropped, so the packed copy costs no memory beyond its padding;
// a weight read by other steps too is left alone.
void ProgramPreparer::packWeights() {
    for (Step& step : function_.steps_) {
        if (!step.packedWeight) packWeight(step, argumentSlot(step, "weight"), 1.0f);
    }
}

// Returns false and changes nothing if the step or its weight does not qualify; foldScale then
// scales the plain weight instead. Needs the weight's only reader to be this step, as the slot is
// emptied afterwards.
bool ProgramPreparer::packWeight(Step& step, int32_t slot, float scale) {
    const bool linear = isPlainKernel(step, "linear"), conv = isPlainKernel(step, "conv");
    if ((!linear && !conv) || step.packedWeight) return false;
    if (!isConstant(slot) || !readOnlyOnce(slot) || constant(slot).storage() != Storage::f32) return false;
    const Tensor weight = constant(slot);
    if (linear ? weight.rank() != 2 : (weight.rank() < 3 || !hasOneGroup(step))) return false;
    const int64_t outputs = weight.shape()[0];
    // The values per output: a [64, 32, 3, 3] conv weight has 18432 / 64 = 288. The test avoids
    // dividing by zero when there are no outputs.
    const int64_t depth = outputs == 0 ? 0 : weight.count() / outputs;
    const PackedMatrix::Source source{weight.f32(), depth, true};
    const auto side = linear ? PackedMatrix::Side::right : PackedMatrix::Side::left;
    // The original shape is stored with the packed matrix, because the weight argument that
    // carried it is removed next.
    step.packedWeight = PackedWeight{PackedMatrix::pack(gemmKernel(), side, source, outputs, depth, scale), weight.shape()};
    // Has to come before dropUnreadConstants, which would otherwise still find this step reading
    // the weight.
    step.arguments.erase(std::remove_if(step.arguments.begin(), step.arguments.end(),
                                        [](const auto& argument) { return argument.param == "weight"; }),
                         step.arguments.end());
    dropUnreadConstants({slot});
    return true;
}

// Linears that read the same x (a layer's queries, keys and values) run as
// one product with an output each, their packed weights joined: x is read
// once, and the threads share one larger product instead of three smaller ones.
void ProgramPreparer::mergeSiblingLinears() {
    auto& steps = function_.steps_;
    // The mergeable linears by the x they read, each list in program order.
    std::map<int32_t, std::vector<size_t>> byInput;
    for (size_t i = 0; i < steps.size(); ++i)
        if (isMergeableLinear(steps[i])) byInput[argumentSlot(steps[i], "x")].push_back(i);
    std::vector<size_t> removed;
    for (const auto& [x, readers] : byInput) {
        // The first reader sets the terms: linears with another kernel or depth cannot be joined
        // with it and stay separate steps.
        const PackedMatrix& first = *steps[readers.front()].packedWeight->matrix;
        std::vector<size_t> siblings;
        for (size_t index : readers) {
            const PackedMatrix& weight = *steps[index].packedWeight->matrix;
            if (&weight.kernel() == &first.kernel() && weight.depth() == first.depth()) siblings.push_back(index);
        }
        if (siblings.size() < 2) continue;
        mergeLinears(siblings);
        // Erasing waits until all groups are merged, because byInput holds step indices that an
        // earlier erase would shift. The first of each group stays and does the work.
        removed.insert(removed.end(), siblings.begin() + 1, siblings.end());
    }
    eraseSteps(std::move(removed));
}

// A plain linear whose packed weight (right side) is of whole panels, whose
// output's last dimension is declared, and whose bias is constant.
bool ProgramPreparer::isMergeableLinear(const Step& step) const {
    if (!isPlainKernel(step, "linear") || step.activation != FusedActivation::none || findArgument(step, "residual"))
        return false;
    if (!step.packedWeight || argumentSlot(step, "x") < 0) return false;
    const PackedMatrix& weight = *step.packedWeight->matrix;
    const auto& dims = step.outputTypes[0].dims;
    // Whole panels let the next weight start on a panel boundary: with panels 16 wide, 768 outputs
    // fill 48, while 100 would leave one filled by only 4.
    if (weight.side() != PackedMatrix::Side::right || weight.extent() % weight.width() != 0 || dims.empty() ||
        dims.back() != weight.extent())
        return false;
    if (!findArgument(step, "bias")) return true;
    const int32_t bias = argumentSlot(step, "bias");
    // Tested here so that mergeLinears can use the result of channelValues without checking it.
    return isConstant(bias) && channelValues(constant(bias), weight.extent()).has_value();
}

// The first of `indices` (steps in program order) takes the others' weights,
// biases and outputs; the caller removes the others.
void ProgramPreparer::mergeLinears(const std::vector<size_t>& indices) {
    auto& steps = function_.steps_;
    std::vector<std::shared_ptr<const PackedMatrix>> weights;
    std::vector<float> bias;
    std::vector<int32_t> released;
    for (size_t index : indices) {
        const Step& step = steps[index];
        const PackedMatrix& weight = *step.packedWeight->matrix;
        weights.push_back(step.packedWeight->matrix);
        const int32_t biasSlot = argumentSlot(step, "bias");
        // A missing bias becomes zeros and a single value is repeated, so the joined bias has one
        // value per output: linears with 4 and 8 outputs give 12 values, the second starting at
        // index 4.
        const std::vector<float> values = biasSlot >= 0 ? *channelValues(constant(biasSlot), weight.extent())
                                                        : std::vector<float>(static_cast<size_t>(weight.extent()), 0.0f);
        bias.insert(bias.end(), values.begin(), values.end());
        if (biasSlot >= 0) released.push_back(biasSlot);
    }
    // The merged step runs where the first linear ran. x is ready there, since that linear already
    // read it, and the siblings' results merely appear earlier than before.
    Step& merged = steps[indices.front()];
    auto matrix = PackedMatrix::join(std::move(weights));
    // The joined weight's shape is the summed outputs by the shared depth: three linears of 768
    // outputs give 2304.
    merged.packedWeight = PackedWeight{matrix, {matrix->extent(), matrix->depth()}};
    bind(merged, "bias", addConstant(Tensor::fromFloats({matrix->extent()}, std::move(bias))));
    for (size_t n = 1; n < indices.size(); ++n) {
        Step& sibling = steps[indices[n]];
        // Outputs are appended in the order in which the weights were joined, so output n belongs
        // to the n-th part of the matrix.
        merged.outputSlots.push_back(sibling.outputSlots[0]);
        merged.outputTypes.push_back(sibling.outputTypes[0]);
        sibling.arguments.clear();   // its bias is no longer read
    }
    dropUnreadConstants(released);
}

bool ProgramPreparer::foldLayerNorm(size_t normIndex) {
    Step& norm = function_.steps_[normIndex];
    if (!isPlainKernel(norm, "layer_norm")) return false;
    const int32_t x = argumentSlot(norm, "x");
    const int32_t result = norm.outputSlots[0];
    const auto& dims = norm.outputTypes[0].dims;
    // availableBefore also guarantees that every dimension is known, so the width can be taken
    // from dims.back() below, and that x has the same shape and type as the result it replaces.
    if (x < 0 || isConstant(x) || dims.empty() || !readOnlyOnce(result) || !availableBefore(x, normIndex, dims))
        return false;
    // The reader: a linear of fp32 outputs (one, or one per linear merged into it) taking it as x.
    const auto [linear, argument] = readersOf(result).front();
    // Tested by hand instead of with isPlainKernel, which would refuse a merged linear for its
    // several outputs.
    if (linear->kind != LoadedFunction::StepKind::kernel || linear->opType != "linear" || argument->param != "x" ||
        argument->variadic || linear->normalizedInput ||
        !std::all_of(linear->outputTypes.begin(), linear->outputTypes.end(),
                     [](const DeclaredType& type) { return type.dtype == DType::fp32; }))
        return false;
    auto normalization = rowNormalization(norm, *dims.back());
    if (!normalization) return false;
    // The linear now reads the raw x and normalizes its rows itself, using the parameters stored
    // next.
    bind(*linear, "x", x);
    linear->normalizedInput = std::move(normalization);
    std::vector<int32_t> released;
    // rowNormalization has already made sure that each argument other than x holds exactly one
    // constant slot, so slots[0] exists.
    for (const auto& argument : norm.arguments)
        if (argument.param != "x") released.push_back(argument.slots[0]);
    norm.arguments.clear();
    dropUnreadConstants(released);
    return true;
}

std::optional<RowNormalization> ProgramPreparer::rowNormalization(const Step& norm, int64_t width) const {
    // Without gamma or beta, a scale of 1 and an offset of 0 leave the normalized rows unchanged.
    RowNormalization normalization{std::vector<float>(static_cast<size_t>(width), 1.0f),
                                   std::vector<float>(static_cast<size_t>(width), 0.0f)};
    bool lastAxis = false;
    for (const auto& argument : norm.arguments) {
        if (argument.param == "x") continue;
        if (argument.variadic || argument.slots.size() != 1 || !isConstant(argument.slots[0])) return std::nullopt;
        const Tensor& value = constant(argument.slots[0]);
        if (argument.param == "axes") {
            lastAxis = namesLastAxis(argument.slots[0], norm.outputTypes[0].dims.size());
            if (!lastAxis) return std::nullopt;
        } else if (argument.param == "epsilon") {
            if (value.storage() != Storage::f32 || value.count() != 1) return std::nullopt;
            normalization.epsilon = static_cast<float>(value.scalarDouble());
        } else if (argument.param == "gamma" || argument.param == "beta") {
            auto values = channelValues(value, width);
            if (!values) return std::nullopt;
            (argument.param == "gamma" ? normalization.gamma : normalization.beta) = std::move(*values);
        } else {
            return std::nullopt;
        }
    }
    // The axes argument is required: without it nothing shows that the normalization runs over the
    // last dimension.
    if (!lastAxis) return std::nullopt;
    return normalization;
}

// A missing groups argument counts as one group; a value not known before running counts as not
// one.
bool ProgramPreparer::hasOneGroup(const Step& step) const {
    if (!findArgument(step, "groups")) return true;
    const int32_t slot = argumentSlot(step, "groups");
    if (!isConstant(slot)) return false;
    const Tensor& groups = constant(slot);
    return groups.count() == 1 && groups.storage() == Storage::i32 && groups.i32()[0] == 1;
}

// Gives -1 for inputs of the function and for constants, which no step writes. It scans the
// current list, so the index is valid only until steps are erased.
int64_t ProgramPreparer::producerOf(int32_t slot) const {
    const auto& steps = function_.steps_;
    for (size_t i = 0; i < steps.size(); ++i)
        if (std::find(steps[i].outputSlots.begin(), steps[i].outputSlots.end(), slot) != steps[i].outputSlots.end())
            return static_cast<int64_t>(i);
    return -1;
}

// Counts uses, not steps: mul(x, x) reads x twice and gives false, as does a slot nobody reads. An
// output of the function is refused too, because its value is needed beyond the steps.
bool ProgramPreparer::readOnlyOnce(int32_t slot) const {
    const auto& outputs = function_.outputSlots_;
    if (std::find(outputs.begin(), outputs.end(), slot) != outputs.end()) return false;
    int readers = 0;
    for (const Step& step : function_.steps_)
        for (const auto& argument : step.arguments)
            readers += static_cast<int>(std::count(argument.slots.begin(), argument.slots.end(), slot));
    return readers == 1;
}

// Gives -1 when the argument is absent, variadic or made of several slots. Where absence is
// acceptable but an unreadable argument is not, callers also ask findArgument.
int32_t ProgramPreparer::argumentSlot(const Step& step, const char* param) {
    const auto* argument = findArgument(step, param);
    if (!argument || argument->variadic || argument->slots.size() != 1) return -1;
    return argument->slots[0];
}

// constants_ and isConstant_ grow together, so the returned slot number is valid in both.
int32_t ProgramPreparer::addConstant(Tensor value) {
    function_.constants_.push_back(std::move(value));
    function_.isConstant_.push_back(1);
    return static_cast<int32_t>(function_.constants_.size() - 1);
}

// Replaces the slot of an existing argument or appends a new one. Appending can move the argument
// list, which ends the life of pointers from findArgument or readersOf into this step.
void ProgramPreparer::bind(Step& step, const char* param, int32_t slot) {
    for (auto& argument : step.arguments) {
        if (argument.param == param) {
            argument.variadic = false;
            argument.slots = {slot};
            return;
        }
    }
    step.arguments.push_back(LoadedFunction::Argument{param, false, {slot}});
}

// Frees the data of those slots that no step reads and that are not outputs of the function.
// Callers first rebind or clear the arguments that used them, or the slots would still count as
// read.
void ProgramPreparer::dropUnreadConstants(const std::vector<int32_t>& slots) {
    for (int32_t slot : slots) {
        if (!isConstant(slot)) continue;
        bool read = std::find(function_.outputSlots_.begin(), function_.outputSlots_.end(), slot) != function_.outputSlots_.end();
        for (const Step& step : function_.steps_)
            for (const auto& argument : step.arguments)
                read = read || std::find(argument.slots.begin(), argument.slots.end(), slot) != argument.slots.end();
        // The entry is emptied, not removed: slot numbers are positions in constants_, and
        // removing one would shift the slots after it.
        if (!read) function_.constants_[static_cast<size_t>(slot)] = Tensor();
    }
}

}  // namespace coreml::mil
