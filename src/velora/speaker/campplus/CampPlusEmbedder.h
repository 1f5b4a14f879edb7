// Speaker embeddings (voice prints) of whole clips with the CAM++ models: one
// L2-normalised vector per clip, to compare with cosine() or, after
// normalisation, with the speaker memory's operations. One embed runs at a
// time per embedder; callers on other threads wait their turn.
#pragma once

#include "velora/shared/download/DownloadProgress.h"
#include "velora/speaker/campplus/CampPlusModels.h"

#include <filesystem>
#include <mutex>
#include <span>
#include <vector>

namespace velora {

class CampPlusEmbedder {
public:
    static constexpr std::size_t embeddingDim = 192;

    explicit CampPlusEmbedder(CampPlusModels models);

    // The file converted to 16 kHz mono samples, then embed(audio). Conversion
    // errors propagate.
    std::vector<float> embed(const std::filesystem::path& audioURL);
    // 16 kHz mono samples in [-1, 1]. Throws ASRError::processingFailed when a
    // model's output lacks its array; prediction errors propagate. An all-zero
    // embedding comes back all zeros.
    std::vector<float> embed(std::span<const float> audio);

    // Downloads the models when missing and loads an embedder around them.
    static CampPlusEmbedder load(const DownloadProgressHandler& progressHandler = nullptr);

    // Σ a[i]·b[i] over the positions both have; 0 when either is empty. The
    // cosine similarity for the unit vectors embed returns.
    static float cosine(std::span<const float> a, std::span<const float> b);

    const CampPlusModels& models() const { return models_; }

private:
    const CampPlusModels models_;
    std::mutex mutex_;
};

}  // namespace velora
