/*
 * Checks that the audio geometry constants agree with each other and that the helpers for frame
 * counts, minimum sample counts and punctuation tokens handle their edge cases.
 */
#include "velora/shared/ASRConstants.h"

#include <gtest/gtest.h>

#include <limits>

namespace velora {
namespace {

namespace C = ASRConstants;

TEST(ASRConstantsTest, GeometryAgreesWithItself) {
    EXPECT_EQ(C::samplesPerEncoderFrame, 1280);
    // The cast forces floating-point division; integer division would lose the fraction.
    EXPECT_DOUBLE_EQ(C::secondsPerEncoderFrame, double(C::samplesPerEncoderFrame) / C::sampleRate);
    EXPECT_EQ(C::maxModelSamples, C::sampleRate * C::maxDurationSeconds);
    EXPECT_DOUBLE_EQ(C::standardOverlapFrames * C::secondsPerEncoderFrame, 2.0);
    EXPECT_EQ(C::sentencePieceWordBoundary, "\u2581");
    EXPECT_EQ(C::punctuationTokens, (std::array<int, 3>{7883, 7956, 8020}));
    EXPECT_EQ(C::sentenceFinalPunctuation(),
              (std::set<std::string, std::less<>>{".", "?", "!", "\u3002", "\uFF1F", "\uFF01"}));
}

TEST(ASRConstantsTest, EncoderFramesRoundUp) {
    // Rounds towards positive infinity: 240000 / 1280 = 187.5 gives 188, and -1 gives 0. The
    // largest 64-bit input rules out adding 1279 before dividing, which would overflow.
    const std::pair<std::int64_t, std::int64_t> cases[] = {
        {0, 0}, {1, 1}, {1279, 1}, {1280, 1}, {1281, 2}, {240000, 188}, {2560, 2}, {-1, 0}, {-1280, -1},
        {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max() / 1280 + 1},
    };
    for (const auto& [samples, frames] : cases) EXPECT_EQ(C::calculateEncoderFrames(samples), frames) << samples;
}

TEST(ASRConstantsTest, MinimumSamplesTruncateTowardZero) {
    // The result is three tenths of the rate with the fraction dropped, so 1 gives 0.
    const std::pair<int, int> cases[] = {{16000, 4800}, {22050, 6615}, {44100, 13230}, {0, 0}, {1, 0}, {48000, 14400}, {-10, -3}};
    for (const auto& [rate, samples] : cases) EXPECT_EQ(C::minimumRequiredSamples(rate), samples) << rate;
}

TEST(ASRConstantsTest, PunctuationIdsAfterOneLeadingMark) {
    const std::string mark = "\u2581";
    const std::unordered_map<int, std::string> vocabulary{
        {1, mark + "."},      {2, "?"},           {3, " !"},         {4, mark + "a"},
        {5, "\u3002"},        {6, ".."},          {7, mark + mark + "."}, {8, "  ?"},
        {9, mark},            {10, ""},           {11, "\uFF01"},    {12, mark + " ."},
        {13, ". "},           {14, " " + mark + "!"}, {15, "\uFF1F"}, {16, ","},
    };
    // At most one leading mark or space is removed, and the rest must equal a sentence-final sign
    // exactly. Hence " !" counts, but two marks, a mark plus a space, "..", a trailing space and a
    // comma do not.
    EXPECT_EQ(C::punctuationTokenIds(vocabulary), (std::set<int>{1, 2, 3, 5, 11, 15}));
    EXPECT_TRUE(C::punctuationTokenIds({}).empty());
}

} // namespace
} // namespace velora
