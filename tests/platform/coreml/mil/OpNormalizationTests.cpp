/*
 * Checks softmax, log_softmax and the batch, instance, layer, l2 and local response norms against
 * formulas evaluated directly in the tests. Most tests view 24 sample values as a [2, 3, 4] tensor
 * read through at3, build the expected values in row-major order and compare them with the op's
 * output. The instance and layer norm tests share normalized() for the statistics of one group and
 * apply gamma and beta themselves. Where a test passes no epsilon or exponent, the constant in its
 * formula stands for the op's default, so the two have to change together.
 */
#include "OpTestContext.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>

namespace coreml::mil::testing {
namespace {

// x [2, 3, 4] indexed as x[a][b][c].
float at3(const std::vector<float>& x, int a, int b, int c) { return x[(a * 3 + b) * 4 + c]; }

TEST(OpNormalization, SoftmaxAndLogSoftmaxAlongEachAxis) {
    const std::vector<float> x = sampleValues(24, 41);
    for (int axis : {-1, 0, 1, 2, -3}) {
        // Negative axes count from the end: with rank 3, -1 becomes 2 and -3 becomes 0. The op
        // receives the original value, so its own wrapping is under test.
        const int a = axis < 0 ? axis + 3 : axis;
        SCOPED_TRACE(axis);
        std::vector<float> expected, expectedLog;
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 4; ++k) {
                    const int size = a == 0 ? 2 : a == 1 ? 3 : 4;
                    double sum = 0;
                    // Sums over the line through (i, j, k) along the chosen axis: t replaces the
                    // coordinate on that axis and the other two stay put. The sum is worked out
                    // anew for each element, which is slow but keeps the reference free of stride
                    // arithmetic.
                    for (int t = 0; t < size; ++t)
                        sum += std::exp(at3(x, a == 0 ? t : i, a == 1 ? t : j, a == 2 ? t : k));
                    expected.push_back(static_cast<float>(std::exp(at3(x, i, j, k)) / sum));
                    expectedLog.push_back(static_cast<float>(at3(x, i, j, k) - std::log(sum)));
                }
        EXPECT_TRUE(tensorNear(OpTestContext("softmax").arg("x", floats({2, 3, 4}, x)).arg("axis", scalarInt(axis)).runOne(),
                               {2, 3, 4}, expected, 1e-6f));
        EXPECT_TRUE(tensorNear(OpTestContext("log_softmax").arg("x", floats({2, 3, 4}, x)).arg("axis", scalarInt(axis)).runOne(),
                               {2, 3, 4}, expectedLog, 1e-6f));
    }
    // Rank 2 has axes 0 and 1, so 2 is the first value past the end.
    EXPECT_TRUE(failsWith(OpTestContext("softmax").arg("x", floats({2, 3}, sampleValues(6))).arg("axis", scalarInt(2)),
                          "axis 2 is out of range for rank 2"));
}

TEST(OpNormalization, SoftmaxSurvivesMasksAndHugeValues) {
    // No axis is passed, and the expected values treat each row of three as one distribution, so
    // this also relies on the op defaulting to the last axis.
    const Tensor x = floats({4, 3}, {
                                        -kInf, -kInf, -kInf,     // fully masked row
                                        0.0f, -kInf, 0.0f,       // partly masked
                                        1000.0f, 999.0f, -65504, // would overflow without the max subtracted
                                        -65504, -65504, -65504,  // fp16 "minus infinity" constant
                                    });
    // In the third row, subtracting the maximum 1000 leaves 0, -1 and -66504. The first two
    // weights are 1 and e, giving about 0.731 and 0.269, and the third underflows to 0.
    const float e = std::exp(-1.0f);
    const Tensor probs = OpTestContext("softmax").arg("x", x).runOne();
    // A fully masked row must give zeros: subtracting its maximum would compute -inf minus -inf,
    // which is NaN. The last row holds equal finite values, so it splits into thirds even though
    // they are very low.
    EXPECT_TRUE(tensorNear(probs, {4, 3}, {0, 0, 0, 0.5f, 0, 0.5f, 1 / (1 + e), e / (1 + e), 0, 1 / 3.f, 1 / 3.f, 1 / 3.f}));
    const Tensor logs = OpTestContext("log_softmax").arg("x", x).runOne();
    // The third row shows why log_softmax cannot be the log of softmax's output: the probability
    // there is 0, yet the expected log is the finite -66504 - log1p(e).
    EXPECT_TRUE(tensorNear(logs, {4, 3},
                           {-kInf, -kInf, -kInf, std::log(0.5f), -kInf, std::log(0.5f), -std::log1p(e),
                            -1 - std::log1p(e), -66504 - std::log1p(e), -std::log(3.f), -std::log(3.f), -std::log(3.f)},
                           1e-6f));
}

// Rows longer than a vector: whole vectors, a tail, and rows with a NaN or an
// infinity past the first vector (which must not be lost in the lanes).
TEST(OpNormalization, SoftmaxOfLongRowsMatchesTheDefinition) {
    // When specialAt is -1 the special value is ignored; otherwise it overwrites one sample after
    // scaling.
    struct Row {
        const char* name;
        int length;
        int specialAt;   // -1: none
        float special;
    };
    // Taking the 16 of "one vector" as the width, 37 is two vectors plus a tail of 5, so index 35
    // falls in the tail, while 20 and 17 fall in the second vector.
    const Row rows[] = {
        {"one vector", 16, -1, 0}, {"vectors and a tail", 37, -1, 0}, {"window of frames", 188, -1, 0},
        {"NaN in the tail", 37, 35, std::numeric_limits<float>::quiet_NaN()}, {"+inf in the second vector", 40, 20, kInf},
        {"-inf masks one", 33, 17, -kInf},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<float> x = sampleValues(row.length, 43);
        for (float& v : x) v = v * 30.0f - 60.0f;   // wide, and all below zero: padding lanes must count as -inf
        if (row.specialAt >= 0) x[row.specialAt] = row.special;
        std::vector<float> expected(x.size());
        // One NaN makes the sum NaN, so the whole row is expected to be NaN and not just the
        // element that held it.
        if (row.specialAt >= 0 && std::isnan(row.special)) {
            std::fill(expected.begin(), expected.end(), std::numeric_limits<float>::quiet_NaN());
        } else if (row.specialAt >= 0 && row.special == kInf) {
            // A single +inf takes all the probability. The plain formula would give inf / inf
            // there, so this expectation is written out and not computed.
            std::fill(expected.begin(), expected.end(), 0.0f);
            expected[row.specialAt] = 1.0f;
        } else {
            // Subtracting the largest value makes the biggest term exactly 1, so the sum is at
            // least 1 and the division is well defined. The -inf row takes this branch too: its
            // masked element contributes exp(-inf) = 0 and expects 0.
            const double largest = *std::max_element(x.begin(), x.end());
            double sum = 0;
            for (float v : x) sum += std::exp(double(v) - largest);
            for (size_t i = 0; i < x.size(); ++i) expected[i] = static_cast<float>(std::exp(double(x[i]) - largest) / sum);
        }
        const Tensor probs = OpTestContext("softmax").arg("x", floats({1, row.length}, x)).runOne();
        // Stops the test on a wrong size, because the loop below indexes the output by position.
        ASSERT_EQ(probs.count(), row.length);
        for (int i = 0; i < row.length; ++i) {
            // NaN compares unequal to everything, so EXPECT_NEAR would fail even when both sides
            // are NaN; it needs a check of its own.
            if (std::isnan(expected[i])) EXPECT_TRUE(std::isnan(probs.f32()[i])) << i;
            else EXPECT_NEAR(probs.f32()[i], expected[i], 1e-6f) << i;
        }
    }
}

TEST(OpNormalization, BatchNormUsesPerChannelStatistics) {
    const std::vector<float> x = sampleValues(24, 42);  // [2, 3, 4]
    const std::vector<float> mean = {0.1f, -0.2f, 0.3f}, variance = {0.5f, 1.5f, 2.0f};
    const std::vector<float> gamma = {1.0f, 2.0f, -1.0f}, beta = {0.0f, 0.5f, 1.0f};
    std::vector<float> expected;
    // Channel c is the second dim, so one mean, variance, gamma and beta serve every sample and
    // position of that channel. Epsilon is added to the variance inside the square root, and the
    // op is passed the same 1e-3.
    for (int n = 0; n < 2; ++n)
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i < 4; ++i)
                expected.push_back(gamma[c] * (at3(x, n, c, i) - mean[c]) / std::sqrt(variance[c] + 1e-3f) + beta[c]);
    const Tensor result = OpTestContext("batch_norm")
                              .arg("x", floats({2, 3, 4}, x))
                              .arg("mean", floats({3}, mean))
                              .arg("variance", floats({3}, variance))
                              .arg("gamma", floats({3}, gamma))
                              .arg("beta", floats({3}, beta))
                              .arg("epsilon", scalar(1e-3f))
                              .runOne();
    EXPECT_TRUE(tensorNear(result, {2, 3, 4}, expected, 1e-5f));
    EXPECT_TRUE(failsWith(OpTestContext("batch_norm").arg("x", floats({2, 3, 4}, x)).arg("mean", floats({3}, mean)),
                          "missing argument 'variance'"));
}

// (x - mean) / sqrt(population variance + eps) * gamma + beta over a group of values.
std::vector<float> normalized(const std::vector<float>& values, float epsilon) {
    // Divides by N, not N - 1: {1, 3} has mean 2 and variance 1 and comes out near {-1, 1}.
    // Epsilon keeps a constant group at 0 where the division would otherwise be 0 / 0. The group
    // must not be empty. Scaling and shifting are left to the callers, whose gamma may be per
    // channel or per element.
    double mean = 0, variance = 0;
    for (float v : values) mean += v;
    mean /= values.size();
    for (float v : values) variance += (v - mean) * (v - mean);
    variance /= values.size();
    std::vector<float> out;
    for (float v : values) out.push_back(static_cast<float>((v - mean) / std::sqrt(variance + epsilon)));
    return out;
}

TEST(OpNormalization, InstanceNormUsesPopulationVariancePerSample) {
    const std::vector<float> x = sampleValues(24, 43);  // [2, 3, 4]: statistics per (n, c) over 4 values
    const std::vector<float> gamma = {1.0f, 0.5f, 2.0f}, beta = {0.0f, 1.0f, -1.0f};
    std::vector<float> expected;
    // Groups are visited in memory order and each covers four neighbouring values, so appending
    // the results already yields the row-major layout.
    for (int n = 0; n < 2; ++n)
        for (int c = 0; c < 3; ++c) {
            std::vector<float> group;
            for (int i = 0; i < 4; ++i) group.push_back(at3(x, n, c, i));
            for (float v : normalized(group, 1e-5f)) expected.push_back(v * gamma[c] + beta[c]);
        }
    const Tensor result = OpTestContext("instance_norm")
                              .arg("x", floats({2, 3, 4}, x))
                              .arg("gamma", floats({3}, gamma))
                              .arg("beta", floats({3}, beta))
                              .runOne();
    EXPECT_TRUE(tensorNear(result, {2, 3, 4}, expected, 1e-5f));
}

// The gamma shape lists the normalised dims in tensor order, whatever order the axes are given in:
// axes {2, 0} go with {2, 4}, dim 0 first. Groups times the size of gamma must equal 24, or part
// of the expected tensor would stay zero.
struct LayerNormCase {
    std::vector<int32_t> axes;  // empty: parameter absent (all axes)
    Shape gammaShape;
    // indices of x [2, 3, 4] forming one normalised group, in gamma order, for group g
    std::function<std::vector<std::array<int, 3>>(int)> group;
    int groups;
};

TEST(OpNormalization, LayerNormOverContiguousAndScatteredAxes) {
    const std::vector<float> x = sampleValues(24, 44);
    // For the last axis, g runs over the first two dims: g = 5 gives g / 3 = 1 and g % 3 = 2. For
    // axes {2, 0} the group number is the middle index, and its eight members are not adjacent in
    // memory.
    const std::vector<LayerNormCase> cases = {
        {{-1}, {4}, [](int g) { std::vector<std::array<int, 3>> v; for (int k = 0; k < 4; ++k) v.push_back({g / 3, g % 3, k}); return v; }, 6},
        {{1, 2}, {3, 4}, [](int g) { std::vector<std::array<int, 3>> v; for (int j = 0; j < 3; ++j) for (int k = 0; k < 4; ++k) v.push_back({g, j, k}); return v; }, 2},
        {{2, 0}, {2, 4}, [](int g) { std::vector<std::array<int, 3>> v; for (int i = 0; i < 2; ++i) for (int k = 0; k < 4; ++k) v.push_back({i, g, k}); return v; }, 3},
        {{}, {2, 3, 4}, [](int) { std::vector<std::array<int, 3>> v; for (int i = 0; i < 2; ++i) for (int j = 0; j < 3; ++j) for (int k = 0; k < 4; ++k) v.push_back({i, j, k}); return v; }, 1},
    };
    for (const LayerNormCase& c : cases) {
        SCOPED_TRACE(c.axes.size() ? std::to_string(c.axes[0]) : "all");
        const int64_t groupSize = elementCount(c.gammaShape);
        const std::vector<float> gamma = sampleValues(groupSize, 45), beta = sampleValues(groupSize, 46);
        // Sized up front because scattered groups do not fill the tensor in order; each result is
        // written back to the place its input came from.
        std::vector<float> expected(24);
        for (int g = 0; g < c.groups; ++g) {
            const auto indices = c.group(g);
            std::vector<float> values;
            for (const auto& i : indices) values.push_back(at3(x, i[0], i[1], i[2]));
            const std::vector<float> norm = normalized(values, 1e-5f);
            // Position t pairs a group member with gamma[t] and beta[t]. In the {2, 0} case with g
            // = 1, t = 5 is element {1, 1, 1}, stored at (1 * 3 + 1) * 4 + 1 = 17.
            for (size_t t = 0; t < indices.size(); ++t)
                expected[(indices[t][0] * 3 + indices[t][1]) * 4 + indices[t][2]] = norm[t] * gamma[t] + beta[t];
        }
        OpTestContext op("layer_norm");
        op.arg("x", floats({2, 3, 4}, x)).arg("gamma", floats(c.gammaShape, gamma)).arg("beta", floats(c.gammaShape, beta));
        if (!c.axes.empty()) op.arg("axes", intVector(c.axes));
        EXPECT_TRUE(tensorNear(op.runOne(), {2, 3, 4}, expected, 1e-5f));
    }
    EXPECT_TRUE(failsWith(OpTestContext("layer_norm").arg("x", floats({2, 3, 4}, x)).arg("axes", intVector({-1})).arg("gamma", floats({3}, {1, 1, 1})),
                          "'gamma' has 3 values, expected 4"));
    // With rank 3, -2 wraps to 1, so duplicates have to be looked for after negative axes are
    // resolved.
    EXPECT_TRUE(failsWith(OpTestContext("layer_norm").arg("x", floats({2, 3, 4}, x)).arg("axes", intVector({1, -2})),
                          "listed twice"));
}

TEST(OpNormalization, L2AndLocalResponseNorm) {
    const std::vector<float> x = sampleValues(24, 47);  // [2, 3, 4] → l2 over the last three dims = per sample
    std::vector<float> expectedL2;
    // The op sees the same data as [2, 1, 3, 4]; the extra dim of 1 gives it three dims to
    // normalise while a sample stays 12 consecutive values.
    for (int n = 0; n < 2; ++n) {
        double sum = 0;
        for (int t = 0; t < 12; ++t) sum += x[n * 12 + t] * x[n * 12 + t];
        for (int t = 0; t < 12; ++t) expectedL2.push_back(static_cast<float>(x[n * 12 + t] / std::sqrt(sum + 1e-6)));
    }
    EXPECT_TRUE(tensorNear(OpTestContext("l2_norm").arg("x", floats({2, 1, 3, 4}, x)).runOne(), {2, 1, 3, 4}, expectedL2, 1e-5f));

    // size 2: channels c-0 .. c+1 (window centred with the extra one after)
    std::vector<float> expectedLrn;
    for (int n = 0; n < 2; ++n)
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i < 4; ++i) {
                double sum = 0;
                // The window is cut off at the last channel: channels 0 and 1 sum two squares,
                // channel 2 sums its own alone.
                for (int w = c; w <= std::min(2, c + 1); ++w) sum += at3(x, n, w, i) * at3(x, n, w, i);
                // Alpha is divided by the window size, 0.5 / 2 = 0.25 per unit of sum, and that
                // divisor stays 2 even where the window is cut to one channel. The exponent 0.75
                // is not passed to the op.
                expectedLrn.push_back(static_cast<float>(at3(x, n, c, i) / std::pow(2.0 + 0.5 / 2 * sum, 0.75)));
            }
    const Tensor lrn = OpTestContext("local_response_norm")
                           .arg("x", floats({2, 3, 4}, x))
                           .arg("size", scalarInt(2))
                           .arg("alpha", scalar(0.5f))
                           .arg("k", scalar(2.0f))
                           .runOne();
    EXPECT_TRUE(tensorNear(lrn, {2, 3, 4}, expectedLrn, 1e-5f));
}

}  // namespace
}  // namespace coreml::mil::testing
