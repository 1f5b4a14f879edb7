/*
 * Builds a segment by giving it a fresh random id and moving the by-value speaker id and embedding
 * into place, so arguments passed as temporaries aren't copied again.
 */
#include "velora/diarizer/core/TimedSpeakerSegment.h"

#include <utility>

namespace velora {

TimedSpeakerSegment::TimedSpeakerSegment(std::string speakerId, std::vector<float> embedding, float startTimeSeconds,
                                         float endTimeSeconds, float qualityScore)
    : id(platform::text::UUID::random()),
      speakerId(std::move(speakerId)),
      embedding(std::move(embedding)),
      startTimeSeconds(startTimeSeconds),
      endTimeSeconds(endTimeSeconds),
      qualityScore(qualityScore) {}

}  // namespace velora
