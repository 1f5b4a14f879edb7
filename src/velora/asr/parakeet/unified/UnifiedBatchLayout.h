// The windows of the offline Parakeet Unified recogniser: about 15 s each,
// overlapping by 2 s, in whole encoder frames. With the presets: 187 frames,
// 239360 samples a window, 32000 of overlap and a stride of 207360.
//
//   velora::UnifiedBatchLayout layout{velora::UnifiedConfig::defaultConfig()};
//   layout.chunkStarts(480000);   // {0, 207360, 414720}
#pragma once

#include "velora/asr/parakeet/unified/UnifiedConfig.h"

#include <cstdint>
#include <vector>

namespace velora {

struct UnifiedBatchLayout {
    UnifiedConfig config;

    // sampleRate × 15 ÷ frameSamples (0 for a frame of no samples).
    std::int64_t framesPerWindow() const noexcept;
    // framesPerWindow × frameSamples.
    std::int64_t windowSamples() const noexcept;
    // min(window ÷ 2, 2 s) in whole frames.
    std::int64_t overlapSamples() const noexcept;
    // window − overlap.
    std::int64_t strideSamples() const noexcept;
    // 0, then every k × stride with k × stride + overlap < totalSamples; none
    // for no samples. Window i is [start, min(totalSamples, start + window)).
    // Only the first window when the stride is not positive.
    std::vector<std::int64_t> chunkStarts(std::int64_t totalSamples) const;
};

}  // namespace velora
