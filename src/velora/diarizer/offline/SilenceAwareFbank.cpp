/*
 * Finds all-zero frames with a running count of non-zero samples, so each frame costs one
 * comparison however much the frames overlap.
 */
#include "velora/diarizer/offline/SilenceAwareFbank.h"

#include <algorithm>
#include <cstdint>

namespace velora::SilenceAwareFbank {

std::vector<bool> silentFrames(std::span<const float> audio, int frameCount) {
    std::vector<std::int64_t> nonZeroBefore(audio.size() + 1, 0);
    for (std::size_t j = 0; j < audio.size(); ++j) nonZeroBefore[j + 1] = nonZeroBefore[j] + (audio[j] != 0.0f ? 1 : 0);
    const auto count = static_cast<std::int64_t>(audio.size());
    std::vector<bool> silent(static_cast<std::size_t>(std::max(frameCount, 0)));
    for (std::size_t k = 0; k < silent.size(); ++k) {
        // With 1000 samples, frame 5 covers 800 to 1000, while frame 7 would start at 1120 and is
        // clamped to the empty range 1000 to 1000, hence silent.
        const std::int64_t start = std::min<std::int64_t>(160 * static_cast<std::int64_t>(k), count);
        const std::int64_t end = std::min<std::int64_t>(start + 400, count);
        silent[k] = nonZeroBefore[static_cast<std::size_t>(end)] == nonZeroBefore[static_cast<std::size_t>(start)];
    }
    return silent;
}

}  // namespace velora::SilenceAwareFbank
