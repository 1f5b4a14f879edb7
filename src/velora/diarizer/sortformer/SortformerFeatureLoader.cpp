/*
 * Computes the mel matrix of the whole recording in the constructor, then lets next() move a
 * cursor over it by one core at a time and copy out that core with its contexts, so a loader
 * serves a single forward pass.
 */
#include "velora/diarizer/sortformer/SortformerFeatureLoader.h"

#include "velora/shared/AudioMelSpectrogram.h"

#include <algorithm>

namespace velora {

SortformerFeatureLoader::SortformerFeatureLoader(const SortformerConfig& config, std::span<const float> audio) {
    auto mel = AudioMelSpectrogram::makeDefault();
    auto result = mel.computeFlatTransposed(audio, 0, AudioMelSpectrogram::PaddingMode::center);
    featSeq_ = std::move(result.mel);
    featLength_ = result.melLength;
    featSeqLength_ = result.numFrames;
    lc_ = config.chunkLeftContext * config.subsamplingFactor;
    rc_ = config.chunkRightContext * config.subsamplingFactor;
    chunkLen_ = config.chunkLen * config.subsamplingFactor;
    melFeatures_ = config.melFeatures;
    // With a core of 48 mel frames, a right context of 56 and 200 frames in total, (200 - 56) / 48
    // gives 3 chunks: next() accepts the cores ending at 48, 96 and 144 and refuses 192, as 192 +
    // 56 exceeds 200.
    numChunks_ = chunkLen_ > 0 ? std::max<std::int64_t>(0, (featLength_ - rc_) / chunkLen_) : 0;
}

std::optional<SortformerFeatureLoader::Chunk> SortformerFeatureLoader::next() {
    endFeat_ = std::min(featLength_, startFeat_ + chunkLen_);
    if (startFeat_ >= endFeat_) return std::nullopt;
    // startFeat_ stays put here, so further calls keep returning none.
    if (endFeat_ + rc_ > featLength_) return std::nullopt;

    Chunk chunk;
    chunk.leftOffset = std::min(lc_, startFeat_);
    const std::int64_t first = startFeat_ - chunk.leftOffset;
    const std::int64_t last = endFeat_ + rc_;
    chunk.chunkFeatures.assign(featSeq_.begin() + first * melFeatures_, featSeq_.begin() + last * melFeatures_);
    chunk.chunkLength = std::max<std::int64_t>(0, std::min(last - first, featSeqLength_ - startFeat_ + chunk.leftOffset));
    chunk.rightOffset = rc_;
    startFeat_ = endFeat_;
    return chunk;
}

}  // namespace velora
