/*
 * Groups embeddings by direction: rows are scaled to unit length, k of them are drawn as starting
 * centroids, and assignment and averaging alternate until the labels repeat or the iterations run
 * out. The restart entry point performs several such runs with consecutive seeds and scores them
 * on its own normalised copy of the embeddings. One generator per run feeds both the initial draw
 * and the reseeding of empty clusters, so the order of its calls is part of the result for a given
 * seed. Degenerate inputs return before any draw.
 */
#include "velora/diarizer/clustering/KMeansClustering.h"

#include "velora/shared/AppLogger.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>

namespace velora {
namespace {

using Rows = std::vector<std::vector<double>>;

// Serves both as the distance of unequal rows and as the starting best inertia, which a run must
// beat strictly to be kept.
constexpr double kLargestDistance = std::numeric_limits<double>::max();
constexpr int kSlowConvergenceIteration = 80;

const AppLogger& kMeansLogger() {
    static const AppLogger instance("KMeansClustering");
    return instance;
}

// Rows of different lengths are infinitely far apart.
double squaredDistance(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return kLargestDistance;
    // Four partial sums let the compiler keep several additions in flight.
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    std::size_t k = 0;
    for (; k + 4 <= a.size(); k += 4) {
        const double d0 = a[k] - b[k], d1 = a[k + 1] - b[k + 1], d2 = a[k + 2] - b[k + 2], d3 = a[k + 3] - b[k + 3];
        s0 += d0 * d0;
        s1 += d1 * d1;
        s2 += d2 * d2;
        s3 += d3 * d3;
    }
    for (; k < a.size(); ++k) {
        const double d = a[k] - b[k];
        s0 += d * d;
    }
    return (s0 + s1) + (s2 + s3);
}

Rows normalizeEmbeddings(const Rows& embeddings) {
    Rows normalized = embeddings;
    for (auto& row : normalized) {
        double sumOfSquares = 0;
        for (double x : row) sumOfSquares += x * x;
        const double norm = std::sqrt(sumOfSquares);
        // A row of nearly zero length has no usable direction and stays as it is, which also
        // avoids a division by zero.
        if (norm > 1e-10) {
            for (double& x : row) x /= norm;
        }
    }
    return normalized;
}

// Takes the first k entries of a shuffled index list, so the starting centroids come from k
// different rows, though equal rows can still give equal centroids. k must not exceed the row
// count; the caller returns earlier when it does.
Rows initializeCentroids(const Rows& normalized, std::size_t k, KMeansClustering::SeededRNG& rng) {
    std::vector<std::size_t> order(normalized.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    rng.shuffle(order);
    Rows centroids;
    centroids.reserve(k);
    for (std::size_t j = 0; j < k; ++j) centroids.push_back(normalized[order[j]]);
    return centroids;
}

std::vector<int> assignToCentroids(const Rows& normalized, const Rows& centroids) {
    std::vector<int> labels(normalized.size(), 0);
    if (centroids.empty()) return labels;
    for (std::size_t i = 0; i < normalized.size(); ++i) {
        double best = squaredDistance(normalized[i], centroids[0]);
        for (std::size_t j = 1; j < centroids.size(); ++j) {
            const double distance = squaredDistance(normalized[i], centroids[j]);
            // A tie keeps the lower label, because only a strictly smaller distance replaces the
            // current one.
            if (distance < best) {
                best = distance;
                labels[i] = static_cast<int>(j);
            }
        }
    }
    return labels;
}

// Means of the members of each label; a label without members takes a copy of
// a randomly drawn embedding.
Rows updateCentroids(const Rows& normalized, const std::vector<int>& labels, std::size_t k, std::size_t dimension,
                     KMeansClustering::SeededRNG& rng) {
    Rows sums(k, std::vector<double>(dimension, 0.0));
    std::vector<std::size_t> counts(k, 0);
    for (std::size_t i = 0; i < normalized.size(); ++i) {
        auto& sum = sums[static_cast<std::size_t>(labels[i])];
        // A shorter row adds what it has; a longer one is cut to the dimension.
        const std::size_t length = std::min(dimension, normalized[i].size());
        for (std::size_t d = 0; d < length; ++d) sum[d] += normalized[i][d];
        ++counts[static_cast<std::size_t>(labels[i])];
    }
    for (std::size_t j = 0; j < k; ++j) {
        if (counts[j] > 0) {
            const double scale = 1.0 / static_cast<double>(counts[j]);
            for (double& x : sums[j]) x *= scale;
        } else if (!normalized.empty()) {
            sums[j] = normalized[static_cast<std::size_t>(rng.uniformBelow(normalized.size()))];
        }
    }
    return sums;
}

double inertia(const Rows& normalized, const KMeansClustering::Result& result) {
    double total = 0;
    for (std::size_t i = 0; i < normalized.size() && i < result.clusters.size(); ++i) {
        const int label = result.clusters[i];
        // Labels without a centroid add nothing, so a result with no centroids scores 0.
        if (label < 0 || static_cast<std::size_t>(label) >= result.centroids.size()) continue;
        total += squaredDistance(normalized[i], result.centroids[static_cast<std::size_t>(label)]);
    }
    return total;
}

}  // namespace

uint64_t KMeansClustering::SeededRNG::next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return state;
}

// Maps a 64-bit draw to the upper half of its 128-bit product with n, so the high bits of the
// generator decide the result. For n = 3 the threshold is 2^64 mod 3 = 1, and only a draw whose
// low half is 0 is repeated; the remaining draws split evenly over 0, 1 and 2.
uint64_t KMeansClustering::SeededRNG::uniformBelow(uint64_t n) {
    unsigned __int128 product = static_cast<unsigned __int128>(next()) * n;
    auto low = static_cast<uint64_t>(product);
    if (low < n) {
        const uint64_t threshold = (0 - n) % n;
        while (low < threshold) {
            product = static_cast<unsigned __int128>(next()) * n;
            low = static_cast<uint64_t>(product);
        }
    }
    return static_cast<uint64_t>(product >> 64);
}

KMeansClustering::Result KMeansClustering::clusterWithCentroids(const Rows& embeddings, int numClusters,
                                                                int maxIterations, std::optional<uint64_t> seed) {
    const std::size_t n = embeddings.size();
    if (n == 0) return {};
    const std::size_t dimension = embeddings.front().size();
    if (dimension == 0 || numClusters <= 0) return {std::vector<int>(n, 0), {}};
    const auto k = static_cast<std::size_t>(numClusters);
    // Returning here also guarantees k < n for the draw of starting centroids below. These
    // centroids are the unnormalised input rows.
    if (k >= n) {
        std::vector<int> labels(n);
        std::iota(labels.begin(), labels.end(), 0);
        return {labels, embeddings};
    }

    SeededRNG rng(seed.value_or(0));
    const Rows normalized = normalizeEmbeddings(embeddings);
    Rows centroids = initializeCentroids(normalized, k, rng);
    std::vector<int> previous(n, 0);
    for (int iteration = 0; iteration < maxIterations; ++iteration) {
        std::vector<int> labels = assignToCentroids(normalized, centroids);
        // Unchanged labels end the run with the centroids that produced them; when the iterations
        // run out instead, the centroids are one averaging step newer than the labels.
        if (labels == previous) return {std::move(labels), std::move(centroids)};
        centroids = updateCentroids(normalized, labels, k, dimension, rng);
        if (iteration > kSlowConvergenceIteration) {
            kMeansLogger().warning("K-Means slow convergence at iteration " + std::to_string(iteration + 1));
        }
        previous = std::move(labels);
    }
    return {std::move(previous), std::move(centroids)};
}

KMeansClustering::Result KMeansClustering::clusterWithCentroidsNInit(const Rows& embeddings, int numClusters,
                                                                     int maxIterations, int nInit,
                                                                     uint64_t baseSeed) {
    // The sign is tested first because a negative count cast to size_t would become huge and look
    // like more clusters than embeddings.
    const bool fewerClustersThanEmbeddings =
        numClusters < 0 || static_cast<std::size_t>(numClusters) < embeddings.size();
    if (!fewerClustersThanEmbeddings || nInit <= 1) {
        return clusterWithCentroids(embeddings, numClusters, maxIterations, baseSeed);
    }
    const Rows normalized = normalizeEmbeddings(embeddings);
    std::optional<Result> kept;
    double bestInertia = kLargestDistance;
    for (int i = 0; i < nInit; ++i) {
        Result run = clusterWithCentroids(embeddings, numClusters, maxIterations, baseSeed + static_cast<uint64_t>(i));
        const double runInertia = inertia(normalized, run);
        if (runInertia < bestInertia) {
            bestInertia = runInertia;
            kept = std::move(run);
        }
    }
    // Empty when no inertia compared below the starting value, for instance because NaN in the
    // embeddings made each one NaN; the base seed is then run once more.
    if (kept) return std::move(*kept);
    return clusterWithCentroids(embeddings, numClusters, maxIterations, baseSeed);
}

}  // namespace velora
