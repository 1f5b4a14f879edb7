// avg_pool, max_pool and l2_pool over 1 to 3 spatial dims, with the conv
// padding types and ceil_mode.
#include "platform/coreml/mil/ops/OpFamilies.h"
#include "platform/coreml/mil/ops/OpKernelSupport.h"
#include "platform/coreml/mil/ops/SpatialGeometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace coreml::mil {
namespace {

enum class PoolKind { average, maximum, l2 };

// With ceil_mode a partial last window counts, unless it would start inside the end padding.
void applyCeilMode(SpatialGeometry& g) {
    for (size_t d = 0; d < g.rank(); ++d) {
        const int64_t padded = g.input[d] + g.padBefore[d] + g.padAfter[d];
        // Rounds the division up where a plain pooling size rounds down: input 6, kernel 3, stride
        // 2 without padding gives (6 - 3 + 1) / 2 + 1 = 3 windows instead of 2.
        int64_t out = (padded - g.kernel[d] + g.stride[d] - 1) / g.stride[d] + 1;
        // Positions here count from the start of the front padding. Input 4, padding 1 and 1,
        // kernel 2, stride 3 first gives 3 windows; the last would start at 6, past the input's
        // end at 5, so 2 remain.
        if ((out - 1) * g.stride[d] >= g.input[d] + g.padBefore[d]) --out;
        g.output[d] = out;
    }
}

SpatialGeometry poolGeometry(const OpContext& ctx, const Tensor& x, bool allowCeilMode) {
    const size_t rank = spatialRankOf(ctx, x);
    SpatialGeometry g;
    g.input.assign(x.shape().begin() + 2, x.shape().end());
    if (!ctx.has("kernel_sizes")) ctx.fail("missing argument 'kernel_sizes'");
    g.kernel = spatialListParam(ctx, "kernel_sizes", rank, 1);
    g.stride = spatialListParam(ctx, "strides", rank, 1);
    // The window loops in pool step through adjacent elements, so the geometry must be computed
    // without dilation.
    g.dilation.assign(rank, 1);
    resolvePadding(ctx, g);
    computeOutputSizes(ctx, g);
    const std::string padType = ctx.stringParam("pad_type", "valid");
    // Replaces the sizes just computed, and only for these two padding types; any other keeps them
    // even when ceil_mode is set.
    if (allowCeilMode && ctx.boolParam("ceil_mode", false) && (padType == "valid" || padType == "custom"))
        applyCeilMode(g);
    return g;
}

Tensor pool(const OpContext& ctx, PoolKind kind) {
    const Tensor& x = ctx.input("x");
    requireNumeric(ctx, x, "x");
    // l2_pool does not look at ceil_mode, unlike the other two kinds.
    const SpatialGeometry g = poolGeometry(ctx, x, kind != PoolKind::l2);
    const bool excludePadding = kind == PoolKind::average && ctx.boolParam("exclude_padding_from_average", false);

    Shape outShape{x.shape()[0], x.shape()[1]};
    outShape.insert(outShape.end(), g.output.begin(), g.output.end());
    checkedElementCount(ctx, outShape);
    // Missing dims become size 1, stride 1 and padding 0, so one loop nest serves all three ranks.
    const auto in = asThreeDims(g.input, 1), k = asThreeDims(g.kernel, 1), s = asThreeDims(g.stride, 1);
    const auto pb = asThreeDims(g.padBefore, 0), pa = asThreeDims(g.padAfter, 0), out = asThreeDims(g.output, 1);
    const int64_t planes = x.shape()[0] * x.shape()[1];
    const int64_t inPlane = in[0] * in[1] * in[2];

    const FloatData data(x);
    Tensor result = Tensor::uninitialized(floatTag(x), outShape);
    // The storage starts uninitialized. Every window writes exactly one value through dst, in the
    // order of the loops, which is the order of the output's elements.
    float* dst = result.mutableF32();
    for (int64_t plane = 0; plane < planes; ++plane) {
        const float* src = data.data() + plane * inPlane;
        for (int64_t od = 0; od < out[0]; ++od)
            for (int64_t oh = 0; oh < out[1]; ++oh)
                for (int64_t ow = 0; ow < out[2]; ++ow) {
                    // Window start in input coordinates, negative where the window begins in the
                    // front padding.
                    const int64_t start[3] = {od * s[0] - pb[0], oh * s[1] - pb[1], ow * s[2] - pb[2]};
                    int64_t lo[3], hi[3];
                    int64_t paddedCount = 1;
                    for (int d = 0; d < 3; ++d) {
                        // Clips the window to real elements. One that lies wholly in padding gets
                        // lo >= hi, so its loops do not run.
                        lo[d] = std::max<int64_t>(start[d], 0);
                        hi[d] = std::min<int64_t>(start[d] + k[d], in[d]);
                        // Windows of ceil_mode may reach past the end padding; those taps never count.
                        const int64_t paddedHi = std::min<int64_t>(start[d] + k[d], in[d] + pa[d]);
                        // Product over the dims of the taps on input or padding. For input 5,
                        // padding 1 and 1 and kernel 3, the window starting at -1 has 3 such taps
                        // but only 2 real elements.
                        paddedCount *= std::max<int64_t>(0, paddedHi - std::max<int64_t>(start[d], -pb[d]));
                    }
                    double sum = 0.0;
                    // Also the result of max_pool for a window that covers no real element.
                    float maximum = -std::numeric_limits<float>::infinity();
                    int64_t count = 0;
                    for (int64_t id = lo[0]; id < hi[0]; ++id)
                        for (int64_t ih = lo[1]; ih < hi[1]; ++ih)
                            for (int64_t iw = lo[2]; iw < hi[2]; ++iw) {
                                const float v = src[(id * in[1] + ih) * in[2] + iw];
                                sum += kind == PoolKind::l2 ? double(v) * v : v;
                                // NaN wins and stays.
                                if ((std::isnan(v) || v > maximum) && !std::isnan(maximum)) maximum = v;
                                ++count;
                            }
                    switch (kind) {
                    case PoolKind::maximum: *dst++ = maximum; break;
                    // The root of the plain sum of squares, not divided by the window size.
                    case PoolKind::l2: *dst++ = static_cast<float>(std::sqrt(sum)); break;
                    case PoolKind::average: {
                        // Elements 2 and 4 beside one padding tap average to 6 / 3 = 2, or to 6 /
                        // 2 = 3 when padding is excluded. The divisor is 0 when no tap counts, and
                        // the result is then 0 rather than NaN.
                        const int64_t divisor = excludePadding ? count : paddedCount;
                        *dst++ = divisor == 0 ? 0.0f : static_cast<float>(sum / static_cast<double>(divisor));
                        break;
                    }
                    }
                }
    }
    return result;
}

}  // namespace

void registerPoolingOps(OpRegistry& registry) {
    registry.add("avg_pool", [](const OpContext& ctx) { return std::vector<Tensor>{pool(ctx, PoolKind::average)}; });
    registry.add("max_pool", [](const OpContext& ctx) { return std::vector<Tensor>{pool(ctx, PoolKind::maximum)}; });
    registry.add("l2_pool", [](const OpContext& ctx) { return std::vector<Tensor>{pool(ctx, PoolKind::l2)}; });
}

}  // namespace coreml::mil
