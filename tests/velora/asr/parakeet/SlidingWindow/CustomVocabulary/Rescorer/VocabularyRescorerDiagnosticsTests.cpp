/*
 * Checks the debug log of a full rescoring run. One helper rescores a fixed three-word transcript
 * while a capturing sink is installed and returns the lines logged. One test looks for exact lines
 * in them, so the wording and number formats are part of what is checked; the other expects none
 * with debug mode off.
 */
#include "RescorerFixtures.h"

#include "velora/shared/LogSink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

namespace velora {
namespace {

using testing::fixtureTokenizer;
using testing::matrixSaying;
using testing::term;
using testing::tokensOf;
using testing::vocabularyOf;

class CapturingSink final : public LogSink {
public:
    bool isEnabled(std::string_view, std::string_view, LogType) const override { return true; }
    void emit(std::string_view, std::string_view category, LogType type, std::string_view message) override {
        std::lock_guard lock(mutex_);
        // Other categories and levels are dropped here, so the quiet test speaks only for the
        // rescorer's debug lines.
        if (category == "VocabularyRescorer" && type == LogType::debug) lines_.emplace_back(message);
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::vector<std::string> rescoreCapturing(bool debugMode) {
    const auto tokens = fixtureTokenizer()->encode("kubernetes");
    VocabularyRescorer::Config config;
    config.spotterRescueEnabled = false;
    const VocabularyRescorer rescorer(testing::logProbSpotter(), vocabularyOf({term("Kubernetes", tokens)}),
                                      fixtureTokenizer(), config, debugMode);
    // The term is said from frame 7, which is 0.56 s at 0.08 s a frame, close to where "kuber"
    // starts.
    const std::vector<testing::TimedWord> words{{"the", 0.0, 0.6}, {"kuber", 0.6, 1.0}, {"netes", 1.0, 1.4}};
    auto sink = std::make_shared<CapturingSink>();
    // Installed after the rescorer is built, so only the rescoring call below runs under it.
    const ScopedLogSink scope(sink);
    const auto output =
        rescorer.ctcTokenRescore("the kuber netes", tokensOf(words), matrixSaying(20, 7, tokens), 0.08, 4.5f, 0.5, 0.52f);
    EXPECT_EQ(output.text, "the Kubernetes");
    return sink->lines();
}

TEST(RescorerDiagnostics, DebugModeWritesTheComparisonAndTheOutcome) {
    const auto lines = rescoreCapturing(true);
    EXPECT_TRUE(contains(lines, "=== VocabularyRescorer (Constrained CTC - Term-Centric) ==="));
    EXPECT_TRUE(contains(lines, "Words: 3, Frames: 20"));
    EXPECT_TRUE(contains(lines, "Frame duration: 0.0800s"));
    EXPECT_TRUE(contains(lines, "CBW: 4.5, Margin: 0.5s, MinSimilarity: 0.52"));
    EXPECT_TRUE(contains(lines, "  [MULTI] 'kuber netes' vs 'Kubernetes' (sim=1.00, span=2)"));
    EXPECT_TRUE(contains(lines, "    TDT span: [0.60-1.40s]"));
    // The three-word span is tried too, and "the" raises its threshold; the final text keeps "the"
    // because the two-word span wins.
    EXPECT_TRUE(contains(lines, "    [STOPWORD] span 'the kuber netes' contains stopword, raising threshold to 0.85"));
    EXPECT_TRUE(contains(lines, "    -> REPLACE (vocab > original)"));
    EXPECT_TRUE(contains(lines, "Final: the Kubernetes"));
    EXPECT_TRUE(contains(lines, "Replacements: 1"));
    EXPECT_TRUE(contains(lines, std::string(43, '=')));
    const auto weight = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind("    CTC('Kubernetes' [boundary]): ", 0) == 0;
    });
    ASSERT_NE(weight, lines.end());
    // Seven tokens raise the base weight of 4.5 to 6.15, about 1.37 times. The scores around it
    // are left unchecked.
    EXPECT_NE(weight->find(" + cbw=adaptive=6.15 (base=4.5, tokens=7)="), std::string::npos) << *weight;
}

// The helper also checks the output text, so this shows that the replacement does not depend on
// debug mode.
TEST(RescorerDiagnostics, QuietWithoutDebugMode) { EXPECT_TRUE(rescoreCapturing(false).empty()); }

}  // namespace
}  // namespace velora
