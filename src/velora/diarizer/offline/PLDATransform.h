// Turns 256-value speaker embeddings into 128-value PLDA ("rho") features by
// running the PldaRho model in batches of at most 32, and carries the PLDA
// between-speaker variances (psi) to the VBx clustering. The transform never
// applies psi itself.
//
// PldaRho model: input "embeddings" float32 [B, 256], output "rho" with B × 128
// values, row b for input row b.
#pragma once

#include "platform/coreml/MLModel.h"
#include "velora/shared/ANEMemoryOptimizer.h"
#include "velora/shared/AppLogger.h"

#include <memory>
#include <span>
#include <vector>

namespace velora {

class PLDATransform {
public:
    static constexpr int embeddingDimension = 256;
    static constexpr int rhoDimension = 128;
    static constexpr int maxBatchSize = 32;

    PLDATransform(std::shared_ptr<const coreml::MLModel> pldaRhoModel, std::vector<double> psi);

    const std::vector<double>& phiParameters() const noexcept { return psi_; }
    const std::vector<double>& psi() const noexcept { return psi_; }
    const std::shared_ptr<const coreml::MLModel>& pldaRhoModel() const noexcept { return model_; }

    // One rho row per embedding, in input order. Throws
    // OfflineDiarizationError(invalidConfiguration) before any prediction when
    // an embedding is not 256 long; checks the thread's cancellation token
    // before every batch; prediction errors pass through.
    std::vector<std::vector<double>> transform(const std::vector<std::vector<float>>& embeddings) const;
    // The rho features of one embedding.
    std::vector<double> transform(std::span<const float> embedding) const;

    // Cosine similarity of two rho vectors; 0 for wrong lengths or a zero vector.
    static double score(std::span<const double> a, std::span<const double> b);

private:
    void performWarmup() const;
    std::vector<std::vector<double>> transformBatch(std::span<const std::vector<float>> batch) const;
    std::shared_ptr<coreml::MLFeatureProvider> predict(std::shared_ptr<coreml::MLMultiArray> input) const;

    std::shared_ptr<const coreml::MLModel> model_;
    std::vector<double> psi_;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
    AppLogger logger_;
};

}  // namespace velora
