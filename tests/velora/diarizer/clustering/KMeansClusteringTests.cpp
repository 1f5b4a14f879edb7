/*
 * Tests a seeded k-means and the random generator behind its starting choice. The generator tests
 * fix the raw draws, the shuffles and the unbiased bounded draw, because the first k shuffled
 * rows, scaled to unit length, become the starting centroids and so determine the whole run. The
 * clustering tests cover degenerate inputs, recovery of well-separated directions and
 * repeatability for a given seed. They also check that the restarting variant runs consecutive
 * seeds and keeps the run with the lowest sum of squared distances between unit-length rows and
 * their centroids.
 */
#include "velora/diarizer/clustering/KMeansClustering.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace velora {
namespace {

using Rows = std::vector<std::vector<double>>;
using RNG = KMeansClustering::SeededRNG;

std::vector<int> shuffled(std::optional<uint64_t> seed, int count) {
    std::vector<int> values(static_cast<std::size_t>(count));
    std::iota(values.begin(), values.end(), 0);
    // Passing no seed must behave as seed 0, which the test below checks. The clustering tests
    // rely on the same equivalence.
    RNG rng(seed);
    rng.shuffle(values);
    return values;
}

TEST(SeededRNGTest, DrawsAndShufflesAreFixedBySeed) {
    RNG fromZero;
    EXPECT_EQ(fromZero.next(), 1442695040888963407ULL);
    // From state 0 the first draw is just the increment. The second is the first times the
    // multiplier plus the increment, with unsigned arithmetic wrapping modulo 2^64.
    EXPECT_EQ(fromZero.next(), 1442695040888963407ULL * 6364136223846793005ULL + 1442695040888963407ULL);
    EXPECT_EQ(shuffled(0, 10), (std::vector<int>{0, 1, 6, 5, 2, 7, 4, 8, 3, 9}));
    EXPECT_EQ(shuffled(std::nullopt, 10), shuffled(0, 10));
    EXPECT_EQ(shuffled(1, 10), (std::vector<int>{4, 5, 7, 1, 8, 2, 0, 3, 9, 6}));
    EXPECT_EQ(shuffled(3, 1), (std::vector<int>{0}));
    EXPECT_EQ(shuffled(3, 0), (std::vector<int>{}));
}

TEST(SeededRNGTest, UniformDrawsStayBelowTheBoundAndTakeTheHighWord) {
    RNG rng(42);
    // The bounds run from 1, where 0 is the only possible result, to the largest 64-bit value. n
    // must not be 0, as no value lies below it.
    for (uint64_t n : {1ULL, 2ULL, 3ULL, 10ULL, 1000003ULL, (1ULL << 63) + 1, ~0ULL}) {
        for (int i = 0; i < 200; ++i) EXPECT_LT(rng.uniformBelow(n), n) << n;
    }
    // Without rejection the result is the high word of draw * n.
    RNG a(7), b(7);
    const uint64_t draw = b.next();
    // The draw is treated as a fraction of 2^64 and scaled by n: a draw of 2^63 would give 500
    // here. The 128-bit type keeps the product from losing its high word.
    EXPECT_EQ(a.uniformBelow(1000), static_cast<uint64_t>((static_cast<unsigned __int128>(draw) * 1000) >> 64));
}

TEST(SeededRNGTest, RejectsDrawsInTheBiasedLowRange) {
    // For n = 2^63 + 1 the low word of draw * n is below (2^64 - n) mod n = 2^63 - 1
    // for about half the draws; those must be redrawn.
    const uint64_t n = (1ULL << 63) + 1;
    // Unsigned 0 - n wraps to 2^64 - n, so the remainder is computed without needing 2^64 itself,
    // which does not fit in 64 bits.
    const uint64_t threshold = (0 - n) % n;
    for (uint64_t seed = 0; seed < 50; ++seed) {
        RNG probe(seed);
        RNG rng(seed);
        const uint64_t result = rng.uniformBelow(n);
        unsigned __int128 product = static_cast<unsigned __int128>(probe.next()) * n;
        while (static_cast<uint64_t>(product) < threshold) product = static_cast<unsigned __int128>(probe.next()) * n;
        EXPECT_EQ(result, static_cast<uint64_t>(product >> 64)) << seed;
        // Equal states show that both generators used the same number of draws. A matching result
        // alone would not reveal an extra draw, which would shift all later ones.
        EXPECT_EQ(rng.state, probe.state) << seed;
    }
}

// Three groups around orthogonal directions, the members of each group
// spread over the rows, at different scales.
Rows threeGroups(std::size_t perGroup, uint64_t seed) {
    std::mt19937_64 generator(seed);
    std::normal_distribution<double> noise(0.0, 0.05);
    Rows rows;
    for (std::size_t i = 0; i < 3 * perGroup; ++i) {
        std::vector<double> row(4);
        // Row i belongs to group i % 3, an order that expectGroupsRecovered depends on. The fourth
        // column belongs to no group and holds only noise.
        for (std::size_t k = 0; k < row.size(); ++k) row[k] = (k == i % 3 ? 1.0 : 0.0) + noise(generator);
        // The factor, 1 to 5, is applied after the noise, so it changes a row's length but not its
        // direction. Groups are found only if length is ignored.
        for (auto& x : row) x *= 1.0 + static_cast<double>(i % 5);
        rows.push_back(row);
    }
    return rows;
}

TEST(KMeansClusteringTest, DegenerateInputs) {
    struct Case {
        std::string name;
        Rows rows;
        int k;
        KMeansClustering::Result expected;
    };
    const Rows three{{1, 0}, {0, 2}, {3, 3}};
    // With k at or above the row count each row is its own cluster, and its centroid is the row as
    // given: (3, 3) comes back unscaled, unlike the starting centroids of a real run. With k of 0
    // or less the labels are all 0 and there are no centroids.
    const Case cases[] = {
        {"no embeddings", {}, 2, {}},
        {"no dimension", {{}, {}}, 1, {{0, 0}, {}}},
        {"k = 0", three, 0, {{0, 0, 0}, {}}},
        {"negative k", three, -3, {{0, 0, 0}, {}}},
        {"k equal to the count keeps the rows", three, 3, {{0, 1, 2}, three}},
        {"k above the count keeps the rows", three, 7, {{0, 1, 2}, three}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KMeansClustering::clusterWithCentroids(c.rows, c.k, 100, 5), c.expected) << c.name;
        EXPECT_EQ(KMeansClustering::clusterWithCentroidsNInit(c.rows, c.k, 100, 10, 5), c.expected) << c.name;
    }
}

TEST(KMeansClusteringTest, NoIterationsReturnsZeroLabelsAndTheShuffledInitialRows) {
    Rows rows;
    // Row i is (i + 1, 2), so each row has its own direction and stays recognisable after scaling.
    // Row 0, (1, 2), has norm sqrt(5) and becomes about (0.447, 0.894).
    for (int i = 0; i < 10; ++i) rows.push_back({static_cast<double>(i + 1), 2.0});
    const auto result = KMeansClustering::clusterWithCentroids(rows, 3, 0, 0);
    EXPECT_EQ(result.clusters, std::vector<int>(10, 0));
    ASSERT_EQ(result.centroids.size(), 3u);
    // The seed-0 shuffle starts 0, 1, 6; centroids are those rows, normalised.
    for (std::size_t j = 0; j < 3; ++j) {
        const auto& row = rows[std::vector<std::size_t>{0, 1, 6}[j]];
        const double norm = std::hypot(row[0], row[1]);
        EXPECT_DOUBLE_EQ(result.centroids[j][0], row[0] / norm);
        EXPECT_DOUBLE_EQ(result.centroids[j][1], row[1] / norm);
    }
}

// The partition up to renaming: each group's members share a label no other group has.
void expectGroupsRecovered(const std::vector<int>& labels, std::size_t groups) {
    std::vector<std::set<int>> labelsOfGroup(groups);
    for (std::size_t i = 0; i < labels.size(); ++i) labelsOfGroup[i % groups].insert(labels[i]);
    std::set<int> all;
    for (const auto& set : labelsOfGroup) {
        // This catches a group split over several labels. The count of all labels after the loop
        // catches two groups merged into one.
        EXPECT_EQ(set.size(), 1u);
        all.insert(set.begin(), set.end());
    }
    EXPECT_EQ(all.size(), groups);
}

TEST(KMeansClusteringTest, RecoversSeparatedGroupsWithUnitLengthMeans) {
    const Rows rows = threeGroups(20, 3);
    const auto result = KMeansClustering::clusterWithCentroidsNInit(rows, 3, 100, 10, 0);
    expectGroupsRecovered(result.clusters, 3);
    ASSERT_EQ(result.centroids.size(), 3u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Label numbers are arbitrary, so the centroid is looked up through the row's label and
        // only then compared with the row's group axis.
        const auto& centroid = result.centroids[static_cast<std::size_t>(result.clusters[i])];
        // The centroid of group g points along axis g and has almost unit length.
        EXPECT_NEAR(centroid[i % 3], 1.0, 0.02);
    }
}

TEST(KMeansClusteringTest, SameSeedSameResult) {
    const Rows rows = threeGroups(15, 8);
    for (uint64_t seed : {0ULL, 1ULL, 12345ULL}) {
        // Results are compared whole, centroids included, with exact equality, so even a change in
        // summation order could fail here.
        EXPECT_EQ(KMeansClustering::clusterWithCentroids(rows, 4, 100, seed),
                  KMeansClustering::clusterWithCentroids(rows, 4, 100, seed));
    }
    EXPECT_EQ(KMeansClustering::clusterWithCentroids(rows, 4, 100, std::nullopt),
              KMeansClustering::clusterWithCentroids(rows, 4, 100, 0));
}

double inertiaOf(const Rows& rows, const KMeansClustering::Result& result) {
    double total = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        double norm = 0;
        for (double x : rows[i]) norm += x * x;
        // Rows are scaled to unit length as in the clustering, while centroids are used as
        // returned. A zero row would divide by zero, so callers must not pass one.
        norm = std::sqrt(norm);
        const auto& c = result.centroids[static_cast<std::size_t>(result.clusters[i])];
        for (std::size_t k = 0; k < c.size(); ++k) total += std::pow(rows[i][k] / norm - c[k], 2);
    }
    return total;
}

TEST(KMeansClusteringTest, RestartsKeepTheFirstRunWithTheLowestInertia) {
    // Random points with no structure: different seeds settle in different minima.
    std::mt19937_64 generator(17);
    std::normal_distribution<double> coordinate(0.0, 1.0);
    Rows rows(60, std::vector<double>(3));
    for (auto& row : rows) {
        for (auto& x : row) x = coordinate(generator);
    }
    const uint64_t base = 40;
    KMeansClustering::Result best;
    double bestInertia = std::numeric_limits<double>::max();
    std::set<std::vector<int>> distinct;
    for (uint64_t i = 0; i < 10; ++i) {
        // Restart i uses seed base + i, here 40 to 49. The expected winner can therefore be
        // rebuilt from single runs.
        auto run = KMeansClustering::clusterWithCentroids(rows, 5, 100, base + i);
        distinct.insert(run.clusters);
        const double inertia = inertiaOf(rows, run);
        // The small margin keeps the earlier run when a later one matches it up to rounding, for
        // example the same partition with its labels numbered differently.
        if (inertia < bestInertia - 1e-12) {
            bestInertia = inertia;
            best = run;
        }
    }
    // If all seeds gave the same labels, the comparison below would pass whichever run was kept.
    ASSERT_GT(distinct.size(), 1u) << "the fixture should give the restarts something to choose";
    EXPECT_EQ(KMeansClustering::clusterWithCentroidsNInit(rows, 5, 100, 10, base), best);
    EXPECT_EQ(KMeansClustering::clusterWithCentroidsNInit(rows, 5, 100, 1, base),
              KMeansClustering::clusterWithCentroids(rows, 5, 100, base));
}

TEST(KMeansClusteringTest, RowsOfUnequalLengthAreNeverReadPastTheirEnd) {
    // The lengths are 3, 2, 3, 4 and 3, so some rows are shorter and one is longer than the first.
    // Only label range and result sizes are checked; which rows group together is left open.
    const Rows rows{{1, 0, 0}, {0.9, 0.1}, {0, 1, 0}, {0, 0.9, 0.1, 5}, {1, 0.1, 0}};
    const auto result = KMeansClustering::clusterWithCentroidsNInit(rows, 2, 100, 10, 0);
    ASSERT_EQ(result.clusters.size(), rows.size());
    for (int label : result.clusters) EXPECT_TRUE(label == 0 || label == 1);
    EXPECT_EQ(result.centroids.size(), 2u);
}

}  // namespace
}  // namespace velora
