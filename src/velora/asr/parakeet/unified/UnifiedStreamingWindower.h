// Plans the windows of the streaming Parakeet Unified recogniser: each window
// ends one chunk after the previous one (the first also waits for its right
// context), starts at most windowSamples earlier on a frame boundary, and
// leaves its last rightFrames frames to the next window, except the final one
// planned at the end of the stream.
//
//   velora::UnifiedStreamingWindower windower{velora::UnifiedConfig::defaultConfig()};
//   windower.nextWindow(33279, false);   // none: the first window needs 33280 samples
//   windower.nextWindow(33280, false);   // {0, 33280, 0, 13}
//
// All positions count samples from the start of the stream.
#pragma once

#include "velora/asr/parakeet/unified/UnifiedConfig.h"

#include <cstdint>
#include <optional>

namespace velora {

struct UnifiedStreamingWindower {
    struct Plan {
        std::int64_t startSample;         // a multiple of frameSamples
        std::int64_t endSample;           // just past the window's last sample
        std::int64_t startFrame;          // startSample ÷ frameSamples
        std::int64_t rightContextFrames;  // frames at the end left undecoded: rightFrames, 0 for the final window

        friend bool operator==(const Plan&, const Plan&) = default;
    };

    UnifiedConfig config;
    std::int64_t consumedSamples = 0;  // where the last planned window ended
    std::int64_t decodedFrames = 0;    // the first encoder frame not decoded yet (the recogniser writes it)
    bool finalFlushEmitted = false;    // the final window has been planned

    // The next window for `totalSamples` received, or none when more audio is
    // needed (not final) or everything has been planned. Final with audio not
    // yet covered, or with the last window ending exactly at the end, plans the
    // final window; after it nothing more until reset.
    std::optional<Plan> nextWindow(std::int64_t totalSamples, bool isFinal);
};

}  // namespace velora
