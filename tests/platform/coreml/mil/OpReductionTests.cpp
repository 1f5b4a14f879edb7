/*
 * Checks reductions, argmax/argmin, cumulative sums, top-k and argsort by running one op at a time
 * and comparing its output with known values. A test names the op to OpTestContext, attaches
 * inputs and parameters with arg, then calls runOne for a single output or run for a list.
 * tensorNear compares shape and values, while failsWith expects the op to be rejected with a given
 * message fragment. Expected values are either worked out by hand or, for the broad reduction
 * sweep, computed by a plain double-precision reference. Omitted parameters are deliberate in many
 * places, because the result then pins the default.
 */
#include "OpTestContext.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace coreml::mil::testing {
namespace {

struct ReduceCase {
    const char* op;
    // Receives one group of elements that collapse to a single output, already gathered, so a
    // reference needs no knowledge of shapes or axes.
    std::function<double(const std::vector<double>&)> reference;
};

// Accumulates in double, which keeps the reference's own rounding far below the 1e-5 tolerance
// used on the float results.
double sum(const std::vector<double>& v) {
    double s = 0;
    for (double x : v) s += x;
    return s;
}

TEST(OpReduction, EveryReductionOverScatteredAxes) {
    const std::vector<ReduceCase> cases = {
        {"reduce_sum", sum},
        {"reduce_mean", [](const auto& v) { return sum(v) / v.size(); }},
        {"reduce_max", [](const auto& v) { return *std::max_element(v.begin(), v.end()); }},
        {"reduce_min", [](const auto& v) { return *std::min_element(v.begin(), v.end()); }},
        {"reduce_prod", [](const auto& v) { double p = 1; for (double x : v) p *= x; return p; }},
        {"reduce_sum_square", [](const auto& v) { double s = 0; for (double x : v) s += x * x; return s; }},
        {"reduce_l1_norm", [](const auto& v) { double s = 0; for (double x : v) s += std::fabs(x); return s; }},
        {"reduce_l2_norm", [](const auto& v) { double s = 0; for (double x : v) s += x * x; return std::sqrt(s); }},
        {"reduce_log_sum", [](const auto& v) { return std::log(sum(v)); }},
        {"reduce_log_sum_exp", [](const auto& v) { double s = 0; for (double x : v) s += std::exp(x); return std::log(s); }},
    };
    std::vector<float> x = sampleValues(24, 51);  // [2, 3, 4], reduced over axes 0 and 2 → 3 groups
    for (float& v : x) v += 1.5f;                  // positive, so reduce_log_sum is defined
    for (const ReduceCase& c : cases) {
        for (bool keepDims : {false, true}) {
            SCOPED_TRACE(std::string(c.op) + (keepDims ? " keep" : ""));
            std::vector<float> expected;
            // One group per index j of the kept axis. Element (i, j, k) sits at (i * 3 + j) * 4 +
            // k, so j = 1 gathers elements 4..7 and 16..19, two runs that are not adjacent in
            // memory.
            for (int j = 0; j < 3; ++j) {
                std::vector<double> group;
                for (int i = 0; i < 2; ++i)
                    for (int k = 0; k < 4; ++k) group.push_back(x[(i * 3 + j) * 4 + k]);
                expected.push_back(static_cast<float>(c.reference(group)));
            }
            // The axes come unsorted and with mixed signs: -3 means axis 0 at rank 3, so the op
            // must normalize them before reducing.
            const Tensor result = OpTestContext(c.op)
                                      .arg("x", floats({2, 3, 4}, x))
                                      .arg("axes", intVector({2, -3}))
                                      .arg("keep_dims", flag(keepDims))
                                      .runOne();
            // keep_dims changes only the shape, so the same three expected values serve both
            // passes.
            EXPECT_TRUE(tensorNear(result, keepDims ? Shape{1, 3, 1} : Shape{3}, expected, 1e-5f));
        }
    }
}

TEST(OpReduction, AxesDefaultToAllAndGiveAScalar) {
    const std::vector<float> x = {1, 2, 3, 4, 5, 6};
    // Without axes the whole tensor collapses: 1 + 2 + ... + 6 = 21, and the empty shape is a
    // scalar.
    EXPECT_TRUE(tensorNear(OpTestContext("reduce_sum").arg("x", floats({2, 3}, x)).runOne(), {}, {21}));
    // keep_dims also applies to the default axes, so the rank stays 2, and 21 / 6 gives 3.5.
    EXPECT_TRUE(tensorNear(OpTestContext("reduce_mean").arg("x", floats({2, 3}, x)).arg("keep_dims", flag(true)).runOne(),
                           {1, 1}, {3.5f}));
    EXPECT_TRUE(tensorNear(OpTestContext("reduce_max").arg("x", floats({2, 3}, x)).arg("axes", intVector({-1})).runOne(), {2},
                           {3, 6}));
    EXPECT_TRUE(failsWith(OpTestContext("reduce_sum").arg("x", floats({2, 3}, x)).arg("axes", intVector({2})),
                          "axis 2 is out of range"));
    // A maximum over zero elements has no value to return, so an empty reduced axis has to be an
    // error.
    EXPECT_TRUE(failsWith(OpTestContext("reduce_max").arg("x", floats({2, 0}, {})).arg("axes", intVector({1})),
                          "cannot reduce an empty axis"));
}

TEST(OpReduction, IntegerReductionsStayIntegral) {
    // Reducing axis 1 pairs -3 with -4 and 7 with 2. The second mean is 4.5 and becomes 4; the
    // first tells truncation from flooring, which would give -4.
    const Tensor x = ints({2, 2}, {-3, -4, 7, 2});
    struct Case { const char* op; std::vector<float> expected; };
    for (const Case& c : std::vector<Case>{{"reduce_sum", {-7, 9}},
                                           {"reduce_mean", {-3, 4}},  // -3.5 truncates toward zero
                                           {"reduce_prod", {12, 14}},
                                           {"reduce_max", {-3, 7}},
                                           {"reduce_min", {-4, 2}}}) {
        SCOPED_TRACE(c.op);
        const Tensor result = OpTestContext(c.op).arg("x", x).arg("axes", intVector({1})).runOne();
        // The expected values are floats, so integer storage needs its own check.
        EXPECT_EQ(result.storage(), Storage::i32);
        EXPECT_TRUE(tensorNear(result, {2}, c.expected));
    }
}

TEST(OpReduction, LogSumExpSubtractsTheMaximum) {
    // Row by row: exp(1000) overflows, yet the answer is 1000 + log 2. With two -inf entries,
    // subtracting the maximum would give NaN, so that case must still yield -inf. In the last row
    // exp(-1000) vanishes beside exp(0) = 1, leaving log 1 = 0.
    const Tensor x = floats({3, 2}, {1000, 1000, -kInf, -kInf, -1000, 0});
    EXPECT_TRUE(tensorNear(OpTestContext("reduce_log_sum_exp").arg("x", x).arg("axes", intVector({1})).runOne(), {3},
                           {1000 + std::log(2.0f), -kInf, 0}, 1e-6f));
}

TEST(OpReduction, ArgMaxAndArgMinTakeTheFirstOccurrence) {
    // rows: ties, a NaN, plain values
    const Tensor x = floats({3, 4}, {1, 5, 5, 0, 2, NAN, 9, NAN, -1, -7, 3, -7});
    // With no axis given the last one is reduced. The tie of 5s resolves to index 1, and in the
    // second row the first NaN wins over 9.
    EXPECT_TRUE(tensorNear(OpTestContext("reduce_argmax").arg("x", x).runOne(), {3}, {1, 1, 2}));
    // NaN also wins for the minimum, so the second row gives 1 again; the two -7s in the third row
    // resolve to the earlier index 1.
    EXPECT_TRUE(tensorNear(OpTestContext("reduce_argmin").arg("x", x).runOne(), {3}, {3, 1, 1}));
    // Axis -2 is axis 0 here, so the search runs down the columns. Column 0 holds 1, 2, -1 and
    // picks row 1, as do the other three, two of them through a NaN.
    const Tensor columns = OpTestContext("reduce_argmax").arg("x", x).arg("axis", scalarInt(-2)).arg("keep_dims", flag(true)).runOne();
    EXPECT_EQ(columns.dtype(), DType::int32);
    EXPECT_TRUE(tensorNear(columns, {1, 4}, {1, 1, 1, 1}));
    EXPECT_TRUE(failsWith(OpTestContext("reduce_argmax").arg("x", x).arg("axis", scalarInt(2)), "out of range"));
}

struct CumsumCase {
    int axis;
    bool exclusive;
    bool reverse;
    std::vector<float> expected;
};

// Exclusive leaves the current element out of its own sum, so 1, 2, 3 becomes 0, 1, 3. Reverse
// accumulates from the far end and gives 6, 5, 3; both together give 5, 3, 0.
TEST(OpReduction, CumsumDirectionsAndExclusiveShift) {
    // x = [[1, 2, 3], [4, 5, 6]]
    const std::vector<CumsumCase> cases = {
        {0, false, false, {1, 2, 3, 5, 7, 9}},
        {1, false, false, {1, 3, 6, 4, 9, 15}},
        {-1, true, false, {0, 1, 3, 0, 4, 9}},
        {1, false, true, {6, 5, 3, 15, 11, 6}},
        {1, true, true, {5, 3, 0, 11, 6, 0}},
    };
    for (const CumsumCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.axis) + (c.exclusive ? " exclusive" : "") + (c.reverse ? " reverse" : ""));
        // The sums are small whole numbers, exact in both storages, so one expected list covers
        // float and integer input.
        for (const Tensor& x : {floats({2, 3}, {1, 2, 3, 4, 5, 6}), ints({2, 3}, {1, 2, 3, 4, 5, 6})}) {
            const Tensor result = OpTestContext("cumsum")
                                      .arg("x", x)
                                      .arg("axis", scalarInt(c.axis))
                                      .arg("exclusive", flag(c.exclusive))
                                      .arg("reverse", flag(c.reverse))
                                      .runOne();
            EXPECT_EQ(result.storage(), x.storage());
            EXPECT_TRUE(tensorNear(result, {2, 3}, c.expected));
        }
    }
    // Without an axis the default is 0, not -1.
    EXPECT_TRUE(tensorNear(OpTestContext("cumsum").arg("x", floats({2, 2}, {1, 2, 3, 4})).runOne(), {2, 2}, {1, 2, 4, 6}));
}

TEST(OpReduction, TopkSortsAndBreaksTiesByLowerIndex) {
    const Tensor x = floats({2, 5}, {3, 1, 4, 1, 5, 9, 2, 6, 5, 3});
    // Returns both outputs of the op, the values first and their indices second. The axis is left
    // out, so each row of x is ranked by itself.
    auto topk = [&](int k, bool ascending) {
        OpTestContext op("topk");
        op.arg("x", x).arg("k", scalarInt(k)).arg("ascending", flag(ascending));
        return op.run();
    };
    std::vector<Tensor> descending = topk(3, false);
    // Must stop the test on a mismatch, since the next lines index into the vector.
    ASSERT_EQ(descending.size(), 2u);
    EXPECT_TRUE(tensorNear(descending[0], {2, 3}, {5, 4, 3, 9, 6, 5}));
    EXPECT_TRUE(tensorNear(descending[1], {2, 3}, {4, 2, 0, 0, 2, 3}));
    std::vector<Tensor> ascending = topk(2, true);
    EXPECT_TRUE(tensorNear(ascending[0], {2, 2}, {1, 1, 2, 3}));
    // The first row has 1 at positions 1 and 3, and the lower index comes first.
    EXPECT_TRUE(tensorNear(ascending[1], {2, 2}, {1, 3, 1, 4}));
    // k = -1 ranks the whole axis. In the first row the equal 1s stay in the order 1, 3 even
    // though the sort is descending.
    std::vector<Tensor> all = topk(-1, false);
    EXPECT_TRUE(tensorNear(all[1], {2, 5}, {4, 2, 0, 1, 3, 0, 2, 3, 4, 1}));

    // k is omitted and defaults to 1, so one row remains: the larger entry of each column. Turning
    // indices off removes the second output altogether.
    const std::vector<Tensor> columns = OpTestContext("topk")
                                            .arg("x", ints({2, 5}, {3, 1, 4, 1, 5, 9, 2, 6, 5, 3}))
                                            .arg("axis", scalarInt(0))
                                            .arg("return_indices", flag(false))
                                            .run();
    ASSERT_EQ(columns.size(), 1u);
    EXPECT_EQ(columns[0].storage(), Storage::i32);
    EXPECT_TRUE(tensorNear(columns[0], {1, 5}, {9, 2, 6, 5, 5}));
    EXPECT_TRUE(failsWith(OpTestContext("topk").arg("x", x).arg("k", scalarInt(6)), "k 6 is out of range"));
}

TEST(OpReduction, ArgsortIsStableInBothDirections) {
    const Tensor x = floats({6}, {2, 1, 2, 3, 1, 2});
    // Descending is the default, and equal values keep their input order: the 2s come out as 0, 2,
    // 5. Simply reversing an ascending result would list them as 5, 2, 0.
    EXPECT_TRUE(tensorNear(OpTestContext("argsort").arg("x", x).runOne(), {6}, {3, 0, 2, 5, 1, 4}));
    EXPECT_TRUE(tensorNear(OpTestContext("argsort").arg("x", x).arg("ascending", flag(true)).runOne(), {6},
                           {1, 4, 0, 2, 5, 3}));
}

}  // namespace
}  // namespace coreml::mil::testing
