/*
 * Tests how stretches of speech that no known speaker claimed are found and given to a speaker.
 * The static helpers are checked first on plain tables: one finds runs of such frames, the other
 * picks the centroid with the highest cosine. The fixture then runs the whole reconstruction on a
 * small grid, where an embedder callback supplies the voice vector for the run. Its tests compare
 * the resulting turns and the last log line when the callback succeeds, fails or is disabled.
 */
#include "velora/diarizer/offline/ZeroVoteReembedder.h"

#include "ReconstructionGrids.h"
#include "velora/diarizer/offline/OfflineReconstruction.h"
#include "velora/shared/CapturingLogSink.h"
#include "velora/shared/LogSink.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace offlinetest;
using velora::FrameRun;
using velora::ZeroVoteReembedder;

// A frame belongs to a run when exactly one speaker is counted and its activation sums are all
// zero. Runs are half-open frame ranges, so {0, 3} covers frames 0, 1 and 2.
TEST(ZeroVoteRuns, DetectsLongEnoughRunsOfOneUnclaimedSpeaker) {
    const std::vector<double> zero{0.0, 0.0};
    struct Case {
        const char* name;
        std::vector<int> counts;
        std::vector<std::vector<double>> sums;
        double frameDuration, minimum;
        std::vector<FrameRun> runs;
    };
    // In the first case frames 0 to 2 last 0.3 s and pass the 0.25 s minimum, while frame 4 alone
    // lasts 0.1 s and is dropped. Lowering the minimum to 0.1 keeps both, so a run exactly as long
    // as the minimum counts.
    const Case cases[] = {
        {"short run filtered", {1, 1, 1, 2, 1}, {zero, zero, zero, zero, zero}, 0.1, 0.25, {{0, 3}}},
        {"both kept", {1, 1, 1, 2, 1}, {zero, zero, zero, zero, zero}, 0.1, 0.1, {{0, 3}, {4, 5}}},
        {"activation ends a run", {1, 1, 1, 1}, {zero, {0.0, 0.3}, zero, zero}, 0.1, 0.1, {{0, 1}, {2, 4}}},
        {"two speakers counted is not zero-vote", {2, 2}, {zero, zero}, 0.1, 0.0, {}},
        {"negative zero and empty rows count as zero", {1, 1}, {{-0.0}, {}}, 0.1, 0.2, {{0, 2}}},
        {"shorter list bounds the scan", {1, 1, 1}, {zero}, 0.1, 0.1, {{0, 1}}},
        {"frame duration 0", {1, 1}, {zero, zero}, 0.0, 0.0, {}},
        {"empty", {}, {}, 0.1, 0.0, {}},
    };
    for (const auto& test : cases) {
        const auto runs = ZeroVoteReembedder::detectRuns(test.counts, test.sums, test.frameDuration, test.minimum);
        // Stops the test on a size mismatch, since the loop below indexes the expected runs by the
        // actual count.
        ASSERT_EQ(runs.size(), test.runs.size()) << test.name;
        for (std::size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i], test.runs[i]) << test.name;
    }
}

TEST(ZeroVoteAssignment, PicksTheClosestCentroidOrNothing) {
    const auto best = ZeroVoteReembedder::assignment({1, 0}, {{0, 1}, {1, 0}});
    ASSERT_TRUE(best.has_value());
    EXPECT_EQ(best->clusterIndex, 1);
    // Cosines are returned in centroid order, not sorted by closeness: the first centroid is at a
    // right angle to the embedding and the second equals it.
    EXPECT_EQ(best->cosines, (std::vector<double>{0.0, 1.0}));
    EXPECT_EQ(ZeroVoteReembedder::assignment({1, 1}, {{1, 0}, {0, 1}})->clusterIndex, 0);  // tie: first

    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<double> embedding;
        std::vector<std::vector<double>> centroids;
    };
    // One unusable centroid voids the whole answer, even when another matches perfectly: {1, 0}
    // equals the first centroid in the mismatched-length and all-zero centroid cases, yet nothing
    // is returned.
    const Case none[] = {
        {"empty embedding", {}, {{1, 0}}},
        {"no centroids", {1, 0}, {}},
        {"NaN in the embedding", {nan, 1}, {{1, 0}}},
        {"infinity in the embedding", {std::numeric_limits<double>::infinity(), 1}, {{1, 0}}},
        {"centroid of another length", {1, 0}, {{1, 0}, {1, 0, 0}}},
        {"all-zero centroid", {1, 0}, {{1, 0}, {0, 0}}},
        {"all-zero embedding", {0, 0}, {{1, 0}}},
    };
    for (const auto& test : none)
        EXPECT_FALSE(ZeroVoteReembedder::assignment(test.embedding, test.centroids).has_value()) << test.name;
}

// One window of 30 frames (0.1 s): S2 talks for 1 s, then an unassigned local
// speaker for 1.5 s (zero votes), then silence.
class ZeroVoteReconstruction : public ::testing::Test {
protected:
    std::vector<velora::TimedSpeakerSegment> build(bool enabled, const velora::SpanEmbedder& embedder) {
        auto config = rawTurnsConfig();
        config.zeroVoteReembed = {enabled, 0.4};
        const velora::OfflineReconstruction reconstruction(config);
        const auto grid = segmentationGrid({concat({activeFrames(10, {0}), activeFrames(15, {1}), activeFrames(5, {})})},
                                           {0.0}, 0.1);
        // Local slot 0 maps to cluster 1, which is reported as S2. The -2 entries leave slots 1
        // and 2 without a cluster, so frames 10 to 24 have a speaker counted but no votes for any
        // centroid.
        return reconstruction.buildSegments(grid, {{1, -2, -2}}, centroids_, embedder);
    }

    std::vector<std::string> lines() const { return sink_->messages("OfflineReconstruction"); }

    const std::vector<std::vector<double>> centroids_{{0, 1, 0}, {1, 0, 0}, {0, 0, 1}};
    std::shared_ptr<velora::CapturingLogSink> sink_ = std::make_shared<velora::CapturingLogSink>();
    // Declared after sink_ because members are initialised in declaration order and this one needs
    // the sink to exist already.
    velora::ScopedLogSink scope_{sink_};
    // Filled by the tests' embedder callbacks, to show which time spans were asked for.
    std::vector<std::pair<double, double>> spans_;
};

TEST_F(ZeroVoteReconstruction, ReembeddedRunGoesToTheClosestSpeaker) {
    const auto segments = build(true, [&](double start, double end) -> std::optional<std::vector<float>> {
        spans_.emplace_back(start, end);
        return std::vector<float>{0.1f, 0.0f, 0.9f};
    });
    ASSERT_EQ(spans_.size(), 1u);
    // The run covers frames 10 up to 25 at 0.1 s each, hence 1.0 s to 2.5 s.
    EXPECT_NEAR(spans_[0].first, 1.0, 1e-9);
    EXPECT_NEAR(spans_[0].second, 2.5, 1e-9);
    EXPECT_EQ(turnsOf(segments), (std::vector<SpeakerTurn>{{"S2", 0.0f, 1.0f}, {"S3", 1.0f, 2.5f}}));
    EXPECT_FLOAT_EQ(segments[1].qualityScore, 0.0f);
    // The embedding's length is √(0.01 + 0.81) ≈ 0.906, so the cosines are 0, 0.1 / 0.906 ≈ 0.110
    // and 0.9 / 0.906 ≈ 0.994. The third is highest, which is S3.
    EXPECT_EQ(lines().back(), "Zero-vote re-embed [1.00s\u20132.50s]: assigned S3 (cosines [0.000, 0.110, 0.994])");
}

TEST_F(ZeroVoteReconstruction, FailedEmbeddingKeepsTheTieBreakSpeaker) {
    // Three ways to fail: no embedding, a NaN in it, and two values where the centroids have
    // three. Each leaves the run with S1, the speaker it has when re-embedding is off.
    const std::vector<std::optional<std::vector<float>>> failures{
        std::nullopt, std::vector<float>{std::nanf(""), 0, 0}, std::vector<float>{1, 0}};
    for (const auto& answer : failures) {
        // Cleared each round so that the last line cannot be left over from the previous failure.
        sink_->clear();
        const auto segments = build(true, [&](double, double) { return answer; });
        EXPECT_EQ(turnsOf(segments), (std::vector<SpeakerTurn>{{"S2", 0.0f, 1.0f}, {"S1", 1.0f, 2.5f}}));
        EXPECT_EQ(lines().back(), "Zero-vote re-embed [1.00s\u20132.50s]: embedding failed; keeping tie-break assignment");
    }
}

TEST_F(ZeroVoteReconstruction, DisabledNeverEmbeds) {
    const auto segments = build(false, [&](double start, double end) -> std::optional<std::vector<float>> {
        spans_.emplace_back(start, end);
        // This vector equals the third centroid and would move the run to S3 if it were used, so
        // S1 in the result also shows that it was not.
        return std::vector<float>{0, 0, 1};
    });
    EXPECT_TRUE(spans_.empty());
    EXPECT_EQ(turnsOf(segments), (std::vector<SpeakerTurn>{{"S2", 0.0f, 1.0f}, {"S1", 1.0f, 2.5f}}));
}

}  // namespace
