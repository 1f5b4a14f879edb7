// One speech segment of one speaker slot on the timeline: the half-open frame
// range [startFrame, endFrame), whether it can still change, and its mean
// activity. Segments order by start, end and slot, and compare equal on those
// three alone (id, activity and finalization are ignored).
#pragma once

#include "platform/text/UUID.h"

#include <compare>
#include <cstdint>
#include <string>

namespace velora {

struct DiarizerSegment {
    // Each segment made gets a new random id.
    DiarizerSegment(int speakerIndex, int64_t startFrame, int64_t endFrame, bool finalized, float frameDurationSeconds,
                    float activity = 0);
    // Times become frames by round(time / frame duration), halves away from
    // zero; throws std::invalid_argument for a frame duration that is not
    // finite and positive or a time whose frame count does not fit.
    static DiarizerSegment fromTimes(int speakerIndex, float startTime, float endTime, bool finalized,
                                     float frameDurationSeconds, float activity = 0);

    platform::text::UUID id;
    int speakerIndex;
    int64_t startFrame;  // inclusive
    int64_t endFrame;    // exclusive
    bool isFinalized;
    float frameDurationSeconds;
    float activity;  // mean activity of the segment's active frames

    // Seconds and frames, none clamped.
    float startTime() const { return frameDurationSeconds * static_cast<float>(startFrame); }
    float endTime() const { return frameDurationSeconds * static_cast<float>(endFrame); }
    float duration() const { return frameDurationSeconds * static_cast<float>(endFrame - startFrame); }
    int64_t length() const { return endFrame - startFrame; }
    // "Speaker " and the slot number.
    std::string speakerLabel() const;

    // Inclusive on both ends: segments that only touch overlap.
    bool overlaps(const DiarizerSegment& other) const {
        return endFrame >= other.startFrame && other.endFrame >= startFrame;
    }
    // Takes in `other`: the span of both and the length-weighted mean activity
    // (0 when both are empty); this segment's id, slot and finalization stay.
    void absorb(const DiarizerSegment& other);
    void extendEnd(int64_t frame) { endFrame = endFrame > frame ? endFrame : frame; }
    void extendStart(int64_t frame) { startFrame = startFrame < frame ? startFrame : frame; }

    bool operator==(const DiarizerSegment& other) const {
        return startFrame == other.startFrame && endFrame == other.endFrame && speakerIndex == other.speakerIndex;
    }
    std::weak_ordering operator<=>(const DiarizerSegment& other) const {
        if (auto order = startFrame <=> other.startFrame; order != 0) return order;
        if (auto order = endFrame <=> other.endFrame; order != 0) return order;
        return speakerIndex <=> other.speakerIndex;
    }
};

}  // namespace velora
