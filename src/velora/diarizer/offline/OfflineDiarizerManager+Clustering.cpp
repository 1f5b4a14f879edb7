// Second half of a run: agglomerative clustering and VBx on the finite
// embeddings, one centroid per global speaker, every embedding assigned, the
// window grid of speakers rebuilt into turns, the optional export, and the result.
#include "velora/diarizer/offline/OfflineDiarizerManager.h"

#include "platform/error/CancellationError.h"
#include "velora/diarizer/clustering/AHCClustering.h"
#include "velora/diarizer/clustering/ConstrainedClusterAssignment.h"
#include "velora/diarizer/clustering/SpeakerCountConstraints.h"
#include "velora/diarizer/clustering/VBxClustering.h"
#include "velora/diarizer/offline/EmbeddingExport.h"
#include "velora/diarizer/offline/OfflineClusteringSteps.h"
#include "velora/diarizer/offline/OfflineDiarizationError.h"
#include "velora/diarizer/offline/OfflineEmbeddingExtractor.h"
#include "velora/diarizer/offline/OfflineReconstruction.h"
#include "velora/diarizer/offline/PLDATransform.h"
#include "velora/shared/DoubleDescription.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>

namespace velora {

namespace {

using Matrix = std::vector<std::vector<double>>;
using Steps = OfflineClusteringSteps;

// The steady clock never moves backwards, so an adjustment of the system time cannot distort an
// interval.
double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Row i of the result is table[positions[i]], in the order given. Positions are not
// bounds-checked, so they must index the table. Calling it with the same positions on two tables
// keeps their rows paired.
Matrix rows(const Matrix& table, const std::vector<int>& positions) {
    Matrix picked;
    picked.reserve(positions.size());
    for (int position : positions) picked.push_back(table[static_cast<std::size_t>(position)]);
    return picked;
}

// An empty result means that no speaker count was requested, which differs from a resolved
// constraint. Setting any one of the three fields is enough to resolve against the training count.
std::optional<SpeakerCountConstraints> speakerCountConstraints(const OfflineDiarizerConfig::Clustering& clustering,
                                                               int trainingCount) {
    if (!clustering.numSpeakers && !clustering.minSpeakers && !clustering.maxSpeakers) return std::nullopt;
    return SpeakerCountConstraints::resolve(trainingCount, clustering.numSpeakers, clustering.minSpeakers,
                                            clustering.maxSpeakers);
}

// Stands in for VBx when there is nothing to refine.
VBxOutput initialClustersOnly(const std::vector<int>& initialClusters) {
    VBxOutput output;
    output.hardClusters = {initialClusters};
    // Cluster numbers start at 0, so the count is the highest number plus one: {0, 2, 1} gives 3.
    // The empty check is needed because max_element would return the end iterator, which must not
    // be dereferenced.
    output.numClusters = initialClusters.empty() ? 0 : *std::max_element(initialClusters.begin(), initialClusters.end()) + 1;
    return output;
}

// The map orders the entries by cluster number, so {1, 0, 0} prints as "[0: 2, 1: 1]".
std::string assignmentHistogram(const std::vector<int>& assignments) {
    std::map<int, int> counts;
    for (int assignment : assignments) ++counts[assignment];
    std::string text;
    for (const auto& [position, count] : counts)
        text += (text.empty() ? "" : ", ") + std::to_string(position) + ": " + std::to_string(count);
    return "[" + text + "]";
}

}  // namespace

// Needs loaded models and, unlike prepare(), does not load them itself. It is const and works on
// prepared data without changing it, taking the clustering settings from config_.
DiarizationResult OfflineDiarizerManager::cluster(const PreparedDiarization& prepared) const {
    if (!models_) throw OfflineDiarizationError::modelNotLoaded("offline-diarizer");
    const OfflineDiarizerModels& models = *models_;
    const auto started = std::chrono::steady_clock::now();
    const PLDATransform plda(models.pldaRhoModel, models.pldaPsi);
    const auto& embeddings = prepared.timedEmbeddings;
    if (embeddings.empty()) throw OfflineDiarizationError::noSpeechDetected();

    // These tables and chunkIndices run parallel to embeddings: position i refers to the same
    // embedding in each. The assignments computed later rely on that order, so an entry must not
    // be skipped in just one of them.
    Matrix embeddingFeatures, rhoFeatures;
    embeddingFeatures.reserve(embeddings.size());
    rhoFeatures.reserve(embeddings.size());
    std::vector<int> chunkIndices;
    for (const auto& embedding : embeddings) {
        embeddingFeatures.emplace_back(embedding.embedding256.begin(), embedding.embedding256.end());
        rhoFeatures.push_back(embedding.rho128);
        chunkIndices.push_back(embedding.chunkIndex);
    }

    const auto clusteringStarted = std::chrono::steady_clock::now();
    // Only the selected embeddings shape the clusters, but assignment further down covers all of
    // them. Both training tables are picked with the same indices, so row i of each describes the
    // same embedding.
    const auto trainingIndices = Steps::selectTrainingEmbeddings(embeddings);
    const Matrix trainingEmbeddings = rows(embeddingFeatures, trainingIndices);
    const Matrix trainingRho = rows(rhoFeatures, trainingIndices);
    logger_.debug("Clustering will use " + std::to_string(trainingIndices.size()) + "/" +
                  std::to_string(embeddings.size()) + " embeddings (NaN filtered)");

    std::vector<int> initialClusters;
    // Agglomerative clustering needs a pair to compare. A single embedding becomes cluster 0
    // directly, and with none the list stays empty, which skips VBx below.
    if (trainingEmbeddings.size() >= 2) {
        initialClusters = AHCClustering().cluster(trainingEmbeddings, config_.clustering.threshold);
    } else if (trainingEmbeddings.size() == 1) {
        initialClusters = {0};
    }

    VBxOutput vbxOutput;
    if (!trainingRho.empty() && !initialClusters.empty()) {
        const auto constraints = speakerCountConstraints(config_.clustering, static_cast<int>(trainingRho.size()));
        const VBxClustering vbx({config_.clustering.warmStartFa, config_.clustering.warmStartFb,
                                 config_.vbx.maxIterations, config_.vbx.convergenceTolerance},
                                plda.psi());
        // Refinement runs on the rho features, while the constraints are applied using the
        // matching 256-value embeddings. The wasAdjusted flag of the output decides the assignment
        // method further down.
        vbxOutput = VBxClustering::applyConstraints(vbx.refine(trainingRho, initialClusters), trainingEmbeddings,
                                                    constraints);
    } else {
        vbxOutput = initialClustersOnly(initialClusters);
    }

    Matrix centroids = Steps::computeCentroids(trainingEmbeddings, vbxOutput, initialClusters);
    // The fallback draws on all embeddings rather than the training selection, so it can still
    // work when that selection was empty.
    if (centroids.empty()) centroids = Steps::computeFallbackCentroids(embeddingFeatures);

    std::vector<int> assignments;
    // Constrained assignment takes the chunk indices as well as the scores, so embeddings of one
    // chunk can be considered together. It is used only when enabled, when the speaker count
    // constraints did not alter the clusters, and when there are at least two centroids to choose
    // between; otherwise embeddings are assigned from features and centroids alone.
    if (config_.clustering.constrainedAssignment && !vbxOutput.wasAdjusted && centroids.size() >= 2) {
        assignments = ConstrainedClusterAssignment::assign(Steps::centroidScores(embeddingFeatures, centroids),
                                                           chunkIndices);
    } else {
        assignments = Steps::assignEmbeddings(embeddingFeatures, centroids);
    }
    const auto chunkAssignments = Steps::buildChunkAssignments(prepared.segmentation, embeddings, assignments,
                                                               static_cast<int>(centroids.size()));
    // The clock is read before reconstruction, so re-embedding and export time is counted as
    // post-processing, not clustering.
    const double clusteringSeconds = secondsSince(clusteringStarted);
    if (assignments.empty()) {
        logger_.debug("Clustering completed in " + doubleDescription(clusteringSeconds) + "s with no assignments");
    } else {
        logger_.debug("Clustering completed in " + doubleDescription(clusteringSeconds) + "s with " +
                      std::to_string(centroids.size()) + " centroids (assignment histogram: " +
                      assignmentHistogram(assignments) + ")");
    }

    // Left empty unless re-embedding is enabled and there is a centroid to compare with. The
    // closure holds the extractor and the audio source by value through their pointers, so it does
    // not depend on the names in this block.
    SpanEmbedder spanEmbedder;
    if (config_.zeroVoteReembed.enabled && !centroids.empty()) {
        auto extractor = std::make_shared<const OfflineEmbeddingExtractor>(models.fbankModel, models.embeddingModel,
                                                                           plda, config_);
        spanEmbedder = [extractor, source = prepared.audioSource](double start,
                                                                  double end) -> std::optional<std::vector<float>> {
            // Handlers are tried in order, so the cancellation handler must stay ahead of the
            // general one, which could otherwise turn a cancelled run into a missing embedding.
            try {
                return extractor->embedSpan(*source, start, end);
            } catch (const platform::CancellationError&) {
                throw;  // a cancelled run stops; only a failed embedding is tolerated
            } catch (const std::exception&) {
                return std::nullopt;
            }
        };
    }

    const OfflineReconstruction reconstruction(config_);
    auto segments = reconstruction.buildSegments(prepared.segmentation, chunkAssignments, centroids, spanEmbedder);
    // The database is derived from the finished segments, so it has to be built before they are
    // moved into the result.
    auto speakerDatabase = reconstruction.buildSpeakerDatabase(segments);

    if (const auto& path = config_.exportSettings.embeddingsPath)
        EmbeddingExport::exportEmbeddings(embeddings, assignments, *path, logger_);

    DiarizationResult result;
    if (config_.exposeChunkEmbeddings)
        result.chunkEmbeddings = Steps::buildPublicChunkEmbeddings(embeddings, assignments, logger_);

    const double elapsed = secondsSince(started);
    // Post-processing is whatever remains of the total wall time. Segmentation and extraction
    // overlap on two threads, so their sum can exceed the preparation time: 10 s preparing and 4 s
    // here, less 8, 9 and 3 s, gives -6.
    double postProcessing = prepared.prepareWallSeconds + elapsed - prepared.segmentationSeconds -
                            prepared.embeddingExtractionSeconds - clusteringSeconds;
    // Clamps such a negative remainder, and a NaN, to zero.
    if (!(postProcessing >= 0)) postProcessing = 0;
    result.segments = std::move(segments);
    result.speakerDatabase = std::move(speakerDatabase);
    result.timings = PipelineTimings(models.compilationDuration, prepared.audioLoadingSeconds,
                                     prepared.segmentationSeconds, prepared.embeddingExtractionSeconds,
                                     clusteringSeconds, postProcessing);
    return result;
}

}  // namespace velora
