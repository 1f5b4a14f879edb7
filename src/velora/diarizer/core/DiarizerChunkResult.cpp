/*
 * Stores one model step's predictions and answers point lookups in them, with both public lookups
 * going through one bounds-checked helper on their own array and count.
 */
#include "velora/diarizer/core/DiarizerChunkResult.h"

#include <utility>

namespace velora {

namespace {

float valueAt(const std::vector<float>& predictions, int64_t frameCount, int speaker, int64_t frame, int numSpeakers) {
    // Rejecting every speaker when numSpeakers is 0 or less also keeps the division below from
    // dividing by zero.
    if (frame < 0 || frame >= frameCount || speaker < 0 || speaker >= numSpeakers) return 0;
    // A frame count that overstates the array must not read past it.
    if (frame >= static_cast<int64_t>(predictions.size()) / numSpeakers) return 0;
    // With 4 speakers, speaker 1 of frame 2 is read from index 2 x 4 + 1 = 9.
    return predictions[static_cast<std::size_t>(frame * numSpeakers + speaker)];
}

}  // namespace

DiarizerChunkResult::DiarizerChunkResult(int64_t startFrame, std::vector<float> finalizedPredictions,
                                         int64_t finalizedFrameCount, std::vector<float> tentativePredictions,
                                         int64_t tentativeFrameCount)
    : finalizedPredictions(std::move(finalizedPredictions)),
      finalizedFrameCount(finalizedFrameCount),
      startFrame(startFrame),
      tentativePredictions(std::move(tentativePredictions)),
      tentativeFrameCount(tentativeFrameCount) {}

float DiarizerChunkResult::probability(int speaker, int64_t frame, int numSpeakers) const {
    return valueAt(finalizedPredictions, finalizedFrameCount, speaker, frame, numSpeakers);
}

// Frame 0 here is the first tentative frame, which is absolute frame tentativeStartFrame().
float DiarizerChunkResult::tentativeProbability(int speaker, int64_t frame, int numSpeakers) const {
    return valueAt(tentativePredictions, tentativeFrameCount, speaker, frame, numSpeakers);
}

}  // namespace velora
