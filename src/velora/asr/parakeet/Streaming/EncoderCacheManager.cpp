/*
 * Builds the zeroed tensors a stream starts from and picks their successors out of a prediction.
 * Both paths return the same Caches struct, so a caller can swap one for the other after a chunk.
 * Creation lets allocation errors through, while extraction turns every failure into a null member
 * that has to be tested before the cache is used.
 */
#include "velora/asr/parakeet/Streaming/EncoderCacheManager.h"

#include "velora/asr/RecognizerArrays.h"
namespace velora::EncoderCacheManager {

namespace {

std::shared_ptr<coreml::MLMultiArray> multiArrayFeature(const coreml::MLFeatureProvider& output,
                                                        const std::string& key) noexcept {
    // An exception leaving this noexcept function would end the program, so a failed lookup
    // becomes null here.
    try {
        return RecognizerArrays::outputArray(output, key);
    } catch (...) {
        // A provider that cannot produce the feature holds no usable cache.
        return nullptr;
    }
}

}  // namespace

std::shared_ptr<coreml::MLMultiArray> createZeroArray(const std::vector<std::int64_t>& shape,
                                                      coreml::MLMultiArrayDataType dataType) {
    // Arrays the model layer makes own zero-filled storage: no second fill.
    return coreml::MLMultiArray::make(shape, dataType);
}

Caches createInitialCaches(const CacheConfig& config) {
    Caches caches;
    caches.channel = createZeroArray(config.channelShape, coreml::MLMultiArrayDataType::float32);
    caches.time = createZeroArray(config.timeShape, coreml::MLMultiArrayDataType::float32);
    caches.len = createZeroArray(config.lenShape, coreml::MLMultiArrayDataType::int32);
    return caches;
}

Caches extractCachesFromOutput(const coreml::MLFeatureProvider& output, const std::string& channelKey,
                               const std::string& timeKey, const std::string& lenKey) noexcept {
    // The keys are looked up independently, so the result can be partly null: one absent feature
    // does not discard the other two.
    return {multiArrayFeature(output, channelKey), multiArrayFeature(output, timeKey), multiArrayFeature(output, lenKey)};
}

}  // namespace velora::EncoderCacheManager
