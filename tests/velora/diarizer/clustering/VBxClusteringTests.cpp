/*
 * Exercises the VBx refinement from initial labels to soft responsibilities, weights and hard
 * labels, then the step that re-clusters with k-means when the speaker count breaks its bounds.
 * Numeric results are compared with a small worked example and with the plain-loop reference, fed
 * the same smoothed start. Other tests call the inference routine directly to reach size limits
 * and degenerate rows that are awkward to produce from labels. Fixture tests route log messages
 * into a sink that lives as long as the test, so messages are checked along with results.
 */
#include "velora/diarizer/clustering/VBxClustering.h"

#include "VBxReference.h"
#include "velora/asr/parakeet/ASRError.h"
#include "velora/diarizer/clustering/KMeansClustering.h"
#include "velora/shared/CapturingLogSink.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace velora {
namespace {

using Rows = std::vector<std::vector<double>>;

// Rows 0 and 1 point almost the same way and row 2 points the opposite way, so the labels {0, 0,
// 1} used below are the natural grouping.
const Rows kExampleFeatures{{1, 0}, {0.9, 0.1}, {-1, 0.2}};
const std::vector<double> kExamplePsi{2, 0.5};
// e^7 / (e^7 + 1): a one-hot pair after smoothing.
const double kSmoothedOne = std::exp(7.0) / (std::exp(7.0) + 1.0);

void expectNear(const std::vector<double>& actual, const std::vector<double>& expected, double tolerance,
                const std::string& what) {
    // A fatal assertion leaves just this helper: it keeps the loop from indexing past a shorter
    // vector, but the calling test carries on. Callers that index into gamma therefore assert its
    // size themselves.
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << what << "[" << i << "]";
}

class VBxClusteringTest : public ::testing::Test {
protected:
    std::vector<std::string> vbxMessages() const { return sink_->messages("OfflineVBx"); }

    // The sink has to be declared before the scope, which is initialised from it. Members are
    // destroyed in reverse, so the scope ends while the sink still exists.
    std::shared_ptr<CapturingLogSink> sink_ = std::make_shared<CapturingLogSink>();
    ScopedLogSink scope_{sink_};
};

TEST_F(VBxClusteringTest, WorkedExample) {
    const VBxClustering vbx({0.07, 0.8, 20, 1e-4}, kExamplePsi);
    const VBxOutput out = vbx.refine(kExampleFeatures, {0, 0, 1});
    // Three values show an early stop despite the cap of 20: the second step gains about 0.0215,
    // the third about 0.000003, which is below the tolerance 1e-4.
    expectNear(out.elbos, {-0.742866, -0.721351, -0.721348}, 1e-6, "elbos");
    expectNear(out.pi, {0.503946, 0.496054}, 1e-6, "pi");
    ASSERT_EQ(out.gamma.size(), 3u);
    expectNear(out.gamma[0], {0.503956, 0.496044}, 1e-6, "gamma 0");
    expectNear(out.gamma[1], {0.503955, 0.496045}, 1e-6, "gamma 1");
    expectNear(out.gamma[2], {0.503927, 0.496073}, 1e-6, "gamma 2");
    // Column 0 wins each row by a narrow margin, for example 0.503927 to 0.496073 in row 2, so the
    // hard labels hold a single speaker. The cluster count below is still 2 because it counts
    // columns, not winners.
    EXPECT_EQ(out.hardClusters, (std::vector<std::vector<int>>{{0, 0, 0}}));
    EXPECT_EQ(out.numClusters, 2);
    EXPECT_TRUE(out.centroids.empty());
    EXPECT_FALSE(out.wasAdjusted);
    EXPECT_FALSE(out.originalClusterCount.has_value());
}

TEST_F(VBxClusteringTest, MatchesPlainLoopInferenceOnRandomFeatures) {
    // A fixed seed makes the four trials repeat the same draws on each run with a given standard
    // library.
    std::mt19937_64 generator(2024);
    std::normal_distribution<double> feature(0.0, 1.0);
    std::uniform_real_distribution<double> variance(0.05, 3.0);
    std::uniform_int_distribution<int> label(0, 3);
    for (int trial = 0; trial < 4; ++trial) {
        const std::size_t T = 40, D = 6, S = 4;
        Rows x(T, std::vector<double>(D));
        for (std::size_t t = 0; t < T; ++t) {
            // Frames are shifted by 0, 2, 4 or 6 according to t % 4, which gives the data some
            // group structure. Labels after the first four frames are drawn independently of that
            // shift, so the inference has real reassigning to do.
            for (auto& v : x[t]) v = feature(generator) + static_cast<double>(t % 4) * 2.0;
        }
        std::vector<double> psi(D);
        for (auto& p : psi) p = variance(generator);
        std::vector<int> labels(T);
        // The first four frames take labels 0 to 3, so each label occurs. The library derives its
        // column count from the labels, and a missing one would give fewer columns than the four
        // in the reference start.
        for (std::size_t t = 0; t < T; ++t) labels[t] = t < S ? static_cast<int>(t) : label(generator);

        // The two factors change with the trial, from 0.3 and 0.8 in the first to 0.9 and 2.3 in
        // the last, so agreement is not tied to one ratio.
        const double fa = 0.3 + 0.2 * trial, fb = 0.8 + 0.5 * trial;
        const VBxOutput out = VBxClustering({fa, fb, 15, 1e-9}, psi).refine(x, labels);

        // Repeats the library's smoothing by hand: a one-hot row scaled by 7 goes through a
        // softmax over four columns. The labelled column gets e^7 / (e^7 + 3) and each of the
        // other three 1 / (e^7 + 3), which sum to 1.
        Rows initial(T, std::vector<double>(S, 1.0 / (std::exp(7.0) + 3.0)));
        for (std::size_t t = 0; t < T; ++t) initial[t][static_cast<std::size_t>(labels[t])] = std::exp(7.0) / (std::exp(7.0) + 3.0);
        const auto reference = testing::referenceVBx(x, initial, psi, 15, 1e-9, fa, fb);

        expectNear(out.elbos, reference.elbos, 1e-8, "elbos");
        expectNear(out.pi, reference.pi, 1e-10, "pi");
        ASSERT_EQ(out.gamma.size(), T);
        for (std::size_t t = 0; t < T; ++t) expectNear(out.gamma[t], reference.gamma[t], 1e-10, "gamma");
        // The bound may not fall from one iteration to the next; 1e-9 allows for rounding once the
        // values have almost settled.
        for (std::size_t i = 1; i < out.elbos.size(); ++i) EXPECT_GE(out.elbos[i], out.elbos[i - 1] - 1e-9);
    }
}

TEST_F(VBxClusteringTest, EmptyAndMalformedInputGiveTheEmptyOutput) {
    const VBxClustering vbx({}, kExamplePsi);
    struct Case {
        std::string name;
        Rows rows;
        std::vector<std::string> log;
    };
    // No rows at all is a silent case, while rows without values or of unequal length are logged.
    // The row check reports the first offending index, counted from 0, and one bad row discards
    // the whole input instead of being skipped.
    const Case cases[] = {
        {"no rows", {}, {}},
        {"rows of length 0", {{}, {}}, {"VBx received empty feature vectors"}},
        {"a shorter row", {{1, 0}, {1}, {0, 1}}, {"VBx feature row 1 has 1 values instead of 2"}},
        {"a longer row", {{1, 0}, {0, 1, 2}}, {"VBx feature row 1 has 3 values instead of 2"}},
    };
    for (const auto& c : cases) {
        // Each case must see just its own messages, and the first one expects none.
        sink_->clear();
        EXPECT_EQ(vbx.refine(c.rows, {0, 1, 0}), VBxOutput{}) << c.name;
        EXPECT_EQ(vbxMessages(), c.log) << c.name;
    }
}

TEST_F(VBxClusteringTest, InitialLabelsAndIterationCaps) {
    {
        // Three equal labels make one column, whatever the label's value. A lone column takes the
        // full responsibility in each row, so the result is exactly 1.0 and can be compared
        // without a tolerance.
        const auto out = VBxClustering({}, kExamplePsi).refine(kExampleFeatures, {4, 4, 4});
        EXPECT_EQ(out.numClusters, 1);
        EXPECT_EQ(out.gamma, (Rows{{1.0}, {1.0}, {1.0}}));
        EXPECT_EQ(out.pi, std::vector<double>{1.0});
        EXPECT_EQ(out.hardClusters, (std::vector<std::vector<int>>{{0, 0, 0}}));
    }
    {
        // Label 5 is clamped into column 1; no iterations leave the smoothed start.
        VBxClustering::Parameters none;
        // With no iterations, refine returns its starting point, which lets the smoothing and the
        // initial weights be checked directly. No bound is recorded in that case.
        none.maxIterations = 0;
        const auto out = VBxClustering(none, kExamplePsi).refine({{1, 0}, {0, 1}}, {0, 5});
        EXPECT_EQ(out.numClusters, 2);
        ASSERT_EQ(out.gamma.size(), 2u);
        expectNear(out.gamma[0], {kSmoothedOne, 1 - kSmoothedOne}, 1e-12, "row 0");
        expectNear(out.gamma[1], {1 - kSmoothedOne, kSmoothedOne}, 1e-12, "row 1");
        EXPECT_NEAR(out.gamma[0][0], 0.999089, 1e-6);
        EXPECT_EQ(out.pi, (std::vector<double>{0.5, 0.5}));
        EXPECT_TRUE(out.elbos.empty());
        EXPECT_EQ(out.hardClusters, (std::vector<std::vector<int>>{{0, 1}}));
    }
    {
        VBxClustering::Parameters one;
        one.maxIterations = 1;
        // The iteration cap alone ends this run: a convergence check needs an earlier value to
        // compare with.
        EXPECT_EQ(VBxClustering(one, kExamplePsi).refine(kExampleFeatures, {0, 0, 1}).elbos.size(), 1u);
    }
    {
        // No labels at all: every responsibility starts uniform.
        VBxClustering::Parameters none;
        none.maxIterations = 0;
        const auto out = VBxClustering(none, kExamplePsi).refine(kExampleFeatures, {});
        // Without labels there is a single column, and a uniform share of one column is 1.0.
        EXPECT_EQ(out.gamma, (Rows{{1.0}, {1.0}, {1.0}}));
    }
    {
        // Labels beyond the rows are ignored; rows without a label start uniform.
        VBxClustering::Parameters none;
        none.maxIterations = 0;
        const auto out = VBxClustering(none, kExamplePsi).refine({{1, 0}, {0, 1}, {1, 1}}, {0, 1});
        expectNear(out.gamma[2], {0.5, 0.5}, 1e-15, "unlabelled row");
        const auto extra = VBxClustering(none, kExamplePsi).refine({{1, 0}, {0, 1}}, {0, 1, 2, 3});
        // With two rows, the labels 2 and 3 have no row to belong to and must not add columns;
        // counting them would give 4.
        EXPECT_EQ(extra.numClusters, 2);
    }
}

TEST_F(VBxClusteringTest, PsiOfTheWrongLengthFallsBackToUnitVariances) {
    std::mt19937_64 generator(5);
    std::normal_distribution<double> feature(0.0, 1.0);
    // The rows have 128 values while the first variance vector has 127, one short.
    Rows x(12, std::vector<double>(128));
    for (auto& row : x) {
        for (auto& v : row) v = feature(generator);
    }
    std::vector<int> labels{0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2};
    // The unused variances are 3.0 rather than 1.0, so applying even part of that vector would
    // make the result differ from the unit-variance run below.
    const auto fallback = VBxClustering({}, std::vector<double>(127, 3.0)).refine(x, labels);
    // The mismatch has to be the first message, ahead of those about the start and the weights.
    EXPECT_EQ(vbxMessages().front(), "PLDA psi dimension (127) mismatches rho dimension (128); falling back to identity");
    sink_->clear();
    const auto identity = VBxClustering({}, std::vector<double>(128, 1.0)).refine(x, labels);
    EXPECT_EQ(fallback, identity);
    for (const auto& message : vbxMessages()) EXPECT_EQ(message.find("PLDA psi"), std::string::npos);
}

TEST_F(VBxClusteringTest, DebugLinesDescribeStartAndWeights) {
    VBxClustering({}, kExamplePsi).refine(kExampleFeatures, {0, 0, 1});
    const auto messages = vbxMessages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "VBx warm start clusters: 2 histogram: [0: 2, 1: 1]");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // It stops at 0.49605 and leaves later digits and the maximum unchecked.
    EXPECT_EQ(messages[1].rfind("VBx mixture weights \u2013 min: 0.49605", 0), 0u) << messages[1];
    EXPECT_NE(messages[1].find(", count: 2"), std::string::npos);
}

TEST(VBxInferenceTest, SizesBeyond32BitsAreRefused) {
    struct Case {
        std::size_t frames, speakers, dimension;
        std::string message;
    };
    // 2^31 is one more than the largest signed 32-bit value, 2147483647.
    const std::size_t big = std::size_t{1} << 31;
    // The second case exceeds each limit and expects the frame message, which fixes the order of
    // the checks. In the last one both factors fit, but 32768 * 65536 = 2^15 * 2^16 = 2^31 does
    // not.
    const Case cases[] = {
        {big, 1, 1, "VBx frame count exceeds supported range"},
        {big, big, big, "VBx frame count exceeds supported range"},
        {1, big, 1, "VBx speaker count exceeds supported range"},
        {1, 1, big, "VBx feature dimension exceeds supported range"},
        {1, 32768, 65536, "VBx speaker count times feature dimension exceeds supported range"},
    };
    for (const auto& c : cases) {
        try {
            // The buffers are empty although the sizes are huge, so the sizes have to be rejected
            // before the buffers are measured or memory is reserved. Note the argument order: the
            // dimension comes before the speakers.
            VBxClustering::runVBx({}, c.frames, c.dimension, {}, {}, c.speakers, 20, 1e-4, 0.07, 0.8, 7.0);
            ADD_FAILURE() << c.message;
        } catch (const ASRError& error) {
            EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed);
            EXPECT_EQ(std::string(error.what()), "ASR processing failed: " + c.message);
        }
    }
    // Just inside the limits the sizes pass and the short buffers are reported instead.
    EXPECT_THROW(VBxClustering::runVBx({}, big - 1, 1, {}, {}, 1, 20, 1e-4, 0.07, 0.8, 7.0), std::invalid_argument);
}

TEST(VBxInferenceTest, DegenerateRowsBecomeUniform) {
    // A NaN start row cannot be normalised; it becomes uniform instead of spreading NaN.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> features{1, 0, 0, 1};
    const std::vector<double> phi{1, 1};
    // The second row sums to 0 and cannot be normalised either, so both rows become 0.5 and 0.5.
    // Zero iterations expose the start itself, and the tolerance of 0 demands exact values.
    const auto result = VBxClustering::runVBx(features, 2, 2, phi, {nan, 1, 0, 0}, 2, 0, 1e-4, 0.07, 0.8, 7.0);
    expectNear(result.gamma, {0.5, 0.5, 0.5, 0.5}, 0, "gamma");
}

TEST(VBxOutputTest, ClusterCounts) {
    struct Case {
        std::string name;
        Rows gamma;
        std::vector<double> pi;
        int numClusters;
        int active, assigned;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The active count is the number of weights above a small floor, or numClusters when there are
    // no weights. The assigned count is the number of distinct columns that win a row, or the
    // active count when no row has values. For {0.9, 0.1} and {0.6, 0.4} column 0 wins twice,
    // giving 2 active but 1 assigned.
    const Case cases[] = {
        {"weights above the floor", {}, {0.6, 0.4, 1e-8}, 3, 2, 2},
        {"no weights", {}, {}, 5, 5, 5},
        {"NaN weight does not count", {}, {nan, 0.5}, 2, 1, 1},
        {"ties go to the lowest column", {{0.5, 0.5}, {0.2, 0.8}}, {0.5, 0.5}, 2, 2, 2},
        {"one column wins every row", {{0.9, 0.1}, {0.6, 0.4}}, {0.5, 0.5}, 2, 2, 1},
        {"empty rows are skipped", {{}, {0.1, 0.2, 0.7}}, {0.3, 0.3, 0.4}, 3, 3, 1},
        {"only empty rows", {{}, {}}, {0.5, 0.5}, 2, 2, 2},
    };
    for (const auto& c : cases) {
        VBxOutput out;
        out.gamma = c.gamma;
        out.pi = c.pi;
        out.numClusters = c.numClusters;
        EXPECT_EQ(out.activeClusterCount(), c.active) << c.name;
        EXPECT_EQ(out.assignedClusterCount(), c.assigned) << c.name;
    }
}

// gamma with one-hot rows on the given columns, and weights of which `active` exceed the floor.
VBxOutput outputWith(const std::vector<std::size_t>& columns, std::size_t width, std::size_t active) {
    VBxOutput out;
    for (std::size_t c : columns) {
        std::vector<double> row(width, 0.0);
        // The column has to be smaller than the width; nothing here checks it.
        row[c] = 1.0;
        out.gamma.push_back(row);
    }
    // Weights past the active ones stay at 0 and so fall below the floor. With width 6 and active
    // 3, the first three are 1/3 each. The active count may not exceed the width.
    out.pi.assign(width, 0.0);
    for (std::size_t s = 0; s < active; ++s) out.pi[s] = 1.0 / static_cast<double>(active);
    out.hardClusters = {std::vector<int>(columns.begin(), columns.end())};
    out.numClusters = static_cast<int>(width);
    out.elbos = {-3.0, -2.5};
    return out;
}

TEST_F(VBxClusteringTest, ConstraintsForceTheSpeakerCountWithKMeans) {
    Rows embeddings;
    // Rows i and i + 6 share their dominant axis, which gives six pairs. The background of 0.01 *
    // i keeps the two rows of a pair from being identical.
    for (int i = 0; i < 12; ++i) {
        std::vector<double> row(6, 0.01 * i);
        row[static_cast<std::size_t>(i % 6)] = 1.0;
        embeddings.push_back(row);
    }
    const SpeakerCountConstraints bounds{std::nullopt, 2, 4};
    struct Case {
        std::string name;
        VBxOutput input;
        std::optional<int> target;
        int original;
    };
    // The assigned count is looked at first and decides if it lies outside [2, 4]; otherwise the
    // active count is used. Three assigned with five active is therefore recorded as 5 and clamped
    // to 4, while six assigned with three active is recorded as 6.
    const Case cases[] = {
        {"one assigned speaker", outputWith({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, 1), 2, 1},
        {"three assigned and active", outputWith({0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2}, 3, 3), std::nullopt, 0},
        {"assigned inside defers to five active", outputWith({0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2}, 5, 5), 4, 5},
        {"six assigned, three active", outputWith({0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5}, 6, 3), 4, 6},
    };
    for (const auto& c : cases) {
        sink_->clear();
        const VBxOutput out = VBxClustering::applyConstraints(c.input, embeddings, bounds);
        // Within bounds the input must come back unchanged and nothing may be logged.
        if (!c.target) {
            EXPECT_EQ(out, c.input) << c.name;
            EXPECT_TRUE(vbxMessages().empty()) << c.name;
            continue;
        }
        // The expected clusters come from a direct k-means call, so its last three arguments have
        // to match those applyConstraints uses, and the clustering has to repeat itself for equal
        // input.
        const auto kmeans = KMeansClustering::clusterWithCentroidsNInit(embeddings, *c.target, 100, 10, 0);
        EXPECT_EQ(out.hardClusters, std::vector<std::vector<int>>{kmeans.clusters}) << c.name;
        EXPECT_EQ(out.centroids, kmeans.centroids) << c.name;
        EXPECT_EQ(out.centroids.size(), static_cast<std::size_t>(*c.target)) << c.name;
        EXPECT_EQ(out.numClusters, *c.target) << c.name;
        EXPECT_TRUE(out.wasAdjusted) << c.name;
        EXPECT_EQ(out.originalClusterCount, c.original) << c.name;
        // Re-clustering replaces the labels, centroids and count but keeps the inference results.
        // The columns of gamma therefore still follow the old clusters: in the last case it is 6
        // wide while numClusters is 4.
        EXPECT_EQ(out.gamma, c.input.gamma) << c.name;
        EXPECT_EQ(out.pi, c.input.pi) << c.name;
        EXPECT_EQ(out.elbos, c.input.elbos) << c.name;
        EXPECT_EQ(vbxMessages(), std::vector<std::string>{"Speaker count " + std::to_string(c.original) +
                                                          " outside bounds [2, 4]; re-clustering to " +
                                                          std::to_string(*c.target)})
            << c.name;
    }
    const VBxOutput unchanged = outputWith({0, 0}, 1, 1);
    // Without constraints even a single speaker is accepted. The two rows in this output do not
    // match the twelve embeddings, which does not matter on this path.
    EXPECT_EQ(VBxClustering::applyConstraints(unchanged, embeddings, std::nullopt), unchanged);
}

}  // namespace
}  // namespace velora
