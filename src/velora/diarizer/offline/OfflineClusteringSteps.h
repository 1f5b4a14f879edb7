// The numeric steps between clustering and reconstruction: which embeddings
// may train the clustering, the centroid of every global speaker, the speaker
// of every embedding and the window × local-speaker grid of those speakers.
// All in double precision; none throws.
#pragma once

#include "velora/diarizer/clustering/VBxClustering.h"
#include "velora/diarizer/core/ChunkEmbedding.h"
#include "velora/diarizer/offline/SegmentationOutput.h"
#include "velora/diarizer/offline/TimedEmbedding.h"
#include "velora/shared/AppLogger.h"

#include <vector>

namespace velora {

struct OfflineClusteringSteps {
    // Marks a grid entry or an embedding without a global speaker.
    static constexpr int kUnassigned = -2;

    // Ascending positions of the embeddings holding only finite values; every
    // position when none does.
    static std::vector<int> selectTrainingEmbeddings(const std::vector<TimedEmbedding>& timedEmbeddings);

    // The adjusted k-means centroids, else the responsibility-weighted means of
    // the VBx clusters whose weight is above 1e-7, else the label means.
    static std::vector<std::vector<double>> computeCentroids(const std::vector<std::vector<double>>& trainingEmbeddings,
                                                             const VBxOutput& vbxOutput,
                                                             const std::vector<int>& initialClusters);
    // One mean per label, in ascending label order.
    static std::vector<std::vector<double>> computeCentroidsFromClusters(const std::vector<std::vector<double>>& embeddings,
                                                                         const std::vector<int>& clusters);
    // The mean of all rows as the one centroid; none without rows.
    static std::vector<std::vector<double>> computeFallbackCentroids(const std::vector<std::vector<double>>& rows);

    // Cosine of every embedding with every centroid (0 for unequal lengths).
    static std::vector<std::vector<double>> centroidScores(const std::vector<std::vector<double>>& embeddingFeatures,
                                                           const std::vector<std::vector<double>>& centroids);
    // The highest-cosine centroid of every embedding, lowest position on ties.
    static std::vector<int> assignEmbeddings(const std::vector<std::vector<double>>& embeddingFeatures,
                                             const std::vector<std::vector<double>>& centroids);

    // numChunks rows of numSpeakers centroid positions, kUnassigned where no
    // embedding with a valid position reaches.
    static std::vector<std::vector<int>> buildChunkAssignments(const SegmentationOutput& segmentation,
                                                               const std::vector<TimedEmbedding>& timedEmbeddings,
                                                               const std::vector<int>& assignments, int clusterCount);

    // One record per embedding labelled "S<assignment + 1>"; an embedding left
    // without a speaker gets an empty id. Empty (with a warning) when the
    // counts differ.
    static std::vector<ChunkEmbedding> buildPublicChunkEmbeddings(const std::vector<TimedEmbedding>& timedEmbeddings,
                                                                  const std::vector<int>& assignments,
                                                                  const AppLogger& logger);
};

}  // namespace velora
