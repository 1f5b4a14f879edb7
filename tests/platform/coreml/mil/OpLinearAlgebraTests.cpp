/*
 * Checks the matmul, linear and einsum ops against slow reference loops that work one output
 * element at a time. Accepted inputs go through an OpTestContext filled with named arguments, and
 * tensorNear compares the result with a stated shape and the reference values. Rejected inputs go
 * through failsWith together with the message text they should produce. The matmul and einsum
 * references share at() for reading operands, so both depend on row-major data and on indices that
 * already account for broadcasting and transposes.
 */
#include "OpTestContext.h"

#include <algorithm>
#include <functional>

namespace coreml::mil::testing {
namespace {

// Element of a row-major tensor at a multi-index.
float at(const std::vector<float>& values, const Shape& shape, const std::vector<int64_t>& index) {
    // Horner's scheme: shape {2, 3, 4} with index {1, 2, 3} gives (1 * 3 + 2) * 4 + 3 = 23. An
    // empty shape leaves flat at 0, which reads a scalar's single value. Nothing is range-checked,
    // so callers must replace the index of a broadcast dim with 0 themselves.
    int64_t flat = 0;
    for (size_t d = 0; d < shape.size(); ++d) flat = flat * shape[d] + index[d];
    return values[flat];
}

// The expected field holds the shape alone; the expected values come from referenceMatmul, so a
// new case needs its output shape worked out by hand.
struct MatmulCase {
    Shape x;
    Shape y;
    bool transposeX;
    bool transposeY;
    Shape expected;
};

// NumPy matmul written out: promote vectors, transpose, broadcast batch dims by
// reading index 0 of size-1 dims, then drop the promoted dims.
std::vector<float> referenceMatmul(const MatmulCase& c, const std::vector<float>& xv, const std::vector<float>& yv) {
    // A vector x becomes a row and a vector y a column. The added dim has size 1, so it makes m or
    // n equal to 1 and leaves the number and order of outputs unchanged; dropping it later needs
    // no work on the data.
    Shape xs = c.x.size() == 1 ? Shape{1, c.x[0]} : c.x;
    Shape ys = c.y.size() == 1 ? Shape{c.y[0], 1} : c.y;
    // Transpose flags are ignored for vectors. Honouring them for {4} x {4} would turn the
    // promoted {1, 4} around, giving m = 4 and k = 1 instead of one dot product over 4 values.
    const bool tx = c.x.size() > 1 && c.transposeX;
    const bool ty = c.y.size() > 1 && c.transposeY;
    const int64_t m = tx ? xs.back() : xs[xs.size() - 2];
    const int64_t k = tx ? xs[xs.size() - 2] : xs.back();
    const int64_t n = ty ? ys[ys.size() - 2] : ys.back();
    const size_t batchRank = std::max(xs.size(), ys.size()) - 2;
    Shape batch(batchRank, 1);
    for (size_t i = 0; i < batchRank; ++i) {
        // Batch dims line up from the right, and a missing leading dim counts as 1. For {2, 3, 4}
        // x {4, 5}, batchRank is 1: x supplies xs[0] = 2, while y has no batch dim and supplies 1.
        // The test adds before it compares because these are unsigned sizes, and a subtraction
        // below zero would wrap.
        const int64_t bx = i + xs.size() - 2 >= batchRank ? xs[i + xs.size() - 2 - batchRank] : 1;
        const int64_t by = i + ys.size() - 2 >= batchRank ? ys[i + ys.size() - 2 - batchRank] : 1;
        batch[i] = std::max(bx, by);
    }
    std::vector<float> out;
    const int64_t batchCount = elementCount(batch);
    for (int64_t b = 0; b < batchCount; ++b) {
        std::vector<int64_t> bi(batchRank);
        // Turns the flat batch number into an index, last dim fastest. With batch {2, 5}, b = 7
        // gives 7 % 5 = 2, then r = 1 gives 1, so bi is {1, 2}. The remainder must be taken before
        // r is divided. d is signed so that a batch rank of 0 skips the loop.
        for (int64_t r = b, d = static_cast<int64_t>(batchRank) - 1; d >= 0; --d) bi[d] = r % batch[d], r /= batch[d];
        auto batchIndex = [&](const Shape& s) {
            std::vector<int64_t> idx;
            for (size_t d = 0; d + 2 < s.size(); ++d) {
                const int64_t dim = s[d];
                // Shifts by the number of batch dims this operand lacks. For y {5, 2, 4} under
                // batch {2, 5}, d = 0 reads bi[1], so y's 5 follows the second batch dim.
                idx.push_back(dim == 1 ? 0 : bi[d + batchRank - (s.size() - 2)]);
            }
            return idx;
        };
        for (int64_t i = 0; i < m; ++i)
            for (int64_t j = 0; j < n; ++j) {
                // With k = 0 the inner loop never runs and the sum stays 0, so {2, 3, 0} x {0, 2}
                // expects twelve zeros rather than an empty result.
                double sum = 0;
                for (int64_t p = 0; p < k; ++p) {
                    std::vector<int64_t> xi = batchIndex(xs), yi = batchIndex(ys);
                    // A transposed operand is read with its last two indices swapped; its data and
                    // shape stay as they were given to the op.
                    xi.push_back(tx ? p : i), xi.push_back(tx ? i : p);
                    yi.push_back(ty ? j : p), yi.push_back(ty ? p : j);
                    sum += at(xv, xs, xi) * at(yv, ys, yi);
                }
                out.push_back(static_cast<float>(sum));
            }
    }
    return out;
}

TEST(OpLinearAlgebra, MatmulMatchesNumPyForVectorsTransposesAndBroadcastBatches) {
    // The vector cases drop the promoted dim from the expected shape, down to {} for vector times
    // vector. The last two cases separate a zero-sized output dim, which yields no values, from a
    // zero-sized inner dim, which yields zeros.
    const std::vector<MatmulCase> cases = {
        {{3, 4}, {4, 5}, false, false, {3, 5}},
        {{2, 3, 4}, {4, 5}, false, false, {2, 3, 5}},
        {{4, 3}, {4, 2}, true, false, {3, 2}},
        {{2, 1, 3, 4}, {5, 2, 4}, false, true, {2, 5, 3, 2}},
        {{2, 4, 3}, {2, 5, 4}, true, true, {2, 3, 5}},
        {{4}, {2, 4, 5}, false, false, {2, 5}},
        {{3, 4}, {4}, false, false, {3}},
        {{4}, {4}, true, true, {}},
        {{2, 0, 3}, {3, 2}, false, false, {2, 0, 2}},
        {{2, 3, 0}, {0, 2}, false, false, {2, 3, 2}},
    };
    for (const MatmulCase& c : cases) {
        SCOPED_TRACE(shapeText(c.x) + " x " + shapeText(c.y));
        const std::vector<float> xv = sampleValues(elementCount(c.x), 1);
        const std::vector<float> yv = sampleValues(elementCount(c.y), 2);
        const Tensor result = OpTestContext("matmul")
                                  .arg("x", floats(c.x, xv))
                                  .arg("y", floats(c.y, yv))
                                  .arg("transpose_x", flag(c.transposeX))
                                  .arg("transpose_y", flag(c.transposeY))
                                  .runOne();
        EXPECT_TRUE(tensorNear(result, c.expected, referenceMatmul(c, xv, yv), 1e-5f));
    }
}

TEST(OpLinearAlgebra, MatmulRefusesMismatchedShapes) {
    EXPECT_TRUE(failsWith(OpTestContext("matmul").arg("x", floats({2, 3}, sampleValues(6))).arg("y", floats({4, 2}, sampleValues(8))),
                          "inner dimensions differ"));
    // The inner dims agree at 3 here, so the refusal has to come from the batch dims 2 and 3,
    // neither of which is 1.
    EXPECT_TRUE(failsWith(OpTestContext("matmul")
                              .arg("x", floats({2, 2, 3}, sampleValues(12)))
                              .arg("y", floats({3, 3, 1}, sampleValues(9))),
                          "cannot be broadcast"));
    EXPECT_TRUE(failsWith(OpTestContext("matmul").arg("x", scalar(1)).arg("y", floats({1}, {1})), "rank 1 or more"));
}

TEST(OpLinearAlgebra, LinearAppliesWeightTransposeAndBiasOverTheLastAxis) {
    const std::vector<float> x = sampleValues(24, 3);  // [2, 3, 4]
    const std::vector<float> w = sampleValues(20, 4);  // [5, 4]
    const std::vector<float> b = sampleValues(5, 5);
    for (bool withBias : {true, false}) {
        SCOPED_TRACE(withBias);
        std::vector<float> expected;
        // The leading dims [2, 3] are flattened into 6 rows, since linear touches the last axis
        // alone. The weight is laid out [outputs, inputs], so output o uses the 4 values starting
        // at o * 4.
        for (int r = 0; r < 6; ++r)
            for (int o = 0; o < 5; ++o) {
                double sum = withBias ? b[o] : 0.0;
                for (int i = 0; i < 4; ++i) sum += x[r * 4 + i] * w[o * 4 + i];
                expected.push_back(static_cast<float>(sum));
            }
        OpTestContext op("linear");
        // x is passed as fp16 so that the dtype check below shows the result taking x's type.
        op.arg("x", floats({2, 3, 4}, x, DType::fp16)).arg("weight", floats({5, 4}, w));
        if (withBias) op.arg("bias", floats({5}, b));
        const Tensor result = op.runOne();
        EXPECT_TRUE(tensorNear(result, {2, 3, 5}, expected, 1e-5f));
        EXPECT_EQ(result.dtype(), DType::fp16);
    }
    EXPECT_TRUE(failsWith(OpTestContext("linear").arg("x", floats({2, 3}, sampleValues(6))).arg("weight", floats({5, 4}, sampleValues(20))),
                          "does not match x"));
    EXPECT_TRUE(failsWith(OpTestContext("linear")
                              .arg("x", floats({2, 4}, sampleValues(8)))
                              .arg("weight", floats({5, 4}, sampleValues(20)))
                              .arg("bias", floats({4}, sampleValues(4))),
                          "'bias' has 4 values, expected 5"));
    // Only linears merged at load time have an output each; a program's own linear has one.
    const DeclaredType half{DType::fp32, {2, 16}};
    // Two halves of 16 add up to the 32 outputs of this weight, so the sizes are plausible and the
    // number of declared outputs is what gets refused.
    EXPECT_TRUE(failsWith(OpTestContext("linear")
                              .arg("x", floats({2, 4}, sampleValues(8)))
                              .arg("weight", floats({32, 4}, sampleValues(128)))
                              .outputs({half, half}),
                          "linear has one output, 2 declared"));
}

struct EinsumCase {
    const char* equation;
    Shape x;
    Shape y;
    Shape expected;
    // out[o...] = sum_p x[xIndex(o, p)] * y[yIndex(o, p)] over p < contracted
    int64_t contracted;
    // Both functions take the output index and the contracted position and return a full index
    // into their operand. They spell out the equation by hand, so the reference never parses the
    // string it is checking.
    std::function<std::vector<int64_t>(const std::vector<int64_t>&, int64_t)> xIndex;
    std::function<std::vector<int64_t>(const std::vector<int64_t>&, int64_t)> yIndex;
};

TEST(OpLinearAlgebra, EinsumMultipliesAlongTheLabelledAxes) {
    // Index along a dim that may be broadcast: size 1 pins it to 0, otherwise the output index is
    // used.
    auto b1 = [](int64_t size, int64_t i) { return size == 1 ? 0 : i; };
    // The contracted size is 5 in each case but sits on different axes of y. The "abcd, adce ->
    // abce" case repeats the first layout under other letters and with spaces, so neither may
    // matter. In "bhqd,bhkd->bhqk" the last output label indexes y's third axis, hence o[3] before
    // p.
    const std::vector<EinsumCase> cases = {
        {"nchw,nwhu->nchu", {2, 3, 4, 5}, {2, 5, 4, 6}, {2, 3, 4, 6}, 5,
         [](auto o, int64_t p) { return std::vector<int64_t>{o[0], o[1], o[2], p}; },
         [](auto o, int64_t p) { return std::vector<int64_t>{o[0], p, o[2], o[3]}; }},
        // batch and H broadcast when 1
        {"nchw,nwhu->nchu", {1, 3, 4, 5}, {2, 5, 1, 6}, {2, 3, 4, 6}, 5,
         [&](auto o, int64_t p) { return std::vector<int64_t>{b1(1, o[0]), o[1], o[2], p}; },
         [&](auto o, int64_t p) { return std::vector<int64_t>{o[0], p, b1(1, o[2]), o[3]}; }},
        {"chw,whr->chr", {3, 4, 5}, {5, 4, 2}, {3, 4, 2}, 5,
         [](auto o, int64_t p) { return std::vector<int64_t>{o[0], o[1], p}; },
         [](auto o, int64_t p) { return std::vector<int64_t>{p, o[1], o[2]}; }},
        {"abcd, adce -> abce", {2, 3, 4, 5}, {2, 5, 4, 3}, {2, 3, 4, 3}, 5,
         [](auto o, int64_t p) { return std::vector<int64_t>{o[0], o[1], o[2], p}; },
         [](auto o, int64_t p) { return std::vector<int64_t>{o[0], p, o[2], o[3]}; }},
        {"bhqd,bhkd->bhqk", {2, 3, 4, 5}, {2, 3, 6, 5}, {2, 3, 4, 6}, 5,
         [](auto o, int64_t p) { return std::vector<int64_t>{o[0], o[1], o[2], p}; },
         [](auto o, int64_t p) { return std::vector<int64_t>{o[0], o[1], o[3], p}; }},
    };
    for (const EinsumCase& c : cases) {
        SCOPED_TRACE(c.equation + std::string(" ") + shapeText(c.x) + " " + shapeText(c.y));
        const std::vector<float> xv = sampleValues(elementCount(c.x), 6);
        const std::vector<float> yv = sampleValues(elementCount(c.y), 7);
        std::vector<float> expected;
        const int64_t total = elementCount(c.expected);
        for (int64_t flat = 0; flat < total; ++flat) {
            std::vector<int64_t> o(c.expected.size());
            // Same unravelling as in referenceMatmul: for {2, 3, 4, 6}, flat 100 becomes {1, 1, 0,
            // 4}.
            for (int64_t r = flat, d = static_cast<int64_t>(o.size()) - 1; d >= 0; --d) o[d] = r % c.expected[d], r /= c.expected[d];
            double sum = 0;
            for (int64_t p = 0; p < c.contracted; ++p) sum += at(xv, c.x, c.xIndex(o, p)) * at(yv, c.y, c.yIndex(o, p));
            expected.push_back(static_cast<float>(sum));
        }
        const Tensor result = OpTestContext("einsum")
                                  .list("values", {floats(c.x, xv), floats(c.y, yv)})
                                  .arg("equation", text(c.equation))
                                  .runOne();
        EXPECT_TRUE(tensorNear(result, c.expected, expected, 1e-5f));
    }
}

TEST(OpLinearAlgebra, EinsumRefusesEquationsItCannotEvaluate) {
    const Tensor a = floats({2, 3}, sampleValues(6));
    const Tensor b = floats({3, 4}, sampleValues(12));
    // Builds a fresh context on the same two matrices, [2, 3] and [3, 4], so the equation is the
    // one thing that varies between the checks below.
    auto einsum = [&](const char* equation) {
        OpTestContext op("einsum");
        op.list("values", {a, b}).arg("equation", text(equation));
        return op;
    };
    // Control case: a valid equation on these operands must run and equal matmul, which ties the
    // refusals that follow to their equations and not to the helper.
    EXPECT_TRUE(tensorNear(einsum("ij,jk->ik").runOne(), {2, 4},
                           valuesOf(OpTestContext("matmul").arg("x", a).arg("y", b).runOne()), 1e-6f));
    EXPECT_TRUE(failsWith(einsum("ij,jk"), "unsupported equation \"ij,jk\""));
    EXPECT_TRUE(failsWith(einsum("ii,jk->ik"), "repeats"));
    // Label k occurs in the second operand alone and is missing from the output, so it would need
    // a sum over one operand before any product.
    EXPECT_TRUE(failsWith(einsum("ij,jk->i"), "summed within one operand"));
    EXPECT_TRUE(failsWith(einsum("ijl,jk->ilk"), "gives it 3 labels"));
    // Label i names the first axis of both operands, which is 2 in a and 3 in b; neither size is
    // 1, so broadcasting cannot reconcile them.
    EXPECT_TRUE(failsWith(einsum("ij,ik->jk"), "label 'i' has size 2 and 3"));
    EXPECT_TRUE(failsWith(OpTestContext("einsum").list("values", {a}).arg("equation", text("ij->ij")), "expects two values"));
}

}  // namespace
}  // namespace coreml::mil::testing
