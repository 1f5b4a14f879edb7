/*
 * Checks how per-window speaker weights become speaker turns, using small hand-built grids whose
 * expected result can be worked out on paper. The grid tests feed buildSegments a grid, a
 * per-window list giving each local speaker its cluster index, and the centroids; cluster k comes
 * out as speaker S(k+1) with centroid k as its embedding. The post-processing tests bypass the
 * grid and pass ready-made turns to mergeSegments, sanitize and excludeOverlaps. The database
 * tests then reduce turns to one vector per speaker. Grid tests mostly use the raw-turns
 * configuration, so that merging, trimming and minimum lengths don't hide what the grid step
 * produced.
 */
#include "velora/diarizer/offline/OfflineReconstruction.h"

#include "ReconstructionGrids.h"
#include "velora/shared/CapturingLogSink.h"
#include "velora/shared/LogSink.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace offlinetest;
using velora::OfflineReconstruction;
using velora::TimedSpeakerSegment;

// Row k belongs to speaker S(k+1). The values matter only as the embedding a turn carries; which
// speaker is heard comes from the cluster lists and the weights.
const std::vector<std::vector<double>> kThreeCentroids{{1, 0}, {0, 1}, {1, 1}};

// Turns that share a start time have no order worth testing, so the ids are sorted before they are
// compared. Duplicates are kept: a speaker with two turns appears twice.
std::vector<std::string> sortedSpeakers(const std::vector<TimedSpeakerSegment>& segments) {
    std::vector<std::string> ids;
    for (const auto& segment : segments) ids.push_back(segment.speakerId);
    std::sort(ids.begin(), ids.end());
    return ids;
}

// The count for a frame comes from summing each window's local weights and averaging those sums
// over the windows covering the frame. That many speakers, strongest first, are then active.
TEST(OfflineReconstructionGrid, SpeakerCountIsTheMeanWeightSumRoundedHalfToEven) {
    // Two one-frame windows on the same frame; their local speakers map to S1, S2, S3.
    struct Case {
        std::vector<float> first, second;
        std::vector<std::string> speakers;
    };
    // The weights behind the ties are exact in binary, so the sums really land on the half. The
    // 1.5 case would also pass with rounding half up; 0.5 and 2.5 are the ones that tell the rules
    // apart, as half up would give 1 and 3.
    const Case cases[] = {
        {{1.0f, 0, 0}, {0.9f, 0, 0}, {"S1"}},             // 0.95 → 1
        {{1.0f, 0, 0}, {1.0f, 1.0f, 0}, {"S1", "S2"}},    // 1.5 → 2
        {{0.5f, 0, 0}, {0.5f, 0, 0}, {}},                 // 0.5 → 0
        {{1.0f, 1.0f, 0.5f}, {1.0f, 1.0f, 0.5f}, {"S1", "S2"}},  // 2.5 → 2, the two strongest
    };
    const OfflineReconstruction reconstruction(rawTurnsConfig());
    for (const auto& test : cases) {
        // Both windows start at 0 s and hold a single 1 s frame, so each contributes to the same
        // timeline frame.
        const auto grid = segmentationGrid({{test.first}, {test.second}}, {0.0, 0.0}, 1.0);
        const auto segments = reconstruction.buildSegments(grid, {{0, 1, 2}, {0, 1, 2}}, kThreeCentroids, nullptr);
        EXPECT_EQ(sortedSpeakers(segments), test.speakers) << test.first[0] << " + " << test.second[0];
    }
}

TEST(OfflineReconstructionGrid, ActivationTakesTheMaximumOfLocalsSharingASpeaker) {
    // Locals 0 and 1 are both S1 (0.8 and 0.6): the activation is 0.8, not 1.4,
    // and the weight sum 1.4 still counts one speaker.
    const OfflineReconstruction reconstruction(rawTurnsConfig());
    const auto grid = segmentationGrid({{{0.8f, 0.6f, 0}}}, {0.0}, 1.0);
    // A cluster index of -2 marks a local speaker without a cluster. Locals 0 and 1 both carry
    // index 0, so their weights compete for one activation.
    const auto segments = reconstruction.buildSegments(grid, {{0, 0, -2}}, kThreeCentroids, nullptr);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].speakerId, "S1");
    // The turn's quality shows the activation: summing the two locals would give 1.4 and averaging
    // them 0.7.
    EXPECT_FLOAT_EQ(segments[0].qualityScore, 0.8f);
}

TEST(OfflineReconstructionGrid, UnassignedSpeechFallsToTheFirstSpeakerWithZeroQuality) {
    // Frames 0-9: local 0 → S2. Frames 10-19: only local 1, which has no speaker:
    // it counts as one speaker with no activation, so S1 takes it (quality 0).
    const OfflineReconstruction reconstruction(rawTurnsConfig());
    const auto grid = segmentationGrid({concat({activeFrames(10, {0}), activeFrames(10, {1})})}, {0.0}, 0.1);
    // No local maps to cluster 0, yet its centroid makes S1 a candidate. In frames 10-19 both
    // activations are 0, and the tie goes to the lower index.
    const auto segments = reconstruction.buildSegments(grid, {{1, -2, -2}}, {{1, 0}, {0, 1}}, nullptr);
    EXPECT_EQ(turnsOf(segments), (std::vector<SpeakerTurn>{{"S2", 0.0f, 1.0f}, {"S1", 1.0f, 2.0f}}));
    EXPECT_FLOAT_EQ(segments[0].qualityScore, 1.0f);
    EXPECT_FLOAT_EQ(segments[1].qualityScore, 0.0f);
    // The embedding is row 1 of the centroids, which shows that id and vector are taken from the
    // same cluster index.
    EXPECT_EQ(segments[0].embedding, (std::vector<float>{0, 1}));
}

TEST(OfflineReconstructionGrid, OverlappingWindowsAverageOnOneTimeline) {
    // Windows of 50 frames (0.1 s). Without an offset entry a window starts at
    // its index times the window length.
    auto config = rawTurnsConfig();
    // Must agree with the grid, 50 frames of 0.1 s, because the fallback start of window 1 is
    // computed as 1 × 5.0 s from this setting and not from the frames.
    config.segmentation.windowDurationSeconds = 5.0;
    const OfflineReconstruction reconstruction(config);
    // Window 0: S1 for 4 s then silence. Window 1 (5-10 s): S2 all along.
    // Window 2 at 2.5 s: its local 0 is S1 up to 5 s, then its local 1 is S2.
    std::vector<Weights> windows{concat({activeFrames(40, {0}), activeFrames(10, {})}), activeFrames(50, {0}),
                                 concat({activeFrames(25, {0}), activeFrames(25, {1})})};
    auto grid = segmentationGrid(windows, {0.0, 5.0, 2.5}, 0.1);
    grid.chunkOffsets = {0.0};  // window 1 falls back to 5 s
    // Drops window 2 for the first half of the test. The chunk count is stored separately from the
    // weights, so both have to be reduced together.
    grid.speakerWeights.pop_back();
    grid.numChunks = 2;
    auto segments = reconstruction.buildSegments(grid, {{0, -2, -2}, {1, -2, -2}}, kThreeCentroids, nullptr);
    EXPECT_EQ(turnsOf(segments), (std::vector<SpeakerTurn>{{"S1", 0.0f, 4.0f}, {"S2", 5.0f, 10.0f}}));

    grid = segmentationGrid(windows, {0.0, 5.0, 2.5}, 0.1);
    // Local slots have no meaning across windows: S2 is local 0 in window 1 but local 1 in window
    // 2. Only the cluster lists tie them together, so windows 1 and 2 agree on S2 from 5 to 7.5 s.
    segments = reconstruction.buildSegments(grid, {{0, -2, -2}, {1, -2, -2}, {0, 1, -2}}, kThreeCentroids, nullptr);
    // 4-5 s: window 0 hears nobody, window 2 hears S1: half a speaker rounds to
    // none, so S1 still ends at 4 s; 5-7.5 s: both windows give S2.
    EXPECT_EQ(turnsOf(segments), (std::vector<SpeakerTurn>{{"S1", 0.0f, 4.0f}, {"S2", 5.0f, 10.0f}}));
}

// A grid without windows, without frames or with a zero frame duration has no timeline to build.
// It must return empty before the speaker-count line is logged.
TEST(OfflineReconstructionGrid, DegenerateSegmentationGivesNoSegmentsAndNoHistogram) {
    auto sink = std::make_shared<velora::CapturingLogSink>();
    velora::ScopedLogSink scope(sink);
    const OfflineReconstruction reconstruction(rawTurnsConfig());
    auto noWindows = segmentationGrid({}, {}, 0.1);
    auto noFrames = segmentationGrid({{}}, {0.0}, 0.1);
    auto noDuration = segmentationGrid({activeFrames(5, {0})}, {0.0}, 0.0);
    for (const auto* grid : {&noWindows, &noFrames, &noDuration})
        EXPECT_TRUE(reconstruction.buildSegments(*grid, {{0, 0, 0}}, kThreeCentroids, nullptr).empty());
    // Has to be checked before the valid grid below, which does write a line to the same sink.
    EXPECT_TRUE(sink->messages("OfflineReconstruction").empty());

    reconstruction.buildSegments(segmentationGrid({concat({activeFrames(3, {0}), activeFrames(2, {})})}, {0.0}, 0.1),
                                 {{0, -2, -2}}, kThreeCentroids, nullptr);
    // Five frames in all: three with one speaker and two silent. The counts are listed in
    // ascending order, silence included.
    EXPECT_EQ(sink->messages("OfflineReconstruction"), (std::vector<std::string>{"Speaker-count histogram 0:2, 1:3"}));
}

// Builds a turn with a fixed one-element embedding, since the post-processing tests compare only
// speakers, times and qualities.
TimedSpeakerSegment turn(const std::string& speaker, float start, float end, float quality = 1.0f) {
    return TimedSpeakerSegment(speaker, {1.0f}, start, end, quality);
}

// Each case goes through merging and then sanitizing, as one chain. The cases also pin the minimum
// length: the last S1 turn of the third case is exactly 1 s and stays, while 0.9 s is dropped.
TEST(OfflineReconstructionPostProcessing, MergeTrimAndDropWithTheApplicationPreset) {
    const OfflineReconstruction reconstruction(velora::OfflineDiarizerConfig::defaultConfig());
    const auto run = [&](std::vector<TimedSpeakerSegment> segments) {
        // The second argument is the largest gap in seconds that is bridged: 0.08 s is joined and
        // 0.3 s is not.
        return reconstruction.sanitize(reconstruction.mergeSegments(std::move(segments), 0.1));
    };
    struct Case {
        const char* name;
        std::vector<TimedSpeakerSegment> input;
        std::vector<SpeakerTurn> expected;
    };
    // In the third case S2 sits between the S1 turns once they are sorted by start, so they aren't
    // neighbours and don't merge despite the 0.08 s gap. Trimming then moves each start to the
    // previous end: S2 from 3 to 5, S1 from 5.08 to 8. In the 4-5.9 s case S2 becomes 5-5.9, so
    // the minimum applies to the trimmed length, not to the original 1.9 s.
    const Case cases[] = {
        {"gap of 0.08 s merges", {turn("S1", 0, 5), turn("S1", 5.08f, 9)}, {{"S1", 0, 9}}},
        {"gap of 0.3 s stays", {turn("S1", 0, 5), turn("S1", 5.3f, 9)}, {{"S1", 0, 5}, {"S1", 5.3f, 9}}},
        {"another speaker between keeps them apart, then trimming",
         {turn("S1", 0, 5), turn("S2", 3, 8), turn("S1", 5.08f, 9)},
         {{"S1", 0, 5}, {"S2", 5, 8}, {"S1", 8, 9}}},
        {"a 0.9 s turn is dropped", {turn("S1", 0, 5), turn("S2", 6, 6.9f)}, {{"S1", 0, 5}}},
        {"a turn trimmed to 0.9 s is dropped", {turn("S1", 0, 5), turn("S2", 4, 5.9f)}, {{"S1", 0, 5}}},
        {"overlapping turns of one speaker merge", {turn("S1", 0, 5), turn("S1", 4, 6)}, {{"S1", 0, 6}}},
        {"unsorted input is sorted first", {turn("S2", 6, 8), turn("S1", 0, 5)}, {{"S1", 0, 5}, {"S2", 6, 8}}},
        {"nothing in, nothing out", {}, {}},
    };
    for (const auto& test : cases) EXPECT_EQ(turnsOf(run(test.input)), test.expected) << test.name;
}

TEST(OfflineReconstructionPostProcessing, QualityFollowsMergeAndTrim) {
    const OfflineReconstruction reconstruction(velora::OfflineDiarizerConfig::defaultConfig());
    const auto merged = reconstruction.mergeSegments({turn("S1", 0, 2, 0.5f), turn("S1", 2.05f, 6.05f, 1.0f)}, 0.1);
    ASSERT_EQ(merged.size(), 1u);
    // Quality is weighted by duration, so 2 s at 0.5 and 4 s at 1.0 give about 0.833. The 0.05 s
    // gap adds no weight.
    EXPECT_NEAR(merged[0].qualityScore, (2 * 0.5 + 4 * 1.0) / 6, 1e-4);

    const auto trimmed = reconstruction.excludeOverlaps({turn("S1", 0, 5, 1.0f), turn("S2", 3, 8, 0.5f)});
    ASSERT_EQ(trimmed.size(), 2u);
    // S2 keeps 3 of its 5 s, from 5 to 8, and its quality shrinks by the same share: 0.5 × 3/5 =
    // 0.3.
    EXPECT_NEAR(trimmed[1].qualityScore, 0.5 * 3 / 5, 1e-6);

    // Zero-length turns merge by the plain mean of their qualities.
    const auto points = reconstruction.mergeSegments({turn("S1", 1, 1, 0.2f), turn("S1", 1, 1, 0.6f)}, 0.1);
    // Duration weights would give 0/0 here; the mean is (0.2 + 0.6) / 2 = 0.4.
    EXPECT_FLOAT_EQ(points[0].qualityScore, 0.4f);
}

TEST(OfflineReconstructionPostProcessing, OneFrameTurnsGoOnceTheMinimumExceedsAFrame) {
    auto config = rawTurnsConfig();
    // Lies between one frame (0.1 s) and two (0.2 s), so the turn at 0-0.1 s goes and the one at
    // 0.4-0.6 s stays. The gap setting is 0, so the two aren't joined first.
    config.segmentation.minDurationOn = 0.15;
    const OfflineReconstruction reconstruction(config);
    const auto grid = segmentationGrid({concat({activeFrames(1, {0}), activeFrames(3, {}), activeFrames(2, {0})})},
                                       {0.0}, 0.1);
    EXPECT_EQ(turnsOf(reconstruction.buildSegments(grid, {{0, -2, -2}}, kThreeCentroids, nullptr)),
              (std::vector<SpeakerTurn>{{"S1", 0.4f, 0.6f}}));
}

// Turns are grouped by speaker id wherever they stand in the list. For S2 the means are (0.25 +
// 0.75 + 0.5) / 3 = 0.5 and (0.5 + 1.5 + 1.0) / 3 = 1.0.
TEST(OfflineReconstructionDatabase, OneMeanVoicePerSpeaker) {
    const OfflineReconstruction reconstruction(velora::OfflineDiarizerConfig::defaultConfig());
    const std::vector<TimedSpeakerSegment> segments{
        TimedSpeakerSegment("S2", {0.25f, 0.5f}, 0, 1, 1), TimedSpeakerSegment("S1", {1, 3}, 1, 2, 1),
        TimedSpeakerSegment("S2", {0.75f, 1.5f}, 2, 3, 1), TimedSpeakerSegment("S2", {0.5f, 1.0f}, 4, 5, 1)};
    const auto database = reconstruction.buildSpeakerDatabase(segments);
    ASSERT_EQ(database.size(), 2u);
    EXPECT_EQ(database.at("S1"), (std::vector<float>{1, 3}));
    EXPECT_FLOAT_EQ(database.at("S2")[0], 0.5f);
    EXPECT_FLOAT_EQ(database.at("S2")[1], 1.0f);
    EXPECT_TRUE(reconstruction.buildSpeakerDatabase({}).empty());

    // From a grid: the entry is the centroid narrowed to 32 bits.
    const auto grid = segmentationGrid({activeFrames(30, {0})}, {0.0}, 0.1);
    const std::vector<std::vector<double>> centroids{{0.1, 0.7}};
    // The list {0} covers local 0 only; the other two locals have no entry and no weight. The 3 s
    // turn is long enough to survive the default preset, and being the speaker's only turn its
    // mean equals the centroid exactly.
    const auto built = reconstruction.buildSpeakerDatabase(reconstruction.buildSegments(grid, {{0}}, centroids, nullptr));
    EXPECT_EQ(built.at("S1"), (std::vector<float>{0.1f, 0.7f}));
}

}  // namespace
