// One speaker turn of a diarization result: who spoke, when, with the turn's
// embedding and a quality value set by the diarizer that produced it.
#pragma once

#include "platform/text/UUID.h"

#include <string>
#include <vector>

namespace velora {

struct TimedSpeakerSegment {
    // Every segment gets a new random id, so two turns with equal fields stay
    // distinguishable.
    TimedSpeakerSegment(std::string speakerId, std::vector<float> embedding, float startTimeSeconds,
                        float endTimeSeconds, float qualityScore);

    platform::text::UUID id;
    std::string speakerId;
    std::vector<float> embedding;
    float startTimeSeconds;
    float endTimeSeconds;
    float qualityScore;

    // End minus start, not clamped: a reversed turn has a negative duration.
    float durationSeconds() const { return endTimeSeconds - startTimeSeconds; }
};

}  // namespace velora
