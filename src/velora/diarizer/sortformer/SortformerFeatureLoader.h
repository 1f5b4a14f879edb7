// Cuts a whole recording into Sortformer model chunks: one mel matrix of the
// whole recording (the shared front end, centred frames), then chunk windows
// of a core with its left context (shorter at the start) and its full right
// context. Mel frames after the last core whose right context fits are never
// handed out.
//
//   velora::SortformerFeatureLoader loader(velora::SortformerConfig::defaultConfig(), samples);
//   while (auto chunk = loader.next()) run(chunk->chunkFeatures, chunk->chunkLength, ...);
#pragma once

#include "velora/diarizer/sortformer/SortformerConfig.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace velora {

class SortformerFeatureLoader {
public:
    // One chunk window, frame-major (melFeatures values per frame), with its
    // geometry in mel frames.
    struct Chunk {
        std::vector<float> chunkFeatures;
        std::int64_t chunkLength = 0;
        std::int64_t leftOffset = 0;
        std::int64_t rightOffset = 0;
    };

    // `audio`: mono samples at config.sampleRate.
    SortformerFeatureLoader(const SortformerConfig& config, std::span<const float> audio);

    // The next chunk, and none once no further core has its right context.
    std::optional<Chunk> next();

    std::int64_t numChunks() const noexcept { return numChunks_; }
    std::int64_t featLength() const noexcept { return featLength_; }

private:
    std::int64_t numChunks_ = 0;
    std::int64_t lc_ = 0;
    std::int64_t rc_ = 0;
    std::int64_t chunkLen_ = 0;
    std::int64_t melFeatures_ = 0;
    std::vector<float> featSeq_;
    std::int64_t featLength_ = 0;
    std::int64_t featSeqLength_ = 0;
    std::int64_t startFeat_ = 0;
    std::int64_t endFeat_ = 0;
};

}  // namespace velora
