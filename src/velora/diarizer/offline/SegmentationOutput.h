// What the powerset segmentation produces: per window and frame, the
// normalised class log-probabilities and the hard activity of up to three
// window-local speakers. Local speakers of different windows are unrelated.
#pragma once

#include <functional>
#include <vector>

namespace velora {

struct SegmentationOutput {
    std::vector<std::vector<std::vector<float>>> logProbs;        // [chunk][frame][class]
    std::vector<std::vector<std::vector<float>>> speakerWeights;  // [chunk][frame][speaker], 0 or 1
    int numChunks = 0;
    int numFrames = 0;    // frames per window
    int numSpeakers = 0;  // local speakers per frame
    std::vector<double> chunkOffsets;  // window start, seconds
    double frameDuration = 0;          // seconds per frame

    bool operator==(const SegmentationOutput&) const = default;
};

// One decoded window, handed on while later windows are still segmented.
struct SegmentationChunk {
    int chunkIndex = 0;
    double chunkOffsetSeconds = 0;
    double frameDuration = 0;
    std::vector<std::vector<float>> logProbs;        // [frame][class]
    std::vector<std::vector<float>> speakerWeights;  // [frame][speaker]

    bool operator==(const SegmentationChunk&) const = default;
};

// `stop` ends the deliveries to the handler, not the segmentation.
enum class SegmentationChunkContinuation { proceed, stop };

using SegmentationChunkHandler = std::function<SegmentationChunkContinuation(const SegmentationChunk&)>;

}  // namespace velora
