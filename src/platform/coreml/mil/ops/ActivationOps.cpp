// Activation kernels (relu family, sigmoid family, gelu modes, softplus...),
// computed in fp32; per-channel variants read their parameters along axis 1.
#include "platform/coreml/mil/ThreadPool.h"
#include "platform/coreml/mil/ops/OpFamilies.h"
#include "platform/coreml/mil/ops/OpKernelSupport.h"
#include "platform/coreml/mil/ops/VectorMath.h"

#include <algorithm>
#include <cmath>

namespace coreml::mil {
namespace {

// Builds the kernels for element-by-element activations and enters them in the op registry under
// their MIL names. The small factories wrap a scalar function or an array function into a kernel,
// reading alpha and beta from the op context when the kernel runs. Scalar functions pass through
// mapFloats, which splits the tensor over the thread pool, while the per-channel ops check the
// rank first and then loop over channels on the calling thread. Results go into a new tensor, so
// the input is left unchanged.
float sigmoid(float v) {
    // Split by sign so exp never overflows into inf/inf.
    if (v >= 0.0f) return 1.0f / (1.0f + std::exp(-v));
    const float e = std::exp(v);
    return e / (1.0f + e);
}

// Equals log(1 + exp(v)) without forming exp(v) for large v: at v = 100 that would overflow a
// float, whereas here the result is 100 + log1p(exp(-100)) = 100.
float softplus(float v) { return std::max(v, 0.0f) + std::log1p(std::exp(-std::fabs(v))); }

// `op` is called from several threads at once, so it must not change shared state. The pieces
// write disjoint ranges of `out`, which is why no locking is needed.
template <class Op>
Tensor mapFloats(const OpContext& ctx, Op op) {
    const Tensor& x = ctx.input("x");
    requireNumeric(ctx, x, "x");
    const FloatData in(x);
    // The buffer starts out unset, so the loop below has to write each element.
    Tensor result = Tensor::uninitialized(floatTag(x), x.shape());
    float* out = result.mutableF32();
    // The lambda captures locals by reference, which holds because parallelFor returns after its
    // last piece has run.
    parallelFor(x.count(), kElementwiseGrain, [&](int64_t begin, int64_t end) {
        for (int64_t i = begin; i < end; ++i) out[i] = op(in[i]);
    });
    return result;
}

template <class Op>
OpKernel simple(Op op) {
    // Captures `op` by copy, since the kernel outlives the registration call that created it.
    return [op](const OpContext& ctx) { return std::vector<Tensor>{mapFloats(ctx, op)}; };
}

// Activations with an array kernel, split over the prediction's threads.
OpKernel vectorised(void (*fn)(const float*, float*, int64_t)) {
    return [fn](const OpContext& ctx) {
        const Tensor& x = ctx.input("x");
        requireNumeric(ctx, x, "x");
        return std::vector<Tensor>{mappedFloats(x, fn)};
    };
}

// Activations with a scalar alpha: op(v, alpha).
template <class Op>
OpKernel withAlpha(std::optional<double> alphaDefault, Op op) {
    // The default and `op` are copied into the kernel, but alpha is read on each run because it
    // belongs to the op being executed.
    return [=](const OpContext& ctx) {
        const float alpha = static_cast<float>(ctx.floatParam("alpha", alphaDefault));
        return std::vector<Tensor>{mapFloats(ctx, [&](float v) { return op(v, alpha); })};
    };
}

// Activations with scalar alpha and beta: op(v, alpha, beta).
template <class Op>
OpKernel withAlphaBeta(std::optional<double> alphaDefault, std::optional<double> betaDefault, Op op) {
    return [=](const OpContext& ctx) {
        const float alpha = static_cast<float>(ctx.floatParam("alpha", alphaDefault));
        const float beta = static_cast<float>(ctx.floatParam("beta", betaDefault));
        return std::vector<Tensor>{mapFloats(ctx, [&](float v) { return op(v, alpha, beta); })};
    };
}

// Activations whose parameters are [C] vectors along axis 1: op(v, params_c...).
template <class Op>
Tensor perChannel(const OpContext& ctx, const std::vector<std::vector<float>>& params, Op op) {
    // Neither the rank nor the element type is checked here; callers go through channelCount
    // first, as axis 1 must exist.
    const Tensor& x = ctx.input("x");
    const AxisSplit split = splitAroundAxis(x.shape(), 1);
    const FloatData in(x);
    Tensor result = Tensor::uninitialized(floatTag(x), x.shape());
    float* out = result.mutableF32();
    for (int64_t o = 0; o < split.outer; ++o)
        for (int64_t c = 0; c < split.axisSize; ++c) {
            // Start of channel c within outer entry o. With outer = 2, axisSize = 3 and inner = 4,
            // o = 1 and c = 2 give (1 * 3 + 2) * 4 = 20.
            const int64_t base = (o * split.axisSize + c) * split.inner;
            for (int64_t i = 0; i < split.inner; ++i) out[base + i] = op(in[base + i], params, c);
        }
    return result;
}

// Does the checks perChannel relies on, and gives the length its parameter vectors need to have.
int64_t channelCount(const OpContext& ctx) {
    const Tensor& x = ctx.input("x");
    requireNumeric(ctx, x, "x");
    requireRankAtLeast(ctx, x, "x", 2);
    return x.shape()[1];
}

std::vector<Tensor> prelu(const OpContext& ctx) {
    const int64_t channels = channelCount(ctx);
    // channelParam takes a fallback value, so this test is what makes alpha mandatory.
    if (!ctx.has("alpha")) ctx.fail("missing argument 'alpha'");
    const std::vector<std::vector<float>> params{channelParam(ctx, "alpha", channels, 0.0f)};
    // At v = -2 with a channel alpha of 0.25 the result is -0.5. A NaN fails v > 0 and stays NaN
    // through the product.
    return {perChannel(ctx, params, [](float v, const auto& p, int64_t c) { return v > 0.0f ? v : p[0][c] * v; })};
}

std::vector<Tensor> softplusParametric(const OpContext& ctx) {
    const int64_t channels = channelCount(ctx);
    if (!ctx.has("alpha")) ctx.fail("missing argument 'alpha'");
    if (!ctx.has("beta")) ctx.fail("missing argument 'beta'");
    const std::vector<std::vector<float>> params{channelParam(ctx, "alpha", channels, 1.0f),
                                                 channelParam(ctx, "beta", channels, 1.0f)};
    // Beta scales the input and alpha the output, both picked by channel.
    return {perChannel(ctx, params,
                       [](float v, const auto& p, int64_t c) { return p[0][c] * softplus(p[1][c] * v); })};
}

std::vector<Tensor> gelu(const OpContext& ctx) {
    const std::string mode = ctx.stringParam("mode", "EXACT");
    if (mode == "EXACT")
        return {mapFloats(ctx, [](float v) { return 0.5f * v * (1.0f + std::erf(v * 0.70710678118654752f)); })};
    if (mode == "TANH_APPROXIMATION")
        return {mapFloats(ctx, [](float v) {
            const float inner = 0.79788456080286536f * (v + 0.044715f * v * v * v);
            return 0.5f * v * (1.0f + std::tanh(inner));
        })};
    if (mode == "SIGMOID_APPROXIMATION") return {mapFloats(ctx, [](float v) { return v * sigmoid(1.702f * v); })};
    // No return follows, so this relies on fail() not coming back.
    ctx.fail("unknown mode \"" + mode + "\"");
}

}  // namespace

void registerActivationOps(OpRegistry& registry) {
    registry.add("relu", vectorised(reluFloats));
    // NaN is passed through by hand, because std::clamp does not define a result for it.
    registry.add("relu6", simple([](float v) { return std::isnan(v) ? v : std::clamp(v, 0.0f, 6.0f); }));
    registry.add("sigmoid", vectorised(sigmoidFloats));
    registry.add("silu", vectorised(siluFloats));
    registry.add("softplus", simple(softplus));
    registry.add("softsign", simple([](float v) { return v / (1.0f + std::fabs(v)); }));
    registry.add("gelu", gelu);
    registry.add("leaky_relu", withAlpha(0.01, [](float v, float a) { return v >= 0.0f ? v : a * v; }));
    // expm1 keeps the digits that exp(v) - 1 would lose for v close to zero.
    registry.add("elu", withAlpha(1.0, [](float v, float a) { return v > 0.0f ? v : a * std::expm1(v); }));
    // The threshold itself passes: with alpha 1, an input of 1 gives 1 and 0.9 gives 0.
    registry.add("thresholded_relu", withAlpha(1.0, [](float v, float a) { return v >= a ? v : 0.0f; }));
    // The cap b applies on both sides: with a = 0.5 and b = 6, an input of 8 gives 6 and -4 gives
    // -2.
    registry.add("clamped_relu", withAlphaBeta(std::nullopt, std::nullopt, [](float v, float a, float b) {
                     return v >= 0.0f ? std::min(b, v) : std::min(b, a * v);
                 }));
    registry.add("linear_activation",
                 withAlphaBeta(std::nullopt, 0.0, [](float v, float a, float b) { return a * v + b; }));
    registry.add("scaled_tanh",
                 withAlphaBeta(1.0, 1.0, [](float v, float a, float b) { return a * std::tanh(b * v); }));
    // With the defaults the ramp runs from 0 at v = -2.5 through 0.5 at v = 0 to 1 at v = 2.5.
    registry.add("sigmoid_hard", withAlphaBeta(0.2, 0.5, [](float v, float a, float b) {
                     return std::clamp(a * v + b, 0.0f, 1.0f);
                 }));
    registry.add("prelu", prelu);
    registry.add("softplus_parametric", softplusParametric);
}

}  // namespace coreml::mil
