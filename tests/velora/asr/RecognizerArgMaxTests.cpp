/*
 * Pins down which index indexOfLargest returns for a row of scores under each of its three rules.
 * One table holds short rows where ties, NaN, infinities or a missing value decide the answer,
 * with one expected index per rule. The second test moves a clear maximum through a long row,
 * where the three rules have to agree.
 */
#include "velora/asr/RecognizerArgMax.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <vector>

namespace {

using velora::RecognizerArgMax::indexOfLargest;
using Rule = velora::RecognizerArgMax::Rule;

constexpr float argMaxNan = std::numeric_limits<float>::quiet_NaN();
constexpr float argMaxInf = std::numeric_limits<float>::infinity();
constexpr float argMaxLowest = std::numeric_limits<float>::lowest();

TEST(RecognizerArgMax, EachRuleChoosesTheFirstLargestAndDiffersOnlyOnRowsWithoutAWinner) {
    const struct {
        const char* name;
        std::vector<float> scores;
        // Expected index under the rule of the same name. For {-inf, lowest} they are 1, 0 and 1:
        // the second value beats the first but does not exceed the lowest finite float, so the
        // middle rule stays at 0.
        std::size_t nanNeverWins, zeroUnlessAboveLowestFinite, firstValueStandsUnlessBeaten;
    } cases[] = {
        {"the first of equal maxima", {0.5f, 2.0f, 2.0f}, 1, 1, 1},
        {"plus infinity", {1.0f, argMaxInf, 3.0f}, 1, 1, 1},
        {"a later NaN never wins", {1.0f, argMaxNan, 0.5f}, 0, 0, 0},
        {"a leading NaN", {argMaxNan, 1.0f, argMaxNan}, 1, 1, 0},
        {"only NaN", {argMaxNan, argMaxNan}, 0, 0, 0},
        {"all minus infinity", {-argMaxInf, -argMaxInf}, 0, 0, 0},
        {"minus infinity after a NaN", {argMaxNan, -argMaxInf}, 1, 0, 0},
        {"the lowest finite after minus infinity", {-argMaxInf, argMaxLowest}, 1, 0, 1},
        {"an empty row", {}, 0, 0, 0},
        {"one value", {-3.0f}, 0, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(indexOfLargest(c.scores, Rule::nanNeverWins), c.nanNeverWins) << c.name;
        EXPECT_EQ(indexOfLargest(c.scores, Rule::zeroUnlessAboveLowestFinite), c.zeroUnlessAboveLowestFinite) << c.name;
        EXPECT_EQ(indexOfLargest(c.scores, Rule::firstValueStandsUnlessBeaten), c.firstValueStandsUnlessBeaten)
            << c.name;
    }
}

TEST(RecognizerArgMax, FindsTheWinnerAnywhereInAVocabularySizedRow) {
    // Rows longer than one vector lane, with the maximum in the body and in the tail.
    for (const std::size_t winner : {std::size_t{0}, std::size_t{17}, std::size_t{1023}, std::size_t{1030}}) {
        // 1031 is 128 * 8 + 7, so index 1023 closes the last full group of eight and 1030 is the
        // last of the seven left over.
        std::vector<float> scores(1031, -1.0f);
        scores[winner] = 5.0f;
        // The index switches to 6 for a winner at 5, so the runner-up can never overwrite the
        // maximum.
        scores[winner == 5 ? 6 : 5] = 4.0f;  // a runner-up
        for (const Rule rule : {Rule::nanNeverWins, Rule::zeroUnlessAboveLowestFinite,
                                Rule::firstValueStandsUnlessBeaten}) {
            EXPECT_EQ(indexOfLargest(scores, rule), winner) << winner;
        }
    }
}

}  // namespace
