/*
 * Each next() copies one zero-padded window out of the held mel matrix and moves startFeat_ to the
 * end of that window's core, so contexts overlap neighbouring windows while cores never do.
 */
#include "velora/diarizer/nemotron3/Nemotron3FeatureLoader.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace velora {

Nemotron3FeatureLoader::Nemotron3FeatureLoader(const Nemotron3Config& config, std::vector<float> featSeq,
                                               std::int64_t featLength, std::int64_t featSeqLength)
    : lcMel_(std::int64_t{config.chunkLeftContext} * config.subsamplingFactor),
      rcMel_(std::int64_t{config.chunkRightContext} * config.subsamplingFactor),
      coreMel_(std::int64_t{config.chunkLen} * config.subsamplingFactor),
      melFeatures_(config.melFeatures),
      capacityMel_(config.chunkMelFrames()),
      featSeq_(std::move(featSeq)),
      // Never more frames than the matrix holds.
      featLength_(std::min<std::int64_t>(featLength, static_cast<std::int64_t>(featSeq_.size()) /
                                                         std::max<std::int64_t>(melFeatures_, 1))),
      featSeqLength_(featSeqLength) {}

std::optional<Nemotron3Chunk> Nemotron3FeatureLoader::next() {
    // A core of zero frames would never advance startFeat_, so it ends the sequence at once.
    if (startFeat_ >= featLength_ || coreMel_ <= 0) return std::nullopt;
    const std::int64_t coreEnd = std::min(startFeat_ + coreMel_, featLength_);
    const std::int64_t leftOffset = std::min(lcMel_, startFeat_);
    const std::int64_t windowStart = startFeat_ - leftOffset;
    const std::int64_t rightOffset = std::min(featLength_ - coreEnd, rcMel_);
    const std::int64_t windowEnd = coreEnd + rightOffset;

    Nemotron3Chunk chunk;
    chunk.features.assign(static_cast<std::size_t>(capacityMel_ * melFeatures_), 0.0f);
    const std::int64_t frames = std::min(windowEnd - windowStart, capacityMel_);
    std::copy_n(featSeq_.begin() + windowStart * melFeatures_, frames * melFeatures_, chunk.features.begin());
    // Counts only frames below featSeqLength_, which may be smaller than featLength_. With a
    // window of 2048–2504 and featSeqLength_ 2500, the length is 452 although 456 frames were
    // copied; a window starting past it gets 0.
    chunk.length = static_cast<int>(
        std::max<std::int64_t>(0, std::min(windowEnd - windowStart, featSeqLength_ - startFeat_ + leftOffset)));
    chunk.leftOffset = static_cast<int>(leftOffset);
    chunk.rightOffset = static_cast<int>(rightOffset);
    // Moves by the core only, so this right context is read again as the next core.
    startFeat_ = coreEnd;
    return chunk;
}

}  // namespace velora
