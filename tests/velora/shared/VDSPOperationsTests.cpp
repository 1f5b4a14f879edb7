/*
 * Checks two helpers on float vectors, scaling to unit length and the logarithm of a sum of
 * exponentials, against values worked out by hand. The inputs include empty and all-zero vectors,
 * NaN, and magnitudes at which the plain formula would overflow or underflow.
 */
#include "velora/shared/VDSPOperations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

namespace ops = velora::VDSPOperations;
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(VDSPOperations, L2NormalizeScalesToUnitLengthAboveTheFloor) {
    const struct {
        std::vector<float> input;
        std::vector<float> expected;
    } cases[] = {
        {{}, {}},
        {{3, 4}, {0.6f, 0.8f}},
        {{0, 0, 0}, {0, 0, 0}},
        {{1e-20f, 0}, {1e-8f, 0}},  // below the floor: scaled by 1e12, not normalised
        {{-2}, {-1}},
    };
    for (const auto& c : cases) {
        const auto result = ops::l2Normalize(c.input);
        ASSERT_EQ(result.size(), c.expected.size());
        // The tolerance scales with the expected value, so the 1e-8 case is checked as strictly as
        // 0.6. The tiny constant keeps it above zero when 0 is expected.
        for (std::size_t i = 0; i < result.size(); ++i)
            EXPECT_NEAR(result[i], c.expected[i], std::fabs(c.expected[i]) * 1e-6f + 1e-30f) << i;
    }
}

TEST(VDSPOperations, L2NormalizeLetsNaNThrough) {
    // One NaN makes the length NaN, and dividing by it spoils the finite element too.
    const auto result = ops::l2Normalize(std::vector<float>{NAN, 1});
    EXPECT_TRUE(std::isnan(result[0]));
    EXPECT_TRUE(std::isnan(result[1]));
}

TEST(VDSPOperations, LogSumExpIsStable) {
    const struct {
        std::vector<float> input;
        float expected;
    } cases[] = {
        {{2.5f}, 2.5f},
        {{0, 0}, std::log(2.0f)},
        {{1000, 1000}, 1000 + std::log(2.0f)},
        {{-kInf, 0}, 0},
        {{-1000, -1000, -1000}, -1000 + std::log(3.0f)},
        {{1, 2, 3}, 3 + std::log(1 + std::exp(-1.0f) + std::exp(-2.0f))},
    };
    // e^1000 does not fit in a float. Taking out the largest term first gives 1000 + log(1 + 1)
    // for the pair of thousands.
    for (const auto& c : cases) EXPECT_NEAR(ops::logSumExp(c.input), c.expected, 1e-4f);
    EXPECT_EQ(ops::logSumExp(std::vector<float>{2.5f}), 2.5f);
    // An empty sum is 0, and its logarithm is minus infinity.
    EXPECT_EQ(ops::logSumExp(std::vector<float>{}), -kInf);
    EXPECT_TRUE(std::isnan(ops::logSumExp(std::vector<float>{1, NAN})));
}

}  // namespace
