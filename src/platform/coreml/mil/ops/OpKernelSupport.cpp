/*
 * Checks kernel parameters, works out axes, strides and broadcast shapes, reads numeric storage as
 * floats, and moves elements between layouts. A transpose only permutes shape and strides, then
 * hands them to stridedView, which picks the element type and lets gatherElements copy lines over
 * several threads. Problems found with an OpContext at hand go through ctx.fail, while the storage
 * switches that have none throw OpError. Result tensors start uninitialised, so the loops that
 * fill them have to write each element.
 */
#include "platform/coreml/mil/ops/OpKernelSupport.h"

#include "platform/coreml/mil/ThreadPool.h"
#include "platform/coreml/mil/ops/GemmKernel.h"
#include "platform/coreml/mil/ops/VectorMath.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace coreml::mil {

// The longest int64_t text, that of the minimum, has 20 characters, so the buffer suffices.
// to_chars writes no terminator, hence the string is built from the returned end pointer.
std::string numberText(int64_t value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// to_chars without a precision gives the shortest text that reads back as the same double, at most
// 24 characters.
std::string numberText(double value) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// With rank 4, axis -1 becomes 3 and -5 fails. Rank 0 leaves no valid axis, so a kernel that
// accepts scalars has to pass a rank of at least 1.
int64_t normalizedAxis(const OpContext& ctx, int64_t axis, int64_t rank) {
    if (axis < -rank || axis >= rank)
        ctx.fail("axis " + numberText(axis) + " is out of range for rank " + numberText(rank));
    return axis < 0 ? axis + rank : axis;
}

std::vector<int64_t> normalizedAxes(const OpContext& ctx, const std::vector<int64_t>& axes, int64_t rank) {
    std::vector<int64_t> result;
    result.reserve(axes.size());
    for (int64_t axis : axes) {
        const int64_t normal = normalizedAxis(ctx, axis, rank);
        // Duplicates are compared after normalising, so 2 and -1 clash for rank 3. The result
        // keeps the caller's order; a kernel that needs sorted axes sorts them itself.
        if (std::find(result.begin(), result.end(), normal) != result.end())
            ctx.fail("axis " + numberText(axis) + " is listed twice");
        result.push_back(normal);
    }
    return result;
}

// A dimension of size 0 rejects any index, since both bounds are then 0.
int64_t checkedIndex(const OpContext& ctx, int64_t index, int64_t size) {
    if (index < -size || index >= size)
        ctx.fail("index " + numberText(index) + " is out of range for a dimension of size " + numberText(size));
    return index < 0 ? index + size : index;
}

int64_t checkedElementCount(const OpContext& ctx, const Shape& shape) {
    int64_t count = 1;
    for (int64_t dim : shape) {
        if (dim < 0) ctx.fail("negative dimension in shape " + shapeText(shape));
        // Dividing the limit tests the product before it is formed, so count cannot overflow: for
        // [65536, 65536] the second step compares 65536 with 32768 and fails. A zero dimension is
        // left out of the test because it would be the divisor.
        if (dim != 0 && count > kMaxElementCount / dim) ctx.fail("shape " + shapeText(shape) + " is too large");
        count *= dim;
    }
    if (count > kMaxElementCount) ctx.fail("shape " + shapeText(shape) + " is too large");
    return count;
}

Shape broadcastShapes(const OpContext& ctx, const Shape& a, const Shape& b) {
    const size_t rank = std::max(a.size(), b.size());
    Shape out(rank);
    for (size_t i = 0; i < rank; ++i) {
        // Shapes are aligned at their last dimension and missing leading ones count as 1: [3, 1]
        // with [2, 1, 4] gives [2, 3, 4].
        const int64_t da = i < rank - a.size() ? 1 : a[i - (rank - a.size())];
        const int64_t db = i < rank - b.size() ? 1 : b[i - (rank - b.size())];
        if (da != db && da != 1 && db != 1)
            ctx.fail("shapes " + shapeText(a) + " and " + shapeText(b) + " cannot be broadcast together");
        // Taking the other side when da is 1 also makes 1 against 0 give 0, an empty result.
        out[i] = da == 1 ? db : da;
    }
    return out;
}

// Shape [2, 3, 4] gives [12, 4, 1]. The signed counter starts below zero for rank 0 and 1, so the
// loop is skipped; an unsigned one would wrap.
std::vector<int64_t> rowMajorStrides(const Shape& shape) {
    std::vector<int64_t> strides(shape.size(), 1);
    for (int64_t i = static_cast<int64_t>(shape.size()) - 2; i >= 0; --i) strides[i] = strides[i + 1] * shape[i + 1];
    return strides;
}

std::vector<int64_t> broadcastStrides(const Shape& shape, const Shape& target) {
    const std::vector<int64_t> own = rowMajorStrides(shape);
    std::vector<int64_t> strides(target.size(), 0);
    // target needs at least as many dimensions as shape, as this unsigned difference would wrap
    // otherwise. Shape [3, 1] against [2, 3, 4] gives strides [0, 1, 0].
    const size_t lead = target.size() - shape.size();
    for (size_t i = 0; i < shape.size(); ++i) strides[lead + i] = shape[i] == 1 ? 0 : own[i];
    return strides;
}

// The axis must already be normalised: with -1 no dimension would match, and all of them would be
// multiplied into inner.
AxisSplit splitAroundAxis(const Shape& shape, int64_t axis) {
    AxisSplit split;
    for (int64_t i = 0; i < static_cast<int64_t>(shape.size()); ++i) {
        if (i < axis) split.outer *= shape[i];
        else if (i == axis) split.axisSize = shape[i];
        else split.inner *= shape[i];
    }
    return split;
}

// For float storage data_ points into the tensor, which must therefore outlive this object.
// Otherwise it points into converted_, which is why copying is deleted: a copied pointer would
// still refer to the first object's vector.
FloatData::FloatData(const Tensor& t) {
    if (t.storage() == Storage::f32) {
        data_ = t.f32();
    } else {
        converted_ = toFloats(t);
        data_ = converted_.data();
    }
}

std::vector<float> toFloats(const Tensor& t) {
    const int64_t n = t.count();
    std::vector<float> out(static_cast<size_t>(n));
    switch (t.storage()) {
    case Storage::f32: std::copy_n(t.f32(), n, out.begin()); break;
    // A float holds whole numbers exactly only up to 2^24, so 16777217 becomes 16777216.
    case Storage::i32: std::transform(t.i32(), t.i32() + n, out.begin(), [](int32_t v) { return static_cast<float>(v); }); break;
    // A flag counts as 1 for any nonzero byte, so a stored 7 reads as 1.0.
    case Storage::u8: std::transform(t.u8(), t.u8() + n, out.begin(), [](uint8_t v) { return v ? 1.0f : 0.0f; }); break;
    case Storage::str: throw OpError("a string value cannot be used as a number");
    }
    return out;
}

std::vector<int32_t> toInts(const Tensor& t) {
    const int64_t n = t.count();
    std::vector<int32_t> out(static_cast<size_t>(n));
    switch (t.storage()) {
    case Storage::f32:
        std::transform(t.f32(), t.f32() + n, out.begin(), [](float v) {
            // Converting NaN to an integer is undefined in C++, and clamp would not remove it, so
            // it is mapped to 0 first.
            if (std::isnan(v)) return int32_t{0};
            const double truncated = std::trunc(static_cast<double>(v));
            // The clamp is done in double because 2147483647 has no exact float; as a float it
            // would round up to a value outside int32_t. So 3e9 gives 2147483647, and -1.7 gives
            // -1.
            return static_cast<int32_t>(std::clamp(truncated, -2147483648.0, 2147483647.0));
        });
        break;
    case Storage::i32: std::copy_n(t.i32(), n, out.begin()); break;
    case Storage::u8: std::transform(t.u8(), t.u8() + n, out.begin(), [](uint8_t v) { return v ? 1 : 0; }); break;
    case Storage::str: throw OpError("a string value cannot be used as a number");
    }
    return out;
}

DType floatTag(const Tensor& t) {
    return t.storage() == Storage::f32 ? t.dtype() : DType::fp32;
}

// Stricter than requireNotString, which lets u8 through.
void requireNumeric(const OpContext& ctx, const Tensor& t, std::string_view param) {
    if (t.storage() == Storage::str || t.storage() == Storage::u8)
        ctx.fail(quotedName(param) + " must be numeric, got " + dtypeName(t.dtype()));
}

void requireNotString(const OpContext& ctx, const Tensor& t, std::string_view param) {
    if (t.storage() == Storage::str) ctx.fail(quotedName(param) + " cannot be a string");
}

void requireRankAtLeast(const OpContext& ctx, const Tensor& t, std::string_view param, int64_t minimum) {
    if (t.rank() < minimum)
        ctx.fail(quotedName(param) + " must have rank " + numberText(minimum) + " or more, got shape " +
                 shapeText(t.shape()));
}

std::vector<float> channelParam(const OpContext& ctx, std::string_view param, int64_t count, float fallback) {
    const Tensor* t = ctx.optional(param);
    if (!t) return std::vector<float>(static_cast<size_t>(count), fallback);
    requireNotString(ctx, *t, param);
    std::vector<float> values = toFloats(*t);
    // A single value is spread over all channels; for a count of 0 this yields an empty vector
    // instead of a size error.
    if (values.size() == 1 && count != 1) return std::vector<float>(static_cast<size_t>(count), values[0]);
    if (static_cast<int64_t>(values.size()) != count)
        ctx.fail(quotedName(param) + " has " + numberText(static_cast<int64_t>(values.size())) +
                 " values, expected " + numberText(count));
    return values;
}

Tensor inStorageOf(const Tensor& value, const Tensor& like) {
    // Equal storage returns the value as it is, with its own dtype tag.
    if (value.storage() == like.storage()) return value;
    if (like.storage() == Storage::f32) return Tensor::fromFloats(value.shape(), toFloats(value), like.dtype());
    if (like.storage() == Storage::i32) return Tensor::fromInts(value.shape(), toInts(value), like.dtype());
    // Flags are derived by way of floats, so a NaN becomes 1, because it compares unequal to 0.
    const std::vector<float> values = toFloats(value);
    std::vector<uint8_t> flags(values.size());
    for (size_t i = 0; i < values.size(); ++i) flags[i] = values[i] != 0.0f;
    return Tensor::fromBools(value.shape(), std::move(flags));
}

std::optional<DType> declaredOutputType(const OpContext& ctx, size_t index) {
    const std::vector<DeclaredType>& types = ctx.outputTypes();
    // Asking for an output beyond the declared ones is not an error; the caller gets no type and
    // has to choose one.
    if (index >= types.size()) return std::nullopt;
    return types[index].dtype;
}

size_t elementBytes(const Tensor& t) {
    switch (t.storage()) {
    case Storage::f32: return sizeof(float);
    case Storage::i32: return sizeof(int32_t);
    case Storage::u8: return sizeof(uint8_t);
    // Strings leave the switch and reach the throw below it.
    case Storage::str: break;
    }
    throw OpError("string tensors cannot be rearranged");
}

const uint8_t* rawBytes(const Tensor& t) {
    switch (t.storage()) {
    case Storage::f32: return reinterpret_cast<const uint8_t*>(t.f32());
    case Storage::i32: return reinterpret_cast<const uint8_t*>(t.i32());
    case Storage::u8: return t.u8();
    case Storage::str: break;
    }
    throw OpError("string tensors cannot be rearranged");
}

uint8_t* mutableRawBytes(Tensor& t) {
    switch (t.storage()) {
    case Storage::f32: return reinterpret_cast<uint8_t*>(t.mutableF32());
    case Storage::i32: return reinterpret_cast<uint8_t*>(t.mutableI32());
    case Storage::u8: return t.mutableU8();
    case Storage::str: break;
    }
    throw OpError("string tensors cannot be rearranged");
}

namespace {

// Copies out[i] = in[offset + sum(i[d]·strides[d])] for elements of type T.
// Lines of the last dimension are independent, so they are split over threads.
template <class T>
void gatherElements(const T* in, T* out, const Shape& outShape, const std::vector<int64_t>& strides) {
    const int64_t rank = static_cast<int64_t>(outShape.size());
    // A scalar has no strides, so reading strides[rank - 1] below would be out of bounds.
    if (rank == 0) {
        out[0] = in[0];
        return;
    }
    const int64_t inner = outShape[rank - 1];
    const int64_t innerStride = strides[rank - 1];
    // inner must not be 0 here; stridedView returns early for empty shapes before it gets this
    // far.
    const int64_t lines = elementCount(outShape) / inner;
    auto lineStart = [&](int64_t line) {
        int64_t rest = line, base = 0;
        for (int64_t d = rank - 2; d >= 0; --d) {
            base += (rest % outShape[d]) * strides[d];
            rest /= outShape[d];
        }
        return base;
    };
    // Swapping the axes of a [100, 40] matrix lands here, with outShape [40, 100] and strides [1,
    // 40].
    if (rank >= 2 && innerStride != 1 && strides[rank - 2] == 1 && outShape[rank - 2] > 1) {
        // Neighbouring lines start at neighbouring elements (the last two
        // dimensions swapped): lines are written a group at a time, so each
        // cache line read serves the whole group instead of one element, and
        // a large stride no longer evicts what the next line needs.
        constexpr int64_t kGroup = 16;
        const int64_t across = outShape[rank - 2];
        const int64_t groupsPerRun = (across + kGroup - 1) / kGroup;
        const int64_t groups = lines / across * groupsPerRun;
        parallelFor(groups, std::max<int64_t>(1, kElementwiseGrain / (inner * kGroup)), [&](int64_t first, int64_t last) {
            for (int64_t g = first; g < last; ++g) {
                const int64_t j0 = (g % groupsPerRun) * kGroup;
                const int64_t count = std::min(kGroup, across - j0);
                const int64_t line0 = g / groupsPerRun * across + j0;
                const T* src = in + lineStart(line0);
                T* dst = out + line0 * inner;
                int64_t i = 0;
                // The block transpose works on floats, so this part is compiled for T = float
                // only. It also needs a full group of 16 lines; a shorter one goes entirely
                // through the loop below.
                if constexpr (std::is_same_v<T, float>) {
                    // Whole 16 × 16 blocks through the vector unit where it has a transpose.
                    if (const BlockTranspose transpose = blockTranspose16(); transpose && count == kGroup)
                        for (; i + kGroup <= inner; i += kGroup) transpose(src + i * innerStride, innerStride, dst + i, inner, 1.0f);
                }
                // Carries on from where the blocks stopped: with inner 40 they cover columns 0 to
                // 31 and this loop the last 8. Without a block transpose it starts at 0.
                for (; i < inner; ++i) {
                    const T* column = src + i * innerStride;
                    // Line line0 + q begins q elements after src, since the stride between lines
                    // is 1, so one column is read contiguously and spread over the lines.
                    for (int64_t q = 0; q < count; ++q) dst[q * inner + i] = column[q];
                }
            }
        });
        return;
    }
    parallelFor(lines, std::max<int64_t>(1, kElementwiseGrain / inner), [&](int64_t first, int64_t last) {
        for (int64_t line = first; line < last; ++line) {
            const T* src = in + lineStart(line);
            T* dst = out + line * inner;
            // Contiguous lines are copied whole. Other strides take the indexed loop, including 0,
            // which repeats one element, and negative ones, which read backwards.
            if (innerStride == 1) {
                std::copy(src, src + inner, dst);
            } else {
                for (int64_t i = 0; i < inner; ++i) dst[i] = src[i * innerStride];
            }
        }
    });
}

}  // namespace

Tensor stridedView(const Tensor& x, const Shape& outShape, int64_t offset, const std::vector<int64_t>& strides) {
    Tensor out = Tensor::uninitialized(x.dtype(), outShape);
    // Empty shapes must stop here, as gatherElements divides by the size of the last dimension.
    if (elementCount(outShape) == 0) return out;
    switch (x.storage()) {
    // The offset counts elements, since it is added to a typed pointer. Reversing five values uses
    // offset 4 and stride -1.
    case Storage::f32: gatherElements(x.f32() + offset, out.mutableF32(), outShape, strides); break;
    case Storage::i32: gatherElements(x.i32() + offset, out.mutableI32(), outShape, strides); break;
    case Storage::u8: gatherElements(x.u8() + offset, out.mutableU8(), outShape, strides); break;
    case Storage::str: throw OpError("string tensors cannot be rearranged");
    }
    return out;
}

std::vector<int64_t> permuted(const std::vector<int64_t>& values, const std::vector<int64_t>& perm) {
    std::vector<int64_t> out;
    out.reserve(perm.size());
    for (int64_t axis : perm) out.push_back(values[static_cast<size_t>(axis)]);
    return out;
}

// Shape [2, 3, 4] has strides [12, 4, 1]; perm [0, 2, 1] turns them into shape [2, 4, 3] with
// strides [12, 1, 4], and no offset is needed.
Tensor transposedTensor(const Tensor& x, const std::vector<int64_t>& perm) {
    return stridedView(x, permuted(x.shape(), perm), 0, permuted(rowMajorStrides(x.shape()), perm));
}

Tensor mappedFloats(const Tensor& x, void (*fn)(const float*, float*, int64_t)) {
    const FloatData in(x);
    Tensor result = Tensor::uninitialized(floatTag(x), x.shape());
    float* out = result.mutableF32();
    // fn gets separate slices, so it must treat elements independently of each other and of where
    // a slice begins.
    parallelFor(x.count(), kElementwiseGrain, [&](int64_t begin, int64_t end) { fn(in.data() + begin, out + begin, end - begin); });
    return result;
}

void softmaxRow(const float* in, float* out, int64_t count, int64_t stride, bool logarithm) {
    // A true result means the row is finished; on false the steps below compute it.
    if (stride == 1 && !logarithm && softmaxFloats(in, out, count)) return;
    constexpr float kInf = std::numeric_limits<float>::infinity();
    float maximum = -kInf;
    bool sawNaN = false;
    for (int64_t i = 0; i < count; ++i) {
        const float v = in[i * stride];
        // std::max(maximum, NaN) would return maximum and hide the NaN, so it is recorded apart
        // and then turns the whole row into NaN.
        if (std::isnan(v)) sawNaN = true;
        else maximum = std::max(maximum, v);
    }
    if (sawNaN) {
        for (int64_t i = 0; i < count; ++i) out[i * stride] = std::numeric_limits<float>::quiet_NaN();
        return;
    }
    // With an infinite maximum the subtraction below would give inf - inf, which is NaN, so these
    // rows are settled by counting. An empty row also ends up here and writes nothing.
    if (maximum == -kInf || maximum == kInf) {
        int64_t winners = 0;
        for (int64_t i = 0; i < count; ++i) winners += in[i * stride] == maximum;
        const bool allMasked = maximum == -kInf;
        for (int64_t i = 0; i < count; ++i) {
            const bool wins = !allMasked && in[i * stride] == kInf;
            // Two +inf among four values get 0.5 each and the rest 0. In the log case, log(0)
            // gives the -inf expected for the others.
            const float p = wins ? 1.0f / static_cast<float>(winners) : 0.0f;
            out[i * stride] = logarithm ? std::log(p) : p;
        }
        return;
    }
    // After the shift the largest value is 0 and its exponential 1, so exponentials can't overflow
    // and the sum can't be 0. [1000, 1001] becomes [-1, 0], then about [0.368, 1], and ends as
    // about [0.269, 0.731].
    if (stride == 1 && !logarithm) {
        // Contiguous rows: shifted values, their exponentials in place, one scale.
        for (int64_t i = 0; i < count; ++i) out[i] = in[i] - maximum;
        expFloats(out, out, count);
        double sum = 0.0;
        for (int64_t i = 0; i < count; ++i) sum += out[i];
        const float scale = static_cast<float>(1.0 / sum);
        for (int64_t i = 0; i < count; ++i) out[i] *= scale;
        return;
    }
    double sum = 0.0;
    // The strided path keeps no temporary row: exponentials are summed here in double, and the
    // non-log branch computes them again when it writes.
    for (int64_t i = 0; i < count; ++i) sum += std::exp(double(in[i * stride]) - maximum);
    if (logarithm) {
        const double logSum = std::log(sum);
        // Subtracting logSum avoids taking the log of a probability that has underflowed: [0,
        // -1000] gives 0 and -1000, whereas exp(-1000) is 0 in double and its log would be -inf.
        for (int64_t i = 0; i < count; ++i) out[i * stride] = static_cast<float>(double(in[i * stride]) - maximum - logSum);
    } else {
        for (int64_t i = 0; i < count; ++i)
            out[i * stride] = static_cast<float>(std::exp(double(in[i * stride]) - maximum) / sum);
    }
}

}  // namespace coreml::mil
