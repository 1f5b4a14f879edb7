// Normalisation kernels (batch, instance, layer, l2, local response) and
// softmax/log_softmax. Means and population variances are taken in two passes
// in double; softmax subtracts the row maximum and turns an all -inf row into zeros.
#include "platform/coreml/mil/ThreadPool.h"
#include "platform/coreml/mil/ops/OpFamilies.h"
#include "platform/coreml/mil/ops/OpKernelSupport.h"
#include "platform/coreml/mil/ops/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace coreml::mil {
namespace {

float epsilonOf(const OpContext& ctx, double fallback) { return static_cast<float>(ctx.floatParam("epsilon", fallback)); }

// Refuses u8 and string storage, so the kernels below only meet f32 or i32 values. An i32 input is
// read through a float conversion and its result is tagged fp32 by floatTag.
const Tensor& numericX(const OpContext& ctx) {
    const Tensor& x = ctx.input("x");
    requireNumeric(ctx, x, "x");
    return x;
}

std::vector<Tensor> batchNorm(const OpContext& ctx) {
    const Tensor& x = numericX(ctx);
    requireRankAtLeast(ctx, x, "x", 2);
    // Shape [2, 3, 4, 5] splits into outer 2, axisSize 3 and inner 20: six planes of 20 contiguous
    // values.
    const AxisSplit split = splitAroundAxis(x.shape(), 1);
    const int64_t channels = split.axisSize;
    // channelParam would quietly put 0 or 1 in place of an absent parameter, so the two required
    // ones are checked before it is called.
    if (!ctx.has("mean")) ctx.fail("missing argument 'mean'");
    if (!ctx.has("variance")) ctx.fail("missing argument 'variance'");
    const std::vector<float> mean = channelParam(ctx, "mean", channels, 0.0f);
    const std::vector<float> variance = channelParam(ctx, "variance", channels, 1.0f);
    const std::vector<float> gamma = channelParam(ctx, "gamma", channels, 1.0f);
    const std::vector<float> beta = channelParam(ctx, "beta", channels, 0.0f);
    const float epsilon = epsilonOf(ctx, 1e-5);
    const FloatData in(x);
    Tensor result = Tensor::uninitialized(floatTag(x), x.shape());
    float* out = result.mutableF32();
    // The grain counts planes, not elements: with inner 1024 a piece holds 16384 / 1024 = 16
    // planes. The inner max avoids dividing by zero on an empty plane, the outer one keeps the
    // grain at 1 or more for planes above 16384 values.
    const int64_t planeGrain = std::max<int64_t>(1, kElementwiseGrain / std::max<int64_t>(1, split.inner));
    parallelFor(split.outer * channels, planeGrain, [&](int64_t first, int64_t last) {
        for (int64_t plane = first; plane < last; ++plane) {
            // Outer index and channel are flattened into one plane number: with 3 channels, plane
            // 5 is channel 2 of outer 1. Each plane writes its own range of out, so pieces share
            // nothing they write.
            const int64_t c = plane % channels;
            // Epsilon is added under the root, which keeps the divisor above zero for a channel
            // whose variance is 0. The scale is worked out once per plane.
            const float scale = gamma[c] / std::sqrt(variance[c] + epsilon);
            const int64_t base = plane * split.inner;
            for (int64_t i = 0; i < split.inner; ++i) out[base + i] = (in[base + i] - mean[c]) * scale + beta[c];
        }
    });
    return {result};
}

std::vector<Tensor> instanceNorm(const OpContext& ctx) {
    const Tensor& x = numericX(ctx);
    // Rank 3 makes sure there is a dimension after the channel axis to take the moments over.
    requireRankAtLeast(ctx, x, "x", 3);
    const AxisSplit split = splitAroundAxis(x.shape(), 1);
    const int64_t channels = split.axisSize;
    const std::vector<float> gamma = channelParam(ctx, "gamma", channels, 1.0f);
    const std::vector<float> beta = channelParam(ctx, "beta", channels, 0.0f);
    const float epsilon = epsilonOf(ctx, 1e-5);
    const FloatData in(x);
    Tensor result = Tensor::uninitialized(floatTag(x), x.shape());
    float* out = result.mutableF32();
    const int64_t planeGrain = std::max<int64_t>(1, kElementwiseGrain / std::max<int64_t>(1, split.inner));
    parallelFor(split.outer * channels, planeGrain, [&](int64_t first, int64_t last) {
        for (int64_t plane = first; plane < last; ++plane) {
            const int64_t c = plane % channels;
            const int64_t base = plane * split.inner;
            // The moments come from this plane alone, so each pair of outer index and channel gets
            // its own mean and variance, where batchNorm reads them from its parameters.
            const FloatMoments m = momentsOfFloats(in.data() + base, split.inner);
            const double scale = gamma[c] / std::sqrt(m.variance + epsilon);
            for (int64_t i = 0; i < split.inner; ++i)
                out[base + i] = static_cast<float>((in[base + i] - m.mean) * scale + beta[c]);
        }
    });
    return {result};
}

// Normalises x over `axes` by moving them last, normalising contiguous rows and moving them back.
std::vector<Tensor> layerNorm(const OpContext& ctx) {
    const Tensor& x = numericX(ctx);
    const int64_t rank = x.rank();
    // Without an 'axes' parameter all dimensions are normalised together, as a single row.
    std::vector<int64_t> all(static_cast<size_t>(rank));
    std::iota(all.begin(), all.end(), 0);
    // A repeated or out-of-range axis fails here; otherwise rowSize would count a dimension twice
    // and perm would not be a permutation.
    std::vector<int64_t> axes = normalizedAxes(ctx, ctx.intListParam("axes", all), rank);
    // binary_search below needs sorted axes. Sorting also keeps the normalised dimensions in x's
    // own order, so gamma and beta are matched in row-major order however the axes were listed.
    std::sort(axes.begin(), axes.end());
    std::vector<int64_t> perm;
    for (int64_t d = 0; d < rank; ++d)
        if (!std::binary_search(axes.begin(), axes.end(), d)) perm.push_back(d);
    // For shape [2, 3, 4] and axes [1], perm is [0, 2, 1]: rows has shape [2, 4, 3], which is 8
    // rows of 3 values.
    perm.insert(perm.end(), axes.begin(), axes.end());
    int64_t rowSize = 1;
    Shape normalizedShape;
    for (int64_t a : axes) rowSize *= x.shape()[a], normalizedShape.push_back(x.shape()[a]);
    const std::vector<float> gamma = channelParam(ctx, "gamma", rowSize, 1.0f);
    const std::vector<float> beta = channelParam(ctx, "beta", rowSize, 0.0f);
    const float epsilon = epsilonOf(ctx, 1e-5);

    // A sorted permutation is the identity, which means the axes are already the trailing ones and
    // both transposes can be skipped.
    const bool inPlace = std::is_sorted(perm.begin(), perm.end());
    // Other storage becomes float before the transpose, because rows.f32() below needs float
    // storage.
    const Tensor source = x.storage() == Storage::f32 ? x : Tensor::fromFloats(x.shape(), toFloats(x));
    const Tensor rows = inPlace ? source : transposedTensor(source, perm);
    Tensor normalized = Tensor::uninitialized(floatTag(x), rows.shape());
    const float* in = rows.f32();
    float* out = normalized.mutableF32();
    // rowSize is 0 only when a normalised dimension is 0; x is then empty and the division must
    // not run.
    const int64_t rowCount = rowSize == 0 ? 0 : x.count() / rowSize;
    parallelFor(rowCount, std::max<int64_t>(1, kElementwiseGrain / std::max<int64_t>(1, rowSize)),
                [&](int64_t first, int64_t last) {
                    for (int64_t r = first; r < last; ++r)
                        layerNormalizeRow(in + r * rowSize, out + r * rowSize, rowSize, epsilon, gamma.data(), beta.data());
                });
    if (inPlace) return {normalized};
    std::vector<int64_t> inverse(perm.size());
    // Undoes perm: moving axis 0 of three last gives perm [1, 2, 0] and inverse [2, 0, 1], so
    // output dimension 0 is taken from dimension 2 of the rows.
    for (size_t i = 0; i < perm.size(); ++i) inverse[perm[i]] = static_cast<int64_t>(i);
    return {transposedTensor(normalized, inverse)};
}

std::vector<Tensor> l2Norm(const OpContext& ctx) {
    const Tensor& x = numericX(ctx);
    requireRankAtLeast(ctx, x, "x", 1);
    const float epsilon = epsilonOf(ctx, 1e-6);
    // Up to three trailing dimensions form a row: [2, 3, 4, 5] gives 2 rows of 60 values, while
    // [2, 8] is one row of 16.
    const int64_t normalizedRank = std::min<int64_t>(3, x.rank());
    int64_t rowSize = 1;
    for (int64_t d = x.rank() - normalizedRank; d < x.rank(); ++d) rowSize *= x.shape()[d];
    const FloatData in(x);
    Tensor result = Tensor::uninitialized(floatTag(x), x.shape());
    float* out = result.mutableF32();
    const int64_t rowCount = rowSize == 0 ? 0 : x.count() / rowSize;
    for (int64_t r = 0; r < rowCount; ++r) {
        double sum = 0.0;
        for (int64_t i = 0; i < rowSize; ++i) sum += double(in[r * rowSize + i]) * in[r * rowSize + i];
        // Epsilon under the root lets an all-zero row come out as zeros instead of 0 / 0. A row
        // [3, 4] has sum 25 and gives about [0.6, 0.8].
        const double inv = 1.0 / std::sqrt(sum + epsilon);
        for (int64_t i = 0; i < rowSize; ++i) out[r * rowSize + i] = static_cast<float>(in[r * rowSize + i] * inv);
    }
    return {result};
}

std::vector<Tensor> localResponseNorm(const OpContext& ctx) {
    const Tensor& x = numericX(ctx);
    requireRankAtLeast(ctx, x, "x", 3);
    const int64_t size = ctx.intParam("size");
    if (size < 1) ctx.fail("'size' must be positive, got " + numberText(size));
    const double alpha = ctx.floatParam("alpha", 1e-4);
    const double beta = ctx.floatParam("beta", 0.75);
    const double k = ctx.floatParam("k", 1.0);
    const AxisSplit split = splitAroundAxis(x.shape(), 1);
    const int64_t channels = split.axisSize;
    // For an even size the extra channel lies above: size 4 covers one channel below and two
    // above, size 5 two on each side.
    const int64_t below = (size - 1) / 2, above = size - 1 - below;
    const FloatData in(x);
    Tensor result = Tensor::uninitialized(floatTag(x), x.shape());
    float* out = result.mutableF32();
    for (int64_t o = 0; o < split.outer; ++o)
        for (int64_t c = 0; c < channels; ++c)
            for (int64_t i = 0; i < split.inner; ++i) {
                double sum = 0.0;
                // The window is cut off at the first and last channel, yet alpha is still divided
                // by the full size, so channels outside count as zeros. Sums read from in rather
                // than out, so finished results don't feed into their neighbours.
                for (int64_t w = std::max<int64_t>(0, c - below); w <= std::min(channels - 1, c + above); ++w) {
                    const float v = in[(o * channels + w) * split.inner + i];
                    sum += double(v) * v;
                }
                const int64_t at = (o * channels + c) * split.inner + i;
                out[at] = static_cast<float>(in[at] / std::pow(k + alpha / static_cast<double>(size) * sum, beta));
            }
    return {result};
}

// Builds the kernel as a closure that holds the flag by value, so softmax and log_softmax share
// one body.
OpKernel softmax(bool logarithm) {
    return [logarithm](const OpContext& ctx) {
        const Tensor& x = numericX(ctx);
        // A scalar is treated as rank 1, which lets axis 0 or -1 pass the check; the default
        // AxisSplit then describes one row of one value.
        const int64_t rank = std::max<int64_t>(x.rank(), 1);
        const int64_t axis = normalizedAxis(ctx, ctx.intParam("axis", -1), rank);
        const AxisSplit split = x.rank() == 0 ? AxisSplit{} : splitAroundAxis(x.shape(), axis);
        const FloatData in(x);
        Tensor result = Tensor::uninitialized(floatTag(x), x.shape());
        float* out = result.mutableF32();
        const int64_t rowGrain = std::max<int64_t>(1, kElementwiseGrain / std::max<int64_t>(1, split.axisSize * split.inner));
        parallelFor(split.outer, rowGrain, [&](int64_t first, int64_t last) {
            for (int64_t o = first; o < last; ++o)
                for (int64_t i = 0; i < split.inner; ++i) {
                    // Values of a row lie inner apart. For shape [2, 3, 4] and axis 1, o = 1 and i
                    // = 2 give base 14 and the elements 14, 18 and 22.
                    const int64_t base = o * split.axisSize * split.inner + i;
                    softmaxRow(in.data() + base, out + base, split.axisSize, split.inner, logarithm);
                }
        });
        // The vector type is spelled out because a lambda's return type cannot be deduced from a
        // braced list.
        return std::vector<Tensor>{result};
    };
}

}  // namespace

void registerNormalizationOps(OpRegistry& registry) {
    registry.add("batch_norm", batchNorm);
    registry.add("instance_norm", instanceNorm);
    registry.add("layer_norm", layerNorm);
    registry.add("l2_norm", l2Norm);
    registry.add("local_response_norm", localResponseNorm);
    // softmax is called here and its returned closure is registered, unlike the entries above,
    // which pass the kernel function itself.
    registry.add("softmax", softmax(false));
    registry.add("log_softmax", softmax(true));
}

}  // namespace coreml::mil
