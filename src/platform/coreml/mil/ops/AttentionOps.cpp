// scaled_dot_product_attention: softmax(Q·Kᵀ/√E + mask)·V per batch entry,
// with leading dims broadcast and a bool (keep where true) or additive mask.
#include "platform/coreml/mil/ops/Gemm.h"
#include "platform/coreml/mil/ops/OpFamilies.h"
#include "platform/coreml/mil/ops/OpKernelSupport.h"

#include <cmath>
#include <limits>

namespace coreml::mil {
namespace {

// Computes attention one batch entry at a time with two matrix products around a row-wise softmax.
// Shapes are checked first and the batch shape is broadcast from the leading dims of query, key
// and value; the mask has to fit that shape and cannot widen it. Strides then turn each batch
// index into offsets, so broadcast operands are read again rather than copied. One score buffer
// serves the batch entries, so they must run one after another.
Shape leadingDims(const Tensor& t) { return Shape(t.shape().begin(), t.shape().end() - 2); }

// Strides of the leading dims of `t` broadcast to `batch`, in elements of t.
std::vector<int64_t> batchStrides(const Tensor& t, const Shape& batch) {
    Shape lead = leadingDims(t);
    std::vector<int64_t> strides = broadcastStrides(lead, batch);
    const int64_t matrix = t.shape()[t.rank() - 2] * t.shape()[t.rank() - 1];
    // Turns steps counted in matrices into steps counted in elements: leading strides [3, 1] over
    // 4×5 matrices become [60, 20]. A broadcast dim keeps its stride of 0.
    for (int64_t& s : strides) s *= matrix;
    return strides;
}

std::vector<Tensor> scaledDotProductAttention(const OpContext& ctx) {
    const Tensor& query = ctx.input("query");
    const Tensor& key = ctx.input("key");
    const Tensor& value = ctx.input("value");
    for (const auto& [name, t] : {std::pair{"query", &query}, std::pair{"key", &key}, std::pair{"value", &value}}) {
        requireNumeric(ctx, *t, name);
        // Must come before the reads of shape()[rank - 2] below and before leadingDims, which
        // drops two dims.
        requireRankAtLeast(ctx, *t, name, 2);
    }
    const int64_t l = query.shape()[query.rank() - 2], e = query.shape().back();
    const int64_t s = key.shape()[key.rank() - 2], ev = value.shape().back();
    // Query is [l, e], key [s, e] and value [s, ev] in the last two dims, so e and s each have to
    // agree.
    if (key.shape().back() != e || value.shape()[value.rank() - 2] != s)
        ctx.fail("query " + shapeText(query.shape()) + ", key " + shapeText(key.shape()) + " and value " +
                 shapeText(value.shape()) + " do not fit together");
    const Shape batch = broadcastShapes(ctx, broadcastShapes(ctx, leadingDims(query), leadingDims(key)), leadingDims(value));
    Shape scoresShape = batch;
    scoresShape.push_back(l);
    scoresShape.push_back(s);
    checkedElementCount(ctx, scoresShape);

    const Tensor* mask = ctx.optional("attn_mask");
    std::vector<int64_t> maskBatchStrides(batch.size(), 0);
    int64_t maskRowStride = 0, maskColStride = 0;
    std::vector<float> maskValues;
    if (mask) {
        requireNotString(ctx, *mask, "attn_mask");
        // Comparing with scoresShape refuses a mask that would broadcast the scores to something
        // larger.
        if (broadcastShapes(ctx, mask->shape(), scoresShape) != scoresShape)
            ctx.fail("attn_mask " + shapeText(mask->shape()) + " does not broadcast to " + shapeText(scoresShape));
        const std::vector<int64_t> strides = broadcastStrides(mask->shape(), scoresShape);
        // The batch part of the strides drives the outer iteration; the last two step through rows
        // and columns. A mask of shape [1, s] has a row stride of 0 and so repeats for each query
        // row.
        std::copy_n(strides.begin(), batch.size(), maskBatchStrides.begin());
        maskRowStride = strides[batch.size()];
        maskColStride = strides[batch.size() + 1];
        maskValues = toFloats(*mask);
        // Adding negative infinity to a score makes its softmax weight 0, while adding 0 leaves it
        // alone. Other storage types are taken as additive masks unchanged.
        if (mask->storage() == Storage::u8)  // false positions take no attention at all
            for (float& v : maskValues) v = v != 0.0f ? 0.0f : -std::numeric_limits<float>::infinity();
    }

    const FloatData q(query), k(key), v(value);
    Shape outShape = batch;
    outShape.push_back(l);
    outShape.push_back(ev);
    Tensor result = Tensor::uninitialized(floatTag(query), outShape);
    float* out = result.mutableF32();
    // For e = 4 this is 0.5; an empty embedding dim gets 1 instead of a division by zero.
    const float scale = e > 0 ? 1.0f / std::sqrt(static_cast<float>(e)) : 1.0f;
    std::vector<float> scores(static_cast<size_t>(l * s));
    forEachBroadcast<4>(batch, {batchStrides(query, batch), batchStrides(key, batch), batchStrides(value, batch), maskBatchStrides},
                        [&](int64_t index, const std::array<int64_t, 4>& off) {
                            gemm(false, true, l, s, e, q.data() + off[0], e, k.data() + off[1], e, scores.data(), s);
                            for (int64_t row = 0; row < l; ++row)
                                for (int64_t col = 0; col < s; ++col) {
                                    float& score = scores[row * s + col];
                                    // Scaling comes before the mask is added, so additive mask
                                    // values are not scaled.
                                    score *= scale;
                                    if (mask) score += maskValues[off[3] + row * maskRowStride + col * maskColStride];
                                }
                            for (int64_t row = 0; row < l; ++row)
                                softmaxRow(scores.data() + row * s, scores.data() + row * s, s, 1, false);
                            // The output is dense and not broadcast, so it is placed by the
                            // running batch index, l * ev elements per entry.
                            gemm(false, false, l, ev, s, scores.data(), s, v.data() + off[2], ev, out + index * l * ev, ev);
                        });
    return {result};
}

}  // namespace

void registerAttentionOps(OpRegistry& registry) {
    registry.add("scaled_dot_product_attention", scaledDotProductAttention);
}

}  // namespace coreml::mil
