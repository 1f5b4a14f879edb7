// The caches a cache-aware streaming encoder carries from one chunk to the
// next: the zero-filled caches a stream starts from, and the updated caches
// picked out of an encoder prediction.
//
//   auto caches = velora::EncoderCacheManager::createInitialCaches(
//       {.channelShape = {1, 24, 70, 1024}, .timeShape = {1, 24, 1024, 8}, .lenShape = {1}});
//   auto next = velora::EncoderCacheManager::extractCachesFromOutput(
//       output, "new_cache_channel", "new_cache_time", "new_cache_len");
//
// Stateless; callable from any thread.
#pragma once

#include "platform/coreml/MLFeatureProvider.h"
#include "platform/coreml/MLMultiArray.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velora::EncoderCacheManager {

// The shapes of an encoder's three cache tensors.
struct CacheConfig {
    std::vector<std::int64_t> channelShape;  // "cache_last_channel" / "cache_channel"
    std::vector<std::int64_t> timeShape;     // "cache_last_time" / "cache_time"
    std::vector<std::int64_t> lenShape;      // "cache_last_channel_len" / "cache_len"

    friend bool operator==(const CacheConfig&, const CacheConfig&) = default;
};

// The three caches; a null member is a cache an encoder output did not hold.
struct Caches {
    std::shared_ptr<coreml::MLMultiArray> channel;
    std::shared_ptr<coreml::MLMultiArray> time;
    std::shared_ptr<coreml::MLMultiArray> len;
};

// A new array of the shape and element type with every element 0. A negative
// dimension, or a size that cannot be held, throws coreml::MLModelError and
// allocates nothing.
std::shared_ptr<coreml::MLMultiArray> createZeroArray(const std::vector<std::int64_t>& shape,
                                                      coreml::MLMultiArrayDataType dataType);

// Zero caches: channel and time 32-bit float, len 32-bit integer. Throws as
// createZeroArray does; no caches are returned then.
Caches createInitialCaches(const CacheConfig& config);

// The multi-array of each named output feature, null when the feature is
// missing or not a multi-array. Never fails.
Caches extractCachesFromOutput(const coreml::MLFeatureProvider& output, const std::string& channelKey,
                               const std::string& timeKey, const std::string& lenKey) noexcept;

}  // namespace velora::EncoderCacheManager
