// A cache of reusable model input arrays, so repeated inferences of one shape do
// not allocate. Calls are taken one at a time (one lock), so a cached array is
// never handed to two callers. `sharedMLArrayCache()` is the process-wide one.
//
//   auto& cache = velora::sharedMLArrayCache();
//   auto input = cache.getArray({1, 240000}, coreml::MLMultiArrayDataType::float32);
//   ... run the model ...
//   cache.returnArray(input);   // do not use `input` afterwards
#pragma once

#include "platform/coreml/MLMultiArray.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velora {

class MLArrayCache {
public:
    struct CacheKey {
        std::vector<std::int64_t> shape;
        coreml::MLMultiArrayDataType dataType;

        friend bool operator==(const CacheKey&, const CacheKey&) = default;
    };
    // Hashes the number of dimensions, then each dimension, then the data type.
    struct CacheKeyHash {
        std::size_t operator()(const CacheKey& key) const noexcept;
    };

    explicit MLArrayCache(int maxCacheSize = 100);
    MLArrayCache(const MLArrayCache&) = delete;
    MLArrayCache& operator=(const MLArrayCache&) = delete;

    // A cached array of the shape and type, as its last user left it; else a new
    // aligned, zero-filled one. Throws the errors of ANEMemoryUtils::createAlignedArray.
    std::shared_ptr<coreml::MLMultiArray> getArray(const std::vector<std::int64_t>& shape,
                                                   coreml::MLMultiArrayDataType dataType);

    // Keeps the array for reuse while its shape holds fewer than maxCacheSize /
    // (number of keys) arrays; drops it otherwise. Never fails.
    void returnArray(std::shared_ptr<coreml::MLMultiArray> array);

    // Stores min(maxCacheSize / n, 5) zero-filled arrays for each of the n pairs,
    // replacing what the key held. A pair whose allocation fails is skipped.
    void prewarm(const std::vector<std::pair<std::vector<std::int64_t>, coreml::MLMultiArrayDataType>>& shapes);

    // Drops every cached array.
    void clear();

    // For diagnostics: arrays waiting under a shape and type, and keys held (empty lists included).
    std::size_t cachedArrayCount(const std::vector<std::int64_t>& shape, coreml::MLMultiArrayDataType dataType) const;
    std::size_t keyCount() const;

private:
    std::unordered_map<CacheKey, std::vector<std::shared_ptr<coreml::MLMultiArray>>, CacheKeyHash> cache;
    const int maxCacheSize;
    mutable std::mutex mutex;
};

// The process-wide cache (maxCacheSize 100), made on first use.
MLArrayCache& sharedMLArrayCache();

}  // namespace velora
