// Initial speaker labels for the training embeddings of one recording:
// unit-normalise, build a centroid-linkage dendrogram, cut it at a distance
// threshold and number the clusters by first appearance.
//
//     velora::AHCClustering ahc;
//     std::vector<int> labels = ahc.cluster(embeddings, 0.6);  // e.g. {0, 1, 0}
#pragma once

#include "velora/shared/AppLogger.h"

#include <vector>

namespace velora {

class AHCClustering {
public:
    AHCClustering();

    // One label per row, 0 ... K-1 by first appearance. The threshold is a
    // Euclidean distance between centroids of unit vectors, clamped into [0, 2]
    // (NaN counts as 0) with a warning. Never throws: when the linkage cannot be
    // built (a NaN value, rows of unequal length) every row is its own cluster.
    std::vector<int> cluster(const std::vector<std::vector<double>>& embeddingFeatures, double threshold) const;

private:
    double clampDistanceThreshold(double threshold) const;

    AppLogger logger_;
};

}  // namespace velora
