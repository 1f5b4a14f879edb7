/*
 * Works out the window geometry for ops that slide over one to three spatial dims: parameter
 * lists, padding and output sizes. Results build up in a shared SpatialGeometry. Its input, stride
 * and whatever extent() reads must be set before resolvePadding, and computeOutputSizes then
 * relies on the padding stored there. Bad parameters end in ctx.fail.
 */
#include "platform/coreml/mil/ops/SpatialGeometry.h"

#include "platform/coreml/mil/ops/OpKernelSupport.h"

#include <algorithm>

namespace coreml::mil {

size_t spatialRankOf(const OpContext& ctx, const Tensor& x) {
    if (x.rank() < 3 || x.rank() > 5)
        ctx.fail("'x' must be [N, C, *D] with 1 to 3 spatial dims, got shape " + shapeText(x.shape()));
    return static_cast<size_t>(x.rank() - 2);
}

std::vector<int64_t> spatialListParam(const OpContext& ctx, std::string_view param, size_t rank, int64_t fallback) {
    std::vector<int64_t> values = ctx.intListParam(param, std::vector<int64_t>(rank, fallback));
    if (values.size() != rank)
        ctx.fail(quotedName(param) + " has " + numberText(values.size()) + " values, expected " +
                 numberText(rank));
    // Strides are used as divisors below, so zero must not get through.
    for (int64_t v : values)
        if (v < 1) ctx.fail(quotedName(param) + " values must be positive, got " + numberText(v));
    return values;
}

void resolvePadding(const OpContext& ctx, SpatialGeometry& g, const std::string& defaultPadType) {
    const size_t rank = g.rank();
    const std::string padType = ctx.stringParam("pad_type", defaultPadType);
    // Zeros are stored first, so "valid" can return at once.
    g.padBefore.assign(rank, 0);
    g.padAfter.assign(rank, 0);
    if (padType == "valid") return;
    if (padType == "custom") {
        const std::vector<int64_t> pad = ctx.intListParam("pad", std::vector<int64_t>(2 * rank, 0));
        if (pad.size() != 2 * rank)
            ctx.fail("'pad' has " + numberText(pad.size()) + " values, expected " + numberText(2 * rank));
        for (size_t d = 0; d < rank; ++d) {
            // Custom padding is interleaved per dim: [1, 2, 3, 4] means 1 before and 2 after dim
            // 0, then 3 and 4 for dim 1.
            g.padBefore[d] = pad[2 * d];
            g.padAfter[d] = pad[2 * d + 1];
            if (g.padBefore[d] < 0 || g.padAfter[d] < 0) ctx.fail("'pad' values must not be negative");
        }
        return;
    }
    if (padType == "same" || padType == "same_lower") {
        for (size_t d = 0; d < rank; ++d) {
            const int64_t outSize = (g.input[d] + g.stride[d] - 1) / g.stride[d];
            // Padding needed for ceil(input / stride) outputs. Input 6, stride 2, extent 3: 3
            // outputs, total 2 * 2 + 3 - 6 = 1, which "same" puts after and "same_lower" before.
            // The max covers strides that skip past the window, where the total would be negative.
            const int64_t total = std::max<int64_t>(0, (outSize - 1) * g.stride[d] + g.extent(d) - g.input[d]);
            g.padBefore[d] = padType == "same" ? total / 2 : (total + 1) / 2;
            g.padAfter[d] = total - g.padBefore[d];
        }
        return;
    }
    ctx.fail("unknown pad_type \"" + padType + "\"");
}

void computeOutputSizes(const OpContext& ctx, SpatialGeometry& g) {
    g.output.assign(g.rank(), 0);
    for (size_t d = 0; d < g.rank(); ++d) {
        const int64_t padded = g.input[d] + g.padBefore[d] + g.padAfter[d];
        // Without this check, integer division could round a negative difference to 0 and report
        // one output for a window that does not fit.
        if (padded < g.extent(d))
            ctx.fail("spatial dim " + numberText(d) + " of size " + numberText(g.input[d]) +
                     " (padded " + numberText(padded) + ") is smaller than the window " + numberText(g.extent(d)));
        g.output[d] = (padded - g.extent(d)) / g.stride[d] + 1;
    }
}

// Pads on the left, so [5, 7] with fill 1 becomes [1, 5, 7]. Takes at most three values, since the
// missing count is unsigned.
std::vector<int64_t> asThreeDims(const std::vector<int64_t>& values, int64_t fill) {
    std::vector<int64_t> out(3 - values.size(), fill);
    out.insert(out.end(), values.begin(), values.end());
    return out;
}

}  // namespace coreml::mil
