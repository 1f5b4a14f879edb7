// Upsampling and resizing of the trailing dims (nearest and linear), done as
// one 1-D resampling pass per resized axis; every source position is clamped
// into the input.
#include "platform/coreml/mil/ops/OpFamilies.h"
#include "platform/coreml/mil/ops/OpKernelSupport.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace coreml::mil {
namespace {

// Output element = (1 - weight)·x[low] + weight·x[high].
struct Tap {
    // Source indices along the resized axis. They are equal for nearest sampling and where a
    // linear sample falls on the last element.
    int64_t low = 0;
    int64_t high = 0;
    // Fraction of the way from low to high; 0 takes the low element alone.
    float weight = 0.0f;
};

using Grid = std::function<double(int64_t index, int64_t inSize, int64_t outSize)>;

// Turns a grid, which maps an output index to a fractional source position, into taps for
// resampleAxis. A position of 1.25 gives low 1, high 2 and weight 0.25. inSize must be at least 1,
// or the clamp bounds would be reversed; the callers reject empty dims first.
std::vector<Tap> linearTaps(int64_t inSize, int64_t outSize, const Grid& grid) {
    std::vector<Tap> taps(static_cast<size_t>(outSize));
    for (int64_t i = 0; i < outSize; ++i) {
        // Grids may point outside the input. Going from 2 to 4 elements with half-pixel centres,
        // index 0 maps to -0.25 and is pulled back to 0.
        const double position = std::clamp(grid(i, inSize, outSize), 0.0, static_cast<double>(inSize - 1));
        Tap& tap = taps[i];
        tap.low = static_cast<int64_t>(std::floor(position));
        // On the last element low + 1 would lie past the end, so high falls back to low; the
        // weight is 0 there.
        tap.high = std::min(tap.low + 1, inSize - 1);
        tap.weight = static_cast<float>(position - static_cast<double>(tap.low));
    }
    return taps;
}

// Source index floor(i / scale), with scale = out/in unless given.
std::vector<Tap> nearestTaps(int64_t inSize, int64_t outSize, double scale) {
    // Setting low equal to high and leaving the weight at 0 lets nearest sampling share the blend
    // in resampleAxis. With 3 inputs and a scale of 1.5 giving 4 outputs, the sources are 0, 0, 1
    // and 2.
    std::vector<Tap> taps(static_cast<size_t>(outSize));
    for (int64_t i = 0; i < outSize; ++i) {
        const auto source = static_cast<int64_t>(std::floor(static_cast<double>(i) / scale));
        taps[i].low = taps[i].high = std::clamp<int64_t>(source, 0, inSize - 1);
    }
    return taps;
}

// Runs one resampling pass: only the given axis changes, to as many elements as there are taps.
// The taps must have been built for this axis's current size, since their indices are used without
// a check. The result is float even when x holds integers.
Tensor resampleAxis(const OpContext& ctx, const Tensor& x, int64_t axis, const std::vector<Tap>& taps) {
    Shape shape = x.shape();
    shape[axis] = static_cast<int64_t>(taps.size());
    // Checks the enlarged shape before memory is allocated for it.
    checkedElementCount(ctx, shape);
    const AxisSplit split = splitAroundAxis(x.shape(), axis);
    const FloatData in(x);
    Tensor out = Tensor::uninitialized(floatTag(x), shape);
    float* dst = out.mutableF32();
    const int64_t outSize = shape[axis];
    for (int64_t o = 0; o < split.outer; ++o)
        for (int64_t i = 0; i < outSize; ++i) {
            const Tap& tap = taps[i];
            // Low and high point to whole runs of inner elements, so one tap blends a full run at
            // a time and the innermost loop walks memory in order.
            const float* low = in.data() + (o * split.axisSize + tap.low) * split.inner;
            const float* high = in.data() + (o * split.axisSize + tap.high) * split.inner;
            float* row = dst + (o * outSize + i) * split.inner;
            for (int64_t q = 0; q < split.inner; ++q) row[q] = low[q] + tap.weight * (high[q] - low[q]);
        }
    return out;
}

// Fetches and checks x for the ops that resize the last two dims. minimumRank must be at least 2
// because the loop starts at rank - 2. Only those two dims must be non-empty; leading dims may be
// 0.
const Tensor& resamplableX(const OpContext& ctx, int64_t minimumRank) {
    const Tensor& x = ctx.input("x");
    requireNumeric(ctx, x, "x");
    requireRankAtLeast(ctx, x, "x", minimumRank);
    for (int64_t d = x.rank() - 2; d < x.rank(); ++d)
        if (x.shape()[d] == 0) ctx.fail("cannot resample an empty dim of " + shapeText(x.shape()));
    return x;
}

// Output size for a scale factor, rounded down: 5 * 1.5 = 7.5 gives 7. A result below 1 is an
// error, so a dim of 1 cannot be scaled by 0.5.
int64_t scaledSize(const OpContext& ctx, int64_t size, double scale) {
    // Written as a negated comparison so that NaN is rejected along with zero and negative scales.
    if (!(scale > 0.0)) ctx.fail("scale factors must be positive");
    const double scaled = std::floor(static_cast<double>(size) * scale);
    // The range is tested while the value is still a double, because converting an oversized
    // double to int64_t is undefined.
    if (scaled < 1.0 || scaled > static_cast<double>(kMaxElementCount))
        ctx.fail("scale " + numberText(scale) + " gives no usable size for a dim of " + numberText(size));
    return static_cast<int64_t>(scaled);
}

// Two passes, height and then width. The requested scale is passed on to nearestTaps instead of
// the ratio of the sizes, which can differ from it after rounding down.
std::vector<Tensor> upsampleNearest(const OpContext& ctx) {
    const Tensor& x = resamplableX(ctx, 3);
    const double scales[2] = {ctx.floatParam("scale_factor_height", 1.0), ctx.floatParam("scale_factor_width", 1.0)};
    Tensor out = x;
    for (int d = 0; d < 2; ++d) {
        // The size comes from x although out is what gets resampled. That holds because the height
        // pass leaves the width alone.
        const int64_t axis = x.rank() - 2 + d, in = x.shape()[axis];
        out = resampleAxis(ctx, out, axis, nearestTaps(in, scaledSize(ctx, in, scales[d]), scales[d]));
    }
    return {out};
}

std::vector<Tensor> upsampleBilinear(const OpContext& ctx) {
    const Tensor& x = resamplableX(ctx, 3);
    const double scales[2] = {ctx.floatParam("scale_factor_height", 1.0), ctx.floatParam("scale_factor_width", 1.0)};
    const bool alignCorners = ctx.boolParam("align_corners", true);
    // half_pixel_centers defaults to the opposite of align_corners. If both are set, align_corners
    // wins, since the grid tests it first.
    const bool halfPixel = ctx.boolParam("half_pixel_centers", !alignCorners);
    // For 2 inputs and 4 outputs, aligned corners sample 0, 1/3, 2/3 and 1. Half-pixel centres
    // give -0.25, 0.25, 0.75 and 1.25, and the plain ratio gives 0, 0.5, 1 and 1.5; linearTaps
    // clamps these into 0..1. The lambda captures locals by reference, so it must not outlive this
    // call.
    const Grid grid = [&](int64_t i, int64_t in, int64_t out) -> double {
        // A single output element has no spacing, and out - 1 would divide by zero, so it samples
        // position 0.
        if (alignCorners) return out > 1 ? double(i) * double(in - 1) / double(out - 1) : 0.0;
        if (halfPixel) return (double(i) + 0.5) * double(in) / double(out) - 0.5;
        return double(i) * double(in) / double(out);
    };
    Tensor out = x;
    for (int d = 0; d < 2; ++d) {
        const int64_t axis = x.rank() - 2 + d, in = x.shape()[axis];
        out = resampleAxis(ctx, out, axis, linearTaps(in, scaledSize(ctx, in, scales[d]), grid));
    }
    return {out};
}

// Reads a target size, 1 when the argument is absent, and bounds it before taps are allocated for
// it.
int64_t targetSize(const OpContext& ctx, std::string_view param) {
    const int64_t size = ctx.intParam(param, 1);
    if (size < 1 || size > kMaxElementCount) ctx.fail(quotedName(param) + " must be positive");
    return size;
}

// Maps a mode name to a position formula. The lambdas capture nothing, so the returned Grid can
// outlive ctx. Positions may fall outside the input, as linearTaps clamps them, but each formula
// must avoid dividing by out - 1 when out is 1.
Grid samplingGrid(const OpContext& ctx, const std::string& mode) {
    if (mode == "STRICT_ALIGN_CORNERS")
        return [](int64_t i, int64_t in, int64_t out) { return out > 1 ? double(i) * double(in - 1) / double(out - 1) : 0.0; };
    // Differs from the strict mode only for a single output, which samples the middle: position 2
    // for 5 inputs.
    if (mode == "ALIGN_CORNERS")
        return [](int64_t i, int64_t in, int64_t out) {
            return out > 1 ? double(i) * double(in - 1) / double(out - 1) : double(in - 1) / 2.0;
        };
    // The step works out to in / out, starting at 0. For 4 inputs and 8 outputs it is (4 - 0.5) /
    // 7 = 0.5, so the last position is 3.5 and is clamped to 3.
    if (mode == "DEFAULT")
        return [](int64_t i, int64_t in, int64_t out) {
            return out > 1 ? double(i) * (double(in) - double(in) / double(out)) / double(out - 1) : 0.0;
        };
    if (mode == "OFFSET_CORNERS")
        return [](int64_t i, int64_t in, int64_t out) {
            // Splits the span between the first and last element into out equal cells and samples
            // their centres: 5 inputs and 4 outputs give 0.5, 1.5, 2.5 and 3.5. The lower bound of
            // 1 keeps the step above zero for a single input.
            const double delta = std::max<double>(1.0, double(in - 1)) / double(out);
            return 0.5 * delta + double(i) * delta;
        };
    // Half-pixel centres: 4 inputs and 2 outputs sample 0.5 and 2.5.
    if (mode == "UNALIGN_CORNERS")
        return [](int64_t i, int64_t in, int64_t out) { return (double(i) + 0.5) * double(in) / double(out) - 0.5; };
    ctx.fail("unknown sampling_mode \"" + mode + "\"");
}

// The scale is derived from the sizes, so output i reads source floor(i * in / out): 4 inputs and
// 2 outputs take elements 0 and 2.
std::vector<Tensor> resizeNearest(const OpContext& ctx) {
    const Tensor& x = resamplableX(ctx, 3);
    const int64_t sizes[2] = {targetSize(ctx, "target_size_height"), targetSize(ctx, "target_size_width")};
    Tensor out = x;
    for (int d = 0; d < 2; ++d) {
        const int64_t axis = x.rank() - 2 + d, in = x.shape()[axis];
        out = resampleAxis(ctx, out, axis, nearestTaps(in, sizes[d], double(sizes[d]) / double(in)));
    }
    return {out};
}

// Same two passes as resizeNearest, with positions from the chosen sampling mode. An unknown mode
// fails before any resampling.
std::vector<Tensor> resizeBilinear(const OpContext& ctx) {
    const Tensor& x = resamplableX(ctx, 3);
    const int64_t sizes[2] = {targetSize(ctx, "target_size_height"), targetSize(ctx, "target_size_width")};
    const Grid grid = samplingGrid(ctx, ctx.stringParam("sampling_mode", "DEFAULT"));
    Tensor out = x;
    for (int d = 0; d < 2; ++d) {
        const int64_t axis = x.rank() - 2 + d;
        out = resampleAxis(ctx, out, axis, linearTaps(x.shape()[axis], sizes[d], grid));
    }
    return {out};
}

// resize: the last `resized_dims` dims take the last entries of `shape` (0 keeps a dim).
std::vector<Tensor> resize(const OpContext& ctx) {
    const Tensor& x = ctx.input("x");
    requireNumeric(ctx, x, "x");
    const std::vector<int64_t> shape = ctx.intListParam("shape");
    // Defaults to the length of 'shape'. The check that follows keeps both x.rank() - count and
    // shape.size() - count from going negative.
    const int64_t count = ctx.intParam("resized_dims", static_cast<int64_t>(shape.size()));
    if (count < 1 || count > x.rank() || count > static_cast<int64_t>(shape.size()))
        ctx.fail("'resized_dims' " + numberText(count) + " does not fit x " + shapeText(x.shape()) + " and shape " +
                 shapeText(shape));
    const std::string interpolation = ctx.stringParam("interpolation_mode", "LINEAR");
    if (interpolation != "LINEAR" && interpolation != "NEAREST_NEIGHBOR")
        ctx.fail("unknown interpolation_mode \"" + interpolation + "\"");
    // Built for both interpolation modes, so a wrong sampling_mode fails even with
    // NEAREST_NEIGHBOR, which does not use the grid.
    const Grid grid = samplingGrid(ctx, ctx.stringParam("sampling_mode", "DEFAULT"));
    Tensor out = x;
    for (int64_t d = 0; d < count; ++d) {
        const int64_t axis = x.rank() - count + d, in = x.shape()[axis];
        // Both lists are aligned at their ends. With x [1, 3, 4, 6], shape [0, 12] and two resized
        // dims, the height stays 4 and the width goes from 6 to 12.
        const int64_t wanted = shape[shape.size() - count + d];
        const int64_t size = wanted == 0 ? in : wanted;
        if (size < 0 || size > kMaxElementCount) ctx.fail("'shape' " + shapeText(shape) + " has a bad size");
        // An empty dim has no element to sample, so it may only stay empty.
        if (in == 0 && size > 0) ctx.fail("cannot resample an empty dim of " + shapeText(x.shape()));
        // Skips the pass for unchanged dims. It also keeps an empty dim that stays empty away from
        // the tap builders, which need at least one input element.
        if (size == in) continue;
        out = resampleAxis(ctx, out, axis,
                           interpolation == "LINEAR" ? linearTaps(in, size, grid)
                                                     : nearestTaps(in, size, double(size) / double(in)));
    }
    return {out};
}

}  // namespace

// The four fixed ops resize the last two dims; resize takes its number of dims from its arguments.
void registerResamplingOps(OpRegistry& registry) {
    registry.add("upsample_nearest_neighbor", upsampleNearest);
    registry.add("upsample_bilinear", upsampleBilinear);
    registry.add("resize_nearest_neighbor", resizeNearest);
    registry.add("resize_bilinear", resizeBilinear);
    registry.add("resize", resize);
}

}  // namespace coreml::mil
