/*
 * Tests a C-style centroid linkage function that reports problems through a status code and writes
 * its result into a caller's buffer. For n points the result is n - 1 merges of four doubles each:
 * two cluster ids, the merge height and the merged size. Ids below n are input points, and the
 * merge in row r creates id n + r. One group of tests pins the status codes, their precedence and
 * when the buffer stays untouched. The other compares merges with hand-computed dendrograms and
 * with a slow reference that recomputes all pair distances at each step.
 */
#include "velora/diarizer/clustering/fastcluster/fastcluster.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// Prefilled into output buffers so that an entry the function skipped, or wrote when it should not
// have, shows up in a comparison.
constexpr double kUnwritten = -12345.0;

struct LinkageRow {
    double first, second, height, size;
};

std::vector<LinkageRow> rowsOf(const std::vector<double>& linkage) {
    std::vector<LinkageRow> rows;
    // Testing i + 3 < size, not i < size - 3, keeps the unsigned arithmetic from wrapping when the
    // vector is empty. A trailing group of fewer than four values is dropped.
    for (std::size_t i = 0; i + 3 < linkage.size(); i += 4) {
        rows.push_back({linkage[i], linkage[i + 1], linkage[i + 2], linkage[i + 3]});
    }
    return rows;
}

std::vector<double> linkageOf(const std::vector<double>& points, std::size_t n, std::size_t d) {
    // Needs n of at least 1, since n - 1 is unsigned and would wrap at 0. The buffer has exactly
    // the minimum capacity, so three points get 8 doubles.
    std::vector<double> linkage(4 * (n - 1), kUnwritten);
    EXPECT_EQ(fastcluster_compute_centroid_linkage(points.data(), n, d, linkage.data(), linkage.size()), 0u);
    return linkage;
}

void expectRows(const std::vector<LinkageRow>& actual, const std::vector<LinkageRow>& expected, double tolerance,
                const std::string& context) {
    // A failed ASSERT returns from this helper only, which is enough to keep the loop from
    // indexing past the end of a shorter actual.
    ASSERT_EQ(actual.size(), expected.size()) << context;
    for (std::size_t r = 0; r < expected.size(); ++r) {
        // Ids and sizes are whole numbers stored as doubles, so they are compared exactly. Only
        // the height gets a tolerance.
        EXPECT_EQ(actual[r].first, expected[r].first) << context << " row " << r;
        EXPECT_EQ(actual[r].second, expected[r].second) << context << " row " << r;
        EXPECT_NEAR(actual[r].height, expected[r].height, tolerance) << context << " row " << r;
        EXPECT_EQ(actual[r].size, expected[r].size) << context << " row " << r;
    }
}

TEST(FastclusterTest, StatusCodesInCheckOrder) {
    const std::vector<double> points{0, 1, 3, 4, 5, std::numeric_limits<double>::quiet_NaN()};
    std::vector<double> out(64, kUnwritten);
    // Cases using this count pass a buffer of six values, so the size limit has to be rejected
    // before any coordinate is read.
    const uint64_t big = uint64_t{1} << 31;
    struct Case {
        std::string name;
        const double* input;
        uint64_t n, d;
        double* output;
        uint64_t capacity;
        uint32_t status;
    };
    // Several cases break two rules at once to fix which one is reported: a null pointer wins over
    // an empty input, zero points win over a zero dimension, and the size limit wins over the
    // capacity. Capacity is counted in doubles, so three points need 4 * 3 - 4 = 8 and 7 is
    // refused. The NaN sits at index 5, so it is reached only with six values in use, as 6 x 1 or
    // 3 x 2.
    const Case cases[] = {
        {"null input", nullptr, 3, 1, out.data(), 8, 1},
        {"null output", points.data(), 3, 1, nullptr, 8, 1},
        {"null pointer before empty input", nullptr, 0, 0, out.data(), 0, 1},
        {"no points", points.data(), 0, 0, out.data(), 0, 0},
        {"no dimension", points.data(), 3, 0, out.data(), 8, 1},
        {"dimension before size limit", points.data(), big, 0, out.data(), 0, 1},
        {"count at 2^31", points.data(), big, 1, out.data(), 8, 2},
        {"dimension at 2^31", points.data(), 2, big, out.data(), 8, 2},
        {"size limit before capacity", points.data(), big, 1, out.data(), 0, 2},
        {"capacity 4N-5", points.data(), 3, 1, out.data(), 7, 3},
        {"capacity check before single point", points.data(), 1, 1, out.data(), 0, 0},
        {"single point", points.data(), 1, 1, out.data(), 0, 0},
        {"capacity exactly 4N-4", points.data(), 3, 1, out.data(), 8, 0},
        {"NaN coordinate", points.data(), 6, 1, out.data(), 20, 5},
        {"NaN in the last dimension", points.data(), 3, 2, out.data(), 8, 5},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fastcluster_compute_centroid_linkage(c.input, c.n, c.d, c.output, c.capacity), c.status) << c.name;
    }
}

TEST(FastclusterTest, EarlyReturnsWriteNothing) {
    const std::vector<double> points{1.0, 2.0};
    std::vector<double> out(8, kUnwritten);
    EXPECT_EQ(fastcluster_compute_centroid_linkage(points.data(), 1, 2, out.data(), out.size()), 0u);
    // Three points are claimed but only two values exist, so the capacity refusal must come before
    // the coordinates are read.
    EXPECT_EQ(fastcluster_compute_centroid_linkage(points.data(), 3, 1, out.data(), 7), 3u);
    EXPECT_EQ(out, std::vector<double>(8, kUnwritten));
}

TEST(FastclusterTest, InfiniteCoordinatesReportNaNDistance) {
    const double inf = std::numeric_limits<double>::infinity();
    // The first two points are both (inf, 0). Their difference is inf - inf, which is NaN,
    // although no input value is NaN.
    const std::vector<double> points{inf, 0, inf, 0, 1, 1};
    std::vector<double> out(8);
    EXPECT_EQ(fastcluster_compute_centroid_linkage(points.data(), 3, 2, out.data(), out.size()), 5u);
}

TEST(FastclusterTest, KnownDendrograms) {
    struct Case {
        std::string name;
        std::vector<double> points;
        std::size_t n, d;
        std::vector<LinkageRow> expected;
    };
    // On the line, 0 and 1 merge at height 1 into id 3 with mean 0.5, which lies 2.5 from the
    // point at 3. For the unit rows the first merge is at sqrt(2); the mean (0.5, 0.5, 0) is then
    // sqrt(0.25 + 0.25 + 1) = sqrt(1.5) from the third row, so the second height is lower than the
    // first.
    const Case cases[] = {
        {"points 0, 1, 3 on a line", {0, 1, 3}, 3, 1, {{0, 1, 1.0, 2}, {2, 3, 2.5, 3}}},
        {"three orthogonal unit rows: all pairs tie, then an inversion",
         {1, 0, 0, 0, 1, 0, 0, 0, 1},
         3,
         3,
         {{0, 1, std::sqrt(2.0), 2}, {2, 3, std::sqrt(1.5), 3}}},
        {"two identical points", {0.5, 0.5, 0.5, 0.5}, 2, 2, {{0, 1, 0.0, 2}}},
        {"pairs then the pair of pairs", {0, 0.1, 10, 10.3}, 4, 1, {{0, 1, 0.1, 2}, {2, 3, 0.3, 2}, {4, 5, 10.1, 4}}},
    };
    for (const auto& c : cases) {
        expectRows(rowsOf(linkageOf(c.points, c.n, c.d)), c.expected, 1e-12, c.name);
    }
}

// Repeatedly merges the closest pair of cluster means, recomputing every pair each time.
std::vector<LinkageRow> bruteForceCentroidLinkage(const std::vector<double>& points, std::size_t n, std::size_t d) {
    struct Cluster {
        std::size_t id;
        std::vector<double> mean;
        double size;
    };
    std::vector<Cluster> clusters;
    for (std::size_t i = 0; i < n; ++i) {
        clusters.push_back({i, std::vector<double>(points.begin() + static_cast<long>(i * d),
                                                   points.begin() + static_cast<long>((i + 1) * d)),
                            1});
    }
    std::vector<LinkageRow> rows;
    // The counter doubles as the id of the next merged cluster, so the first merge gets id n.
    for (std::size_t created = n; clusters.size() > 1; ++created) {
        std::size_t bestA = 0, bestB = 1;
        double best = std::numeric_limits<double>::infinity();
        for (std::size_t a = 0; a < clusters.size(); ++a) {
            for (std::size_t b = a + 1; b < clusters.size(); ++b) {
                double squared = 0;
                for (std::size_t k = 0; k < d; ++k) {
                    const double diff = clusters[a].mean[k] - clusters[b].mean[k];
                    squared += diff * diff;
                }
                // Strict comparison keeps the first of several tied pairs in list order, which is
                // why three equidistant points merge 0 and 1 first. Squared distances order pairs
                // the same way, so the root is taken only for the reported height.
                if (squared < best) {
                    best = squared;
                    bestA = a;
                    bestB = b;
                }
            }
        }
        const Cluster& a = clusters[bestA];
        const Cluster& b = clusters[bestB];
        Cluster merged{created, std::vector<double>(d), a.size + b.size};
        // Weighting by size gives the mean of all member points: joining mean 0.5 of two points
        // with 3 gives (0.5 * 2 + 3) / 3 = 4/3.
        for (std::size_t k = 0; k < d; ++k) merged.mean[k] = (a.mean[k] * a.size + b.mean[k] * b.size) / merged.size;
        rows.push_back({static_cast<double>(std::min(a.id, b.id)), static_cast<double>(std::max(a.id, b.id)),
                        std::sqrt(best), merged.size});
        // bestB is the larger index, so erasing it first leaves bestA valid. The references a and
        // b do not survive the erasures, so the merged cluster and its row are built beforehand.
        clusters.erase(clusters.begin() + static_cast<long>(bestB));
        clusters.erase(clusters.begin() + static_cast<long>(bestA));
        clusters.push_back(std::move(merged));
    }
    return rows;
}

TEST(FastclusterTest, MatchesBruteForceCentroidLinkageOnRandomPoints) {
    std::mt19937_64 generator(515);
    std::normal_distribution<double> coordinate(0.0, 1.0);
    for (std::size_t n : {2u, 3u, 5u, 9u, 17u, 40u}) {
        for (std::size_t d : {1u, 3u, 8u, 19u}) {
            std::vector<double> points(n * d);
            for (auto& x : points) x = coordinate(generator);
            const std::string context = "n=" + std::to_string(n) + " d=" + std::to_string(d);
            expectRows(rowsOf(linkageOf(points, n, d)), bruteForceCentroidLinkage(points, n, d), 1e-9, context);
        }
    }
}

TEST(FastclusterTest, ClusteredPointsWithManyInversions) {
    // Tight groups far apart: lazy candidates go stale often, and merged centroids
    // frequently lie closer to a third point than the merge height.
    std::mt19937_64 generator(99);
    std::normal_distribution<double> noise(0.0, 0.05);
    const std::size_t n = 60, d = 4;
    std::vector<double> points(n * d);
    for (std::size_t i = 0; i < n; ++i) {
        // The comparison yields 1 on the axis matching the group and 0 elsewhere. With d = 4 the
        // group where i % 5 is 4 matches no axis and gathers around the origin.
        for (std::size_t k = 0; k < d; ++k) points[i * d + k] = static_cast<double>((i % 5) == k) + noise(generator);
    }
    expectRows(rowsOf(linkageOf(points, n, d)), bruteForceCentroidLinkage(points, n, d), 1e-9, "grouped");
}

}  // namespace
