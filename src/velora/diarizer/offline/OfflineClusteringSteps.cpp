/*
 * Computes speaker centroids, matches embeddings to them by cosine and lays the result out per
 * chunk and per embedding. The functions share no state; what links them is the centroid position,
 * the row index in the matrix a centroid function returns. assignEmbeddings yields those
 * positions, buildChunkAssignments checks them against clusterCount, and
 * buildPublicChunkEmbeddings turns them into labels. Reordering or removing centroids after the
 * assignment would therefore change which speaker a number means.
 */
#include "velora/diarizer/offline/OfflineClusteringSteps.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace velora {

namespace {

using Matrix = std::vector<std::vector<double>>;

// Runs over the length of a, so b must be at least as long; centroidScores compares the sizes
// before calling.
double dot(const std::vector<double>& a, const std::vector<double>& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += a[i] * b[i];
    return sum;
}

// y += a·x over the shorter of the two.
void accumulate(std::vector<double>& y, double a, const std::vector<double>& x) {
    const std::size_t length = std::min(y.size(), x.size());
    for (std::size_t i = 0; i < length; ++i) y[i] += a * x[i];
}

// A zero vector has no direction and is returned unchanged, which avoids a division by zero and
// makes its cosine with any finite vector 0.
std::vector<double> normalized(std::vector<double> vector) {
    const double squared = dot(vector, vector);
    if (squared > 0) {
        const double scale = 1.0 / std::sqrt(squared);
        for (double& value : vector) value *= scale;
    }
    return vector;
}

}  // namespace

// Only embedding256 is tested; rho128 has no say. The result holds positions in the input, not
// embeddings, so callers can map a training row back to its source.
std::vector<int> OfflineClusteringSteps::selectTrainingEmbeddings(const std::vector<TimedEmbedding>& timedEmbeddings) {
    std::vector<int> kept;
    for (std::size_t i = 0; i < timedEmbeddings.size(); ++i) {
        const auto& values = timedEmbeddings[i].embedding256;
        if (std::all_of(values.begin(), values.end(), [](float value) { return std::isfinite(value); }))
            kept.push_back(static_cast<int>(i));
    }
    if (!kept.empty()) return kept;
    // None is finite: training on all of them beats having no speakers at all.
    std::vector<int> all(timedEmbeddings.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>(i);
    return all;
}

// Sources are tried in order of preference, and the first usable one wins. Without training
// embeddings the result is empty even if adjusted centroids exist.
Matrix OfflineClusteringSteps::computeCentroids(const Matrix& trainingEmbeddings, const VBxOutput& vbxOutput,
                                                const std::vector<int>& initialClusters) {
    if (trainingEmbeddings.empty()) return {};
    const std::size_t dimension = trainingEmbeddings.front().size();
    if (vbxOutput.wasAdjusted && !vbxOutput.centroids.empty()) return vbxOutput.centroids;
    if (!vbxOutput.gamma.empty() && !vbxOutput.pi.empty()) {
        // Dropping inactive clusters closes the gaps: with pi {0.6, 0, 0.4} clusters 0 and 2
        // become centroid positions 0 and 1. The positions are thus not VBx cluster numbers.
        std::vector<std::size_t> active;
        for (std::size_t k = 0; k < vbxOutput.pi.size(); ++k)
            if (vbxOutput.pi[k] > VBxOutput::activeClusterEpsilon) active.push_back(k);
        if (!active.empty()) {
            const std::size_t rows = std::min(trainingEmbeddings.size(), vbxOutput.gamma.size());
            Matrix centroids;
            for (std::size_t k : active) {
                std::vector<double> centroid(dimension, 0.0);
                double weight = 0;
                for (std::size_t i = 0; i < rows; ++i) {
                    const auto& responsibilities = vbxOutput.gamma[i];
                    const double g = k < responsibilities.size() ? responsibilities[k] : 0.0;
                    // Written as a negation so that a NaN responsibility is skipped too; it would
                    // otherwise spoil the whole centroid.
                    if (!(g > 0)) continue;
                    accumulate(centroid, g, trainingEmbeddings[i]);
                    weight += g;
                }
                // Dividing by the summed responsibilities gives a weighted mean: values 4 and 8
                // with weights 0.25 and 0.5 give 5 / 0.75, about 6.67. A cluster without any
                // weight keeps a zero centroid, so later positions do not shift.
                if (weight > 0)
                    for (double& value : centroid) value /= weight;
                centroids.push_back(std::move(centroid));
            }
            return centroids;
        }
    }
    return computeCentroidsFromClusters(trainingEmbeddings, initialClusters);
}

// Labels need not be contiguous: {5, 2, 5} gives the mean of label 2 at position 0 and that of
// label 5 at position 1, because the map iterates in key order. Lists of different sizes cannot be
// paired and give no centroids.
Matrix OfflineClusteringSteps::computeCentroidsFromClusters(const Matrix& embeddings, const std::vector<int>& clusters) {
    if (embeddings.empty() || embeddings.size() != clusters.size()) return {};
    std::map<int, std::pair<std::vector<double>, int>> sums;
    for (std::size_t i = 0; i < embeddings.size(); ++i) {
        // try_emplace inserts a zero sum only for a new label and otherwise returns the existing
        // entry. The bindings refer into the map, so the additions below update it directly.
        auto& [sum, count] = sums.try_emplace(clusters[i], std::vector<double>(embeddings[i].size(), 0.0), 0)
                                 .first->second;
        accumulate(sum, 1.0, embeddings[i]);
        ++count;
    }
    Matrix centroids;
    for (auto& [label, entry] : sums) {
        auto& [sum, count] = entry;
        for (double& value : sum) value /= count;
        centroids.push_back(std::move(sum));
    }
    return centroids;
}

// The first row sets the width; accumulate ignores whatever a longer row holds beyond it.
Matrix OfflineClusteringSteps::computeFallbackCentroids(const Matrix& rows) {
    if (rows.empty()) return {};
    std::vector<double> mean(rows.front().size(), 0.0);
    for (const auto& row : rows) accumulate(mean, 1.0, row);
    const double scale = 1.0 / static_cast<double>(rows.size());
    for (double& value : mean) value *= scale;
    return {mean};
}

Matrix OfflineClusteringSteps::centroidScores(const Matrix& embeddingFeatures, const Matrix& centroids) {
    Matrix unitCentroids;
    unitCentroids.reserve(centroids.size());
    // Centroids are normalized once up front, so each score below is a plain dot product of unit
    // vectors.
    for (const auto& centroid : centroids) unitCentroids.push_back(normalized(centroid));
    Matrix scores;
    scores.reserve(embeddingFeatures.size());
    for (const auto& embedding : embeddingFeatures) {
        const auto unit = normalized(embedding);
        std::vector<double> row;
        row.reserve(unitCentroids.size());
        for (const auto& centroid : unitCentroids)
            row.push_back(!unit.empty() && unit.size() == centroid.size() ? dot(unit, centroid) : 0.0);
        scores.push_back(std::move(row));
    }
    return scores;
}

std::vector<int> OfflineClusteringSteps::assignEmbeddings(const Matrix& embeddingFeatures, const Matrix& centroids) {
    if (embeddingFeatures.empty()) return {};
    // With no centroids everything goes to position 0, as if there were a single speaker.
    if (centroids.empty()) return std::vector<int>(embeddingFeatures.size(), 0);
    std::vector<int> assignments;
    assignments.reserve(embeddingFeatures.size());
    for (const auto& row : centroidScores(embeddingFeatures, centroids)) {
        double best = -std::numeric_limits<double>::infinity();
        int position = 0;
        for (std::size_t k = 0; k < row.size(); ++k) {
            // The strict comparison keeps the first of equal scores: {0.2, 0.9, 0.9} gives 1. A
            // NaN score never wins, and a row of nothing but NaN falls back to position 0.
            if (row[k] > best) {
                best = row[k];
                position = static_cast<int>(k);
            }
        }
        assignments.push_back(position);
    }
    return assignments;
}

std::vector<std::vector<int>> OfflineClusteringSteps::buildChunkAssignments(const SegmentationOutput& segmentation,
                                                                           const std::vector<TimedEmbedding>& timedEmbeddings,
                                                                           const std::vector<int>& assignments,
                                                                           int clusterCount) {
    std::vector<std::vector<int>> grid(static_cast<std::size_t>(std::max(0, segmentation.numChunks)),
                                       std::vector<int>(static_cast<std::size_t>(std::max(0, segmentation.numSpeakers)),
                                                        kUnassigned));
    // Unlike buildPublicChunkEmbeddings, lists of different lengths are not rejected here; the
    // common prefix is used.
    const std::size_t count = std::min(timedEmbeddings.size(), assignments.size());
    for (std::size_t i = 0; i < count; ++i) {
        const int chunk = timedEmbeddings[i].chunkIndex, local = timedEmbeddings[i].speakerIndex, c = assignments[i];
        if (chunk < 0 || static_cast<std::size_t>(chunk) >= grid.size()) continue;
        auto& row = grid[static_cast<std::size_t>(chunk)];
        // An unassigned embedding has c = -2 and is skipped here, so it cannot erase a speaker
        // already entered. If two embeddings share a cell, the later valid one wins.
        if (local < 0 || static_cast<std::size_t>(local) >= row.size() || c < 0 || c >= clusterCount) continue;
        row[static_cast<std::size_t>(local)] = c;
    }
    return grid;
}

std::vector<ChunkEmbedding> OfflineClusteringSteps::buildPublicChunkEmbeddings(
    const std::vector<TimedEmbedding>& timedEmbeddings, const std::vector<int>& assignments, const AppLogger& logger) {
    // Pairing is by position, so with differing counts no label could be relied on, and nothing is
    // returned instead of a partial list.
    if (timedEmbeddings.size() != assignments.size()) {
        logger.warning("buildPublicChunkEmbeddings: timedEmbeddings.count (" + std::to_string(timedEmbeddings.size()) +
                       ") != assignments.count (" + std::to_string(assignments.size()) +
                       "); chunkEmbeddings will be empty");
        return {};
    }
    std::vector<ChunkEmbedding> chunks;
    chunks.reserve(timedEmbeddings.size());
    for (std::size_t i = 0; i < timedEmbeddings.size(); ++i) {
        const auto& embedding = timedEmbeddings[i];
        // "S-1" would read as a speaker; an embedding nobody got carries no id.
        std::string id = assignments[i] >= 0 ? "S" + std::to_string(assignments[i] + 1) : std::string();
        chunks.push_back({std::move(id), embedding.chunkIndex, embedding.speakerIndex, embedding.startTime,
                          embedding.endTime, embedding.embedding256, embedding.rho128});
    }
    return chunks;
}

}  // namespace velora
