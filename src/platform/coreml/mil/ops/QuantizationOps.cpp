// Runtime quantize/dequantize between floats and 8-bit integers, with a scale
// and zero point that are scalars or vectors along one axis.
#include "platform/coreml/mil/ops/OpFamilies.h"
#include "platform/coreml/mil/ops/OpKernelSupport.h"

#include <algorithm>
#include <cmath>

namespace coreml::mil {
namespace {

// Per-element parameter lookup: one value for all, or one per index along `axis`.
class AxisParameter {
public:
    // Reads the parameter as floats, or takes the fallback when it is absent. A single value
    // applies to every element, so 'axis' is neither required nor read and split_ stays unused.
    AxisParameter(const OpContext& ctx, std::string_view param, const Tensor& input, float fallback) {
        const Tensor* t = ctx.optional(param);
        if (t) requireNotString(ctx, *t, param);
        values_ = t ? toFloats(*t) : std::vector<float>{fallback};
        if (values_.size() == 1) return;
        if (!ctx.has("axis")) ctx.fail(quotedName(param) + " is a vector, so 'axis' is required");
        const int64_t axis = normalizedAxis(ctx, ctx.intParam("axis"), input.rank());
        split_ = splitAroundAxis(input.shape(), axis);
        // at() wraps its index at the axis size, so a vector of another length would be read past
        // its end or only in part.
        if (static_cast<int64_t>(values_.size()) != split_.axisSize)
            ctx.fail(quotedName(param) + " has " + numberText(values_.size()) + " values for an axis of " +
                     numberText(split_.axisSize));
    }

    // Turns a flat element index into its index along the axis. With inner 4 and axis size 3, flat
    // 17 gives 17 / 4 = 4, then 4 % 3 = 1.
    float at(int64_t flat) const { return values_.size() == 1 ? values_[0] : values_[flat / split_.inner % split_.axisSize]; }

private:
    std::vector<float> values_;
    AxisSplit split_;
};

std::vector<Tensor> quantize(const OpContext& ctx) {
    const Tensor& input = ctx.input("input");
    requireNumeric(ctx, input, "input");
    const std::string name = ctx.stringParam("output_dtype");
    if (name != "int8" && name != "uint8") ctx.fail("unsupported output_dtype \"" + name + "\"");
    const bool isSigned = name == "int8";
    const float low = isSigned ? -128.0f : 0.0f, high = isSigned ? 127.0f : 255.0f;
    if (!ctx.has("scale")) ctx.fail("missing argument 'scale'");
    const AxisParameter scale(ctx, "scale", input, 1.0f), zeroPoint(ctx, "zero_point", input, 0.0f);
    const FloatData in(input);
    std::vector<int32_t> values(static_cast<size_t>(input.count()));
    for (int64_t i = 0; i < input.count(); ++i) {
        // nearbyint rounds halves to even under the default rounding mode.
        const float q = std::nearbyint(in[i] / scale.at(i)) + zeroPoint.at(i);
        // Clamping comes before the cast because converting an out-of-range float or a NaN to an
        // integer is undefined. For scale 1 and zero point 10, 2.5 rounds to 2 and gives 12, while
        // 300 ends at 255 for uint8 and 127 for int8.
        values[i] = std::isnan(q) ? 0 : static_cast<int32_t>(std::clamp(q, low, high));
    }
    return {Tensor::fromInts(input.shape(), std::move(values), isSigned ? DType::int8 : DType::uint8)};
}

std::vector<Tensor> dequantize(const OpContext& ctx) {
    const Tensor& input = ctx.input("input");
    requireNumeric(ctx, input, "input");
    if (!ctx.has("scale")) ctx.fail("missing argument 'scale'");
    const AxisParameter scale(ctx, "scale", input, 1.0f), zeroPoint(ctx, "zero_point", input, 0.0f);
    const FloatData in(input);
    std::vector<float> values(static_cast<size_t>(input.count()));
    // Takes the zero point off before scaling, the reverse of quantize: 12 with zero point 10 and
    // scale 0.5 gives 1.
    for (int64_t i = 0; i < input.count(); ++i) values[i] = scale.at(i) * (in[i] - zeroPoint.at(i));
    // The output's float type follows the scale, since the input may hold integers.
    return {Tensor::fromFloats(input.shape(), std::move(values), floatTag(ctx.input("scale")))};
}

}  // namespace

void registerQuantizationOps(OpRegistry& registry) {
    registry.add("quantize", quantize);
    registry.add("dequantize", dequantize);
}

}  // namespace coreml::mil
