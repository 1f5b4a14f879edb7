// Cuts a whole recording's mel matrix (frame-major, melFeatures per frame)
// into model chunks: the core plus whatever left and right context exists,
// zero-padded to the model's chunk size. The last chunk takes whatever right
// context remains, so every mel frame lies in some core.
#pragma once

#include "velora/diarizer/nemotron3/Nemotron3Config.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace velora {

// One chunk as the model takes it, with its geometry in mel frames.
struct Nemotron3Chunk {
    std::vector<float> features;  // chunkMelFrames × melFeatures values
    int length = 0;               // valid mel frames in `features`
    int leftOffset = 0;           // left-context mel frames present
    int rightOffset = 0;          // right-context mel frames present
};

class Nemotron3FeatureLoader {
public:
    Nemotron3FeatureLoader(const Nemotron3Config& config, std::vector<float> featSeq, std::int64_t featLength,
                           std::int64_t featSeqLength);

    // The next chunk, or none once every frame was handed out.
    std::optional<Nemotron3Chunk> next();

    std::int64_t startFeat() const noexcept { return startFeat_; }

private:
    std::int64_t lcMel_;
    std::int64_t rcMel_;
    std::int64_t coreMel_;
    std::int64_t melFeatures_;
    std::int64_t capacityMel_;
    std::vector<float> featSeq_;
    std::int64_t featLength_;
    std::int64_t featSeqLength_;
    std::int64_t startFeat_ = 0;
};

}  // namespace velora
