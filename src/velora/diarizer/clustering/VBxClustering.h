// Variational Bayes refinement (the mixture form of VBx, without speaker
// transitions) of the agglomerative labels on PLDA features: responsibilities
// of every embedding over the candidate speakers, mixture weights, and the
// speakers whose weight collapses drop out. applyConstraints then forces the
// speaker count into the requested bounds with k-means.
//
//     velora::VBxClustering vbx({}, psi);
//     velora::VBxOutput out = vbx.refine(rhoFeatures, ahcLabels);
//     out = velora::VBxClustering::applyConstraints(out, embeddings, constraints);
#pragma once

#include "velora/diarizer/clustering/SpeakerCountConstraints.h"
#include "velora/shared/AppLogger.h"

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace velora {

struct VBxOutput {
    std::vector<std::vector<double>> gamma;       // T rows of S responsibilities
    std::vector<double> pi;                       // S mixture weights
    std::vector<std::vector<int>> hardClusters;   // one row: a label per embedding
    std::vector<std::vector<double>> centroids;   // k-means centroids after an adjustment
    int numClusters = 0;
    std::vector<double> elbos;                    // one per iteration run
    bool wasAdjusted = false;
    std::optional<int> originalClusterCount;

    static constexpr double activeClusterEpsilon = 1e-7;

    // Weights above activeClusterEpsilon; numClusters when there are no weights.
    int activeClusterCount() const;
    // Distinct columns that are the first maximum of some row; the active count
    // when there is none.
    int assignedClusterCount() const;

    bool operator==(const VBxOutput&) const = default;
};

class VBxClustering {
public:
    struct Parameters {
        double warmStartFa = 0.07;
        double warmStartFb = 0.8;
        int maxIterations = 20;
        double convergenceTolerance = 1e-4;
    };

    // psi: the PLDA between-speaker variances, one per feature dimension.
    VBxClustering(Parameters parameters, std::vector<double> psi);

    // rhoFeatures: T rows of D features; initialClusters: a label per row.
    // Never throws: empty or unequal rows give the empty output (with an error
    // log for bad rows), a psi of the wrong length falls back to unit variances,
    // and a failed inference to the initial labels with uniform weights.
    VBxOutput refine(const std::vector<std::vector<double>>& rhoFeatures,
                     const std::vector<int>& initialClusters) const;

    // Re-clusters the training embeddings with k-means (100 iterations, 10
    // restarts, seed 0) when the speaker count lies outside the bounds.
    static VBxOutput applyConstraints(VBxOutput output, const std::vector<std::vector<double>>& trainingEmbeddings,
                                      const std::optional<SpeakerCountConstraints>& constraints);

    struct Inference {
        std::vector<double> gamma;  // T x S, row-major
        std::vector<double> pi;
        std::vector<double> elbos;
    };

    // The inference loop on flat row-major buffers: features T x D, phi D,
    // initialGamma T x S. Throws ASRError when a size does not fit 32 bits and
    // std::invalid_argument when a buffer has the wrong length.
    static Inference runVBx(std::span<const double> features, std::size_t frameCount, std::size_t dimension,
                            std::span<const double> phi, std::vector<double> initialGamma, std::size_t speakerCount,
                            int maxIterations, double epsilon, double fa, double fb, double initSmoothing);

private:
    Parameters parameters_;
    std::vector<double> psi_;
    AppLogger logger_;
};

}  // namespace velora
