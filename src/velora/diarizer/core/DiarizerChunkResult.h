// The predictions of one diarizer model step: frames that will not change any
// more (finalized) and, after them, frames that may still change (tentative).
// Both arrays are frame-major: speaker s of chunk frame f is at f x numSpeakers + s.
#pragma once

#include <cstdint>
#include <vector>

namespace velora {

struct DiarizerChunkResult {
    // The counts are stored as given; the timeline checks them against the arrays.
    DiarizerChunkResult(int64_t startFrame, std::vector<float> finalizedPredictions, int64_t finalizedFrameCount,
                        std::vector<float> tentativePredictions, int64_t tentativeFrameCount);

    std::vector<float> finalizedPredictions;
    int64_t finalizedFrameCount;
    int64_t startFrame;  // absolute index of the first finalized frame
    std::vector<float> tentativePredictions;
    int64_t tentativeFrameCount;

    int64_t tentativeStartFrame() const { return startFrame + finalizedFrameCount; }

    // The finalized value of `speaker` at chunk frame `frame`; 0 for a frame or
    // speaker outside the chunk (negative ones included) or past the array.
    float probability(int speaker, int64_t frame, int numSpeakers) const;
    // The same over the tentative frames.
    float tentativeProbability(int speaker, int64_t frame, int numSpeakers) const;
};

}  // namespace velora
