/*
 * Makes segments from frame numbers or from seconds and merges one segment into another. Times
 * become whole frames at construction, so the merge works on frame counts alone.
 */
#include "velora/diarizer/core/DiarizerSegment.h"

#include "velora/diarizer/core/DiarizerTimelineConfig.h"

#include <algorithm>

namespace velora {

DiarizerSegment::DiarizerSegment(int speakerIndex, int64_t startFrame, int64_t endFrame, bool finalized,
                                 float frameDurationSeconds, float activity)
    : id(platform::text::UUID::random()),
      speakerIndex(speakerIndex),
      startFrame(startFrame),
      endFrame(endFrame),
      isFinalized(finalized),
      frameDurationSeconds(frameDurationSeconds),
      activity(activity) {}

DiarizerSegment DiarizerSegment::fromTimes(int speakerIndex, float startTime, float endTime, bool finalized,
                                           float frameDurationSeconds, float activity) {
    // Each end is rounded by itself, so a short span can come out empty: with frames of 0.1 s,
    // 1.01 and 1.04 both become frame 10.
    return DiarizerSegment(speakerIndex, framesForSeconds(startTime, frameDurationSeconds),
                           framesForSeconds(endTime, frameDurationSeconds), finalized, frameDurationSeconds, activity);
}

std::string DiarizerSegment::speakerLabel() const { return "Speaker " + std::to_string(speakerIndex); }

void DiarizerSegment::absorb(const DiarizerSegment& other) {
    // The weights are the lengths before the bounds move. [0, 10) at 0.8 with [20, 50) at 0.4
    // gives (8 + 12) / 40 = 0.5 over [0, 50): the gap joins the span but not the mean.
    const int64_t ownLength = length();
    const int64_t otherLength = other.length();
    const int64_t total = ownLength + otherLength;
    activity = total > 0 ? (activity * static_cast<float>(ownLength) + other.activity * static_cast<float>(otherLength)) /
                               static_cast<float>(total)
                         : 0;
    startFrame = std::min(startFrame, other.startFrame);
    endFrame = std::max(endFrame, other.endFrame);
}

}  // namespace velora
