// A named pool of reusable aligned arrays that a diarizer keeps per model, with
// the aligned-array operations reporting failures as DiarizerError. The pool is
// guarded by its own lock; the object may be shared between threads.
//
//   velora::ANEMemoryOptimizer optimizer;
//   auto input = optimizer.getPooledBuffer("segmentation.audio", {1, 1, 160000}, coreml::MLMultiArrayDataType::float32);
//   optimizer.optimizedCopy(samples, *input, 0, true);   // samples, then zeros to the end
#pragma once

#include "platform/coreml/MLMultiArray.h"
#include "velora/shared/ANEMemoryUtils.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace velora {

class ANEMemoryOptimizer {
public:
    static constexpr std::size_t aneAlignment = ANEMemoryUtils::aneAlignment;
    static constexpr std::int64_t aneTileSize = ANEMemoryUtils::aneTileSize;

    ANEMemoryOptimizer() = default;
    ANEMemoryOptimizer(const ANEMemoryOptimizer&) = delete;
    ANEMemoryOptimizer& operator=(const ANEMemoryOptimizer&) = delete;

    // A zero-filled aligned array (padded layout). Any failure throws
    // DiarizerError(memoryAllocationFailed).
    std::shared_ptr<coreml::MLMultiArray> createAlignedArray(const std::vector<std::int64_t>& shape,
                                                             coreml::MLMultiArrayDataType dataType);

    // The array pooled under `key` when its shape and type match: that very array,
    // not cleared. Otherwise a new zero-filled one replaces it in the pool. Throws
    // as createAlignedArray, leaving the pool unchanged.
    std::shared_ptr<coreml::MLMultiArray> getPooledBuffer(const std::string& key,
                                                          const std::vector<std::int64_t>& shape,
                                                          coreml::MLMultiArrayDataType dataType);

    // Stores a fresh zero-filled array under `key`, replacing any earlier one.
    void initializePooledBuffer(const std::string& key, const std::vector<std::int64_t>& shape,
                                coreml::MLMultiArrayDataType dataType);

    void clearBufferPool();

    // Writes `from` into the float32 array `to` at logical positions offset,
    // offset + 1, ... (as many as fit), through the array's strides; with `pad` the
    // positions after them are zeroed. Does nothing when `to` is not float32.
    // Throws std::out_of_range for an offset outside 0 ... count.
    void optimizedCopy(std::span<const float> from, coreml::MLMultiArray& to, std::int64_t offset, bool pad);

    // A view of `source` starting `offset` elements into its storage, with the
    // padded layout of `shape`. Throws DiarizerError(invalidArrayBounds) when it
    // does not fit, or the platform's MLModelError for an invalid layout.
    std::shared_ptr<coreml::MLMultiArray> createZeroCopyView(const coreml::MLMultiArray& source,
                                                             const std::vector<std::int64_t>& shape,
                                                             std::int64_t offset);

private:
    std::map<std::string, std::shared_ptr<coreml::MLMultiArray>> bufferPool;
    std::mutex bufferLock;
};

}  // namespace velora
