// One audio stream's state between calls of the streaming detector, and the
// speech boundaries it reports.
#pragma once

#include "velora/vad/VadState.h"

#include <cstdint>
#include <optional>

namespace velora {

struct VadStreamState {
    VadState modelState = VadState::initial();
    bool triggered = false;                    // inside speech
    std::optional<std::int64_t> tempEndSample; // a pending end of speech
    std::int64_t processedSamples = 0;

    static VadStreamState initial() { return {}; }
};

struct VadStreamEvent {
    enum class Kind { speechStart, speechEnd };

    Kind kind = Kind::speechStart;
    std::int64_t sampleIndex = 0;
    std::optional<double> time;  // seconds, when asked for

    bool isStart() const { return kind == Kind::speechStart; }
    bool isEnd() const { return kind == Kind::speechEnd; }
    bool operator==(const VadStreamEvent&) const = default;
};

struct VadStreamResult {
    VadStreamState state;
    std::optional<VadStreamEvent> event;  // at most one per call
    float probability = 0;
};

}  // namespace velora
