/*
 * Checks the arithmetic that splits a long text into spans for speech and joins the resulting
 * audio. Token functions set the span budget, cut the spans and predict their pauses; audio
 * functions fit the prompt, find the speech runs and pauses in a signal, and crossfade the slices.
 * They work on plain vectors and share no state, so the tests are independent of each other.
 * Made-up token ids and artificial tones keep the expected values small enough to work out by
 * hand.
 */
#include "velora/tts/luxtts/LuxTtsContinuation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <stdexcept>
#include <vector>

namespace velora {
namespace {

namespace lc = LuxTtsContinuation;

// Token ids of the span tests: letters are 1...; these stand for punctuation.
constexpr std::int64_t luxComma = 100;
constexpr std::int64_t luxStop = 101;
constexpr std::int64_t luxSpace = 102;
// A space is a boundary but not a pause: a span may be cut after it, and it is skipped when
// looking for closing punctuation, but it adds no pause.
const lc::TokenSet luxPauses{luxComma, luxStop};
const lc::TokenSet luxBoundaries{luxComma, luxStop, luxSpace};

// Ids count up from 1, so a lost or swapped token shows when the spans are joined again.
lc::TokenIds luxLetters(std::size_t count) {
    lc::TokenIds ids(count);
    std::iota(ids.begin(), ids.end(), 1);
    return ids;
}

std::vector<std::size_t> luxSpanSizes(const std::vector<lc::TokenIds>& spans) {
    std::vector<std::size_t> sizes;
    for (const auto& span : spans) sizes.push_back(span.size());
    return sizes;
}

TEST(LuxTtsContinuationTests, SpanBudgetFollowsThePromptPaceWithinTheSlots) {
    struct Case {
        std::int64_t frames;
        std::int64_t tokens;
        double speed;
        std::int64_t expected;
    };
    // 375 frames for 30 tokens is 12.5 frames a token, and speed 2.0 halves that, so the span
    // grows from 37 to 74. Prompt and span together stay within 255 tokens: 250 leave 5 and 200
    // leave 55. The result is at least 1 and at most 102, and 102 is also the limit when frames,
    // tokens or speed are zero and give no pace. Huge speeds must end at the same limit instead of
    // overflowing.
    for (const Case c : {Case{375, 30, 1.0, 37}, Case{375, 30, 2.0, 74}, Case{375, 250, 1.0, 5},
                         Case{10000, 30, 1.0, 1}, Case{100000, 30, 1.0, 1}, Case{0, 30, 1.0, 102}, Case{375, 0, 1.0, 102},
                         Case{375, 30, 0.0, 102}, Case{375, 200, 0.0, 55}, Case{375, 300, 1.0, 1},
                         Case{375, 30, 1e300, 102}, Case{1, 1, 1e17, 102}}) {
        EXPECT_EQ(lc::maxSpanTokens(c.frames, c.tokens, c.speed), c.expected)
            << c.frames << " frames, " << c.tokens << " tokens, speed " << c.speed;
    }
}

TEST(LuxTtsContinuationTests, SpansAreBalancedAndCutAfterBoundaries) {
    struct Case {
        const char* name;
        std::size_t tokens;
        std::int64_t maxTokens;
        std::vector<std::size_t> spacesAt;
        std::vector<std::size_t> sizes;
    };
    // The number of spans is the token count over the maximum, rounded up, and each cut shares out
    // what is left. With 120 tokens and a maximum of 49 there are three spans aimed at 40. A space
    // at index 44 moves the first cut to 45, and the remaining 75 split into 38 and 37. A space at
    // index 20 would cut at 21, too far from 40, and is ignored.
    const std::vector<Case> cases{
        {"even split", 120, 49, {}, {40, 40, 40}},
        {"space near the first cut", 120, 49, {44}, {45, 38, 37}},
        {"half rounds away from zero", 91, 90, {}, {46, 45}},
        {"three uneven spans", 250, 90, {}, {83, 84, 83}},
        {"nearest boundary wins", 250, 90, {70, 89}, {90, 80, 80}},
        {"equal distance takes the lower", 120, 49, {37, 41}, {38, 41, 41}},
        {"boundary outside the radius", 120, 49, {20}, {40, 40, 40}},
        {"fits whole", 49, 49, {}, {49}},
        {"nothing", 0, 10, {}, {}},
        {"tiny spans", 5, 1, {}, {1, 1, 1, 1, 1}},
        {"radius one", 7, 3, {0}, {1, 3, 3}},
    };
    for (const auto& c : cases) {
        lc::TokenIds ids = luxLetters(c.tokens);
        // Positions count from zero and the cut falls after the boundary, so a space at index 44
        // ends a span of 45 tokens.
        for (const auto at : c.spacesAt) ids[at] = luxSpace;
        const auto spans = lc::chunks(ids, c.maxTokens, luxBoundaries);
        EXPECT_EQ(luxSpanSizes(spans), c.sizes) << c.name;
        lc::TokenIds joined;
        for (const auto& span : spans) joined.insert(joined.end(), span.begin(), span.end());
        EXPECT_EQ(joined, ids) << c.name << ": spans must give the tokens back in order";
    }
    // No span could hold a token, so a maximum of zero is refused.
    EXPECT_THROW(lc::chunks(luxLetters(3), 0, luxBoundaries), std::invalid_argument);
}

TEST(LuxTtsContinuationTests, PauseCountsIgnoreClosingPunctuation) {
    // The two commas count, but the final stop does not, because the closing run of boundary
    // tokens is left out first. A list made up of boundaries alone therefore has no pauses.
    const lc::TokenIds sentence{1, luxComma, luxSpace, 2, luxComma, luxSpace, 3, luxStop};
    EXPECT_EQ(lc::expectedPauseCount(sentence, luxPauses, luxBoundaries), 2);
    EXPECT_EQ(lc::expectedPauseCount({luxComma, luxSpace, luxStop}, luxPauses, luxBoundaries), 0);
    EXPECT_EQ(lc::expectedPauseCount({}, luxPauses, luxBoundaries), 0);

    // Trailing spaces are skipped before the last token is judged. In the next case that token is
    // a letter, so the earlier stop does not help.
    EXPECT_TRUE(lc::endsWithPausePunctuation({1, luxStop, luxSpace, luxSpace}, luxPauses, luxBoundaries));
    EXPECT_FALSE(lc::endsWithPausePunctuation({luxStop, 1, luxSpace}, luxPauses, luxBoundaries));
    EXPECT_FALSE(lc::endsWithPausePunctuation({luxSpace, luxSpace}, luxPauses, luxBoundaries));
    EXPECT_FALSE(lc::endsWithPausePunctuation({}, luxPauses, luxBoundaries));
}

TEST(LuxTtsContinuationTests, TextPausePositionsCountCharacters) {
    // Positions are character indexes over the length, here 13. The three dots count once, at
    // index 4, and the brackets at 8 and 12 count as pauses too.
    EXPECT_EQ(lc::textPausePositions("Wait... (yes)"), (std::vector<double>{4.0 / 13, 8.0 / 13, 12.0 / 13}));
    EXPECT_TRUE(lc::textPausePositions("").empty());
    // Single stops and pairs of dots are not pauses here; it takes three dots.
    EXPECT_TRUE(lc::textPausePositions("a. b.. c").empty());
    // "e" + combining acute is one character; four dots are one ellipsis and a lone stop.
    EXPECT_EQ(lc::textPausePositions("e\xCC\x81\xE2\x80\xA6\xC2\xAB....\xC2\xBB"),
              (std::vector<double>{1.0 / 8, 2.0 / 8, 3.0 / 8, 7.0 / 8}));
}

TEST(LuxTtsContinuationTests, PauseAllowancesLandInTheirSpans) {
    // Positions are fractions of the whole text. With two equal spans 0.5 is the first position of
    // the second one, and 1.5 lies past the end and goes to the last span.
    EXPECT_EQ(lc::spanPauseAllowances({10, 10}, {0.5, 0.99, 1.5}), (std::vector<std::int64_t>{0, 3}));
    // Out-of-range positions are kept, not dropped: -1.0 counts for the first span and 1e300 for
    // the last.
    EXPECT_EQ(lc::spanPauseAllowances({10, 10}, {0.0, 0.49, -1.0, 1e300}), (std::vector<std::int64_t>{3, 1}));
    // Spans without tokens have no length to place a position in, so nothing is handed out.
    EXPECT_EQ(lc::spanPauseAllowances({0, 0}, {0.5}), (std::vector<std::int64_t>{0, 0}));
    EXPECT_TRUE(lc::spanPauseAllowances({}, {0.5}).empty());
}

TEST(LuxTtsContinuationTests, PromptLengthIsFittedToWholeFrames) {
    std::vector<float> shortPrompt(700, 1.0F);
    // A frame is 256 samples, so three frames are 768. A short prompt gets zeros at its end, a
    // long one loses its tail, and a negative frame count empties it.
    lc::fitPromptLength(shortPrompt, 3);
    ASSERT_EQ(shortPrompt.size(), 768u);
    EXPECT_EQ(shortPrompt[699], 1.0F);
    EXPECT_EQ(shortPrompt[700], 0.0F);
    EXPECT_EQ(shortPrompt[767], 0.0F);
    std::vector<float> longPrompt(900, 1.0F);
    lc::fitPromptLength(longPrompt, 3);
    EXPECT_EQ(longPrompt, std::vector<float>(768, 1.0F));
    lc::fitPromptLength(longPrompt, -2);
    EXPECT_TRUE(longPrompt.empty());
}

// Windows of 10 ms at `rate`: each entry lit (a full-scale tone) or silent.
std::vector<float> luxWindowSignal(std::int64_t rate, const std::vector<bool>& lit) {
    const auto window = static_cast<std::size_t>(rate / 100);
    std::vector<float> samples(window * lit.size(), 0.0F);
    for (std::size_t w = 0; w < lit.size(); ++w) {
        if (!lit[w]) continue;
        // The sign flips from sample to sample but the size stays 0.8, so all lit windows are
        // equally loud, and scaling a stretch sets its level relative to the peak exactly.
        for (std::size_t i = 0; i < window; ++i) samples[w * window + i] = (i % 2 == 0) ? 0.8F : -0.8F;
    }
    return samples;
}

// Each piece is a state and a number of windows: {false, 3}, {true, 4} gives three silent windows,
// then four lit ones.
std::vector<bool> luxPattern(std::initializer_list<std::pair<bool, int>> pieces) {
    std::vector<bool> lit;
    for (const auto& [on, count] : pieces) lit.insert(lit.end(), static_cast<std::size_t>(count), on);
    return lit;
}

TEST(LuxTtsContinuationTests, SpeechRunsNeedFiftyMilliseconds) {
    // Windows last 10 ms at either rate, so the same pattern must give the same window indexes.
    // Four lit windows are too short, five are enough, and a run's end is the window after its
    // last lit one.
    for (const std::int64_t rate : {48000, 24000}) {
        const auto four = lc::speechRuns(luxWindowSignal(rate, luxPattern({{false, 3}, {true, 4}, {false, 3}})), rate);
        EXPECT_TRUE(four.runs.empty()) << rate;
        EXPECT_EQ(four.windowSize, rate / 100);
        const auto five = lc::speechRuns(luxWindowSignal(rate, luxPattern({{false, 3}, {true, 5}, {false, 3}})), rate);
        EXPECT_EQ(five.runs, (std::vector<lc::SpeechRun>{{3, 8}})) << rate;
        // A run reaching the end closes at the extra silent step.
        const auto tail = lc::speechRuns(luxWindowSignal(rate, luxPattern({{false, 1}, {true, 6}})), rate);
        EXPECT_EQ(tail.runs, (std::vector<lc::SpeechRun>{{1, 7}})) << rate;
    }
    EXPECT_TRUE(lc::speechRuns(std::vector<float>(48000, 0.0F), 48000).runs.empty());
    EXPECT_EQ(lc::speechRuns({}, 48000), (lc::SpeechRuns{{}, 1}));
    // A rate of zero gives no usable window, so the size falls back to 1 and no runs are reported.
    EXPECT_EQ(lc::speechRuns(std::vector<float>(10, 1.0F), 0), (lc::SpeechRuns{{}, 1}));
    EXPECT_TRUE(lc::speechRuns(std::vector<float>(100, 1.0F), 48000).runs.empty()) << "shorter than a window";
    // 50 / 100 is 0 in integers, and the window size must not drop below one sample.
    EXPECT_EQ(lc::speechRuns(std::vector<float>(60, 1.0F), 50).windowSize, 1);
}

TEST(LuxTtsContinuationTests, QuietWindowsBelowTheFloorAreSilence) {
    // -40 dB relative to the peak is speech, -50 dB is not.
    std::vector<float> samples = luxWindowSignal(48000, luxPattern({{true, 5}, {false, 10}, {true, 5}}));
    // A factor of 0.01 is -40 dB, so windows 5 to 14 still count as speech and join both tones
    // into one run.
    for (std::size_t i = 5 * 480; i < 15 * 480; ++i) samples[i] = (i % 2 == 0 ? 0.8F : -0.8F) * 0.01F;
    EXPECT_EQ(lc::speechRuns(samples, 48000).runs, (std::vector<lc::SpeechRun>{{0, 20}}));
    // 0.00316 is just below -50 dB. The samples are set afresh from 0.8, so this factor does not
    // multiply the earlier one.
    for (std::size_t i = 5 * 480; i < 15 * 480; ++i) samples[i] = (i % 2 == 0 ? 0.8F : -0.8F) * 0.00316F;
    EXPECT_EQ(lc::speechRuns(samples, 48000).runs, (std::vector<lc::SpeechRun>{{0, 5}, {15, 20}}));
}

TEST(LuxTtsContinuationTests, InnerPausesNeedEightyMilliseconds) {
    // The gaps between the runs last 70 and 90 ms, and only the second is long enough. The 200 ms
    // of silence at either end is not between two runs and does not count.
    const auto signal = luxWindowSignal(
        48000, luxPattern({{false, 20}, {true, 6}, {false, 7}, {true, 6}, {false, 9}, {true, 6}, {false, 20}}));
    const auto runs = lc::speechRuns(signal, 48000);
    ASSERT_EQ(runs.runs.size(), 3u);
    EXPECT_EQ(lc::innerPauseCount(runs, 48000), 1);
    EXPECT_EQ(lc::innerPauseCount({{{0, 6}}, 480}, 48000), 0);
    // From window 6 to window 14 is exactly 80 ms, which already counts.
    EXPECT_EQ(lc::innerPauseCount({{{0, 6}, {14, 20}}, 480}, 48000), 1);
}

TEST(LuxTtsContinuationTests, CrossfadeBlendsTheOverlap) {
    struct Case {
        const char* name;
        std::vector<float> output;
        std::vector<float> slice;
        std::int64_t crossfade;
        std::vector<float> expected;
    };
    // The slice's weight rises evenly from 0 to 1 over the overlap, so three samples get 0, 0.5
    // and 1. A single sample has no ramp and takes the mean, (2 + 4) / 2 = 3. The overlap cannot
    // exceed either side: with a slice of two, a crossfade of 5 blends two samples. The result is
    // as long as both inputs together less the overlap.
    const std::vector<Case> cases{
        {"weights 0 and 1", {0, 0}, {1, 1, 1}, 2, {0, 1, 1}},
        {"three-sample ramp", {0, 0, 0}, {1, 1, 1, 1}, 3, {0, 0.5F, 1, 1}},
        {"one sample averages", {0, 2}, {4, 5}, 1, {0, 3, 5}},
        {"no crossfade appends", {0, 2}, {4, 5}, 0, {0, 2, 4, 5}},
        {"empty output copies", {}, {4, 5}, 2, {4, 5}},
        {"empty slice keeps", {1, 2}, {}, 2, {1, 2}},
        {"overlap limited by the slice", {0, 0, 0}, {1, 1}, 5, {0, 0, 1}},
    };
    for (const auto& c : cases) {
        // The function extends its output in place, so each case works on a copy.
        std::vector<float> output = c.output;
        lc::appendWithCrossfade(c.slice, output, c.crossfade);
        EXPECT_EQ(output, c.expected) << c.name;
    }
}

}  // namespace
}  // namespace velora
