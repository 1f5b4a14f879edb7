// The alignment analyzer: following the text position, holding back and
// forcing the stop token, and staying inside its lists on broken input.

#include "velora/tts/chatterbox/ChatterboxAlignmentAnalyzer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace velora {
namespace {

constexpr std::int64_t analyzerTestsEos = 6562;
constexpr float analyzerTestsScore = 0.25f;
using Rows = std::vector<std::vector<float>>;

// A context row of `length` positions with `value` at text position `peakAt`.
std::vector<float> analyzerTestsRow(std::int64_t textStart, std::int64_t peakAt, float value = 1.0f,
                                    std::size_t length = 100) {
    std::vector<float> row(length, 0.0f);
    row[static_cast<std::size_t>(textStart + peakAt)] = value;
    return row;
}

std::vector<float> analyzerTestsScores() { return std::vector<float>(8194, analyzerTestsScore); }

bool analyzerTestsForced(const std::vector<float>& scores, std::int64_t eos = analyzerTestsEos) {
    for (std::size_t i = 0; i < scores.size(); ++i) {
        const float expected = static_cast<std::int64_t>(i) == eos ? 32768.0f : -32768.0f;
        if (scores[i] != expected) return false;
    }
    return true;
}

// Steps once with rows peaking at `peakAt` (two rows on the first call, as the prefill brings) and returns the scores.
std::vector<float> analyzerTestsStep(ChatterboxAlignmentAnalyzer& analyzer, std::int64_t peakAt, float value = 1.0f,
                                     std::optional<std::int64_t> token = std::nullopt) {
    auto scores = analyzerTestsScores();
    Rows rows(analyzer.currFramePos() == 0 ? 2 : 1, analyzerTestsRow(analyzer.textStart(), peakAt, value));
    analyzer.step(scores, rows, token);
    return scores;
}

TEST(ChatterboxAlignmentAnalyzerTests, StopIsHeldBackUntilTheTextIsNearlyRead) {
    ChatterboxAlignmentAnalyzer analyzer(34, 54, analyzerTestsEos);
    for (std::int64_t k = 0; k <= 17; ++k) {
        SCOPED_TRACE(k);
        const auto scores = analyzerTestsStep(analyzer, k);
        EXPECT_EQ(analyzer.textPosition(), k);
        EXPECT_TRUE(analyzer.started());
        if (k < 17) {
            EXPECT_EQ(scores[analyzerTestsEos], -32768.0f);
            EXPECT_FALSE(analyzer.complete());
        } else {
            EXPECT_EQ(scores[analyzerTestsEos], analyzerTestsScore);
            EXPECT_TRUE(analyzer.complete());
            EXPECT_EQ(analyzer.completedAt(), 19);  // two prefill rows and 17 more
        }
        // Nothing else is touched.
        EXPECT_EQ(std::count(scores.begin(), scores.end(), analyzerTestsScore), 8193 + (k == 17 ? 1 : 0));
    }
    EXPECT_EQ(analyzer.currFramePos(), 18);
}

TEST(ChatterboxAlignmentAnalyzerTests, RepeatedTokenForcesTheStop) {
    ChatterboxAlignmentAnalyzer analyzer(34, 54, analyzerTestsEos);
    const std::int64_t tokens[] = {6561, 100, 100};
    for (std::size_t call = 0; call < 3; ++call) {
        SCOPED_TRACE(call);
        const auto scores = analyzerTestsStep(analyzer, 0, 1.0f, tokens[call]);
        EXPECT_EQ(analyzerTestsForced(scores), call == 2);
        if (call < 2) {
            EXPECT_EQ(scores[0], analyzerTestsScore);
        }
    }
    // Two equal tokens alone are not enough; a missing token is not a repeat.
    ChatterboxAlignmentAnalyzer twice(34, 54, analyzerTestsEos);
    EXPECT_FALSE(analyzerTestsForced(analyzerTestsStep(twice, 0, 1.0f, 100)));
    EXPECT_FALSE(analyzerTestsForced(analyzerTestsStep(twice, 0, 1.0f, 100)));
    EXPECT_FALSE(analyzerTestsForced(analyzerTestsStep(twice, 0, 1.0f, std::nullopt)));
    EXPECT_TRUE(analyzerTestsForced(analyzerTestsStep(twice, 0, 1.0f, 100)));
}

TEST(ChatterboxAlignmentAnalyzerTests, KeepsTheLastEightTokens) {
    ChatterboxAlignmentAnalyzer analyzer(0, 20);
    for (std::int64_t token = 1; token <= 10; ++token) analyzerTestsStep(analyzer, 0, 1.0f, token);
    EXPECT_EQ(analyzer.generatedTokens(), (std::vector<std::int64_t>{3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST(ChatterboxAlignmentAnalyzerTests, ShortTextsAreNeverHeldBack) {
    for (const std::int64_t span : {4, 5}) {
        SCOPED_TRACE(span);
        ChatterboxAlignmentAnalyzer analyzer(10, 10 + span, analyzerTestsEos);
        for (std::int64_t k = 0; k <= span - 3; ++k) {
            EXPECT_EQ(analyzerTestsStep(analyzer, k)[analyzerTestsEos], analyzerTestsScore) << k;
        }
        ASSERT_TRUE(analyzer.complete());
        // Strong attention back on the first text position would be a repetition in a longer text.
        for (int call = 0; call < 6; ++call) {
            const auto scores = analyzerTestsStep(analyzer, 0, 3.0f);
            EXPECT_EQ(scores[analyzerTestsEos], analyzerTestsScore) << call;
            EXPECT_FALSE(analyzerTestsForced(scores)) << call;
        }
    }
    ChatterboxAlignmentAnalyzer longer(10, 16, analyzerTestsEos);
    EXPECT_EQ(analyzerTestsStep(longer, 0)[analyzerTestsEos], -32768.0f);
}

TEST(ChatterboxAlignmentAnalyzerTests, TextPositionMovesOnlyByBoundedJumps) {
    struct Case {
        std::int64_t move;
        bool follows;
    };
    const Case cases[] = {{-4, false}, {-3, true}, {0, true}, {6, true}, {7, false}, {14, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.move);
        ChatterboxAlignmentAnalyzer analyzer(34, 54, analyzerTestsEos);
        for (std::int64_t k = 0; k <= 5; ++k) analyzerTestsStep(analyzer, k);
        while (analyzer.currFramePos() < 19) analyzerTestsStep(analyzer, 5);
        ASSERT_EQ(analyzer.textPosition(), 5);
        analyzerTestsStep(analyzer, 5 + c.move);
        EXPECT_EQ(analyzer.textPosition(), c.follows ? 5 + c.move : 5);
        // A jump to the end that is not followed does not complete the text.
        EXPECT_EQ(analyzer.complete(), c.follows && 5 + c.move >= 17);
    }
}

TEST(ChatterboxAlignmentAnalyzerTests, OnlyPositionsUpToTheFrameCountKeepAttention) {
    ChatterboxAlignmentAnalyzer analyzer(2, 8, analyzerTestsEos);
    std::vector<float> flat(12, 1.0f);
    const Rows expected[] = {
        {{1, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0}},
        {{1, 0, 0, 0, 0, 0}, {1, 1, 0, 0, 0, 0}},
        {{1, 1, 0, 0, 0, 0}, {1, 1, 1, 0, 0, 0}},
    };
    for (int call = 0; call < 3; ++call) {
        auto scores = analyzerTestsScores();
        analyzer.step(scores, Rows(call == 0 ? 2 : 1, flat), std::nullopt);
        EXPECT_EQ(analyzer.recentAlignment(), expected[call]) << call;
    }
    EXPECT_EQ(analyzer.alignmentRowCount(), 4u);
}

TEST(ChatterboxAlignmentAnalyzerTests, StartNeedsEarlyAttentionAndAQuietEnd) {
    struct Case {
        float head;
        float tail;
        bool started;
    };
    const Case cases[] = {{0.5f, 0.1f, true}, {0.49f, 0.0f, false}, {0.9f, 0.11f, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.head);
        ChatterboxAlignmentAnalyzer analyzer(0, 10, analyzerTestsEos);
        // The last positions become visible on the tenth call; attention comes to the start only then.
        for (int call = 0; call < 12; ++call) {
            std::vector<float> row(10, 0.0f);
            row[0] = call >= 9 ? c.head : 0.0f;
            row[9] = c.tail;
            auto scores = analyzerTestsScores();
            analyzer.step(scores, {row}, std::nullopt);
        }
        EXPECT_EQ(analyzer.started(), c.started);
    }
}

// Reads the text to its end (S = 20), then feeds rows and reports the call that forced the stop (0 for none).
int analyzerTestsForcedCallAfterCompletion(std::int64_t peakAt, float value, int calls) {
    ChatterboxAlignmentAnalyzer analyzer(34, 54, analyzerTestsEos);
    for (std::int64_t k = 0; k <= 17; ++k) analyzerTestsStep(analyzer, k);
    for (int call = 1; call <= calls; ++call) {
        if (analyzerTestsForced(analyzerTestsStep(analyzer, peakAt, value))) return call;
    }
    return 0;
}

TEST(ChatterboxAlignmentAnalyzerTests, LingeringOrRepeatingAfterTheEndForcesTheStop) {
    struct Case {
        const char* name;
        std::int64_t peakAt;
        float value;
        int calls;
        int forcedAt;
    };
    const Case cases[] = {
        // The last position becomes visible one call after completion.
        {"attention summing to 5 on the last position", 19, 1.0f, 8, 6},
        {"on the third-last position", 17, 1.25f, 8, 4},
        {"below 5 on the tail", 18, 0.6f, 8, 0},
        {"a return to the start summing past 5", 0, 2.0f, 8, 3},
        {"a return to the start summing to exactly 5", 2, 2.5f, 2, 0},
        {"attention in the middle, outside both windows", 15, 3.0f, 8, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(analyzerTestsForcedCallAfterCompletion(c.peakAt, c.value, c.calls), c.forcedAt);
    }
}

TEST(ChatterboxAlignmentAnalyzerTests, BrokenInputStaysInsideTheLists) {
    // Rows shorter than the text start count as zeros.
    ChatterboxAlignmentAnalyzer shortRows(34, 54, analyzerTestsEos);
    auto scores = analyzerTestsScores();
    shortRows.step(scores, {std::vector<float>(10, 1.0f), {}}, 1);
    EXPECT_EQ(shortRows.recentAlignment(), (Rows(2, std::vector<float>(20, 0.0f))));
    EXPECT_EQ(scores[analyzerTestsEos], -32768.0f);

    // A row that ends inside the text span is padded with zeros.
    ChatterboxAlignmentAnalyzer partial(2, 8, analyzerTestsEos);
    partial.step(scores, {std::vector<float>(3, 1.0f)}, std::nullopt);
    EXPECT_EQ(partial.recentAlignment(), (Rows{{1, 0, 0, 0, 0, 0}}));

    // A start past the end is an empty span.
    ChatterboxAlignmentAnalyzer reversed(54, 34, analyzerTestsEos);
    scores = analyzerTestsScores();
    reversed.step(scores, {std::vector<float>(100, 1.0f)}, std::nullopt);
    EXPECT_TRUE(reversed.recentAlignment().front().empty());
    EXPECT_EQ(scores[analyzerTestsEos], analyzerTestsScore);

    // No rows at all.
    ChatterboxAlignmentAnalyzer noRows(34, 54, analyzerTestsEos);
    noRows.step(scores, {}, std::nullopt);
    EXPECT_EQ(noRows.currFramePos(), 1);

    // A stop index outside the scores is never written, even when the stop is forced.
    for (const std::int64_t eos : {std::int64_t{-1}, std::int64_t{8194}}) {
        SCOPED_TRACE(eos);
        ChatterboxAlignmentAnalyzer outside(34, 54, eos);
        std::vector<float> small(8194, analyzerTestsScore);
        for (std::int64_t token : {7, 7, 7}) {
            small.assign(8194, analyzerTestsScore);
            outside.step(small, {analyzerTestsRow(34, 0)}, token);
        }
        EXPECT_TRUE(std::all_of(small.begin(), small.end(), [](float s) { return s == -32768.0f; }));
    }
}

}  // namespace
}  // namespace velora
