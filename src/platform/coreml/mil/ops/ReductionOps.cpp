// Reductions over axes (reduce_*), arg-reductions, cumsum, topk and argsort.
// int32 inputs stay integral for sums, products, extremes and means.
#include "platform/coreml/mil/ops/OpFamilies.h"
#include "platform/coreml/mil/ops/OpKernelSupport.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace coreml::mil {
namespace {

// Selects the branch inside reduceFloatRow and reduceIntRow, so ten registered ops share the one
// kernel that reduce() builds.
enum class Reduction { sum, mean, max, min, prod, sumSquare, l1Norm, l2Norm, logSum, logSumExp };

// Decides which row function handles int32 input. Kinds listed here run in reduceIntRow with exact
// integer arithmetic; the others, such as l2Norm, are computed on floats and truncated back to
// int32 by reduce().
bool keepsIntegers(Reduction r) {
    return r == Reduction::sum || r == Reduction::mean || r == Reduction::max || r == Reduction::min ||
           r == Reduction::prod;
}

// Reduces one contiguous row, accumulating in double so that rounding to float happens once, when
// the caller stores the result. An empty row gives the starting value for sums (0) and products
// (1), and negative infinity for both log kinds; max and min need count >= 1.
double reduceFloatRow(const float* row, int64_t count, Reduction r) {
    double acc = 0.0;
    switch (r) {
    case Reduction::sum:
    case Reduction::mean:
        for (int64_t i = 0; i < count; ++i) acc += row[i];
        // For an empty row this is 0.0 / 0.0, which is NaN. That is why reduce() lets a float mean
        // over an empty axis through but rejects the integer one.
        return r == Reduction::mean ? acc / static_cast<double>(count) : acc;
    case Reduction::max:
    case Reduction::min: {
        // Reads row[0] without testing count; reduce() has already failed for an empty row of this
        // kind.
        double best = row[0];
        // Comparisons with NaN are false, so NaN needs its own test to be picked up, and the loop
        // condition then stops so that no later number replaces it. For max over [1, NaN, 5], best
        // becomes NaN at i = 1 and 5 is not looked at.
        for (int64_t i = 1; i < count && !std::isnan(best); ++i)
            if (std::isnan(row[i]) || (r == Reduction::max ? row[i] > best : row[i] < best)) best = row[i];
        return best;
    }
    case Reduction::prod:
        acc = 1.0;
        for (int64_t i = 0; i < count; ++i) acc *= row[i];
        return acc;
    case Reduction::sumSquare:
    case Reduction::l2Norm:
        // Widening one factor first makes the product a double: the square of 1e30f is about 1e60,
        // which a float could not hold.
        for (int64_t i = 0; i < count; ++i) acc += double(row[i]) * row[i];
        return r == Reduction::l2Norm ? std::sqrt(acc) : acc;
    case Reduction::l1Norm:
        for (int64_t i = 0; i < count; ++i) acc += std::fabs(row[i]);
        return acc;
    case Reduction::logSum:
        for (int64_t i = 0; i < count; ++i) acc += row[i];
        // A zero total, including that of an empty row, gives negative infinity, and a negative
        // total gives NaN.
        return std::log(acc);
    case Reduction::logSumExp: {
        // Factors out the largest element so that exp() sees arguments no greater than 0. For
        // [1000, 1000], exp(1000) would overflow, while this computes 1000 + log(1 + 1), about
        // 1000.69.
        double maximum = -std::numeric_limits<double>::infinity();
        for (int64_t i = 0; i < count; ++i) maximum = std::max<double>(maximum, row[i]);
        // An empty row leaves the maximum at negative infinity. Returning here also avoids
        // infinity minus infinity in the next loop, which would turn the sum into NaN.
        if (std::isinf(maximum)) return maximum;
        for (int64_t i = 0; i < count; ++i) acc += std::exp(row[i] - maximum);
        return maximum + std::log(acc);
    }
    }
    return acc;
}

// Integer counterpart of reduceFloatRow. Sum and prod accept an empty row (0 and 1), but max and
// min dereference an element and mean divides by count, so those need count >= 1, which reduce()
// checks beforehand.
int32_t reduceIntRow(const int32_t* row, int64_t count, Reduction r) {
    switch (r) {
    case Reduction::max: return *std::max_element(row, row + count);
    case Reduction::min: return *std::min_element(row, row + count);
    case Reduction::prod: {
        uint32_t acc = 1;  // wraps like the hardware instead of overflowing
        for (int64_t i = 0; i < count; ++i) acc *= static_cast<uint32_t>(row[i]);
        return static_cast<int32_t>(acc);
    }
    // Handles sum and mean. The total is kept in 64 bits so that a mean is divided before
    // narrowing: the mean of [2147483647, 2147483647] stays 2147483647.
    default: {
        int64_t acc = 0;
        for (int64_t i = 0; i < count; ++i) acc += row[i];
        // Integer division truncates toward zero, so the mean of [-1, -2] is -3 / 2 = -1.
        if (r == Reduction::mean) acc /= count;
        // Keeps the low 32 bits, so a sum past the int32 range wraps: 2147483647 + 1 becomes
        // -2147483648.
        return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(acc)));
    }
    }
}

// Returns a kernel with the kind captured. It moves the reduced axes to the end so that each
// output element comes from one contiguous row. For x of shape [2, 3, 4] with axes [1], perm is
// [0, 2, 1], giving 8 rows of 3 elements.
OpKernel reduce(Reduction kind) {
    return [kind](const OpContext& ctx) {
        const Tensor& x = ctx.input("x");
        requireNumeric(ctx, x, "x");
        const int64_t rank = x.rank();
        // Without an 'axes' argument this list of all dims is used, which reduces x to a single
        // value.
        std::vector<int64_t> all(static_cast<size_t>(rank));
        std::iota(all.begin(), all.end(), 0);
        std::vector<int64_t> axes = normalizedAxes(ctx, ctx.intListParam("axes", all), rank);
        // The binary_search below needs sorted axes. Sorting also appends them to perm in
        // ascending order, so axes that are already trailing leave perm sorted and need no
        // transpose.
        std::sort(axes.begin(), axes.end());
        const bool keepDims = ctx.boolParam("keep_dims", false);

        std::vector<int64_t> perm;
        Shape outShape;
        int64_t rowSize = 1;
        for (int64_t d = 0; d < rank; ++d) {
            const bool reduced = std::binary_search(axes.begin(), axes.end(), d);
            // Kept dims go into perm in their original order, matching outShape. The 1s added for
            // keep_dims do not change the element count, so rows is the same with or without them.
            if (!reduced) perm.push_back(d), outShape.push_back(x.shape()[d]);
            else if (keepDims) outShape.push_back(1);
            if (reduced) rowSize *= x.shape()[d];
        }
        perm.insert(perm.end(), axes.begin(), axes.end());
        const int64_t rows = elementCount(outShape);
        // Kinds that have no result for an empty row: max and min read a first element, and an
        // integer mean would divide by zero.
        const bool needsElements = kind == Reduction::max || kind == Reduction::min ||
                                   (kind == Reduction::mean && x.storage() == Storage::i32);
        // When rows is 0 no row is reduced at all, so an empty output passes even for these kinds.
        if (rowSize == 0 && rows > 0 && needsElements)
            ctx.fail("cannot reduce an empty axis of shape " + shapeText(x.shape()));
        // A sorted perm is the identity: the reduced axes are already last and x can be read as it
        // stands.
        const Tensor laidOut = std::is_sorted(perm.begin(), perm.end()) ? x : transposedTensor(x, perm);

        if (x.storage() == Storage::i32) {
            Tensor result = Tensor::uninitialized(x.dtype(), outShape);
            int32_t* out = result.mutableI32();
            if (keepsIntegers(kind)) {
                for (int64_t r = 0; r < rows; ++r) out[r] = reduceIntRow(laidOut.i32() + r * rowSize, rowSize, kind);
            } else {
                // The remaining kinds work on a float copy of the integers, and the result is cut
                // back to int32: the l2 norm of [1, 2] is 2.236 and is stored as 2.
                const std::vector<float> values = toFloats(laidOut);
                for (int64_t r = 0; r < rows; ++r) {
                    const double v = reduceFloatRow(values.data() + r * rowSize, rowSize, kind);
                    // Converting NaN or an out-of-range double to int32_t is undefined in C++, so
                    // NaN becomes 0 and the rest is clamped first. The log of a zero sum is
                    // negative infinity and is stored as -2147483648.
                    out[r] = std::isnan(v) ? 0 : static_cast<int32_t>(std::clamp(std::trunc(v), -2147483648.0, 2147483647.0));
                }
            }
            return std::vector<Tensor>{result};
        }
        Tensor result = Tensor::uninitialized(floatTag(x), outShape);
        float* out = result.mutableF32();
        for (int64_t r = 0; r < rows; ++r)
            out[r] = static_cast<float>(reduceFloatRow(laidOut.f32() + r * rowSize, rowSize, kind));
        return std::vector<Tensor>{result};
    };
}

// Reads the output type of an index result, int32 when the argument is absent. The function has no
// return after the final fail, so it relies on ctx.fail not coming back.
DType indexDType(const OpContext& ctx, std::string_view param) {
    const std::string name = ctx.stringParam(param, "int32");
    if (name == "int32") return DType::int32;
    if (name == "uint16") return DType::uint16;
    ctx.fail("unsupported " + std::string(param) + " \"" + name + "\"");
}

// First index of the maximum (or minimum); a NaN wins at its first occurrence.
OpKernel argReduce(bool maximum) {
    return [maximum](const OpContext& ctx) {
        const Tensor& x = ctx.input("x");
        requireNumeric(ctx, x, "x");
        requireRankAtLeast(ctx, x, "x", 1);
        const int64_t axis = normalizedAxis(ctx, ctx.intParam("axis", -1), x.rank());
        const bool keepDims = ctx.boolParam("keep_dims", false);
        const DType outType = indexDType(ctx, "output_dtype");
        // From here on element (o, t, i) lies at (o * axisSize + t) * inner + i. For shape [2, 3,
        // 4] and axis 1, outer is 2, axisSize 3 and inner 4, so neighbours along the axis are 4
        // elements apart.
        const AxisSplit split = splitAroundAxis(x.shape(), axis);
        // An index needs at least one candidate. Unlike in reduce(), an empty axis fails here even
        // when the output would be empty too.
        if (split.axisSize == 0) ctx.fail("cannot reduce an empty axis of shape " + shapeText(x.shape()));
        Shape outShape = x.shape();
        // Both forms of the shape hold outer * inner elements, so the write at o * inner + i fits
        // either one.
        if (keepDims) outShape[axis] = 1;
        else outShape.erase(outShape.begin() + axis);
        const FloatData in(x);
        Tensor result = Tensor::uninitialized(outType, outShape);
        int32_t* out = result.mutableI32();
        for (int64_t o = 0; o < split.outer; ++o)
            for (int64_t i = 0; i < split.inner; ++i) {
                const float* row = in.data() + o * split.axisSize * split.inner + i;
                int64_t best = 0;
                // Stops as soon as the best element is NaN, which keeps the first NaN. The strict
                // comparisons below keep the first of equal values: argmax of [3, 7, 7] is 1.
                for (int64_t t = 1; t < split.axisSize && !std::isnan(row[best * split.inner]); ++t) {
                    const float v = row[t * split.inner];
                    const float b = row[best * split.inner];
                    if (std::isnan(v) || (maximum ? v > b : v < b)) best = t;
                }
                out[o * split.inner + i] = static_cast<int32_t>(best);
            }
        return std::vector<Tensor>{result};
    };
}

// Running sum along one axis, float sums in double and rounded only when stored. For [1, 2, 3] the
// result is [1, 3, 6]; exclusive gives [0, 1, 3], reverse gives [6, 5, 3], and both together give
// [5, 3, 0].
std::vector<Tensor> cumsum(const OpContext& ctx) {
    const Tensor& x = ctx.input("x");
    requireNumeric(ctx, x, "x");
    requireRankAtLeast(ctx, x, "x", 1);
    const int64_t axis = normalizedAxis(ctx, ctx.intParam("axis", 0), x.rank());
    const bool exclusive = ctx.boolParam("exclusive", false);
    const bool reverse = ctx.boolParam("reverse", false);
    const AxisSplit split = splitAroundAxis(x.shape(), axis);
    const bool integral = x.storage() == Storage::i32;
    Tensor result = Tensor::uninitialized(integral ? x.dtype() : floatTag(x), x.shape());
    // Exactly one of the two output pointers is set, and the loop picks its branch by the same
    // flag.
    int32_t* intOut = integral ? result.mutableI32() : nullptr;
    float* floatOut = integral ? nullptr : result.mutableF32();
    const FloatData floatsIn(x);
    for (int64_t o = 0; o < split.outer; ++o)
        for (int64_t i = 0; i < split.inner; ++i) {
            double floatSum = 0.0;
            uint32_t intSum = 0;  // wraps instead of overflowing
            for (int64_t step = 0; step < split.axisSize; ++step) {
                // Reverse changes the order of the walk but not where results go: each sum is
                // written at the position of the element it has just reached.
                const int64_t t = reverse ? split.axisSize - 1 - step : step;
                const int64_t at = (o * split.axisSize + t) * split.inner + i;
                if (integral) {
                    const uint32_t v = static_cast<uint32_t>(x.i32()[at]);
                    // The element is added before the store for an inclusive sum and after it for
                    // an exclusive one, so an exclusive result leaves out its own element.
                    if (!exclusive) intSum += v;
                    intOut[at] = static_cast<int32_t>(intSum);
                    if (exclusive) intSum += v;
                } else {
                    const double v = floatsIn[at];
                    if (!exclusive) floatSum += v;
                    floatOut[at] = static_cast<float>(floatSum);
                    if (exclusive) floatSum += v;
                }
            }
        }
    return {result};
}

// Sorts one strided row into (value, index) order; NaN ranks above everything,
// equal values keep their original order.
std::vector<int64_t> sortedRow(const float* row, int64_t count, int64_t stride, bool ascending) {
    // Holds positions along the row, not memory offsets; callers multiply by the stride
    // themselves. For [2, NaN, 5, 2] the order is 1, 2, 0, 3 descending and 0, 3, 2, 1 ascending.
    std::vector<int64_t> order(static_cast<size_t>(count));
    std::iota(order.begin(), order.end(), 0);
    auto rankOf = [&](int64_t i) {
        const float v = row[i * stride];
        return std::isnan(v) ? std::numeric_limits<float>::infinity() : v;
    };
    auto isNaN = [&](int64_t i) { return std::isnan(row[i * stride]); };
    std::stable_sort(order.begin(), order.end(), [&](int64_t a, int64_t b) {
        // NaN has to be settled before the numeric comparison. Otherwise it would look equivalent
        // to every number, which breaks the strict weak ordering std::stable_sort requires. NaN
        // goes last when ascending and first when descending.
        if (isNaN(a) != isNaN(b)) return ascending ? isNaN(b) : isNaN(a);
        // Two NaNs both rank as infinity here, compare equal and so keep their original order.
        return ascending ? rankOf(a) < rankOf(b) : rankOf(a) > rankOf(b);
    });
    return order;
}

// Sorts every line along the axis in full with sortedRow and copies out its first k entries. The
// largest come first unless 'ascending' is set, and k = 0 is accepted and gives empty outputs.
std::vector<Tensor> topk(const OpContext& ctx) {
    const Tensor& x = ctx.input("x");
    requireNumeric(ctx, x, "x");
    requireRankAtLeast(ctx, x, "x", 1);
    const int64_t axis = normalizedAxis(ctx, ctx.intParam("axis", -1), x.rank());
    const bool ascending = ctx.boolParam("ascending", false);
    const bool returnIndices = ctx.boolParam("return_indices", true);
    const DType indexType = indexDType(ctx, "output_indices_dtype");
    const AxisSplit split = splitAroundAxis(x.shape(), axis);
    int64_t k = ctx.intParam("k", 1);
    // -1 asks for the whole axis; other negative values fail in the check that follows.
    if (k == -1) k = split.axisSize;
    if (k < 0 || k > split.axisSize)
        ctx.fail("k " + numberText(k) + " is out of range for an axis of size " + numberText(split.axisSize));
    Shape outShape = x.shape();
    outShape[axis] = k;
    // Results are always sorted; an unsorted request accepts any order.
    const FloatData in(x);
    Tensor values = Tensor::uninitialized(x.dtype(), outShape);
    Tensor indices = Tensor::uninitialized(indexType, outShape);
    const size_t bytes = elementBytes(x);
    const uint8_t* src = rawBytes(x);
    uint8_t* dst = mutableRawBytes(values);
    int32_t* indexOut = indices.mutableI32();
    for (int64_t o = 0; o < split.outer; ++o)
        for (int64_t i = 0; i < split.inner; ++i) {
            const int64_t base = o * split.axisSize * split.inner + i;
            const std::vector<int64_t> order = sortedRow(in.data() + base, split.axisSize, split.inner, ascending);
            for (int64_t t = 0; t < k; ++t) {
                // Output lines have k entries where input lines have axisSize, so the write
                // position needs its own formula and cannot reuse base.
                const int64_t at = (o * k + t) * split.inner + i;
                // The sort works on the float view, but the value is copied as raw bytes from x,
                // so integers reach the output without passing through float.
                std::copy_n(src + (base + order[t] * split.inner) * bytes, bytes, dst + at * bytes);
                indexOut[at] = static_cast<int32_t>(order[t]);
            }
        }
    if (!returnIndices) return {values};
    return {values, indices};
}

// Same line-by-line sort as topk without the cut to k. The output has the shape of x, and each
// entry is a position along the axis rather than a flat index.
std::vector<Tensor> argsort(const OpContext& ctx) {
    const Tensor& x = ctx.input("x");
    requireNumeric(ctx, x, "x");
    requireRankAtLeast(ctx, x, "x", 1);
    const int64_t axis = normalizedAxis(ctx, ctx.intParam("axis", -1), x.rank());
    const bool ascending = ctx.boolParam("ascending", false);
    const AxisSplit split = splitAroundAxis(x.shape(), axis);
    const FloatData in(x);
    Tensor indices = Tensor::uninitialized(DType::int32, x.shape());
    int32_t* out = indices.mutableI32();
    for (int64_t o = 0; o < split.outer; ++o)
        for (int64_t i = 0; i < split.inner; ++i) {
            const int64_t base = o * split.axisSize * split.inner + i;
            const std::vector<int64_t> order = sortedRow(in.data() + base, split.axisSize, split.inner, ascending);
            for (int64_t t = 0; t < split.axisSize; ++t)
                out[base + t * split.inner] = static_cast<int32_t>(order[t]);
        }
    return {indices};
}

}  // namespace

// reduce() and argReduce() run here once per name and hand back closures holding their setting;
// cumsum, topk and argsort are registered as plain functions.
void registerReductionOps(OpRegistry& registry) {
    registry.add("reduce_sum", reduce(Reduction::sum));
    registry.add("reduce_mean", reduce(Reduction::mean));
    registry.add("reduce_max", reduce(Reduction::max));
    registry.add("reduce_min", reduce(Reduction::min));
    registry.add("reduce_prod", reduce(Reduction::prod));
    registry.add("reduce_sum_square", reduce(Reduction::sumSquare));
    registry.add("reduce_l1_norm", reduce(Reduction::l1Norm));
    registry.add("reduce_l2_norm", reduce(Reduction::l2Norm));
    registry.add("reduce_log_sum", reduce(Reduction::logSum));
    registry.add("reduce_log_sum_exp", reduce(Reduction::logSumExp));
    registry.add("reduce_argmax", argReduce(true));
    registry.add("reduce_argmin", argReduce(false));
    registry.add("cumsum", cumsum);
    registry.add("topk", topk);
    registry.add("argsort", argsort);
}

}  // namespace coreml::mil
