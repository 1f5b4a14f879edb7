// Seeded, deterministic k-means on unit-normalised embeddings, with restarts;
// used to force a speaker count when the Bayesian refinement lands outside the
// requested bounds.
//
//     auto [labels, centroids] = velora::KMeansClustering::clusterWithCentroidsNInit(rows, 3, 100, 10, 0);
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace velora {

struct KMeansClustering {
    // A 64-bit linear congruential generator; the same seed always gives the same draws.
    struct SeededRNG {
        explicit SeededRNG(std::optional<uint64_t> seed = std::nullopt) : state(seed.value_or(0)) {}

        uint64_t next();
        // Uniform in [0, n) without modulo bias; n must be at least 1.
        uint64_t uniformBelow(uint64_t n);
        // Forward Fisher-Yates shuffle.
        template <typename T>
        void shuffle(std::vector<T>& values) {
            const std::size_t count = values.size();
            if (count < 2) return;
            for (std::size_t i = 0; i + 1 < count; ++i) {
                const auto r = static_cast<std::size_t>(uniformBelow(count - i));
                if (r != 0) std::swap(values[i], values[i + r]);
            }
        }

        uint64_t state;
    };

    struct Result {
        std::vector<int> clusters;                    // one label per embedding
        std::vector<std::vector<double>> centroids;   // in the normalised space

        bool operator==(const Result&) const = default;
    };

    // No embeddings: empty result. No dimension or numClusters <= 0: every label 0
    // and no centroids. numClusters >= count: each embedding its own cluster and
    // the embeddings themselves as centroids. Never throws.
    static Result clusterWithCentroids(const std::vector<std::vector<double>>& embeddings, int numClusters,
                                       int maxIterations, std::optional<uint64_t> seed);

    // nInit runs seeded baseSeed, baseSeed + 1, ...; keeps the first run with the
    // lowest inertia (sum of squared distances of the normalised embeddings to
    // their centroids).
    static Result clusterWithCentroidsNInit(const std::vector<std::vector<double>>& embeddings, int numClusters,
                                            int maxIterations, int nInit, uint64_t baseSeed);
};

}  // namespace velora
