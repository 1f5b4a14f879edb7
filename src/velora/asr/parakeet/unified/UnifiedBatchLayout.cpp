/*
 * Computes where the recogniser's windows lie, with each size built from whole encoder frames so
 * that window starts fall on frame boundaries.
 */
#include "velora/asr/parakeet/unified/UnifiedBatchLayout.h"

#include <algorithm>

namespace velora {

std::int64_t UnifiedBatchLayout::framesPerWindow() const noexcept {
    // The presets give 240000 / 1280 = 187.5, cut to 187.
    return config.frameSamples > 0 ? config.sampleRate * 15 / config.frameSamples : 0;
}

std::int64_t UnifiedBatchLayout::windowSamples() const noexcept { return framesPerWindow() * config.frameSamples; }

std::int64_t UnifiedBatchLayout::overlapSamples() const noexcept {
    if (config.frameSamples <= 0) return 0;
    // Dividing before multiplying rounds down to whole frames.
    return std::min(windowSamples() / 2, 2 * config.sampleRate) / config.frameSamples * config.frameSamples;
}

std::int64_t UnifiedBatchLayout::strideSamples() const noexcept { return windowSamples() - overlapSamples(); }

std::vector<std::int64_t> UnifiedBatchLayout::chunkStarts(std::int64_t totalSamples) const {
    std::vector<std::int64_t> starts;
    if (totalSamples < 1) return starts;
    starts.push_back(0);
    const std::int64_t stride = strideSamples();
    // A stride of 0 would schedule the same window for ever.
    if (stride <= 0) return starts;
    // start + overlap is where the previous window ends, so a window adding no new audio is left
    // out: 446720 samples give only 0 and 207360.
    for (std::int64_t start = stride; start + overlapSamples() < totalSamples; start += stride) starts.push_back(start);
    return starts;
}

}  // namespace velora
