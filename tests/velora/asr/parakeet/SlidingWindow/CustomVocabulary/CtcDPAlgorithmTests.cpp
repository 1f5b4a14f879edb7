#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/CtcSpottingFixtures.h"
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcDPAlgorithm.h"

#include <gtest/gtest.h>

#include <cmath>

namespace velora {
namespace {

using CtcDPAlgorithm::SpotHit;
using Hits = std::vector<SpotHit>;
using testing::joined;
using testing::logProbsFromFrames;
using testing::repeated;

constexpr int blank = testing::fixtureBlankId;
// The fixture's log-probabilities of the scripted id and of the others.
const float high = static_cast<float>(std::log(0.9));
const float low = static_cast<float>(std::log(0.1 / 16));

// Hits with scores compared to float precision.
void expectHits(const Hits& actual, const Hits& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        EXPECT_FLOAT_EQ(actual[i].score, expected[i].score) << "hit " << i;
        EXPECT_EQ(actual[i].startFrame, expected[i].startFrame) << "hit " << i;
        EXPECT_EQ(actual[i].endFrame, expected[i].endFrame) << "hit " << i;
    }
}

TEST(CtcDPAlgorithm, spotsATermWhereverItStarts) {
    // blank blank 8 5 blank blank: the free leading state makes the blanks before cost nothing.
    const auto logProbs = logProbsFromFrames({blank, blank, 8, 5, blank, blank});
    const auto hits = CtcDPAlgorithm::ctcWordSpotMultiple(logProbs, {8, 5}, -15.0f, true, blank);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_FLOAT_EQ(hits[0].score, high);
    EXPECT_EQ(hits[0].startFrame, 2);
    EXPECT_EQ(hits[0].endFrame, 4);
}

TEST(CtcDPAlgorithm, tablesHoldScoresStartsAndLastTokenFrames) {
    const auto logProbs = logProbsFromFrames({blank, 8, 8, blank, 5});
    const auto tables = CtcDPAlgorithm::fillDPTable(logProbs, {8, 5}, blank);
    ASSERT_EQ(tables.dp.size(), 6u);
    ASSERT_EQ(tables.dp.columns(), 3u);
    for (std::size_t t = 0; t < tables.dp.size(); ++t) EXPECT_EQ(tables.dp[t][0], 0.0f);
    EXPECT_EQ(tables.dp[0][1], CtcDPAlgorithm::negativeInfinityScore);
    // The best 8 5 ending with frame 4 starts at the second 8: holding the
    // first one would cost a frame more.
    EXPECT_FLOAT_EQ(tables.dp[5][2], high * 3);
    EXPECT_EQ(tables.backtrack[5][2], 2);
    EXPECT_EQ(tables.lastMatch[5][2], 5);
    // Ending with the blank of frame 3 beats a 5 there.
    EXPECT_FLOAT_EQ(tables.dp[4][1], high * 2);
    EXPECT_EQ(tables.backtrack[4][1], 2);
    EXPECT_EQ(tables.lastMatch[4][1], 3);
    // No tokens: only column 0.
    const auto empty = CtcDPAlgorithm::fillDPTable(logProbs, {}, blank).dp;
    ASSERT_EQ(empty.size(), 6u);
    ASSERT_EQ(empty.columns(), 1u);
    for (std::size_t t = 0; t < empty.size(); ++t) EXPECT_EQ(empty[t][0], 0.0f);
}

TEST(CtcDPAlgorithm, repeatedTokensNeedTheBlankBetweenThem) {
    EXPECT_TRUE(CtcDPAlgorithm::ctcWordSpotMultiple(logProbsFromFrames({7, 7}), {7, 7}, -1000.0f, true, blank).empty());
    const auto hits = CtcDPAlgorithm::ctcWordSpotMultiple(logProbsFromFrames({7, blank, 7}), {7, 7}, -15.0f, true, blank);
    expectHits(hits, {{high * 3 / 2, 0, 3}});
    // Different neighbours may skip the blank.
    expectHits(CtcDPAlgorithm::ctcWordSpotMultiple(logProbsFromFrames({7, 8}), {7, 8}, -15.0f, true, blank),
               {{high, 0, 2}});
}

TEST(CtcDPAlgorithm, singleWildcardMatchesEverythingAtNoCost) {
    const auto logProbs = logProbsFromFrames({3, 4, 5, 6, 7});
    EXPECT_EQ(CtcDPAlgorithm::nonWildcardCount({-1, 4, -1}), 1);
    // Every row scores 0; only the last row is a peak.
    EXPECT_EQ(CtcDPAlgorithm::ctcWordSpotMultiple(logProbs, {-1}, -15.0f, true, blank), (Hits{{0.0f, 0, 5}}));
    EXPECT_TRUE(CtcDPAlgorithm::ctcWordSpotMultiple(logProbs, {-1}, 0.5f, true, blank).empty());
}

TEST(CtcDPAlgorithm, wildcardBridgesAnythingBetweenTokens) {
    const auto logProbs = logProbsFromFrames({blank, 8, 3, 4, 3, 5, blank});
    const auto hits = CtcDPAlgorithm::ctcWordSpotMultiple(logProbs, {8, -1, 5}, -15.0f, true, blank);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_FLOAT_EQ(hits[0].score, high);  // two real tokens, divided by 2
    EXPECT_EQ(hits[0].startFrame, 1);
    EXPECT_EQ(hits[0].endFrame, 6);
}

TEST(CtcDPAlgorithm, everyPeakAboveTheThresholdIsAHit) {
    const auto logProbs = logProbsFromFrames(joined({{8, 5}, repeated(blank, 4), {8, 5}, {blank}}));
    expectHits(CtcDPAlgorithm::ctcWordSpotMultiple(logProbs, {8, 5}, -15.0f, true, blank),
               {{high, 0, 2}, {high, 6, 8}});
    // Nothing reaches the threshold: no hits, not even the best row.
    EXPECT_TRUE(CtcDPAlgorithm::ctcWordSpotMultiple(logProbs, {8, 5}, -0.01f, true, blank).empty());
    // A term the audio never says still peaks somewhere; a low bar lets it through.
    EXPECT_EQ(CtcDPAlgorithm::ctcWordSpotMultiple(logProbs, {3}, -15.0f, true, blank).size(), 1u);
}

TEST(CtcDPAlgorithm, tokensOutsideTheRowNeverMatchAndAnOutsideBlankIsFree) {
    EXPECT_TRUE(CtcDPAlgorithm::ctcWordSpotMultiple(logProbsFromFrames({3, 4}), {40}, -1000.0f, true, blank).empty());
    // With the blank outside the row, the frames between the tokens cost nothing.
    const auto logProbs = logProbsFromFrames({8, 3, 3, 5});
    expectHits(CtcDPAlgorithm::ctcWordSpotMultiple(logProbs, {8, 5}, -15.0f, true, 99), {{high, 0, 4}});
    // With a real blank, a wrong 5 right after the 8 (ending at frame 1) or a
    // wrong 8 right before the 5 (from frame 2) beat the path through two
    // costly blanks; the two equal peaks touch and merge.
    expectHits(CtcDPAlgorithm::ctcWordSpotMultiple(logProbs, {8, 5}, -15.0f, true, blank), {{(high + low) / 2, 0, 4}});
    expectHits(CtcDPAlgorithm::ctcWordSpotMultiple(logProbs, {8, 5}, -15.0f, false, blank),
               {{(high + low) / 2, 0, 2}, {(high + low) / 2, 2, 4}});
}

TEST(CtcDPAlgorithm, touchingHitsMergeKeepingTheBetterScoresStart) {
    const struct {
        Hits hits;
        Hits merged;
    } cases[] = {
        {{{-3, 10, 20}, {-2, 20, 30}}, {{-2, 20, 30}}},
        {{{-1, 10, 20}, {-2, 20, 30}}, {{-1, 10, 30}}},
        {{{-1, 10, 20}, {-2, 21, 30}}, {{-1, 10, 20}, {-2, 21, 30}}},
        // Sorted by start first; a tie in score keeps the earlier hit's start.
        {{{-2, 20, 25}, {-2, 10, 22}}, {{-2, 10, 25}}},
        {{{-5, 0, 50}, {-1, 5, 10}, {-3, 40, 45}}, {{-1, 5, 50}}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CtcDPAlgorithm::mergeOverlappingHits(c.hits), c.merged);
    }
}

}  // namespace
}  // namespace velora
