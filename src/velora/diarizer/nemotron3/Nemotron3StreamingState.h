// The speaker cache and FIFO that a Nemotron 3 run carries from chunk to
// chunk. Every array has its full capacity from the start: the first
// spkcacheLength (or fifoLength) frames are valid and the rest is zero.
#pragma once

#include "velora/diarizer/nemotron3/Nemotron3Config.h"

#include <vector>

namespace velora {

struct Nemotron3StreamingState {
    std::vector<float> spkcache;       // spkcacheLen × preEncoderDims
    int spkcacheLength = 0;
    std::vector<float> spkcachePreds;  // spkcacheLen × numSpeakers
    // From the first compression on, spkcachePreds is the authority for the cached frames.
    bool spkcacheCompressed = false;
    std::vector<float> fifo;           // fifoLen × preEncoderDims
    int fifoLength = 0;
    std::vector<float> fifoPreds;      // fifoLen × numSpeakers

    Nemotron3StreamingState() = default;
    // Zero-filled arrays at the configuration's sizes, both lengths 0.
    explicit Nemotron3StreamingState(const Nemotron3Config& config);

    bool operator==(const Nemotron3StreamingState&) const = default;
};

// What one processed chunk yields: 10 ms speaker probabilities of its new
// frames, frame-major, numSpeakers per frame. Final at once.
struct Nemotron3ChunkResult {
    std::vector<float> probabilities;
    int frameCount = 0;
    int numSpeakers = 0;

    bool operator==(const Nemotron3ChunkResult&) const = default;
};

// One speaker turn.
struct Nemotron3Segment {
    int speakerIndex = 0;
    float startSeconds = 0;
    float endSeconds = 0;

    bool operator==(const Nemotron3Segment&) const = default;
};

}  // namespace velora
