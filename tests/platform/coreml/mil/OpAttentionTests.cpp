/*
 * Checks scaled_dot_product_attention against a plain double-precision reference that handles one
 * head at a time. The tests slice flat sample buffers into heads, pass the slices to referenceHead
 * with a mask callback, and compare the op's whole output with the results. Between them they
 * cover heads that share one key and value, boolean and additive masks, and shapes that must be
 * refused.
 */
#include "OpTestContext.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace coreml::mil::testing {
namespace {

// softmax(q·kᵀ/√E + mask)·v for one [L, E] × [S, E] × [S, EV] head; rows whose
// mask removes every key give zeros.
std::vector<float> referenceHead(const float* q, const float* k, const float* v, int64_t l, int64_t s, int64_t e,
                                 int64_t ev, const std::function<float(int64_t, int64_t)>& mask) {
    std::vector<float> out;
    for (int64_t i = 0; i < l; ++i) {
        std::vector<double> scores(s);
        // Starting from minus infinity lets the maximum double as a flag: if it is still there
        // after the loop, the mask removed all keys of this row.
        double maximum = -INFINITY;
        for (int64_t j = 0; j < s; ++j) {
            double dotProduct = 0;
            for (int64_t t = 0; t < e; ++t) dotProduct += q[i * e + t] * k[j * e + t];
            // The mask is added after scaling, so its values are not divided by the root of e.
            scores[j] = dotProduct / std::sqrt(double(e)) + mask(i, j);
            maximum = std::max(maximum, scores[j]);
        }
        double sum = 0;
        // Subtracting the maximum makes the largest exponent 0, so exp cannot overflow. Scores 1
        // and 3 become 0.135 and 1, giving weights 0.119 and 0.881. With a maximum of minus
        // infinity the subtraction would yield NaN, hence the separate zero.
        for (double& score : scores) sum += (score = maximum == -INFINITY ? 0 : std::exp(score - maximum));
        for (int64_t c = 0; c < ev; ++c) {
            double value = 0;
            // The sum is 0 just for a fully masked row, since otherwise the largest score adds 1.
            // Testing it avoids 0 / 0 and leaves zeros.
            for (int64_t j = 0; j < s; ++j) value += (sum == 0 ? 0 : scores[j] / sum) * v[j * ev + c];
            out.push_back(static_cast<float>(value));
        }
    }
    return out;
}

TEST(OpAttention, MatchesSoftmaxOfScaledScoresWithBroadcastHeads) {
    // query [2, 3, L, E]; key and value shared across heads: [2, 1, S, E]
    const int64_t batch = 2, heads = 3, l = 4, s = 5, e = 8, ev = 6;
    const std::vector<float> q = sampleValues(batch * heads * l * e, 111);
    const std::vector<float> k = sampleValues(batch * s * e, 112);
    const std::vector<float> v = sampleValues(batch * s * ev, 113);
    std::vector<float> expected;
    for (int64_t b = 0; b < batch; ++b)
        for (int64_t h = 0; h < heads; ++h) {
            // Queries advance per head but key and value per batch only: b = 1, h = 2 starts at
            // q[160], k[40] and v[30], the same key and value as for heads 0 and 1.
            const auto head = referenceHead(q.data() + (b * heads + h) * l * e, k.data() + b * s * e, v.data() + b * s * ev, l,
                                            s, e, ev, [](int64_t, int64_t) { return 0.0f; });
            expected.insert(expected.end(), head.begin(), head.end());
        }
    const Tensor result = OpTestContext("scaled_dot_product_attention")
                              .arg("query", floats({batch, heads, l, e}, q, DType::fp16))
                              .arg("key", floats({batch, 1, s, e}, k))
                              .arg("value", floats({batch, 1, s, ev}, v))
                              .runOne();
    EXPECT_EQ(result.dtype(), DType::fp16);
    EXPECT_TRUE(tensorNear(result, {batch, heads, l, ev}, expected, 1e-5f));
}

TEST(OpAttention, BoolAndAdditiveMasks) {
    const int64_t l = 3, s = 4, e = 2, ev = 2;
    const std::vector<float> q = sampleValues(l * e, 121), k = sampleValues(s * e, 122), v = sampleValues(s * ev, 123);
    // Causal-style bool mask whose last row keeps nothing: that row must come out as zeros, not NaN.
    const std::vector<uint8_t> keep = {1, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0};
    // Large negative finite entries drive the weight to zero much as minus infinity does, while
    // the last row of ordinary numbers shifts the scores without removing a key.
    const std::vector<float> additive = {0, -10000, 0.5f, -kInf, 0, 0, 0, -65504, 1, 2, 3, 4};
    const std::vector<float> expectedBool = referenceHead(q.data(), k.data(), v.data(), l, s, e, ev, [&](int64_t i, int64_t j) {
        return keep[i * s + j] ? 0.0f : -kInf;
    });
    const std::vector<float> expectedAdditive =
        referenceHead(q.data(), k.data(), v.data(), l, s, e, ev, [&](int64_t i, int64_t j) { return additive[i * s + j]; });
    // Only the mask varies between calls. The boolean one has shape [L, S] and must broadcast over
    // the batch, while the additive one spells the batch dimension out.
    auto attention = [&](const Tensor& mask) {
        return OpTestContext("scaled_dot_product_attention")
            .arg("query", floats({1, l, e}, q))
            .arg("key", floats({1, s, e}, k))
            .arg("value", floats({1, s, ev}, v))
            .arg("attn_mask", mask)
            .runOne();
    };
    const Tensor masked = attention(bools({l, s}, keep));
    EXPECT_TRUE(tensorNear(masked, {1, l, ev}, expectedBool, 1e-5f));
    // Index 4 is row 2, column 0 with two values per row, the start of the fully masked row. It
    // must be exactly zero, without a tolerance.
    EXPECT_EQ(masked.f32()[4], 0.0f);
    EXPECT_TRUE(tensorNear(attention(floats({1, l, s}, additive)), {1, l, ev}, expectedAdditive, 1e-5f));

    // A mask with 2 rows neither equals the query length of 3 nor is 1, so it cannot stretch to
    // fit.
    EXPECT_TRUE(failsWith(OpTestContext("scaled_dot_product_attention")
                              .arg("query", floats({1, l, e}, q))
                              .arg("key", floats({1, s, e}, k))
                              .arg("value", floats({1, s, ev}, v))
                              .arg("attn_mask", bools({2, s}, std::vector<uint8_t>(2 * s, 1))),
                          "cannot be broadcast"));
    // Keys of width 3 have no dot product with queries of width 2.
    EXPECT_TRUE(failsWith(OpTestContext("scaled_dot_product_attention")
                              .arg("query", floats({1, l, e}, q))
                              .arg("key", floats({1, s, 3}, sampleValues(s * 3)))
                              .arg("value", floats({1, s, ev}, v)),
                          "do not fit together"));
}

}  // namespace
}  // namespace coreml::mil::testing
