// One token or joined word of a timed Paraformer transcript.
#pragma once

#include <string>

namespace velora {

struct TimestampedSegment {
    double startTime = 0.0;  // seconds from the start of the audio, never below 0
    double endTime = 0.0;
    std::string text;        // without its leading U+2581

    bool operator==(const TimestampedSegment&) const = default;
};

}  // namespace velora
