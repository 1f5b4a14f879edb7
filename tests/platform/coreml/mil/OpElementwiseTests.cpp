/*
 * Compares the elementwise operations with scalar reference functions or hand-computed values:
 * arithmetic, comparison, logic, unary math, clipping, selection and quantization. The
 * table-driven tests run each row through an OpTestContext, and SCOPED_TRACE names the failing
 * row, since one loop covers many ops. References are evaluated in row-major output order, so the
 * expected vector lines up with the result's flat storage. Integer cases pin down rounding,
 * wrapping and division by zero, where int32 behaviour differs from float. Error cases match the
 * message text, so rewording an error in an op also means changing it here.
 */
#include "OpTestContext.h"

#include <cmath>
#include <functional>
#include <limits>

namespace coreml::mil::testing {
namespace {

// The int32 limits are the operands where a result no longer fits and has to wrap.
constexpr int32_t kIntMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kIntMin = std::numeric_limits<int32_t>::min();

struct FloatBinaryCase {
    const char* op;
    std::function<float(float, float)> reference;
};

TEST(OpElementwise, BinaryFloatOpsBroadcastLikeNumPy) {
    const std::vector<FloatBinaryCase> cases = {
        {"add", [](float a, float b) { return a + b; }},
        {"sub", [](float a, float b) { return a - b; }},
        {"mul", [](float a, float b) { return a * b; }},
        {"real_div", [](float a, float b) { return a / b; }},
        {"floor_div", [](float a, float b) { return std::floor(a / b); }},
        {"mod", [](float a, float b) { return a - std::floor(a / b) * b; }},
        {"pow", [](float a, float b) { return std::pow(std::fabs(a), b); }},
        {"maximum", [](float a, float b) { return std::max(a, b); }},
        {"minimum", [](float a, float b) { return std::min(a, b); }},
    };
    // x [2, 1, 3] against y [4, 1]: output [2, 4, 3].
    std::vector<float> xs = sampleValues(6, 3);
    std::vector<float> ys = sampleValues(4, 4);
    for (float& y : ys) y = y < 0 ? y - 0.5f : y + 0.5f;  // keep divisors away from zero
    for (const FloatBinaryCase& c : cases) {
        SCOPED_TRACE(c.op);
        std::vector<float> x = xs;
        // A negative base with a fractional exponent gives NaN, which compares unequal to
        // everything. The op therefore gets absolute values, matching the fabs inside the
        // reference.
        if (std::string(c.op) == "pow")
            for (float& v : x) v = std::fabs(v);
        std::vector<float> expected;
        // Spells out broadcasting by hand. The size-1 middle axis of x means j does not enter its
        // offset, and y [4, 1] acts as [1, 4, 1], so only j selects from it. Output [1, 2, 0], for
        // example, combines x[3] with ys[2]. Pushing in i, j, k order gives the row-major layout.
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 4; ++j)
                for (int k = 0; k < 3; ++k) expected.push_back(c.reference(x[i * 3 + k], ys[j]));
        const Tensor result =
            OpTestContext(c.op).arg("x", floats({2, 1, 3}, x, DType::fp16)).arg("y", floats({4, 1}, ys)).runOne();
        // The tolerance is far finer than half-precision rounding, so this passes only if the
        // fp16-tagged input is kept and computed at higher precision.
        EXPECT_TRUE(tensorNear(result, {2, 4, 3}, expected, 1e-5f));
        EXPECT_EQ(result.dtype(), DType::fp16);  // the declared float type of x is kept as the tag
    }
}

// Equal shapes and a single value on either side take flat loops of their
// own; a non-commutative op shows operands kept in their places. Long enough
// to be split over threads.
TEST(OpElementwise, BinaryFloatOpsOnEqualShapesAndSingleValues) {
    const int64_t n = 40000;
    const std::vector<float> xs = sampleValues(n, 7), ys = sampleValues(n, 8);
    struct Shapes {
        const char* name;
        Shape x, y;
    };
    // The element counts cut the samples to 40000 values or to one. The expected output has n
    // elements in all three cases, so the single value must be stretched whichever side it is on.
    for (const Shapes& c : {Shapes{"equal", {n}, {n}}, Shapes{"single x", {1}, {n}}, Shapes{"single y", {n}, {1}}}) {
        SCOPED_TRACE(c.name);
        const std::vector<float> x(xs.begin(), xs.begin() + elementCount(c.x));
        const std::vector<float> y(ys.begin(), ys.begin() + elementCount(c.y));
        std::vector<float> expected(n);
        for (int64_t i = 0; i < n; ++i) expected[i] = x[x.size() == 1 ? 0 : i] - y[y.size() == 1 ? 0 : i];
        const Tensor result = OpTestContext("sub").arg("x", floats(c.x, x)).arg("y", floats(c.y, y)).runOne();
        // Zero tolerance works because one float32 subtraction rounds the same way in the test and
        // in the op. Swapped operands or a shifted block at a thread boundary would show as a
        // difference.
        EXPECT_TRUE(tensorNear(result, {n}, expected, 0.0f));
    }
}

struct IntCase {
    const char* op;
    int32_t x;
    int32_t y;
    int32_t expected;
};

// Results that do not fit wrap modulo 2^32: 65536 * 65536 is 2^32 and becomes 0, and 2 to the
// power 31 becomes kIntMin. kIntMin divided by -1 would be 2^31 and also wraps to kIntMin. In
// plain C++ that division is undefined and traps on some processors, so an op must handle a
// divisor of -1 apart from the others.
TEST(OpElementwise, IntegerArithmeticIsFlooredAndWraps) {
    // real_div truncates toward zero while floor_div rounds down: -7 by 2 gives -3 and -4. mod
    // pairs with floor_div and takes the divisor's sign, so -7 mod 2 is -7 - (-4 * 2) = 1, and 7
    // mod -2 is -1. A negative power is the truncated reciprocal: 2 to the -1 is 0, but -1 to the
    // -3 is -1.
    const std::vector<IntCase> cases = {
        {"add", kIntMax, 1, kIntMin},   {"sub", kIntMin, 1, kIntMax},  {"mul", 65536, 65536, 0},
        {"real_div", -7, 2, -3},        {"real_div", 7, -2, -3},       {"real_div", kIntMin, -1, kIntMin},
        {"floor_div", -7, 2, -4},       {"floor_div", 7, -2, -4},      {"floor_div", 6, 3, 2},
        {"floor_div", kIntMin, -1, kIntMin},
        {"mod", -7, 2, 1},              {"mod", 7, -2, -1},            {"mod", -6, 3, 0},
        {"mod", kIntMin, -1, 0},
        {"pow", 3, 4, 81},              {"pow", 2, -1, 0},             {"pow", -1, -3, -1},
        {"pow", 2, 31, kIntMin},
        {"maximum", -3, 5, 5},          {"minimum", -3, 5, -3},
    };
    for (const IntCase& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " " + std::to_string(c.x) + " " + std::to_string(c.y));
        const Tensor result = OpTestContext(c.op).arg("x", ints({1}, {c.x})).arg("y", scalarInt(c.y)).runOne();
        // ASSERT rather than EXPECT, because the next line reads the elements as int32 and must
        // not run if the storage is of another kind.
        ASSERT_EQ(result.storage(), Storage::i32);
        EXPECT_EQ(result.i32()[0], c.expected);
    }
}

TEST(OpElementwise, IntegerDivisionByZeroIsAnOpErrorButFloatGivesInfinity) {
    for (const char* op : {"real_div", "floor_div", "mod"}) {
        SCOPED_TRACE(op);
        // The zero sits between valid divisors, so looking at the first element alone would not
        // find it.
        EXPECT_TRUE(failsWith(OpTestContext(op, "d0").arg("x", ints({3}, {1, 2, 3})).arg("y", ints({3}, {1, 0, 1})),
                              "integer division by zero"));
    }
    // A zero base with a negative exponent means 1 / 0, so pow needs this check although y itself
    // is not zero.
    EXPECT_TRUE(failsWith(OpTestContext("pow").arg("x", scalarInt(0)).arg("y", scalarInt(-1)), "division by zero"));

    // IEEE division gives signed infinities for 1 / 0 and -1 / 0, and NaN for 0 / 0. The elements
    // are checked one by one because NaN never equals an expected value.
    const Tensor div = OpTestContext("real_div").arg("x", floats({3}, {1, -1, 0})).arg("y", scalar(0)).runOne();
    EXPECT_EQ(div.f32()[0], kInf);
    EXPECT_EQ(div.f32()[1], -kInf);
    EXPECT_TRUE(std::isnan(div.f32()[2]));
    // Float mod is floored like the integer one: -7.5 / 2 = -3.75 floors to -4, and -7.5 + 8 =
    // 0.5. With both signs flipped the result is -0.5.
    const Tensor mod = OpTestContext("mod").arg("x", floats({2}, {-7.5f, 7.5f})).arg("y", floats({2}, {2, -2})).runOne();
    EXPECT_TRUE(tensorNear(mod, {2}, {0.5f, -0.5f}));
}

TEST(OpElementwise, ErrorsNameTheOpAndTheProblem) {
    // Catches the error directly, so that the whole message can be compared and not just a
    // fragment. The second constructor argument is the name that appears in quotes after the op
    // type. FAIL() covers the path where run() returns normally.
    try {
        OpTestContext("add", "sum_3").arg("x", floats({2, 3}, sampleValues(6))).arg("y", floats({4}, sampleValues(4))).run();
        FAIL() << "expected an error";
    } catch (const OpError& error) {
        EXPECT_STREQ(error.what(), "add 'sum_3': shapes [2, 3] and [4] cannot be broadcast together");
    }
    EXPECT_TRUE(failsWith(OpTestContext("mul").arg("x", floats({1}, {1})), "missing argument 'y'"));
    EXPECT_TRUE(failsWith(OpTestContext("add").arg("x", bools({1}, {1})).arg("y", bools({1}, {1})), "must be numeric"));
}

// The references take doubles because a double holds any int32 and any float exactly, so one
// lambda serves both the mixed and the integer runs.
struct CompareCase {
    const char* op;
    std::function<bool(double, double)> reference;
};

TEST(OpElementwise, ComparisonsGiveBoolsForFloatIntAndMixedInputs) {
    const std::vector<CompareCase> cases = {
        {"equal", [](double a, double b) { return a == b; }},
        {"not_equal", [](double a, double b) { return a != b; }},
        {"greater", [](double a, double b) { return a > b; }},
        {"greater_equal", [](double a, double b) { return a >= b; }},
        {"less", [](double a, double b) { return a < b; }},
        {"less_equal", [](double a, double b) { return a <= b; }},
    };
    const std::vector<float> x = {-2, 0, 1.5f, 3};
    const std::vector<int32_t> xi = {-2, 0, 1, 3};
    const std::vector<int32_t> y = {0, 1};  // [2, 1] against [4] → [2, 4]
    for (const CompareCase& c : cases) {
        SCOPED_TRACE(c.op);
        std::vector<float> expectedMixed, expectedInt;
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 4; ++j) {
                expectedMixed.push_back(c.reference(x[j], y[i]) ? 1.0f : 0.0f);
                expectedInt.push_back(c.reference(xi[j], y[i]) ? 1.0f : 0.0f);
            }
        // The element 1.5 against 1 is the telling one: it is greater, not equal. An op that
        // converted x to int would report equality here, as the integer run with 1 against 1
        // rightly does.
        const Tensor mixed = OpTestContext(c.op).arg("x", floats({4}, x)).arg("y", ints({2, 1}, y)).runOne();
        EXPECT_EQ(mixed.dtype(), DType::boolean);
        EXPECT_TRUE(tensorNear(mixed, {2, 4}, expectedMixed));
        const Tensor integral = OpTestContext(c.op).arg("x", ints({4}, xi)).arg("y", ints({2, 1}, y)).runOne();
        EXPECT_TRUE(tensorNear(integral, {2, 4}, expectedInt));
    }
    // Large ints compare exactly (a float32 round trip would make these equal).
    const Tensor big = OpTestContext("equal").arg("x", scalarInt(16777217)).arg("y", scalarInt(16777216)).runOne();
    // 16777217 is 2^24 + 1, the first positive integer float32 cannot represent; it would round to
    // 16777216. The raw byte is read because tensorNear works with float expectations.
    EXPECT_EQ(big.u8()[0], 0);
}

TEST(OpElementwise, LogicalOpsOnBools) {
    // Read as pairs, a and b run through the four rows of a truth table in the order 00, 01, 10,
    // 11.
    const Tensor a = bools({4}, {0, 0, 1, 1});
    const Tensor b = bools({4}, {0, 1, 0, 1});
    EXPECT_TRUE(tensorNear(OpTestContext("logical_and").arg("x", a).arg("y", b).runOne(), {4}, {0, 0, 0, 1}));
    EXPECT_TRUE(tensorNear(OpTestContext("logical_or").arg("x", a).arg("y", b).runOne(), {4}, {0, 1, 1, 1}));
    EXPECT_TRUE(tensorNear(OpTestContext("logical_xor").arg("x", a).arg("y", b).runOne(), {4}, {0, 1, 1, 0}));
    EXPECT_TRUE(tensorNear(OpTestContext("logical_not").arg("x", a).runOne(), {4}, {1, 1, 0, 0}));
    EXPECT_TRUE(tensorNear(OpTestContext("logical_and").arg("x", a).arg("y", flag(true)).runOne(), {4}, {0, 0, 1, 1}));
}

// Each op carries its own input interval, so that the samples stay where the function is defined
// and well conditioned.
struct UnaryCase {
    const char* op;
    std::function<float(float)> reference;
    float low;  // inputs are mapped into [low, high)
    float high;
};

TEST(OpElementwise, UnaryFloatOpsMatchTheMathLibrary) {
    // asin and acos stay within [-1, 1], atanh stops at 0.9 short of its poles, and tan keeps
    // clear of pi/2. The rsqrt and inverse references include the ops' default epsilons, 1e-12 and
    // 1e-4. log starts at 0.1, where an epsilon tiny enough for the zero test below makes no
    // visible difference.
    const std::vector<UnaryCase> cases = {
        {"abs", [](float v) { return std::fabs(v); }, -3, 3},
        {"sign", [](float v) { return float((v > 0) - (v < 0)); }, -3, 3},
        {"square", [](float v) { return v * v; }, -3, 3},
        {"exp2", [](float v) { return std::exp2(v); }, -3, 3},
        {"sqrt", [](float v) { return std::sqrt(v); }, 0, 4},
        {"exp", [](float v) { return std::exp(v); }, -3, 3},
        {"erf", [](float v) { return std::erf(v); }, -3, 3},
        {"floor", [](float v) { return std::floor(v); }, -3, 3},
        {"ceil", [](float v) { return std::ceil(v); }, -3, 3},
        {"sin", [](float v) { return std::sin(v); }, -3, 3},
        {"cos", [](float v) { return std::cos(v); }, -3, 3},
        {"tan", [](float v) { return std::tan(v); }, -1, 1},
        {"asin", [](float v) { return std::asin(v); }, -1, 1},
        {"acos", [](float v) { return std::acos(v); }, -1, 1},
        {"atan", [](float v) { return std::atan(v); }, -3, 3},
        {"sinh", [](float v) { return std::sinh(v); }, -3, 3},
        {"cosh", [](float v) { return std::cosh(v); }, -3, 3},
        {"tanh", [](float v) { return std::tanh(v); }, -3, 3},
        {"atanh", [](float v) { return std::atanh(v); }, -0.9f, 0.9f},
        {"rsqrt", [](float v) { return 1.0f / std::sqrt(v + 1e-12f); }, 0.1f, 4},
        {"inverse", [](float v) { return 1.0f / (v + 1e-4f); }, 0.1f, 4},
        {"log", [](float v) { return std::log(v); }, 0.1f, 4},
    };
    const std::vector<float> unit = sampleValues(12, 9);
    for (const UnaryCase& c : cases) {
        SCOPED_TRACE(c.op);
        std::vector<float> x, expected;
        for (float u : unit) {
            // Maps a sample u from [-1, 1) linearly onto the interval. For low = 0.1 and high = 4,
            // u = -1 gives 0.1 and u = 0 gives 2.05.
            x.push_back(c.low + (u + 1.0f) / 2.0f * (c.high - c.low));
            expected.push_back(c.reference(x.back()));
        }
        EXPECT_TRUE(tensorNear(OpTestContext(c.op).arg("x", floats({3, 4}, x)).runOne(), {3, 4}, expected, 1e-5f));
    }
}

TEST(OpElementwise, RoundingAndEpsilonEdgeCases) {
    // Halves go to the even neighbour: 0.5 to 0, 1.5 and 2.5 both to 2, -1.5 to -2. std::round
    // would give 1, 2, 3 and -2 instead.
    const Tensor rounded = OpTestContext("round").arg("x", floats({6}, {0.5f, 1.5f, 2.5f, -0.5f, -1.5f, 2.6f})).runOne();
    EXPECT_TRUE(tensorNear(rounded, {6}, {0, 2, 2, -0.0f, -2, 3}));

    // log(0) stays finite thanks to its default epsilon; a custom epsilon is honoured.
    const Tensor logZero = OpTestContext("log").arg("x", floats({1}, {0})).runOne();
    EXPECT_TRUE(std::isfinite(logZero.f32()[0]));
    // A logarithm below -100 means the epsilon is under e^-100, about 3.7e-44. That is a subnormal
    // in float32, so float code that flushes subnormals to zero would return minus infinity and
    // fail the finite check.
    EXPECT_LT(logZero.f32()[0], -100.0f);
    // The epsilon is added under the root: 1 / sqrt(0 + 0.25) = 2.
    const Tensor rsqrt = OpTestContext("rsqrt").arg("x", floats({1}, {0})).arg("epsilon", scalar(0.25f)).runOne();
    EXPECT_TRUE(tensorNear(rsqrt, {1}, {2.0f}));
    const Tensor inverse = OpTestContext("inverse").arg("x", floats({1}, {0})).runOne();
    EXPECT_TRUE(tensorNear(inverse, {1}, {1e4f}, 1e-4f));
}

TEST(OpElementwise, IntegerUnaryOpsStayIntegral) {
    // The absolute value of kIntMin is 2^31, which int32 cannot hold, so abs leaves it unchanged.
    // sign still reports -1 for it.
    const Tensor x = ints({4}, {-3, 0, 2, kIntMin});
    const Tensor absolute = OpTestContext("abs").arg("x", x).runOne();
    ASSERT_EQ(absolute.storage(), Storage::i32);
    EXPECT_EQ(std::vector<int32_t>(absolute.i32(), absolute.i32() + 4), (std::vector<int32_t>{3, 0, 2, kIntMin}));
    const Tensor sign = OpTestContext("sign").arg("x", x).runOne();
    EXPECT_EQ(std::vector<int32_t>(sign.i32(), sign.i32() + 4), (std::vector<int32_t>{-1, 0, 1, -1}));
    // 2 to the -1 is 0.5 and truncates to 0, the same rule as integer pow.
    const Tensor twoPow = OpTestContext("exp2").arg("x", ints({3}, {-1, 0, 10})).runOne();
    EXPECT_EQ(std::vector<int32_t>(twoPow.i32(), twoPow.i32() + 3), (std::vector<int32_t>{0, 1, 1024}));
}

TEST(OpElementwise, ClipAndThreshold) {
    const Tensor x = floats({5}, {-2, -0.5f, 0.3f, 0.9f, 7});
    // Both bounds are required. -2 rises to alpha, 0.9 and 7 fall to beta, and values in between
    // pass through. threshold has only the lower bound.
    const Tensor clipped = OpTestContext("clip").arg("x", x).arg("alpha", scalar(-1)).arg("beta", scalar(0.5f)).runOne();
    EXPECT_TRUE(tensorNear(clipped, {5}, {-1, -0.5f, 0.3f, 0.5f, 0.5f}));
    EXPECT_TRUE(failsWith(OpTestContext("clip").arg("x", x).arg("alpha", scalar(0)), "missing argument 'beta'"));
    const Tensor thresholded = OpTestContext("threshold").arg("x", x).arg("alpha", scalar(0.3f)).runOne();
    EXPECT_TRUE(tensorNear(thresholded, {5}, {0.3f, 0.3f, 0.3f, 0.9f, 7}));
}

TEST(OpElementwise, SelectBroadcastsAllThreeOperands) {
    // cond [2, 1], a [3], b scalar → [2, 3]
    const Tensor result = OpTestContext("select")
                              .arg("cond", bools({2, 1}, {1, 0}))
                              .arg("a", floats({3}, {1, 2, 3}))
                              .arg("b", scalar(-1))
                              .runOne();
    // Row 0 has a true condition and takes a, repeated across the row. Row 1 is false and takes
    // the scalar b in its three columns.
    EXPECT_TRUE(tensorNear(result, {2, 3}, {1, 2, 3, -1, -1, -1}));
    const Tensor integral = OpTestContext("select")
                                .arg("cond", bools({3}, {0, 1, 0}))
                                .arg("a", ints({3}, {1, 2, 3}))
                                .arg("b", ints({3}, {7, 8, 9}))
                                .runOne();
    ASSERT_EQ(integral.storage(), Storage::i32);
    EXPECT_TRUE(tensorNear(integral, {3}, {7, 2, 9}));
    EXPECT_TRUE(failsWith(OpTestContext("select")
                              .arg("cond", bools({2}, {1, 0}))
                              .arg("a", floats({3}, {1, 2, 3}))
                              .arg("b", scalar(0)),
                          "cannot be broadcast"));
}

TEST(OpElementwise, QuantizeRoundsHalvesToEvenAndClamps) {
    // x [2, 3] with per-row scales along axis 0 and a scalar zero point
    const Tensor x = floats({2, 3}, {0.5f, 1.5f, 2.5f, -100, 100, 3});
    // Computes round(x / scale) + zero_point, then clamps to the int8 range. Row 0 with scale 1
    // turns 1.5 and 2.5 both into 2 + 10 = 12. Row 1 with scale 0.5 turns -100 into -200 + 10 =
    // -190, clamped to -128, and 3 into 6 + 10 = 16.
    const Tensor q = OpTestContext("quantize")
                         .arg("input", x)
                         .arg("scale", floats({2}, {1, 0.5f}))
                         .arg("zero_point", ints({}, {10}))
                         .arg("axis", scalarInt(0))
                         .arg("output_dtype", text("int8"))
                         .runOne();
    EXPECT_EQ(q.dtype(), DType::int8);
    EXPECT_TRUE(tensorNear(q, {2, 3}, {10, 12, 12, -128, 127, 16}));
    // Without a zero point the offset is 0. -100 / 2 = -50 clamps to 0 for uint8, and 3 / 2 = 1.5
    // rounds to 2.
    const Tensor u = OpTestContext("quantize").arg("input", x).arg("scale", scalar(2)).arg("output_dtype", text("uint8")).runOne();
    EXPECT_TRUE(tensorNear(u, {2, 3}, {0, 1, 1, 0, 50, 2}));

    // The reverse step is (input - zero_point) * scale. Axis -1 makes the parameters per column:
    // (20 - 10) * 0.5 = 5 in column 0 and (30 - 0) * 2 = 60 in column 1. The input is integral, so
    // the output takes its fp16 tag from scale.
    const Tensor d = OpTestContext("dequantize")
                         .arg("input", ints({2, 2}, {0, 10, 20, 30}))
                         .arg("scale", floats({2}, {0.5f, 2}, DType::fp16))
                         .arg("zero_point", ints({2}, {10, 0}))
                         .arg("axis", scalarInt(-1))
                         .runOne();
    EXPECT_EQ(d.dtype(), DType::fp16);
    EXPECT_TRUE(tensorNear(d, {2, 2}, {-5, 20, 5, 60}));
    // Three scales would fit the last dimension of x, yet a vector scale without an axis is
    // refused rather than matched by length.
    EXPECT_TRUE(failsWith(OpTestContext("quantize").arg("input", x).arg("scale", floats({3}, {1, 1, 1})).arg("output_dtype", text("int8")),
                          "'axis' is required"));
    EXPECT_TRUE(failsWith(OpTestContext("quantize").arg("input", x).arg("scale", scalar(1)).arg("output_dtype", text("int4")),
                          "unsupported output_dtype"));
}

}  // namespace
}  // namespace coreml::mil::testing
