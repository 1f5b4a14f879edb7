/*
 * Lends out model arrays by shape and data type and takes them back for reuse. The map holds only
 * idle arrays: getArray removes one from its list, and the caller has it until returnArray puts it
 * back. Prewarming fills lists ahead of time. The mutex guards each access to the map, but new
 * arrays are allocated outside it.
 */
#include "velora/shared/MLArrayCache.h"

#include "velora/shared/ANEMemoryUtils.h"

#include <algorithm>
#include <functional>

namespace velora {

using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

std::size_t MLArrayCache::CacheKeyHash::operator()(const CacheKey& key) const noexcept {
    std::size_t seed = std::hash<std::size_t>()(key.shape.size());
    // Mixing in the running seed makes the order of dimensions count, so {1, 80} and {80, 1}
    // normally hash apart. Each field used here also takes part in key equality, so equal keys
    // hash equally.
    auto combine = [&seed](std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
    for (std::int64_t dimension : key.shape) combine(std::hash<std::int64_t>()(dimension));
    combine(std::hash<std::int32_t>()(coreml::dataTypeCode(key.dataType)));
    return seed;
}

MLArrayCache::MLArrayCache(int maxCacheSize) : maxCacheSize(maxCacheSize) {}

std::shared_ptr<MLMultiArray> MLArrayCache::getArray(const std::vector<std::int64_t>& shape,
                                                     MLMultiArrayDataType dataType) {
    {
        std::lock_guard<std::mutex> guard(mutex);
        auto found = cache.find(CacheKey{shape, dataType});
        if (found != cache.end() && !found->second.empty()) {
            // The most recently returned array goes out first. Its contents are not cleared, so
            // the caller must overwrite whatever it relies on. An emptied list keeps its key,
            // which still counts when returnArray divides the space.
            auto array = std::move(found->second.back());
            found->second.pop_back();
            return array;
        }
    }
    // Allocation needs no lock: the new array is nobody else's.
    return ANEMemoryUtils::createAlignedArray(shape, dataType, true);
}

void MLArrayCache::returnArray(std::shared_ptr<MLMultiArray> array) {
    // A view does not keep its memory alive: the next user could get freed storage.
    if (!array || !array->ownsStorage()) return;
    std::lock_guard<std::mutex> guard(mutex);
    CacheKey key{array->shape(), array->dataType()};
    auto found = cache.find(key);
    const std::size_t held = found == cache.end() ? 0 : found->second.size();
    // A key not yet in the map is not counted, and the minimum of 1 avoids dividing by zero on an
    // empty cache. With a limit of 100 and three keys the quota is 33; once a fourth key exists it
    // is 25. Longer lists are not trimmed, they just accept no more.
    const int keys = std::max(1, static_cast<int>(cache.size()));
    const auto quota = static_cast<std::size_t>(std::max(0, maxCacheSize / keys));
    if (held >= quota) return;
    if (found == cache.end()) {
        cache[std::move(key)].push_back(std::move(array));
        return;
    }
    // Given back twice, it would later go to two callers at once.
    if (std::find(found->second.begin(), found->second.end(), array) != found->second.end()) return;
    found->second.push_back(std::move(array));
}

void MLArrayCache::prewarm(
    const std::vector<std::pair<std::vector<std::int64_t>, MLMultiArrayDataType>>& shapes) {
    if (shapes.empty()) return;
    // Capping the count keeps the cast to int in range. With a limit of 100, 4 pairs give min(25,
    // 5) = 5 arrays each and 30 pairs give 3.
    const int perShape = std::min(maxCacheSize / static_cast<int>(std::min<std::size_t>(shapes.size(), 1u << 30)), 5);
    for (const auto& [shape, dataType] : shapes) {
        // Allocated outside the lock: every recogniser created pre-warms, and
        // the chunk workers of a running transcription must not wait on that.
        std::vector<std::shared_ptr<MLMultiArray>> arrays;
        try {
            for (int i = 0; i < perShape; ++i) arrays.push_back(ANEMemoryUtils::createAlignedArray(shape, dataType, true));
        } catch (...) {
            // Arrays already made for this pair are freed, and what the key held before stays
            // untouched.
            continue;
        }
        std::lock_guard<std::mutex> guard(mutex);
        // Assignment replaces the list, so a pair given twice ends with one set of arrays, not
        // two.
        cache[CacheKey{shape, dataType}] = std::move(arrays);
    }
}

void MLArrayCache::clear() {
    std::lock_guard<std::mutex> guard(mutex);
    // The keys go as well, so the quota is no longer shared with old shapes. Arrays on loan are
    // unaffected and may still be returned.
    cache = {};
}

std::size_t MLArrayCache::cachedArrayCount(const std::vector<std::int64_t>& shape,
                                           MLMultiArrayDataType dataType) const {
    std::lock_guard<std::mutex> guard(mutex);
    auto found = cache.find(CacheKey{shape, dataType});
    return found == cache.end() ? 0 : found->second.size();
}

std::size_t MLArrayCache::keyCount() const {
    std::lock_guard<std::mutex> guard(mutex);
    return cache.size();
}

MLArrayCache& sharedMLArrayCache() {
    static MLArrayCache shared(100);
    return shared;
}

}  // namespace velora
