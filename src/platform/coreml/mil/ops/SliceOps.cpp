// slice_by_index (Python slicing per dim, with masks), slice_by_size and
// slice_update; every bound is clamped or checked so no read leaves x.
#include "platform/coreml/mil/ops/OpFamilies.h"
#include "platform/coreml/mil/ops/OpKernelSupport.h"

#include <algorithm>
#include <cstring>

namespace coreml::mil {
namespace {

// The part of one dim that a slice takes: elements start, start + step, and so on, count of them.
// With count 0, start can lie just outside the dim, so it must not be read without looking at
// count.
struct SliceDim {
    int64_t start = 0;
    int64_t step = 1;
    int64_t count = 0;
    bool squeezed = false;
};

// One value per dim of x; required when there is no fallback.
std::vector<int64_t> perDimParam(const OpContext& ctx, std::string_view name, int64_t rank,
                                 std::optional<int64_t> fallback) {
    std::vector<int64_t> values =
        fallback ? ctx.intListParam(name, std::vector<int64_t>(static_cast<size_t>(rank), *fallback))
                 : ctx.intListParam(name);
    // Callers index the result by dim with no further check, so a list of the wrong length has to
    // stop here.
    if (static_cast<int64_t>(values.size()) != rank)
        ctx.fail(quotedName(name) + " has " + numberText(values.size()) + " values, expected " + numberText(rank));
    return values;
}

// Python's x[begin:end:step] for one dim of `size`.
SliceDim pythonSlice(int64_t size, int64_t begin, int64_t end, int64_t step, bool beginMask, bool endMask) {
    SliceDim dim;
    dim.step = step;
    if (step > 0) {
        // Negative bounds count from the end, then both are clamped, so a begin past the end gives
        // an empty slice, not an error.
        const int64_t start = beginMask ? 0 : (begin < 0 ? begin + size : begin);
        const int64_t stop = endMask ? size : (end < 0 ? end + size : end);
        dim.start = std::clamp<int64_t>(start, 0, size);
        const int64_t clampedStop = std::clamp<int64_t>(stop, 0, size);
        // Rounds up so that a last partial step still counts: size 5, begin 0, end 5, step 2 gives
        // (5 + 1) / 2 = 3, elements 0, 2 and 4.
        dim.count = clampedStop > dim.start ? (clampedStop - dim.start + step - 1) / step : 0;
    } else {
        const int64_t start = beginMask ? size - 1 : (begin < 0 ? begin + size : begin);
        // Walking backwards, the exclusive stop that still includes element 0 is -1. Only the mask
        // gives that directly, since an explicit end of -1 becomes size - 1. Size 5, both masks,
        // step -2: start 4, stop -1, count (5 + 2 - 1) / 2 = 3, elements 4, 2 and 0.
        const int64_t stop = endMask ? -1 : (end < 0 ? end + size : end);
        dim.start = std::clamp<int64_t>(start, -1, size - 1);
        const int64_t clampedStop = std::clamp<int64_t>(stop, -1, size - 1);
        dim.count = dim.start > clampedStop ? (dim.start - clampedStop - step - 1) / -step : 0;
    }
    return dim;
}

std::vector<SliceDim> indexSlice(const OpContext& ctx, const Shape& shape) {
    const int64_t rank = static_cast<int64_t>(shape.size());
    const std::vector<int64_t> begin = perDimParam(ctx, "begin", rank, std::nullopt);
    const std::vector<int64_t> end = perDimParam(ctx, "end", rank, std::nullopt);
    const std::vector<int64_t> stride = perDimParam(ctx, "stride", rank, 1);
    const std::vector<int64_t> beginMask = perDimParam(ctx, "begin_mask", rank, 0);
    const std::vector<int64_t> endMask = perDimParam(ctx, "end_mask", rank, 0);
    const std::vector<int64_t> squeezeMask = perDimParam(ctx, "squeeze_mask", rank, 0);
    std::vector<SliceDim> dims;
    for (int64_t d = 0; d < rank; ++d) {
        // A squeezed dim takes the single element at begin and ignores end, stride and the other
        // masks. The index is checked, not clamped, because one element must exist to be read.
        if (squeezeMask[d]) {
            SliceDim dim;
            dim.start = checkedIndex(ctx, begin[d], shape[d]);
            dim.count = 1;
            dim.squeezed = true;
            dims.push_back(dim);
            continue;
        }
        // A zero step would fall into the negative branch of pythonSlice, which divides by -step.
        if (stride[d] == 0) ctx.fail("'stride' must not be 0");
        dims.push_back(pythonSlice(shape[d], begin[d], end[d], stride[d], beginMask[d] != 0, endMask[d] != 0));
    }
    return dims;
}

// The slice as a walk over x's row-major storage. Offset and strides count elements, not bytes,
// and strides are negative where the step is.
struct SliceView {
    Shape counts;  // one entry per dim of x
    Shape kept;    // squeezed dims removed
    int64_t offset = 0;
    std::vector<int64_t> strides;
};

// Folds the dims into one offset and a stride per dim. For shape [4, 5] with own strides [5, 1],
// starts [1, 4] and steps [2, -1] give offset 1 * 5 + 4 = 9 and strides [10, -1].
SliceView viewOf(const Shape& shape, const std::vector<SliceDim>& dims) {
    SliceView view;
    const std::vector<int64_t> own = rowMajorStrides(shape);
    for (size_t d = 0; d < dims.size(); ++d) {
        view.counts.push_back(dims[d].count);
        if (!dims[d].squeezed) view.kept.push_back(dims[d].count);
        view.offset += dims[d].start * own[d];
        view.strides.push_back(dims[d].step * own[d]);
    }
    return view;
}

std::vector<Tensor> sliceByIndex(const OpContext& ctx) {
    const Tensor& x = ctx.input("x");
    requireNotString(ctx, x, "x");
    const SliceView view = viewOf(x.shape(), indexSlice(ctx, x.shape()));
    // The view is taken at full rank, then reshaped to drop squeezed dims. Those have count 1, so
    // the element count stays the same.
    return {stridedView(x, view.counts, view.offset, view.strides).reshaped(view.kept)};
}

std::vector<Tensor> sliceBySize(const OpContext& ctx) {
    const Tensor& x = ctx.input("x");
    requireNotString(ctx, x, "x");
    const int64_t rank = x.rank();
    const std::vector<int64_t> begin = perDimParam(ctx, "begin", rank, std::nullopt);
    const std::vector<int64_t> size = perDimParam(ctx, "size", rank, std::nullopt);
    std::vector<SliceDim> dims;
    for (int64_t d = 0; d < rank; ++d) {
        const int64_t dimSize = x.shape()[d];
        SliceDim dim;
        dim.start = begin[d] < 0 ? begin[d] + dimSize : begin[d];
        // A size of -1 takes the rest of the dim: size 5 with begin -2 gives start 3 and count 2.
        dim.count = size[d] == -1 ? dimSize - dim.start : size[d];
        // Unlike slice_by_index, nothing is clamped here. Start may equal the dim size, but then
        // only a count of 0 passes.
        if (dim.start < 0 || dim.start > dimSize || dim.count < 0 || dim.count > dimSize - dim.start)
            ctx.fail("slice of " + numberText(size[d]) + " from " + numberText(begin[d]) +
                     " does not fit dim " + numberText(d) + " of size " + numberText(dimSize));
        dims.push_back(dim);
    }
    const SliceView view = viewOf(x.shape(), dims);
    return {stridedView(x, view.counts, view.offset, view.strides)};
}

std::vector<Tensor> sliceUpdate(const OpContext& ctx) {
    const Tensor& x = ctx.input("x");
    const Tensor& update = ctx.input("update");
    requireNotString(ctx, x, "x");
    requireNotString(ctx, update, "update");
    const SliceView view = viewOf(x.shape(), indexSlice(ctx, x.shape()));
    // The update may come with or without the squeezed dims; both shapes hold the same elements in
    // the same order.
    if (update.shape() != view.kept && update.shape() != view.counts)
        ctx.fail("update of shape " + shapeText(update.shape()) + " does not match the slice " + shapeText(view.kept));
    // The loop below copies raw bytes at x's element width, so the update must first be in x's
    // storage.
    const Tensor source = inStorageOf(update, x);
    Tensor out = Tensor::uninitialized(x.dtype(), x.shape());
    const size_t bytes = elementBytes(x);
    uint8_t* dst = mutableRawBytes(out);
    // Starts from a full copy of x, so elements outside the slice keep their values and x itself
    // is not modified. An empty x skips the copy.
    if (x.count()) std::memcpy(dst, rawBytes(x), x.count() * bytes);
    const uint8_t* src = rawBytes(source);
    // The index i runs through the update contiguously, while off follows the slice's strides in
    // the output.
    forEachBroadcast<1>(view.counts, {view.strides}, [&](int64_t i, const std::array<int64_t, 1>& off) {
        std::memcpy(dst + (view.offset + off[0]) * static_cast<int64_t>(bytes), src + i * bytes, bytes);
    });
    return {out};
}

}  // namespace

void registerSliceOps(OpRegistry& registry) {
    registry.add("slice_by_index", sliceByIndex);
    registry.add("slice_by_size", sliceBySize);
    registry.add("slice_update", sliceUpdate);
}

}  // namespace coreml::mil
