// The mel frames a cache-aware streaming encoder carries from one chunk to
// the next, and the window it takes: the carried frames first, then the chunk.
//
//   auto window = velora::NemotronMelCache::window(cache.get(), chunkMel, 121, 128, 9);
//   cache = velora::NemotronMelCache::carried(chunkMel, 128, 9);
#pragma once

#include "platform/coreml/MLMultiArray.h"

#include <cstdint>
#include <memory>

namespace velora::NemotronMelCache {

// The encoder's mel window [1, melFeatures, totalMelFrames] float32: the
// carried cache (if any) from frame 0, the chunk's frames from preEncodeCache
// on, zeros elsewhere. Sources are read through their strides and only inside
// their shapes; nothing is written past the window whatever the sizes. A
// source below rank 3 is ASRError::processingFailed.
std::shared_ptr<coreml::MLMultiArray> window(const coreml::MLMultiArray* melCache,
                                             const coreml::MLMultiArray& chunkMel, std::int64_t totalMelFrames,
                                             std::int64_t melFeatures, std::int64_t preEncodeCache);

// The chunk's last min(T, preEncodeCache) frames [1, melFeatures, frames]
// float32, the next chunk's cache.
std::shared_ptr<coreml::MLMultiArray> carried(const coreml::MLMultiArray& chunkMel, std::int64_t melFeatures,
                                              std::int64_t preEncodeCache);

}  // namespace velora::NemotronMelCache
