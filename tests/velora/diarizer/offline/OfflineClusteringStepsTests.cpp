/*
 * Checks the separate steps of offline clustering on inputs small enough to work out by hand. They
 * follow the data from choosing the embeddings to train on, through computing centroids and giving
 * each embedding a cluster, to placing clusters in a chunk grid and building labelled public
 * records. The steps are static calls, so each test feeds its step directly and does not depend on
 * an earlier one. Much of the coverage is for fallbacks: non-finite values, empty input, tied
 * scores and lists of unequal length.
 */
#include "velora/diarizer/offline/OfflineClusteringSteps.h"

#include "ReconstructionGrids.h"
#include "velora/shared/CapturingLogSink.h"
#include "velora/shared/LogSink.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using velora::OfflineClusteringSteps;
using velora::TimedEmbedding;
using velora::VBxOutput;
using Matrix = std::vector<std::vector<double>>;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Times follow from the chunk number: chunk 1 runs from 2.0 to 3.5, which the public embedding
// test relies on.
TimedEmbedding timed(int chunk, int slot, std::vector<float> values = {1, 0}) {
    TimedEmbedding embedding;
    embedding.chunkIndex = chunk;
    embedding.speakerIndex = slot;
    embedding.startTime = chunk * 2.0;
    embedding.endTime = chunk * 2.0 + 1.5;
    embedding.embedding256 = std::move(values);
    embedding.rho128 = {0.5, -0.5};
    return embedding;
}

void expectMatrixNear(const Matrix& actual, const Matrix& expected) {
    // The size checks are ASSERTs because the loops index both matrices. A failing ASSERT leaves
    // only this helper, and the calling test carries on.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        ASSERT_EQ(actual[i].size(), expected[i].size()) << "row " << i;
        for (std::size_t j = 0; j < actual[i].size(); ++j) EXPECT_NEAR(actual[i][j], expected[i][j], 1e-12) << i << "," << j;
    }
}

TEST(OfflineClusteringTraining, LeavesOutNonFiniteEmbeddingsUnlessNoneIsFinite) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::vector<std::vector<float>> values;
        std::vector<int> expected;
    };
    // The expected numbers are positions in the input, not values. An empty embedding has no
    // element that could be non-finite, so it counts as finite, and its presence keeps the NaN one
    // out.
    const Case cases[] = {
        {"NaN and infinities out", {{1, 0}, {kNaN, 0}, {0, 1}, {inf, 0}, {0, -inf}}, {0, 2}},
        {"an empty embedding counts as finite", {{}, {kNaN}}, {0}},
        {"all non-finite: all train", {{kNaN}, {inf}, {kNaN}}, {0, 1, 2}},
        {"nothing", {}, {}},
    };
    for (const auto& test : cases) {
        std::vector<TimedEmbedding> embeddings;
        for (const auto& values : test.values) embeddings.push_back(timed(0, 0, values));
        EXPECT_EQ(OfflineClusteringSteps::selectTrainingEmbeddings(embeddings), test.expected) << test.name;
    }
}

TEST(OfflineClusteringCentroids, ComeFromAdjustedCentroidsActiveVBxClustersOrLabels) {
    const Matrix training{{1, 0}, {0, 1}, {1, 1}};
    VBxOutput vbx;
    // Rows are embeddings and columns are clusters. Column 0 weighs the training rows 0.9, 0 and
    // 0.1, giving (0.9 + 0.1, 0.1) / 1.0 = {1.0, 0.1}. Column 2 weighs them 0.1, 0.5 and 0.9, so
    // its sums are divided by 1.5.
    vbx.gamma = {{0.9, 0.0, 0.1}, {0.0, 0.5, 0.5}, {0.1, 0.0, 0.9}};
    vbx.pi = {0.6, 5e-8, 0.4};
    // Cluster 1 is not active; 0 and 2 become S1 and S2, weighted by responsibility.
    expectMatrixNear(OfflineClusteringSteps::computeCentroids(training, vbx, {0, 1, 0}),
                     {{1.0, 0.1}, {(0.1 + 0.9) / 1.5, (0.5 + 0.9) / 1.5}});

    VBxOutput adjusted = vbx;
    adjusted.wasAdjusted = true;
    // {7, 7} could not result from the training rows, so getting it back shows that adjusted
    // centroids are returned as they are, ahead of gamma and pi.
    adjusted.centroids = {{7, 7}};
    EXPECT_EQ(OfflineClusteringSteps::computeCentroids(training, adjusted, {0, 1, 0}), (Matrix{{7, 7}}));

    VBxOutput inactive = vbx;
    inactive.pi = {1e-7, 0, 0};  // nothing strictly above the floor: label means
    // Label 0 covers rows 0 and 2, whose mean is {1, 0.5}; label 1 covers row 1 alone. A default
    // VBxOutput takes the same path.
    expectMatrixNear(OfflineClusteringSteps::computeCentroids(training, inactive, {0, 1, 0}), {{1, 0.5}, {0, 1}});
    expectMatrixNear(OfflineClusteringSteps::computeCentroids(training, VBxOutput{}, {0, 1, 0}), {{1, 0.5}, {0, 1}});
    EXPECT_TRUE(OfflineClusteringSteps::computeCentroids({}, vbx, {}).empty());

    // Labels in ascending order: 7, 3, 7 gives label 3 first.
    expectMatrixNear(OfflineClusteringSteps::computeCentroidsFromClusters(training, {7, 3, 7}), {{0, 1}, {1, 0.5}});
    // Two labels for three rows: unequal lengths give no centroids rather than a partial result.
    EXPECT_TRUE(OfflineClusteringSteps::computeCentroidsFromClusters(training, {0, 1}).empty());
    // The fallback is a single centroid, the mean of the rows: (1 + 0 + 1) / 3 in both columns.
    expectMatrixNear(OfflineClusteringSteps::computeFallbackCentroids(training), {{2.0 / 3, 2.0 / 3}});
    EXPECT_TRUE(OfflineClusteringSteps::computeFallbackCentroids({}).empty());
}

TEST(OfflineClusteringAssignment, HighestCosineWithTiesToTheLowerPosition) {
    const Matrix centroids{{2, 0}, {0, 3}};
    // {1, 1} ties at sqrt(0.5) and goes to position 0. The zero vector has no direction and {1, 0,
    // 0} has the wrong length; both score 0 against each centroid, so they also fall to position
    // 0.
    const Matrix embeddings{{1, 1}, {0, 5}, {4, 1}, {0, 0}, {1, 0, 0}};
    const auto scores = OfflineClusteringSteps::centroidScores(embeddings, centroids);
    expectMatrixNear(scores, {{std::sqrt(0.5), std::sqrt(0.5)}, {0, 1}, {4 / std::sqrt(17.0), 1 / std::sqrt(17.0)},
                              {0, 0}, {0, 0}});
    EXPECT_EQ(OfflineClusteringSteps::assignEmbeddings(embeddings, centroids), (std::vector<int>{0, 1, 0, 0, 0}));
    // With no centroids to compare, each embedding still gets cluster 0, so the result keeps the
    // length of the input.
    EXPECT_EQ(OfflineClusteringSteps::assignEmbeddings(embeddings, {}), (std::vector<int>(5, 0)));
    EXPECT_TRUE(OfflineClusteringSteps::assignEmbeddings({}, centroids).empty());
    // Comparisons with NaN are false, so a NaN score must not disturb the choice of position 0.
    EXPECT_EQ(OfflineClusteringSteps::assignEmbeddings({{std::nan(""), 1}}, centroids), (std::vector<int>{0}));
}

TEST(OfflineClusteringAssignment, ChunkGridKeepsOnlyValidEntries) {
    const auto segmentation = offlinetest::segmentationGrid(
        {offlinetest::activeFrames(1, {}), offlinetest::activeFrames(1, {}), offlinetest::activeFrames(1, {})},
        {0, 2, 4}, 0.1);
    // With three chunks of three slots, (3, 0), (1, 3) and (-1, 0) lie outside the grid, and (2,
    // 1) carries cluster 2 when only 0 and 1 exist. Cells nobody fills stay at -2.
    const std::vector<TimedEmbedding> embeddings{timed(0, 0), timed(0, 2), timed(1, 1), timed(3, 0),  timed(1, 3),
                                                 timed(2, 0), timed(2, 1), timed(-1, 0), timed(2, 0), timed(0, 1)};
    // Outside the grid, negative or not below the cluster count: ignored. The
    // second (2, 0) overwrites the first; the last embedding has no assignment.
    const std::vector<int> assignments{1, 0, 1, 0, 0, 0, 2, 0, 1};
    EXPECT_EQ(OfflineClusteringSteps::buildChunkAssignments(segmentation, embeddings, assignments, 2),
              (std::vector<std::vector<int>>{{1, -2, 0}, {-2, 1, -2}, {1, -2, -2}}));
}

TEST(OfflineClusteringPublicEmbeddings, LabelledInOrderWithNoIdForUnassigned) {
    // The scope routes log output to this sink, so the last check can read the warning.
    auto sink = std::make_shared<velora::CapturingLogSink>();
    velora::ScopedLogSink scope(sink);
    const velora::AppLogger logger("OfflineDiarizer");
    const std::vector<TimedEmbedding> embeddings{timed(0, 0), timed(0, 1), timed(1, 0)};
    const auto chunks = OfflineClusteringSteps::buildPublicChunkEmbeddings(embeddings, {1, -2, 0}, logger);
    ASSERT_EQ(chunks.size(), 3u);
    // The label is the cluster number plus one: cluster 1 becomes S2 and cluster 0 becomes S1. The
    // unassigned -2 keeps its record, with an empty id, so positions still match the input.
    EXPECT_EQ(chunks[0].speakerId, "S2");
    EXPECT_EQ(chunks[1].speakerId, "");
    EXPECT_EQ(chunks[2].speakerId, "S1");
    EXPECT_EQ(chunks[2].chunkIndex, 1);
    EXPECT_EQ(chunks[1].speakerIndex, 1);
    EXPECT_EQ(chunks[2].startTimeSeconds, 2.0);
    EXPECT_EQ(chunks[2].endTimeSeconds, 3.5);
    EXPECT_EQ(chunks[0].embedding256, embeddings[0].embedding256);
    EXPECT_EQ(chunks[0].rho128, embeddings[0].rho128);

    // A count mismatch yields no records at all instead of pairing up the first two, and the
    // reason goes to the log rather than being thrown.
    EXPECT_TRUE(OfflineClusteringSteps::buildPublicChunkEmbeddings(embeddings, {0, 0}, logger).empty());
    EXPECT_EQ(sink->messages("OfflineDiarizer").back(),
              "buildPublicChunkEmbeddings: timedEmbeddings.count (3) != assignments.count (2); chunkEmbeddings will be empty");
}

}  // namespace
