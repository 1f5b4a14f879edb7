// Layout kernels: reshape and friends, transpose, reverse, concat/split/stack,
// tile, pad, depth/space rearrangements, sliding windows, band_part, shape and
// cast. They move elements of any storage without converting them (cast aside).
#include "platform/coreml/mil/ops/OpFamilies.h"
#include "platform/coreml/mil/ops/OpKernelSupport.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

namespace coreml::mil {
namespace {

// Common entry check for the layout kernels: strings are refused because many of these kernels
// copy elements as fixed-size bytes.
const Tensor& movableX(const OpContext& ctx) {
    const Tensor& x = ctx.input("x");
    requireNotString(ctx, x, "x");
    return x;
}

// -1 infers one dim; 0 copies x's dim at the same distance from the end (a 0
// without a counterpart is 1), which is also the position-wise rule when ranks match.
std::vector<Tensor> reshape(const OpContext& ctx) {
    const Tensor& x = movableX(ctx);
    const std::vector<int64_t> requested = ctx.intListParam("shape");
    const int64_t k = static_cast<int64_t>(requested.size());
    Shape shape(requested.size());
    // known is the product of the dims fixed so far, and inferred is the position of the -1, or -1
    // if none was seen.
    int64_t inferred = -1, known = 1;
    for (int64_t i = 0; i < k; ++i) {
        const int64_t v = requested[i];
        if (v == -1) {
            if (inferred >= 0) ctx.fail("shape " + shapeText(requested) + " has more than one -1");
            inferred = i;
            continue;
        }
        if (v < -1) ctx.fail("shape " + shapeText(requested) + " has a negative dimension");
        // Index of the dim of x at the same distance from the end. For x [2, 3, 4] and a request
        // of [0, -1], the 0 has j = 1 and copies 3, and the -1 then becomes 24 / 3 = 8.
        const int64_t j = x.rank() - (k - i);
        shape[i] = v != 0 ? v : (j >= 0 ? x.shape()[j] : 1);
        // Testing by division before multiplying keeps known within kMaxElementCount, so the
        // product cannot overflow. The test for 0 guards that division.
        if (shape[i] != 0 && known > kMaxElementCount / shape[i])
            ctx.fail("cannot reshape " + shapeText(x.shape()) + " into " + shapeText(requested));
        known *= shape[i];
    }
    if (inferred >= 0) {
        // With a 0 among the other dims no size for the -1 can be worked out, so this is an error
        // even when x is empty.
        if (known == 0 || x.count() % known != 0)
            ctx.fail("cannot reshape " + shapeText(x.shape()) + " into " + shapeText(requested));
        shape[inferred] = x.count() / known;
    }
    // Covers requests without a -1, whose product has not been compared with x until now.
    if (elementCount(shape) != x.count())
        ctx.fail("cannot reshape " + shapeText(x.shape()) + " into " + shapeText(requested));
    return {x.reshaped(shape)};
}

// The integers of a tuple parameter, each element flattened in order.
std::vector<int64_t> tupleInts(const OpContext& ctx, std::string_view param) {
    // One tuple entry may hold several integers, so the result can be longer than the tuple.
    // reshapeLike compares the flattened length with the number of references.
    std::vector<int64_t> values;
    for (const Tensor& t : ctx.variadic(param)) {
        const std::vector<int64_t> part = t.intList();
        values.insert(values.end(), part.begin(), part.end());
    }
    return values;
}

// Output shape: the joined pieces ref_i.shape[begin_i : end_i] ([begin_i :] when end_mask_i).
std::vector<Tensor> reshapeLike(const OpContext& ctx) {
    const Tensor& x = movableX(ctx);
    const std::vector<Tensor>& refs = ctx.variadic("ref_tensors");
    const std::vector<int64_t> begins = tupleInts(ctx, "begins");
    const std::vector<int64_t> ends = tupleInts(ctx, "ends");
    const std::vector<int64_t> endMasks = tupleInts(ctx, "end_masks");
    if (begins.size() != refs.size() || ends.size() != refs.size() || endMasks.size() != refs.size())
        ctx.fail("'begins', 'ends' and 'end_masks' need one value per reference tensor");
    Shape shape;
    for (size_t i = 0; i < refs.size(); ++i) {
        const int64_t rank = refs[i].rank();
        // Negative bounds count from the end of the reference's own shape: for [2, 3, 4], begin 1
        // and end -1 select [3].
        const int64_t begin = begins[i] < 0 ? begins[i] + rank : begins[i];
        // A set mask runs the range to the end of the shape and ignores the matching value in
        // 'ends'.
        const int64_t end = endMasks[i] ? rank : (ends[i] < 0 ? ends[i] + rank : ends[i]);
        // begin equal to end is allowed and adds no dims; bounds that are out of range are errors,
        // not clamped.
        if (begin < 0 || begin > end || end > rank)
            ctx.fail("range " + numberText(begins[i]) + ":" + numberText(ends[i]) + " does not fit reference shape " +
                     shapeText(refs[i].shape()));
        shape.insert(shape.end(), refs[i].shape().begin() + begin, refs[i].shape().begin() + end);
    }
    if (elementCount(shape) != x.count())
        ctx.fail("cannot reshape " + shapeText(x.shape()) + " into " + shapeText(shape));
    return {x.reshaped(shape)};
}

std::vector<Tensor> expandDims(const OpContext& ctx) {
    const Tensor& x = movableX(ctx);
    const std::vector<int64_t> requested = ctx.intListParam("axes");
    // The axes name positions in the result, so they are normalised against the output rank. For x
    // [3, 4] with axes [0, -1] that rank is 4, the axes become 0 and 3, and the shape is [1, 3, 4,
    // 1].
    const int64_t outRank = x.rank() + static_cast<int64_t>(requested.size());
    std::vector<int64_t> axes = normalizedAxes(ctx, requested, outRank);
    std::sort(axes.begin(), axes.end());
    Shape shape;
    auto next = x.shape().begin();
    // Positions not listed take the dims of x in order. This uses up exactly x.rank() of them only
    // if the axes are distinct; a duplicate would move next past the end.
    for (int64_t d = 0; d < outRank; ++d)
        shape.push_back(std::binary_search(axes.begin(), axes.end(), d) ? 1 : *next++);
    return {x.reshaped(shape)};
}

// Listed dims that are not 1 stay, as PyTorch's squeeze leaves them.
std::vector<Tensor> squeeze(const OpContext& ctx) {
    const Tensor& x = movableX(ctx);
    std::vector<int64_t> axes;
    if (ctx.has("axes")) axes = normalizedAxes(ctx, ctx.intListParam("axes"), x.rank());
    Shape shape;
    for (int64_t d = 0; d < x.rank(); ++d) {
        // An empty list means every dim of size 1, so passing an empty 'axes' acts the same as
        // leaving it out.
        const bool listed = axes.empty() || std::find(axes.begin(), axes.end(), d) != axes.end();
        if (!(listed && x.shape()[d] == 1)) shape.push_back(x.shape()[d]);
    }
    return {x.reshaped(shape)};
}

std::vector<Tensor> transpose(const OpContext& ctx) {
    const Tensor& x = movableX(ctx);
    const std::vector<int64_t> requested = ctx.intListParam("perm");
    // The full length, together with distinct axes, is what makes the list a permutation.
    if (static_cast<int64_t>(requested.size()) != x.rank())
        ctx.fail("perm " + shapeText(requested) + " does not fit rank " + numberText(x.rank()));
    return {transposedTensor(x, normalizedAxes(ctx, requested, x.rank()))};
}

// Expresses the reversal as strides: start at the last index of each listed axis and step
// backwards. For shape [2, 3] and axis 1 the offset is 2 and the strides are [3, -1], which reads
// elements 2, 1, 0, 5, 4, 3.
std::vector<Tensor> reverse(const OpContext& ctx) {
    const Tensor& x = movableX(ctx);
    std::vector<int64_t> all(static_cast<size_t>(x.rank()));
    std::iota(all.begin(), all.end(), 0);
    const std::vector<int64_t> axes = normalizedAxes(ctx, ctx.intListParam("axes", all), x.rank());
    std::vector<int64_t> strides = rowMajorStrides(x.shape());
    int64_t offset = 0;
    for (int64_t axis : axes) {
        // The last index of an empty axis would be -1 and push the offset below zero. There is
        // nothing to reverse, so x is returned as it is.
        if (x.shape()[axis] == 0) return {x};
        offset += (x.shape()[axis] - 1) * strides[axis];
        strides[axis] = -strides[axis];
    }
    return {stridedView(x, x.shape(), offset, strides)};
}

// Reverses the first lengths[b] steps of each batch entry b and leaves the remaining steps in
// place.
std::vector<Tensor> reverseSequence(const OpContext& ctx) {
    const Tensor& x = movableX(ctx);
    requireRankAtLeast(ctx, x, "x", 2);
    const int64_t seqAxis = normalizedAxis(ctx, ctx.intParam("seq_axis", 0), x.rank());
    const int64_t batchAxis = normalizedAxis(ctx, ctx.intParam("batch_axis", 0), x.rank());
    // Both axes default to 0, so leaving out both arguments ends in this error.
    if (seqAxis == batchAxis) ctx.fail("seq_axis and batch_axis must differ");
    const std::vector<int64_t> lengths = ctx.intListParam("lengths");
    const int64_t batch = x.shape()[batchAxis], steps = x.shape()[seqAxis];
    if (static_cast<int64_t>(lengths.size()) != batch)
        ctx.fail("'lengths' has " + numberText(lengths.size()) + " values, expected " + numberText(batch));
    for (int64_t length : lengths)
        if (length < 0 || length > steps)
            ctx.fail("length " + numberText(length) + " is out of range for a sequence of " + numberText(steps));
    Tensor out = Tensor::uninitialized(x.dtype(), x.shape());
    const size_t bytes = elementBytes(x);
    const std::vector<int64_t> strides = rowMajorStrides(x.shape());
    const uint8_t* src = rawBytes(x);
    uint8_t* dst = mutableRawBytes(out);
    for (int64_t flat = 0; flat < x.count(); ++flat) {
        // Recovers one coordinate from the flat position by dividing by its stride and wrapping at
        // its size. If batch or steps is 0, x has no elements and the loop does not run, so
        // neither modulo sees a zero.
        const int64_t b = flat / strides[batchAxis] % batch;
        const int64_t t = flat / strides[seqAxis] % steps;
        // Step t reads step length - 1 - t, a distance of length - 1 - 2t steps. For length 3 the
        // distances are +2, 0 and -2; a step at or past the length reads itself.
        const int64_t from = t < lengths[b] ? flat + (lengths[b] - 1 - 2 * t) * strides[seqAxis] : flat;
        std::memcpy(dst + flat * bytes, src + from * bytes, bytes);
    }
    return {out};
}

// Joins the dims before the axis into rows and the rest into columns: [2, 3, 4] with axis 1
// becomes [2, 12].
std::vector<Tensor> flatten2d(const OpContext& ctx) {
    const Tensor& x = movableX(ctx);
    int64_t axis = ctx.intParam("axis", 1);
    // The axis marks a cut between dims, so it may equal the rank, which leaves one column. Axis 0
    // leaves one row.
    if (axis < -x.rank() || axis > x.rank())
        ctx.fail("axis " + numberText(axis) + " is out of range for rank " + numberText(x.rank()));
    if (axis < 0) axis += x.rank();
    const int64_t rows = elementCount(Shape(x.shape().begin(), x.shape().begin() + axis));
    return {x.reshaped({rows, elementCount(Shape(x.shape().begin() + axis, x.shape().end()))})};
}

// The inputs of concat/stack held in one storage: numeric inputs of mixed
// storage are all read as floats.
std::vector<Tensor> uniformValues(const OpContext& ctx, const std::vector<Tensor>& values) {
    if (values.empty()) ctx.fail("'values' is empty");
    for (const Tensor& v : values) requireNotString(ctx, v, "values");
    // Compares storage, not dtype, so types held in the same storage pass through unconverted.
    const bool mixed = std::any_of(values.begin(), values.end(),
                                   [&](const Tensor& v) { return v.storage() != values[0].storage(); });
    if (!mixed) return values;
    std::vector<Tensor> converted;
    for (const Tensor& v : values) {
        // Reached only when storages differ, so joining bools with bools still works.
        if (v.storage() == Storage::u8) ctx.fail("cannot join bool and numeric values");
        converted.push_back(v.storage() == Storage::f32 ? v : Tensor::fromFloats(v.shape(), toFloats(v)));
    }
    return converted;
}

std::vector<Tensor> concat(const OpContext& ctx) {
    const std::vector<Tensor> values = uniformValues(ctx, ctx.variadic("values"));
    // The first value sets the output dtype and is the reference for all the other shapes.
    const Tensor& first = values[0];
    if (first.rank() == 0) ctx.fail("cannot concatenate scalars");
    const int64_t axis = normalizedAxis(ctx, ctx.intParam("axis"), first.rank());
    const bool interleave = ctx.boolParam("interleave", false);
    Shape shape = first.shape();
    shape[axis] = 0;
    for (const Tensor& v : values) {
        Shape expected = first.shape();
        // A value of another rank gets -1 here, which no real dim equals, so the comparison below
        // rejects it without reading a dim it may not have.
        expected[axis] = v.rank() == first.rank() ? v.shape()[axis] : -1;
        if (v.shape() != expected || (interleave && v.shape() != first.shape()))
            ctx.fail("value of shape " + shapeText(v.shape()) + " does not match " + shapeText(first.shape()) +
                     (interleave ? " for interleaving" : " outside the axis"));
        shape[axis] += v.shape()[axis];
    }
    // Outer and inner are the same for all values, but their axis sizes may differ. The plain
    // branch below therefore takes that size from each value.
    const AxisSplit split = splitAroundAxis(first.shape(), axis);
    const size_t bytes = elementBytes(first);
    Tensor out = Tensor::uninitialized(first.dtype(), shape);
    uint8_t* dst = mutableRawBytes(out);
    // dst moves straight through the output while the sources are addressed by offset, so the
    // loops must visit blocks in exactly the output order.
    for (int64_t o = 0; o < split.outer; ++o) {
        if (interleave) {
            // Takes one slice from each value in turn: [a0, a1] and [b0, b1] become [a0, b0, a1,
            // b1]. This needs equal axis sizes, checked above.
            for (int64_t t = 0; t < split.axisSize; ++t)
                for (const Tensor& v : values) {
                    const size_t block = split.inner * bytes;
                    // Empty blocks are skipped because memcpy must not be given a null pointer,
                    // even for zero bytes.
                    if (block) std::memcpy(dst, rawBytes(v) + (o * split.axisSize + t) * block, block);
                    dst += block;
                }
        } else {
            for (const Tensor& v : values) {
                const size_t block = v.shape()[axis] * split.inner * bytes;
                if (block) std::memcpy(dst, rawBytes(v) + o * block, block);
                dst += block;
            }
        }
    }
    return {out};
}

std::vector<Tensor> split(const OpContext& ctx) {
    const Tensor& x = movableX(ctx);
    requireRankAtLeast(ctx, x, "x", 1);
    const int64_t axis = normalizedAxis(ctx, ctx.intParam("axis"), x.rank());
    const int64_t size = x.shape()[axis];
    std::vector<int64_t> sizes;
    // Explicit sizes may be uneven or zero but must add up to the axis. Otherwise the axis is cut
    // into equal parts, with the number of declared outputs standing in for a missing num_splits.
    if (ctx.has("split_sizes")) {
        sizes = ctx.intListParam("split_sizes");
        int64_t total = 0;
        for (int64_t s : sizes) {
            if (s < 0) ctx.fail("'split_sizes' has a negative size");
            total += s;
        }
        if (total != size)
            ctx.fail("'split_sizes' " + shapeText(sizes) + " do not add up to " + numberText(size));
    } else {
        const int64_t parts = ctx.has("num_splits") ? ctx.intParam("num_splits")
                                                    : static_cast<int64_t>(ctx.outputTypes().size());
        if (parts < 1) ctx.fail("missing argument 'num_splits'");
        // No remainder is spread over the parts: an axis of 7 cannot be split in 2 without
        // split_sizes.
        if (size % parts != 0)
            ctx.fail("axis of size " + numberText(size) + " cannot be split into " + numberText(parts) + " equal parts");
        sizes.assign(static_cast<size_t>(parts), size / parts);
    }
    const std::vector<int64_t> strides = rowMajorStrides(x.shape());
    // Split along the outermost dimension that is not 1, each part is one
    // contiguous run of x: the parts share x's storage instead of copying it.
    const bool contiguousParts = splitAroundAxis(x.shape(), axis).outer == 1 && x.storage() != Storage::str &&
                                 x.storageOwner() != nullptr;
    std::vector<Tensor> outputs;
    int64_t start = 0;
    for (int64_t s : sizes) {
        Shape shape = x.shape();
        shape[axis] = s;
        if (contiguousParts) {
            // Address of the part's first element. For x [4, 5] split on axis 0 into [1, 3], the
            // second part starts 1 * 5 elements in.
            const uint8_t* first = rawBytes(x) + static_cast<size_t>(start * strides[axis]) * elementBytes(x);
            // An aliasing shared_ptr: it points into the middle of the buffer but shares ownership
            // with x's owner, so the buffer lives as long as any part does. Since the memory is
            // shared, a write through a part would also change x.
            std::shared_ptr<void> part(x.storageOwner(), const_cast<uint8_t*>(first));
            outputs.push_back(Tensor::overStorage(x.dtype(), std::move(shape), std::move(part)));
        } else {
            // Parts that are not contiguous, or whose storage cannot be shared, are read through
            // x's own strides, starting at the part's first index.
            outputs.push_back(stridedView(x, shape, start * strides[axis], strides));
        }
        start += s;
    }
    return outputs;
}

// Joins values of equal shape along a new axis, where concat extends an existing one.
std::vector<Tensor> stack(const OpContext& ctx) {
    const std::vector<Tensor> values = uniformValues(ctx, ctx.variadic("values"));
    const Tensor& first = values[0];
    for (const Tensor& v : values)
        if (v.shape() != first.shape())
            ctx.fail("value of shape " + shapeText(v.shape()) + " does not match " + shapeText(first.shape()));
    // The axis is a position in the output, which has one more dim than the inputs, so it may also
    // come after the last one.
    const int64_t axis = normalizedAxis(ctx, ctx.intParam("axis"), first.rank() + 1);
    Shape shape = first.shape();
    shape.insert(shape.begin() + axis, static_cast<int64_t>(values.size()));
    const int64_t outer = elementCount(Shape(first.shape().begin(), first.shape().begin() + axis));
    // Bytes of one value that follow the new axis. For two [2, 3] values and axis 1 the output is
    // [2, 2, 3], with outer 2 and blocks of 3 elements taken from each value in turn.
    const size_t block = elementCount(Shape(first.shape().begin() + axis, first.shape().end())) * elementBytes(first);
    Tensor out = Tensor::uninitialized(first.dtype(), shape);
    uint8_t* dst = mutableRawBytes(out);
    for (int64_t o = 0; o < outer; ++o)
        for (const Tensor& v : values) {
            if (block) std::memcpy(dst, rawBytes(v) + o * block, block);
            dst += block;
        }
    return {out};
}

// NumPy tile: reps shorter than the rank repeat the trailing dims; longer ones add leading dims.
std::vector<Tensor> tile(const OpContext& ctx) {
    const Tensor& x0 = movableX(ctx);
    std::vector<int64_t> reps = ctx.intListParam("reps");
    for (int64_t r : reps)
        if (r < 0) ctx.fail("'reps' " + shapeText(reps) + " has a negative count");
    Shape inShape = x0.shape();
    while (inShape.size() < reps.size()) inShape.insert(inShape.begin(), 1);
    while (reps.size() < inShape.size()) reps.insert(reps.begin(), 1);
    // After padding with leading 1s, x and reps have the same length, and each dim has its own
    // repeat count.
    const Tensor x = x0.reshaped(inShape);
    Shape shape(inShape.size());
    for (size_t d = 0; d < shape.size(); ++d) shape[d] = inShape[d] * reps[d];
    // Must come before the view is made, since repeats can multiply a small input past the element
    // limit.
    checkedElementCount(ctx, shape);
    // Reading index i of dim d at i mod D: a view over a broadcast of x as [reps, D] pairs.
    Shape pairs;
    std::vector<int64_t> strides;
    const std::vector<int64_t> own = rowMajorStrides(inShape);
    // The repeat dim gets stride 0, so stepping along it stays on the same data. A dim of 3
    // repeated twice becomes sizes [2, 3] with strides [0, 1] and reads 0, 1, 2, 0, 1, 2. The
    // final reshape merges each pair into one dim; a count of 0 gives an empty output.
    for (size_t d = 0; d < inShape.size(); ++d) {
        pairs.push_back(reps[d]), strides.push_back(0);
        pairs.push_back(inShape[d]), strides.push_back(own[d]);
    }
    return {stridedView(x, pairs, 0, strides).reshaped(shape)};
}

// Builds the padded output element by element, mapping each output index back to a source index or
// to the fill value.
std::vector<Tensor> pad(const OpContext& ctx) {
    const Tensor& x = movableX(ctx);
    const std::vector<int64_t> padding = ctx.intListParam("pad");
    const std::string mode = ctx.stringParam("mode", "constant");
    if (padding.size() % 2 != 0 || static_cast<int64_t>(padding.size()) > 2 * x.rank())
        ctx.fail("'pad' " + shapeText(padding) + " does not fit rank " + numberText(x.rank()));
    if (mode != "constant" && mode != "reflect" && mode != "replicate") ctx.fail("unknown mode \"" + mode + "\"");
    // 'pad' holds (before, after) pairs for the trailing dims, in dim order. At rank 4, four
    // values give first = 2, so the last two dims are padded.
    const int64_t first = x.rank() - static_cast<int64_t>(padding.size()) / 2;
    std::vector<int64_t> before(x.rank(), 0), after(x.rank(), 0);
    Shape shape = x.shape();
    for (int64_t d = first; d < x.rank(); ++d) {
        before[d] = padding[2 * (d - first)];
        after[d] = padding[2 * (d - first) + 1];
        if (before[d] < 0 || after[d] < 0) ctx.fail("'pad' values must not be negative");
        const int64_t size = x.shape()[d];
        // Reflection does not repeat the edge element, so a dim of size n has only n - 1 elements
        // to mirror on either side.
        if (mode == "reflect" && (before[d] > size - 1 || after[d] > size - 1))
            ctx.fail("reflect padding of " + numberText(std::max(before[d], after[d])) + " needs a dim larger than " +
                     numberText(size));
        // Constant padding of an empty dim is fine, but replicate has no edge element to copy.
        if (mode == "replicate" && size == 0 && before[d] + after[d] > 0) ctx.fail("cannot replicate an empty dim");
        shape[d] += before[d] + after[d];
    }
    checkedElementCount(ctx, shape);

    Tensor out = Tensor::uninitialized(x.dtype(), shape);
    const size_t bytes = elementBytes(x);
    const uint8_t* src = rawBytes(x);
    uint8_t* dst = mutableRawBytes(out);
    // Holds the bytes of one fill element; four are enough for the float, int32 and one-byte
    // storages handled below.
    uint8_t fill[sizeof(float)] = {};
    const double constant = ctx.floatParam("constant_val", 0.0);
    if (x.storage() == Storage::f32) {
        const float v = static_cast<float>(constant);
        std::memcpy(fill, &v, sizeof v);
    } else if (x.storage() == Storage::i32) {
        // The constant is truncated toward zero and clamped to the int32 range: 2.7 fills with 2.
        const int32_t v = static_cast<int32_t>(std::clamp(std::trunc(constant), -2147483648.0, 2147483647.0));
        std::memcpy(fill, &v, sizeof v);
    } else {
        fill[0] = constant != 0.0 ? 1 : 0;
    }
    const std::vector<int64_t> inStrides = rowMajorStrides(x.shape());
    // Coordinates of the output element at flat; the carry loop at the end of each pass keeps the
    // two in step.
    std::vector<int64_t> index(shape.size(), 0);
    for (int64_t flat = 0; flat < elementCount(shape); ++flat) {
        int64_t from = 0;
        bool inside = true;
        for (size_t d = 0; d < shape.size(); ++d) {
            // Position relative to the original data. For a dim of size 4 under reflect, -1 maps
            // to 1 and 4 maps to 2 * 3 - 4 = 2; under replicate they map to 0 and 3.
            int64_t i = index[d] - before[d];
            const int64_t size = x.shape()[d];
            if (i < 0 || i >= size) {
                if (mode == "constant") inside = false;
                else if (mode == "reflect") i = i < 0 ? -i : 2 * (size - 1) - i;
                else i = std::clamp<int64_t>(i, 0, size - 1);
            }
            // In constant mode an outside index still enters the sum, but from is not used then
            // because inside is false.
            from += i * inStrides[d];
        }
        std::memcpy(dst + flat * bytes, inside ? src + from * bytes : fill, bytes);
        // Advances the last dim first, and a dim that reaches its size wraps to 0 and carries into
        // the one before it.
        for (size_t d = index.size(); d-- > 0;) {
            if (++index[d] < shape[d]) break;
            index[d] = 0;
        }
    }
    return {out};
}

// The lower bound of 1 matters because callers divide and take remainders by this value.
int64_t blockParam(const OpContext& ctx, std::string_view name) {
    const int64_t block = ctx.intParam(name);
    if (block < 1) ctx.fail(quotedName(name) + " must be positive, got " + numberText(block));
    return block;
}

// Channel-to-space moves as a reshape to six dims, a transpose and a reshape back.
// depth_to_space reads channel (i·b + j)·C' + c (depth-major), pixel_shuffle c·b² + i·b + j.
std::vector<Tensor> depthToSpace(const OpContext& ctx, std::string_view param, bool channelMajor) {
    const Tensor& x = movableX(ctx);
    const int64_t b = blockParam(ctx, param);
    if (x.rank() != 4) ctx.fail("'x' must be [N, C, H, W], got shape " + shapeText(x.shape()));
    const int64_t n = x.shape()[0], c = x.shape()[1], h = x.shape()[2], w = x.shape()[3];
    if (c % (b * b) != 0) ctx.fail(numberText(c) + " channels do not divide by " + numberText(b * b));
    const int64_t cOut = c / (b * b);
    // The channel dim is split into two block factors and cOut; channelMajor decides whether cOut
    // comes before or after them.
    const Tensor six = channelMajor ? x.reshaped({n, cOut, b, b, h, w}) : x.reshaped({n, b, b, cOut, h, w});
    // Both permutations end in [n, cOut, h, b, w, b], which puts one block factor right behind
    // each spatial dim so that the final reshape can merge them into h * b and w * b.
    const std::vector<int64_t> perm = channelMajor ? std::vector<int64_t>{0, 1, 4, 2, 5, 3}
                                                   : std::vector<int64_t>{0, 3, 4, 1, 5, 2};
    return {transposedTensor(six, perm).reshaped({n, cOut, h * b, w * b})};
}

// Inverse of depthToSpace for the same channelMajor value. With b = 2, a [1, 1, 4, 4] input
// becomes [1, 4, 2, 2], and channel 0 holds elements 0, 2, 8 and 10.
std::vector<Tensor> spaceToDepth(const OpContext& ctx, std::string_view param, bool channelMajor) {
    const Tensor& x = movableX(ctx);
    const int64_t b = blockParam(ctx, param);
    if (x.rank() != 4) ctx.fail("'x' must be [N, C, H, W], got shape " + shapeText(x.shape()));
    const int64_t n = x.shape()[0], c = x.shape()[1], h = x.shape()[2], w = x.shape()[3];
    if (h % b != 0 || w % b != 0)
        ctx.fail("spatial size " + numberText(h) + "x" + numberText(w) + " does not divide by " + numberText(b));
    // Splits each spatial dim into a block index and an offset inside the block. The transpose
    // then moves both offsets next to the channel, after it for channelMajor and before it
    // otherwise.
    const Tensor six = x.reshaped({n, c, h / b, b, w / b, b});
    const std::vector<int64_t> perm = channelMajor ? std::vector<int64_t>{0, 1, 3, 5, 2, 4}
                                                   : std::vector<int64_t>{0, 3, 5, 1, 2, 4};
    return {transposedTensor(six, perm).reshaped({n, c * b * b, h / b, w / b})};
}

// Replaces the axis by two dims, window number and position in the window, by describing x with
// new strides instead of computing indices per element.
std::vector<Tensor> slidingWindows(const OpContext& ctx) {
    const Tensor& x = movableX(ctx);
    requireRankAtLeast(ctx, x, "x", 1);
    const int64_t axis = normalizedAxis(ctx, ctx.intParam("axis"), x.rank());
    const int64_t size = ctx.intParam("size");
    const int64_t stride = ctx.intParam("stride", 1);
    const int64_t length = x.shape()[axis];
    if (size < 1 || stride < 1) ctx.fail("'size' and 'stride' must be positive");
    // Without this check the window count below would be wrong for a short axis, as C++ division
    // truncates toward zero.
    if (size > length) ctx.fail("window of " + numberText(size) + " is longer than the axis of " + numberText(length));
    const std::vector<int64_t> own = rowMajorStrides(x.shape());
    Shape shape;
    std::vector<int64_t> strides;
    for (int64_t d = 0; d < x.rank(); ++d) {
        if (d == axis) {
            // Only full windows count. Length 5, size 3 and stride 2 give (5 - 3) / 2 + 1 = 2
            // windows, starting at 0 and 2. Moving one window on skips stride elements; moving
            // inside a window skips one.
            shape.push_back((length - size) / stride + 1), strides.push_back(own[d] * stride);
            shape.push_back(size), strides.push_back(own[d]);
        } else {
            shape.push_back(x.shape()[d]), strides.push_back(own[d]);
        }
    }
    // Overlapping windows repeat elements, so the result can be much larger than x and needs its
    // own size check.
    checkedElementCount(ctx, shape);
    return {stridedView(x, shape, 0, strides)};
}

std::vector<Tensor> bandPart(const OpContext& ctx) {
    const Tensor& x = movableX(ctx);
    requireRankAtLeast(ctx, x, "x", 2);
    // A negative bound keeps that whole side of the diagonal. lower 0 with upper -1 keeps the
    // upper triangle, and 0 with 0 keeps the diagonal alone.
    const int64_t lower = ctx.intParam("lower", -1);
    const int64_t upper = ctx.intParam("upper", -1);
    const int64_t rows = x.shape()[x.rank() - 2], cols = x.shape()[x.rank() - 1];
    Tensor out = Tensor::uninitialized(x.dtype(), x.shape());
    const size_t bytes = elementBytes(x);
    const uint8_t* src = rawBytes(x);
    uint8_t* dst = mutableRawBytes(out);
    for (int64_t flat = 0; flat < x.count(); ++flat) {
        // n is the column and m the row inside its matrix; the modulo by rows drops the leading
        // batch dims. For shape [2, 3, 4], flat 17 gives n = 1 and m = 4 % 3 = 1.
        const int64_t n = flat % cols, m = flat / cols % rows;
        const bool keep = (lower < 0 || m - n <= lower) && (upper < 0 || n - m <= upper);
        if (keep) std::memcpy(dst + flat * bytes, src + flat * bytes, bytes);
        else std::memset(dst + flat * bytes, 0, bytes);  // all-zero bytes are 0, 0.0f and false
    }
    return {out};
}

// Reads only the dims, so string tensors are accepted too. A rank-0 input gives an empty list.
std::vector<Tensor> shapeOf(const OpContext& ctx) {
    const Tensor& x = ctx.input("x");
    std::vector<int32_t> dims;
    for (int64_t d : x.shape()) dims.push_back(static_cast<int32_t>(d));
    return {Tensor::fromInts({x.rank()}, std::move(dims))};
}

// Integer targets narrower than int32 clamp into their own range.
std::pair<double, double> integerRange(DType type) {
    switch (type) {
    case DType::int8: return {-128.0, 127.0};
    case DType::uint8: return {0.0, 255.0};
    case DType::int16: return {-32768.0, 32767.0};
    case DType::uint16: return {0.0, 65535.0};
    // Values are stored as int32_t, so the wider unsigned types stop at the int32 maximum and not
    // at their own.
    case DType::uint32:
    case DType::uint64: return {0.0, 2147483647.0};
    default: return {-2147483648.0, 2147483647.0};
    }
}

// Converts by the storage of the target type: the result is held as float, int32 or bool bytes,
// and the exact dtype travels with the tensor as a tag.
std::vector<Tensor> cast(const OpContext& ctx) {
    const Tensor& x = ctx.input("x");
    requireNotString(ctx, x, "x");
    const std::string name = ctx.stringParam("dtype");
    const std::optional<DType> target = dtypeFromName(name);
    // Rejects unknown names, strings and types narrower than 8 bits before anything is converted.
    if (!target || storageOf(*target) == Storage::str || bitWidth(*target) < 8)
        ctx.fail("unsupported dtype \"" + name + "\"");
    const int64_t n = x.count();
    switch (storageOf(*target)) {
    case Storage::f32: {
        std::vector<float> values = toFloats(x);
        // Half-width floats are still stored as float; rounding each value here keeps the stored
        // numbers to what the target type can represent.
        if (*target == DType::fp16)
            for (float& v : values) v = roundToFp16(v);
        else if (*target == DType::bf16)
            for (float& v : values) v = roundToBf16(v);
        return {Tensor::fromFloats(x.shape(), std::move(values), *target)};
    }
    case Storage::i32: {
        const auto [low, high] = integerRange(*target);
        std::vector<int32_t> values(static_cast<size_t>(n));
        const FloatData in(x);
        for (int64_t i = 0; i < n; ++i) {
            // Truncation toward zero, clamped; int32 sources are exact in double.
            const double v = x.storage() == Storage::i32 ? double(x.i32()[i]) : std::trunc(double(in[i]));
            // The clamp comes before the conversion because an out-of-range double to int32_t is
            // undefined; NaN becomes 0. Casting 300.7 to uint8 truncates to 300 and then clamps to
            // 255, and -3.9 to int8 gives -3.
            values[i] = std::isnan(v) ? 0 : static_cast<int32_t>(std::clamp(v, low, high));
        }
        return {Tensor::fromInts(x.shape(), std::move(values), *target)};
    }
    case Storage::u8: {
        const FloatData in(x);
        std::vector<uint8_t> values(static_cast<size_t>(n));
        // Anything other than zero is true. That includes NaN, since NaN != 0 holds.
        for (int64_t i = 0; i < n; ++i)
            values[i] = x.storage() == Storage::i32 ? x.i32()[i] != 0 : in[i] != 0.0f;
        return {Tensor::fromBools(x.shape(), std::move(values))};
    }
    // String targets were refused above; the case only completes the switch.
    case Storage::str: break;
    }
    ctx.fail("unsupported dtype \"" + name + "\"");
}

}  // namespace

// Entry point for the layout ops, and through its last three calls also for the slice,
// gather/scatter and creation families, so a caller of this function should not register those
// again.
void registerShapeOps(OpRegistry& registry) {
    registry.add("reshape", reshape);
    registry.add("reshape_like", reshapeLike);
    registry.add("expand_dims", expandDims);
    registry.add("squeeze", squeeze);
    registry.add("transpose", transpose);
    registry.add("reverse", reverse);
    registry.add("reverse_sequence", reverseSequence);
    registry.add("flatten2d", flatten2d);
    registry.add("concat", concat);
    registry.add("split", split);
    registry.add("stack", stack);
    registry.add("tile", tile);
    registry.add("pad", pad);
    // These four names share two kernels. The flag picks the channel order, false for the
    // depth-major block ops and true for the pixel_* pair, and the string names the parameter to
    // read.
    registry.add("depth_to_space", [](const OpContext& ctx) { return depthToSpace(ctx, "block_size", false); });
    registry.add("space_to_depth", [](const OpContext& ctx) { return spaceToDepth(ctx, "block_size", false); });
    registry.add("pixel_shuffle", [](const OpContext& ctx) { return depthToSpace(ctx, "upscale_factor", true); });
    registry.add("pixel_unshuffle", [](const OpContext& ctx) { return spaceToDepth(ctx, "downscale_factor", true); });
    registry.add("sliding_windows", slidingWindows);
    registry.add("band_part", bandPart);
    // Returns the input as it is and, unlike the kernels that start with movableX, accepts
    // strings.
    registry.add("identity", [](const OpContext& ctx) { return std::vector<Tensor>{ctx.input("x")}; });
    registry.add("shape", shapeOf);
    registry.add("cast", cast);
    registerSliceOps(registry);
    registerGatherScatterOps(registry);
    registerCreationOps(registry);
}

}  // namespace coreml::mil
