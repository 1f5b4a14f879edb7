/*
 * Checks the solver's arithmetic without models or audio: how many frames a text needs, which
 * times the steps visit, which token a frame reads and how one update moves the values. The
 * functions under test are static, so the tests share no state and can run in any order.
 */
#include "velora/tts/luxtts/LuxTtsSolver.h"

#include "velora/tts/luxtts/LuxTtsError.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace velora {
namespace {

TEST(LuxTtsSolverTests, DurationEstimateRoundsTheGeneratedFramesUp) {
    struct Case {
        std::int64_t promptFrames, promptTokens, textTokens;
        double speed;
        // The prompt frames plus ceil(promptFrames / promptTokens * textTokens / speed): 281 / 30
        // * 40 = 374.67 rounds up to 375, giving 656.
        std::int64_t expected;
    };
    for (const auto& c : {Case{300, 30, 20, 1.0, 500}, Case{300, 30, 20, 2.0, 400}, Case{281, 30, 40, 1.0, 656},
                          Case{281, 30, 40, 1.2, 594}, Case{100, 200, 1, 1.0, 101}}) {
        EXPECT_EQ(LuxTtsSolver::featuresLength(c.promptFrames, c.promptTokens, c.textTokens, c.speed), c.expected)
            << c.promptFrames << "/" << c.promptTokens << " x " << c.textTokens << " / " << c.speed;
    }
}

TEST(LuxTtsSolverTests, AnEstimateBeyond64BitsIsTooLongNotWrapped) {
    // Dividing by about 1.4e-45 puts the count near 1e47, so the estimate comes back empty and
    // featuresLength throws.
    const double tiny = std::numeric_limits<float>::denorm_min();
    EXPECT_FALSE(LuxTtsSolver::estimateFeaturesLength(281, 30, 40, tiny).has_value());
    EXPECT_FALSE(LuxTtsSolver::estimateFeaturesLength(281, 30, 40, std::numeric_limits<double>::quiet_NaN()));
    try {
        LuxTtsSolver::featuresLength(281, 30, 40, tiny);
        ADD_FAILURE() << "no error";
    } catch (const LuxTtsError& error) {
        EXPECT_EQ(error.kind(), LuxTtsError::Kind::inputTooLong);
    }
    EXPECT_EQ(LuxTtsSolver::estimateFeaturesLength(1, 1, 1, 1e-15), 1 + 1000000000000000LL);
}

TEST(LuxTtsSolverTests, TimeGridIsShiftedTowardTheStart) {
    // Even times t become 0.5t / (1 - 0.5t), so 0.25 maps to 0.125 / 0.875 = 1/7; a shift of 1.0
    // leaves them even.
    EXPECT_EQ(LuxTtsSolver::timeSteps(4, 0.5), (std::vector<double>{0.0, 1.0 / 7, 1.0 / 3, 3.0 / 5, 1.0}));
    EXPECT_EQ(LuxTtsSolver::timeSteps(2, 1.0), (std::vector<double>{0.0, 0.5, 1.0}));
}

TEST(LuxTtsSolverTests, FramesGoToTokensEvenlyAndTheRestToThePadSlot) {
    EXPECT_EQ(LuxTtsSolver::tokensIndex(3, 10), (std::vector<std::int64_t>{0, 0, 0, 1, 1, 1, 2, 2, 2, 3}));
    EXPECT_EQ(LuxTtsSolver::tokensIndex(5, 5), (std::vector<std::int64_t>{0, 1, 2, 3, 4}));
    // More tokens than frames would leave zero frames per token, and zero tokens would divide by
    // zero.
    for (const auto& [tokens, frames] : std::vector<std::pair<std::int64_t, std::int64_t>>{{11, 10}, {1, 0}, {0, 4}}) {
        try {
            LuxTtsSolver::tokensIndex(tokens, frames);
            ADD_FAILURE() << tokens << " tokens over " << frames << " frames: no error";
        } catch (const LuxTtsError& error) {
            EXPECT_EQ(error.kind(), LuxTtsError::Kind::degenerateDuration);
            EXPECT_EQ(error.featuresLength(), frames);
            EXPECT_EQ(error.tokensCount(), tokens);
        }
    }
}

TEST(LuxTtsSolverTests, AnchoredEulerUpdateBlendsNoiseAndCleanEstimates) {
    const std::vector<double> x{1.0, -2.0};
    const std::vector<double> v{0.5, 4.0};
    // x1 = x + 0.75 v = (1.375, 1); x0 = x - 0.25 v = (0.875, -3); 0.5 x0 + 0.5 x1.
    EXPECT_EQ(LuxTtsSolver::anchorEulerUpdate(x, v, 0.25, 0.5, false), (std::vector<double>{1.125, -1.0}));
    // With tNext 0.0 the ordinary blend would give x0, (0.875, -3), so this value shows that the
    // last step returns x1.
    for (const double tNext : {1.0, 0.5, 0.0}) {
        EXPECT_EQ(LuxTtsSolver::anchorEulerUpdate(x, v, 0.25, tNext, true), (std::vector<double>{1.375, 1.0}))
            << "the last step ignores tNext " << tNext;
    }
}

}  // namespace
}  // namespace velora
