/*
 * Groups embeddings by direction rather than length, through a merge tree that is cut at a
 * distance. cluster screens out the trivial and uneven inputs, scales the rows to unit length, has
 * fastcluster fill the linkage table and hands that to assignmentsFromDendrogram. The labels from
 * the cut depend on the order of the walk, so remapClusterIds renumbers them last. Failures are
 * logged and answered with one label per row.
 */
#include "velora/diarizer/clustering/AHCClustering.h"

#include "velora/diarizer/clustering/fastcluster/fastcluster.h"
#include "velora/shared/DoubleDescription.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>
#include <string>
#include <unordered_map>

namespace velora {
namespace {

using Rows = std::vector<std::vector<double>>;

// Packs the rows into one row-major block, as the linkage call takes a single pointer. {3, 4} has
// a square sum of 25, so scale is 0.2 and the result {0.6, 0.8}. Every row must hold at least
// `dimension` values, since they are read through a raw pointer.
std::vector<double> normalizeFeatures(const Rows& rows, std::size_t dimension) {
    std::vector<double> flat(rows.size() * dimension);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const double* row = rows[r].data();
        double sumOfSquares = 0;
        for (std::size_t k = 0; k < dimension; ++k) sumOfSquares += row[k] * row[k];
        // A row of zeros has no direction and stays zero instead of being divided by zero.
        const double scale = sumOfSquares > 0 ? 1.0 / std::sqrt(sumOfSquares) : 0.0;
        double* out = flat.data() + r * dimension;
        for (std::size_t k = 0; k < dimension; ++k) out[k] = row[k] * scale;
    }
    return flat;
}

// Already numbered by first appearance, so the fallback paths can return it without remapping.
std::vector<int> identityLabels(std::size_t count) {
    std::vector<int> labels(count);
    std::iota(labels.begin(), labels.end(), 0);
    return labels;
}

// Every node met on the way down from the root whose own height is at most the
// threshold becomes one cluster with all its embeddings; higher nodes split.
std::vector<int> assignmentsFromDendrogram(const std::vector<double>& linkage, std::size_t count,
                                           double distanceThreshold) {
    if (count < 1) return {};
    if (count == 1) return {0};
    const std::size_t nodes = 2 * count - 1;
    std::vector<long> left(nodes, -1), right(nodes, -1);
    std::vector<double> height(nodes, 0.0);
    // Merge r creates node count + r; nodes below count are the embeddings themselves. With 3
    // embeddings the merges make nodes 3 and 4, and 4 is the root. The fourth value of a linkage
    // row is not read.
    for (std::size_t r = 0; r + 1 < count; ++r) {
        left[count + r] = static_cast<long>(linkage[4 * r]);
        right[count + r] = static_cast<long>(linkage[4 * r + 1]);
        height[count + r] = linkage[4 * r + 2];
    }
    const auto isNode = [nodes](long v) { return v >= 0 && static_cast<std::size_t>(v) < nodes; };

    std::vector<int> labels(count, -1);
    int nextLabel = 0;
    // With threshold 0.6 and merges (0, 2) at 0.3 and (3, 1) at 0.9, root 4 splits. Node 1 is
    // popped first and gets label 0, then node 3 gives embeddings 0 and 2 label 1: {1, 0, 1}.
    std::vector<long> stack{static_cast<long>(nodes - 1)};
    std::vector<long> subtree;
    while (!stack.empty()) {
        const long v = stack.back();
        stack.pop_back();
        if (!isNode(v)) continue;
        const auto node = static_cast<std::size_t>(v);
        if (node < count) {
            if (labels[node] < 0) labels[node] = nextLabel++;
        } else if (height[node] <= distanceThreshold) {
            // The heights below this node are not looked at again. Centroid linkage can place a
            // child higher than its parent, and such a child still joins the parent's cluster.
            // Equality counts, so a threshold of 0 joins nodes of height 0.
            subtree.assign(1, v);
            while (!subtree.empty()) {
                const long w = subtree.back();
                subtree.pop_back();
                if (!isNode(w)) continue;
                if (static_cast<std::size_t>(w) < count) {
                    labels[static_cast<std::size_t>(w)] = nextLabel;
                } else {
                    subtree.push_back(left[static_cast<std::size_t>(w)]);
                    subtree.push_back(right[static_cast<std::size_t>(w)]);
                }
            }
            ++nextLabel;
        } else {
            if (left[node] >= 0) stack.push_back(left[node]);
            if (right[node] >= 0) stack.push_back(right[node]);
        }
    }
    // An embedding that no path from the root reached gets a cluster of its own, so no -1 leaves
    // this function.
    for (auto& label : labels) {
        if (label < 0) label = nextLabel++;
    }
    return labels;
}

std::vector<int> remapClusterIds(const std::vector<int>& labels) {
    std::vector<int> remapped(labels.size());
    std::unordered_map<int, int> numbers;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        // try_emplace keeps the number of a label already seen, and the map's size before
        // insertion is the next free number: {1, 0, 1} becomes {0, 1, 0}.
        remapped[i] = numbers.try_emplace(labels[i], static_cast<int>(numbers.size())).first->second;
    }
    return remapped;
}

}  // namespace

AHCClustering::AHCClustering() : logger_("OfflineAHC") {}

double AHCClustering::clampDistanceThreshold(double threshold) const {
    // Must come before the range test: comparisons with NaN are false, so it would pass through
    // both the test and the min and max below.
    if (std::isnan(threshold)) {
        logger_.warning("Clustering threshold is NaN; disabling AHC merging");
        return 0.0;
    }
    if (threshold < 0.0 || threshold > 2.0) {
        logger_.warning("Clustering threshold " + doubleDescription(threshold) + " outside [0, 2]; clamping");
    }
    return std::max(std::min(threshold, 2.0), 0.0);
}

std::vector<int> AHCClustering::cluster(const std::vector<std::vector<double>>& embeddingFeatures,
                                        double threshold) const {
    const std::size_t count = embeddingFeatures.size();
    if (count == 0) return {};
    const std::size_t dimension = embeddingFeatures.front().size();
    // Rows without values cannot be told apart, so they share one cluster.
    if (dimension == 0) return std::vector<int>(count, 0);
    if (count == 1) return {0};
    // normalizeFeatures trusts this check; a shorter row would be read past its end.
    for (std::size_t r = 1; r < count; ++r) {
        if (embeddingFeatures[r].size() != dimension) {
            logger_.error("Embedding " + std::to_string(r) + " has " + std::to_string(embeddingFeatures[r].size()) +
                          " values instead of " + std::to_string(dimension) + "; keeping every embedding apart");
            return identityLabels(count);
        }
    }

    const std::vector<double> normalized = normalizeFeatures(embeddingFeatures, dimension);
    // One row of four values for each of the count - 1 merges; count is at least 2 here, so the
    // subtraction cannot wrap.
    std::vector<double> linkage(4 * count - 4, 0.0);
    const uint32_t status =
        fastcluster_compute_centroid_linkage(normalized.data(), count, dimension, linkage.data(), linkage.size());
    if (status != FASTCLUSTER_OK) {
        logger_.error("fastcluster failed with status " + std::to_string(status));
        return identityLabels(count);
    }
    const double distanceThreshold = clampDistanceThreshold(threshold);
    return remapClusterIds(assignmentsFromDendrogram(linkage, count, distanceThreshold));
}

}  // namespace velora
