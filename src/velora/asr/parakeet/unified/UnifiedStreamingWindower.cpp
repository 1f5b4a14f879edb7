/*
 * Turns a growing sample count into successive windows, remembering only where the last one ended
 * and whether the final one is out. A call that returns none changes nothing, so it can be
 * repeated with a larger total. A returned plan has already moved the position on and is not
 * offered again.
 */
#include "velora/asr/parakeet/unified/UnifiedStreamingWindower.h"

#include <algorithm>

namespace velora {

std::optional<UnifiedStreamingWindower::Plan> UnifiedStreamingWindower::nextWindow(std::int64_t totalSamples,
                                                                                   bool isFinal) {
    if (finalFlushEmitted) return std::nullopt;
    const std::int64_t frame = config.frameSamples;
    // The first window already took in the right context, so each later one needs only a chunk
    // more.
    const std::int64_t needFrames = consumedSamples == 0 ? config.chunkFrames + config.rightFrames : config.chunkFrames;
    const std::int64_t target = consumedSamples + needFrames * frame;
    std::int64_t end = target;
    bool final = false;
    if (totalSamples < target || target <= consumedSamples) {
        // A chunk of no samples never reaches further: only the final window remains.
        if (!isFinal) return std::nullopt;
        if (consumedSamples > totalSamples || (consumedSamples == totalSamples && totalSamples < 1)) return std::nullopt;
        end = totalSamples;
        final = true;
    } else if (isFinal && target == totalSamples) {
        final = true;
    }
    if (final) finalFlushEmitted = true;
    std::int64_t start = std::max<std::int64_t>(0, end - config.windowSamples());
    // Rounds up, not down, so that alignment never makes the window longer than windowSamples.
    if (frame > 0 && start % frame != 0) start += frame - start % frame;
    consumedSamples = end;
    return Plan{.startSample = start,
                .endSample = end,
                .startFrame = frame > 0 ? start / frame : 0,
                .rightContextFrames = final ? 0 : config.rightFrames};
}

}  // namespace velora
