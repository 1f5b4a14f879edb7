// Tensor creation: fill, fill_like, range_1d, one_hot and non_zero. Shapes
// computed at run time are checked before anything is allocated.
#include "platform/coreml/mil/ops/OpFamilies.h"
#include "platform/coreml/mil/ops/OpKernelSupport.h"

#include <cmath>
#include <cstring>

namespace coreml::mil {
namespace {

// A tensor of `shape` holding `value` (a scalar of any non-string type); zeros
// of the declared output type (else fp32) when absent.
Tensor filled(const OpContext& ctx, const Shape& shape) {
    checkedElementCount(ctx, shape);
    const Tensor* value = ctx.optional("value");
    if (!value) {
        // An explicit 'value' decides the dtype by itself, so the declared type is looked up only
        // here. A declared string type cannot hold numeric zeros and falls back to fp32.
        const std::optional<DType> declared = declaredOutputType(ctx);
        const bool usable = declared && storageOf(*declared) != Storage::str;
        return Tensor::zeros(usable ? *declared : DType::fp32, shape);
    }
    requireNotString(ctx, *value, "value");
    // The test is on the count, not the rank, so a value of shape [1] or [1, 1] passes too. An
    // empty one is refused because the loop below reads its first element.
    if (value->count() != 1) ctx.fail("'value' must be a scalar, got shape " + shapeText(value->shape()));
    Tensor out = Tensor::uninitialized(value->dtype(), shape);
    const size_t bytes = elementBytes(*value);
    uint8_t* dst = mutableRawBytes(out);
    // Copying raw bytes lets one loop serve each element width without converting, so the fill
    // keeps the exact bits of 'value'.
    for (int64_t i = 0; i < out.count(); ++i) std::memcpy(dst + i * bytes, rawBytes(*value), bytes);
    return out;
}

std::vector<Tensor> fill(const OpContext& ctx) {
    const std::vector<int64_t> shape = ctx.intListParam("shape");
    return {filled(ctx, Shape(shape.begin(), shape.end()))};
}

// Only the shape of ref_tensor is used. Its dtype has no effect on the result.
std::vector<Tensor> fillLike(const OpContext& ctx) { return {filled(ctx, ctx.input("ref_tensor").shape())}; }

std::vector<Tensor> range1d(const OpContext& ctx) {
    const Tensor& start = ctx.input("start");
    const Tensor& end = ctx.input("end");
    const Tensor& step = ctx.input("step");
    for (const auto& [name, t] : {std::pair{"start", &start}, std::pair{"end", &end}, std::pair{"step", &step}}) {
        requireNumeric(ctx, *t, name);
        if (t->count() != 1) ctx.fail(quotedName(name) + " must be a scalar");
    }
    // A single float among the three turns the whole range into floats.
    const bool integral = start.storage() == Storage::i32 && end.storage() == Storage::i32 && step.storage() == Storage::i32;
    const double first = start.scalarDouble(), last = end.scalarDouble(), delta = step.scalarDouble();
    if (delta == 0.0 || std::isnan(delta)) ctx.fail("'step' must not be 0");
    // 'end' is exclusive. From 0 to 10 by 3 the quotient 3.33 rounds up to 4 values: 0, 3, 6, 9.
    // From 5 to 0 by -2 it is 2.5, so 3 values: 5, 3, 1.
    const double span = std::ceil((last - first) / delta);
    // Written as a negated <= so that a NaN span, as from infinity minus infinity, fails too. The
    // cast below would be undefined for it.
    if (!(span <= static_cast<double>(kMaxElementCount))) ctx.fail("range is too long");
    // A step that points away from 'end' gives a negative span and so an empty tensor.
    const int64_t count = span > 0 ? static_cast<int64_t>(span) : 0;
    if (integral) {
        std::vector<int32_t> values(static_cast<size_t>(count));
        for (int64_t i = 0; i < count; ++i) values[i] = static_cast<int32_t>(start.scalarInt() + i * step.scalarInt());
        return {Tensor::fromInts({count}, std::move(values))};
    }
    std::vector<float> values(static_cast<size_t>(count));
    // Each value is computed from its index instead of adding delta repeatedly, so rounding errors
    // do not build up.
    for (int64_t i = 0; i < count; ++i) values[i] = static_cast<float>(first + static_cast<double>(i) * delta);
    const DType tag = start.storage() == Storage::f32 ? start.dtype() : DType::fp32;
    return {Tensor::fromFloats({count}, std::move(values), tag)};
}

// An index outside [0, size) gives a vector of off values, as in TensorFlow. The
// result is float when either value is, or when the program declares a float output.
std::vector<Tensor> oneHot(const OpContext& ctx) {
    const Tensor& indices = ctx.input("indices");
    if (indices.storage() != Storage::i32) ctx.fail("'indices' must be integers");
    const int64_t size = ctx.intParam("one_hot_vector_size");
    if (size < 0) ctx.fail("'one_hot_vector_size' must not be negative");
    // The output has one more dimension than indices, hence rank + 1. The default of -1 puts the
    // new axis last.
    const int64_t axis = normalizedAxis(ctx, ctx.intParam("axis", -1), indices.rank() + 1);
    Shape shape = indices.shape();
    shape.insert(shape.begin() + axis, size);
    checkedElementCount(ctx, shape);
    const Tensor* onValue = ctx.optional("on_value");
    const std::optional<DType> declared = declaredOutputType(ctx);
    const bool floating = (onValue && onValue->storage() == Storage::f32) ||
                          (ctx.has("off_value") && ctx.input("off_value").storage() == Storage::f32) ||
                          (declared && storageOf(*declared) == Storage::f32);
    const double on = ctx.floatParam("on_value", 1.0), off = ctx.floatParam("off_value", 0.0);
    // The new axis splits the indices into outer blocks of inner elements. For indices [2, 3],
    // size 4 and axis 1, outer is 2 and inner is 3. With o = 1, i = 2 and hot = 3, element 5 of
    // indices sets output (1 * 4 + 3) * 3 + 2 = 23, the last of 24.
    const int64_t outer = elementCount(Shape(indices.shape().begin(), indices.shape().begin() + axis));
    const int64_t inner = elementCount(Shape(indices.shape().begin() + axis, indices.shape().end()));
    std::vector<double> values(static_cast<size_t>(elementCount(shape)), off);
    for (int64_t o = 0; o < outer; ++o)
        for (int64_t i = 0; i < inner; ++i) {
            const int64_t hot = indices.i32()[o * inner + i];
            if (hot >= 0 && hot < size) values[(o * size + hot) * inner + i] = on;
        }
    if (floating) return {Tensor::fromFloats(shape, std::vector<float>(values.begin(), values.end()))};
    return {Tensor::fromInts(shape, std::vector<int32_t>(values.begin(), values.end()))};
}

std::vector<Tensor> nonZero(const OpContext& ctx) {
    const Tensor& x = ctx.input("x");
    requireNotString(ctx, x, "x");
    const FloatData values(x);
    const std::vector<int64_t> strides = rowMajorStrides(x.shape());
    std::vector<int32_t> coordinates;
    // Counted apart from the coordinates because a rank 0 input adds none: a non-zero scalar gives
    // shape [1, 0].
    int64_t found = 0;
    for (int64_t i = 0; i < x.count(); ++i) {
        // NaN compares unequal to zero and is reported, while -0.0 is skipped.
        if (values[i] == 0.0f) continue;
        ++found;
        // Turns the flat index into one coordinate per dimension. In shape [2, 3] with strides 3
        // and 1, index 5 gives 5 / 3 % 2 = 1 and 5 / 1 % 3 = 2.
        for (int64_t d = 0; d < x.rank(); ++d) coordinates.push_back(static_cast<int32_t>(i / strides[d] % x.shape()[d]));
    }
    return {Tensor::fromInts({found, x.rank()}, std::move(coordinates))};
}

}  // namespace

void registerCreationOps(OpRegistry& registry) {
    registry.add("fill", fill);
    registry.add("fill_like", fillLike);
    registry.add("range_1d", range1d);
    registry.add("one_hot", oneHot);
    registry.add("non_zero", nonZero);
}

}  // namespace coreml::mil
