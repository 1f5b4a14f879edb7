// gather, gather_along_axis, gather_nd and the scatter family. Every index is
// checked against its dimension: [-D, 0) wraps, anything else is an op error.
#include "platform/coreml/mil/ops/OpFamilies.h"
#include "platform/coreml/mil/ops/OpKernelSupport.h"

#include <algorithm>
#include <cstring>

namespace coreml::mil {
namespace {

// Copies tensor elements picked by integer indices into a new output, or combines updates into a
// copy of the data at indexed positions. Each handler validates ranks, shapes and parameters
// first, since the loops after that work on flat row-major offsets and check only the index
// values. The gather handlers copy raw bytes, so they do not depend on the element type. The
// scatter handlers compute offset pairs and leave storage types, modes and the output itself to
// one ScatterTarget per call. The registration function at the end ties the handlers to their op
// names.
const Tensor& indicesOf(const OpContext& ctx) {
    const Tensor& indices = ctx.input("indices");
    if (indices.storage() != Storage::i32)
        ctx.fail("'indices' must be integers, got " + std::string(dtypeName(indices.dtype())));
    return indices;
}

// An empty range gives 1, so scalar indices count as one pick and an axis in last place leaves an
// inner block of one element.
int64_t product(const Shape& shape, size_t from, size_t to) {
    int64_t p = 1;
    for (size_t d = from; d < to; ++d) p *= shape[d];
    return p;
}

int64_t batchDimsOf(const OpContext& ctx, const Tensor& indices, int64_t limit) {
    int64_t batchDims = ctx.intParam("batch_dims", 0);
    // Negative values count from the rank of indices, not of x: with rank 3, -1 becomes 2.
    if (batchDims < 0) batchDims += indices.rank();
    if (batchDims < 0 || batchDims > limit) ctx.fail("'batch_dims' " + numberText(batchDims) + " is out of range");
    return batchDims;
}

// Reads the first batchDims dimensions of both shapes unchecked, so batchDims must already be
// capped by both ranks, as batchDimsOf does with the limits its callers pass.
void requireSameBatch(const OpContext& ctx, const Tensor& x, const Tensor& indices, int64_t batchDims) {
    for (int64_t d = 0; d < batchDims; ++d)
        if (x.shape()[d] != indices.shape()[d])
            ctx.fail("batch dims of x " + shapeText(x.shape()) + " and indices " + shapeText(indices.shape()) + " differ");
}

std::vector<Tensor> gather(const OpContext& ctx) {
    const Tensor& x = ctx.input("x");
    const Tensor& indices = indicesOf(ctx);
    requireNotString(ctx, x, "x");
    requireRankAtLeast(ctx, x, "x", 1);
    const int64_t axis = normalizedAxis(ctx, ctx.intParam("axis", 0), x.rank());
    // Batch dims must end at or before the axis, otherwise the range from batchDims to axis below
    // would not describe the dimensions between them.
    const int64_t batchDims = batchDimsOf(ctx, indices, std::min(axis, indices.rank()));
    requireSameBatch(ctx, x, indices, batchDims);
    const Shape& xs = x.shape();
    // Views x as [batch, pre, size, inner]. For x [2,3,4], axis 1, batch_dims 1 and indices [2,5],
    // that is batch 2, pre 1, size 3, inner 4 with 5 picks per batch, giving an output of [2,5,4].
    const int64_t batch = product(xs, 0, batchDims), pre = product(xs, batchDims, axis), size = xs[axis];
    const int64_t inner = product(xs, axis + 1, xs.size());
    const int64_t picks = product(indices.shape(), batchDims, indices.shape().size());
    // The axis dimension is replaced by the non-batch dimensions of indices; the batch dimensions
    // come from x's leading part and must not be added twice.
    Shape shape(xs.begin(), xs.begin() + axis);
    shape.insert(shape.end(), indices.shape().begin() + batchDims, indices.shape().end());
    shape.insert(shape.end(), xs.begin() + axis + 1, xs.end());
    checkedElementCount(ctx, shape);

    Tensor out = Tensor::uninitialized(x.dtype(), shape);
    const size_t block = inner * elementBytes(x);
    const uint8_t* src = rawBytes(x);
    uint8_t* dst = mutableRawBytes(out);
    // The loop order is the output's row-major order, so dst only ever moves forward by one block.
    for (int64_t b = 0; b < batch; ++b)
        for (int64_t p = 0; p < pre; ++p)
            for (int64_t i = 0; i < picks; ++i) {
                // Checked even when the block is empty, so a bad index is an error whatever the
                // other dimensions are.
                const int64_t index = checkedIndex(ctx, indices.i32()[b * picks + i], size);
                // With the shapes above, b = 1, p = 0 and index 2 read from element ((1 * 1 + 0) *
                // 3 + 2) * 4 = 20. An empty block skips memcpy, which must not be given null
                // pointers even for zero bytes.
                if (block) std::memcpy(dst, src + ((b * pre + p) * size + index) * block, block);
                dst += block;
            }
    return {out};
}

// Indices have x's rank; dims other than the axis may be shorter than x's.
void requireAlongAxisShape(const OpContext& ctx, const Tensor& data, const Tensor& indices, int64_t axis) {
    if (indices.rank() != data.rank())
        ctx.fail("indices " + shapeText(indices.shape()) + " must have the rank of " + shapeText(data.shape()));
    // The axis is exempt because a position along it only selects an index value; the other
    // coordinates are used directly as coordinates of data and must lie inside it.
    for (int64_t d = 0; d < data.rank(); ++d)
        if (d != axis && indices.shape()[d] > data.shape()[d])
            ctx.fail("indices " + shapeText(indices.shape()) + " do not fit " + shapeText(data.shape()));
}

// Offsets into `data` of each position of `indices` with the axis coordinate left out.
std::vector<int64_t> stridesWithoutAxis(const Tensor& data, int64_t axis) {
    std::vector<int64_t> strides = rowMajorStrides(data.shape());
    // The caller adds index * axisStride instead. For data [2,3] and axis 1, strides [3,1] become
    // [3,0], so position (1,2) holding index 0 reaches element 3 + 0 * 1 = 3.
    strides[axis] = 0;
    return strides;
}

std::vector<Tensor> gatherAlongAxis(const OpContext& ctx) {
    const Tensor& x = ctx.input("x");
    const Tensor& indices = indicesOf(ctx);
    requireNotString(ctx, x, "x");
    requireRankAtLeast(ctx, x, "x", 1);
    const int64_t axis = normalizedAxis(ctx, ctx.intParam("axis", 0), x.rank());
    requireAlongAxisShape(ctx, x, indices, axis);
    const int64_t size = x.shape()[axis];
    const int64_t axisStride = rowMajorStrides(x.shape())[axis];
    Tensor out = Tensor::uninitialized(x.dtype(), indices.shape());
    const size_t bytes = elementBytes(x);
    const uint8_t* src = rawBytes(x);
    uint8_t* dst = mutableRawBytes(out);
    // The output has the shape of indices, so i is the flat position in both, while off[0] is the
    // matching offset in x before the axis is added.
    forEachBroadcast<1>(indices.shape(), {stridesWithoutAxis(x, axis)}, [&](int64_t i, const std::array<int64_t, 1>& off) {
        const int64_t index = checkedIndex(ctx, indices.i32()[i], size);
        std::memcpy(dst + i * bytes, src + (off[0] + index * axisStride) * bytes, bytes);
    });
    return {out};
}

std::vector<Tensor> gatherNd(const OpContext& ctx) {
    const Tensor& x = ctx.input("x");
    const Tensor& indices = indicesOf(ctx);
    requireNotString(ctx, x, "x");
    requireRankAtLeast(ctx, indices, "indices", 1);
    // The limit of rank - 1 keeps the last dimension of indices, which holds the index vectors,
    // out of the batch dims.
    const int64_t batchDims = batchDimsOf(ctx, indices, std::min(x.rank(), indices.rank() - 1));
    requireSameBatch(ctx, x, indices, batchDims);
    const int64_t depth = indices.shape().back();
    // Must come before the shape is built, as the iterator xs.begin() + batchDims + depth would
    // otherwise run past the end.
    if (batchDims + depth > x.rank())
        ctx.fail("index vectors of length " + numberText(depth) + " do not fit x " + shapeText(x.shape()));
    const Shape& xs = x.shape();
    const int64_t batch = product(xs, 0, batchDims);
    const int64_t vectors = product(indices.shape(), batchDims, indices.shape().size() - 1);
    const int64_t batchBlock = product(xs, batchDims, xs.size());
    // Each index vector selects a whole slice of this many elements. For x [2,3,4] and indices
    // [5,2] without batch dims, depth is 2 and inner is 4, so the output is [5,4].
    const int64_t inner = product(xs, batchDims + depth, xs.size());
    Shape shape(indices.shape().begin(), indices.shape().end() - 1);
    shape.insert(shape.end(), xs.begin() + batchDims + depth, xs.end());
    checkedElementCount(ctx, shape);
    const std::vector<int64_t> strides = rowMajorStrides(xs);

    Tensor out = Tensor::uninitialized(x.dtype(), shape);
    const size_t bytes = elementBytes(x);
    const uint8_t* src = rawBytes(x);
    uint8_t* dst = mutableRawBytes(out);
    for (int64_t b = 0; b < batch; ++b)
        for (int64_t v = 0; v < vectors; ++v) {
            const int32_t* vector = indices.i32() + (b * vectors + v) * depth;
            // Offsets count elements until the copy scales them to bytes. In the example above,
            // vector (1,2) gives 1 * 12 + 2 * 4 = 20; a vector of length 0 stays at the batch
            // start and copies the whole batch entry.
            int64_t offset = b * batchBlock;
            for (int64_t t = 0; t < depth; ++t)
                offset += checkedIndex(ctx, vector[t], xs[batchDims + t]) * strides[batchDims + t];
            if (inner) std::memcpy(dst, src + offset * bytes, inner * bytes);
            dst += inner * bytes;
        }
    return {out};
}

enum class ScatterMode { update, add, sub, mul, div, max, min };

ScatterMode scatterModeOf(const OpContext& ctx, const Tensor& data) {
    const std::string mode = ctx.stringParam("mode", "add");
    // Left unset only on the path that ends in fail, so the code below relies on fail not
    // returning.
    ScatterMode result;
    if (mode == "update") result = ScatterMode::update;
    else if (mode == "add") result = ScatterMode::add;
    else if (mode == "sub") result = ScatterMode::sub;
    else if (mode == "mul") result = ScatterMode::mul;
    else if (mode == "div") result = ScatterMode::div;
    else if (mode == "max") result = ScatterMode::max;
    else if (mode == "min") result = ScatterMode::min;
    else ctx.fail("unknown mode \"" + mode + "\"");
    // ScatterTarget::apply overwrites u8 elements without looking at the mode, so any other mode
    // has to be rejected here.
    if (data.storage() == Storage::u8 && result != ScatterMode::update)
        ctx.fail("mode \"" + mode + "\" needs numeric data");
    return result;
}

// Updates are not broadcast: the shape must match exactly, because the scatter loops read updates
// by flat position without a further check.
void requireUpdatesShape(const OpContext& ctx, const Tensor& updates, const Shape& expected) {
    if (updates.shape() != expected)
        ctx.fail("updates of shape " + shapeText(updates.shape()) + " should be " + shapeText(expected));
}

// Applies one update to element `at` of the output (held in data's storage).
class ScatterTarget {
public:
    // Members are initialised in declaration order, so an unknown mode or string updates fail
    // before the output is allocated.
    ScatterTarget(const OpContext& ctx, const Tensor& data, const Tensor& updates)
        : ctx_(ctx), mode_(scatterModeOf(ctx, data)), updates_(numericUpdates(ctx, updates, data)),
          out_(Tensor::uninitialized(data.dtype(), data.shape())) {
        // Starting from a copy of data lets elements that no index names keep their values.
        if (data.count()) std::memcpy(mutableRawBytes(out_), rawBytes(data), data.count() * elementBytes(data));
    }

    // Both arguments are flat element offsets that the caller has already validated. The old value
    // is read from the output, not from data, so repeated indices build on each other: 10 with
    // added updates 1 and 2 ends at 13, while in update mode the last one wins.
    void apply(int64_t at, int64_t from) {
        switch (out_.storage()) {
        case Storage::f32: out_.mutableF32()[at] = combine(out_.f32()[at], updates_.f32()[from]); break;
        case Storage::i32: out_.mutableI32()[at] = combineInt(out_.i32()[at], updates_.i32()[from]); break;
        case Storage::u8: out_.mutableU8()[at] = updates_.u8()[from]; break;
        // Not reached, since the scatter handlers reject string data before they create a target.
        case Storage::str: break;
        }
    }

    Tensor result() const { return out_; }

private:
    static Tensor numericUpdates(const OpContext& ctx, const Tensor& updates, const Tensor& data) {
        requireNotString(ctx, updates, "updates");
        // apply picks the accessor for both tensors from the output's storage, so updates must be
        // held in the same storage as data.
        return inStorageOf(updates, data);
    }

    // The old value a is the left operand, which matters for sub and div. Division by zero follows
    // floating-point rules here and raises no error, unlike combineInt.
    float combine(float a, float b) const {
        switch (mode_) {
        case ScatterMode::update: return b;
        case ScatterMode::add: return a + b;
        case ScatterMode::sub: return a - b;
        case ScatterMode::mul: return a * b;
        case ScatterMode::div: return a / b;
        // std::max and std::min return the first argument when a comparison with NaN is false, so
        // a NaN update is ignored and a NaN already in the output stays.
        case ScatterMode::max: return std::max(a, b);
        case ScatterMode::min: return std::min(a, b);
        }
        return b;
    }

    int32_t combineInt(int32_t a, int32_t b) const {
        // Results are computed in 64 bits, where they cannot overflow, then cut to the low 32:
        // 2147483647 + 1 becomes -2147483648, and 65536 * 65536 becomes 0.
        const auto wrap = [](int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); };
        switch (mode_) {
        case ScatterMode::update: return b;
        case ScatterMode::add: return wrap(int64_t{a} + b);
        case ScatterMode::sub: return wrap(int64_t{a} - b);
        case ScatterMode::mul: return wrap(int64_t{a} * b);
        case ScatterMode::div:
            if (b == 0) ctx_.fail("integer division by zero");
            // Truncates towards zero, so -7 / 2 is -3. The widening also covers -2147483648 / -1,
            // which overflows a 32-bit division but wraps back to -2147483648 here.
            return wrap(int64_t{a} / b);
        case ScatterMode::max: return std::max(a, b);
        case ScatterMode::min: return std::min(a, b);
        }
        return b;
    }

    // Held by reference, so a target must not outlive the handler call that made it.
    const OpContext& ctx_;
    ScatterMode mode_;
    Tensor updates_;
    Tensor out_;
};

std::vector<Tensor> scatter(const OpContext& ctx) {
    const Tensor& data = ctx.input("data");
    const Tensor& indices = indicesOf(ctx);
    const Tensor& updates = ctx.input("updates");
    requireNotString(ctx, data, "data");
    requireRankAtLeast(ctx, data, "data", 1);
    const int64_t axis = normalizedAxis(ctx, ctx.intParam("axis", 0), data.rank());
    const Shape& ds = data.shape();
    // Updates have the shape a gather from data with the same axis and indices, and no batch dims,
    // would produce.
    Shape expected(ds.begin(), ds.begin() + axis);
    expected.insert(expected.end(), indices.shape().begin(), indices.shape().end());
    expected.insert(expected.end(), ds.begin() + axis + 1, ds.end());
    requireUpdatesShape(ctx, updates, expected);
    ScatterTarget target(ctx, data, updates);
    const int64_t pre = product(ds, 0, axis), size = ds[axis], inner = product(ds, axis + 1, ds.size());
    const int64_t picks = indices.count();
    for (int64_t p = 0; p < pre; ++p)
        for (int64_t c = 0; c < picks; ++c) {
            const int64_t index = checkedIndex(ctx, indices.i32()[c], size);
            // For data [4,3], axis 0 and two indices, the second being 3, q = 2 writes element (0
            // * 4 + 3) * 3 + 2 = 11 from update (0 * 2 + 1) * 3 + 2 = 5.
            for (int64_t q = 0; q < inner; ++q) target.apply((p * size + index) * inner + q, (p * picks + c) * inner + q);
        }
    return {target.result()};
}

std::vector<Tensor> scatterAlongAxis(const OpContext& ctx) {
    const Tensor& data = ctx.input("data");
    const Tensor& indices = indicesOf(ctx);
    const Tensor& updates = ctx.input("updates");
    requireNotString(ctx, data, "data");
    requireRankAtLeast(ctx, data, "data", 1);
    const int64_t axis = normalizedAxis(ctx, ctx.intParam("axis", 0), data.rank());
    requireAlongAxisShape(ctx, data, indices, axis);
    // Indices and updates share one shape, so the flat position i below serves both.
    requireUpdatesShape(ctx, updates, indices.shape());
    ScatterTarget target(ctx, data, updates);
    const int64_t size = data.shape()[axis];
    const int64_t axisStride = rowMajorStrides(data.shape())[axis];
    forEachBroadcast<1>(indices.shape(), {stridesWithoutAxis(data, axis)}, [&](int64_t i, const std::array<int64_t, 1>& off) {
        target.apply(off[0] + checkedIndex(ctx, indices.i32()[i], size) * axisStride, i);
    });
    return {target.result()};
}

std::vector<Tensor> scatterNd(const OpContext& ctx) {
    const Tensor& data = ctx.input("data");
    const Tensor& indices = indicesOf(ctx);
    const Tensor& updates = ctx.input("updates");
    requireNotString(ctx, data, "data");
    requireRankAtLeast(ctx, indices, "indices", 1);
    const int64_t depth = indices.shape().back();
    const Shape& ds = data.shape();
    // Guards ds.begin() + depth and the reads of ds[t] and strides[t] below.
    if (depth > data.rank())
        ctx.fail("index vectors of length " + numberText(depth) + " do not fit data " + shapeText(ds));
    Shape expected(indices.shape().begin(), indices.shape().end() - 1);
    expected.insert(expected.end(), ds.begin() + depth, ds.end());
    requireUpdatesShape(ctx, updates, expected);
    ScatterTarget target(ctx, data, updates);
    const std::vector<int64_t> strides = rowMajorStrides(ds);
    const int64_t vectors = product(indices.shape(), 0, indices.shape().size() - 1);
    const int64_t inner = product(ds, depth, ds.size());
    for (int64_t v = 0; v < vectors; ++v) {
        int64_t offset = 0;
        for (int64_t t = 0; t < depth; ++t) offset += checkedIndex(ctx, indices.i32()[v * depth + t], ds[t]) * strides[t];
        // Each vector updates a contiguous slice: for data [4,3] and vector (3), the offset is 9
        // and elements 9 to 11 take the three updates starting at v * 3.
        for (int64_t q = 0; q < inner; ++q) target.apply(offset + q, v * inner + q);
    }
    return {target.result()};
}

}  // namespace

// The handlers are local to this translation unit, so an op can be reached only through the name
// it is registered under here.
void registerGatherScatterOps(OpRegistry& registry) {
    registry.add("gather", gather);
    registry.add("gather_along_axis", gatherAlongAxis);
    registry.add("gather_nd", gatherNd);
    registry.add("scatter", scatter);
    registry.add("scatter_along_axis", scatterAlongAxis);
    registry.add("scatter_nd", scatterNd);
}

}  // namespace coreml::mil
