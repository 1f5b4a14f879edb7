/*
 * Serves padded, zero-filled arrays from a map keyed by string, so that repeated requests with one
 * shape and type share one allocation. Allocation, view building and the walk over storage runs
 * are delegated to ANEMemoryUtils, and its failures are turned into DiarizerError here. The mutex
 * covers the map alone: once an array has been handed out, its users must coordinate access to the
 * contents themselves.
 */
#include "velora/shared/ANEMemoryOptimizer.h"

#include "velora/diarizer/core/DiarizerError.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace velora {

using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

std::shared_ptr<MLMultiArray> ANEMemoryOptimizer::createAlignedArray(const std::vector<std::int64_t>& shape,
                                                                     MLMultiArrayDataType dataType) {
    try {
        // The catch takes every exception, so a shape that the platform refuses is reported as
        // memoryAllocationFailed too.
        return ANEMemoryUtils::createAlignedArray(shape, dataType, true);
    } catch (...) {
        throw DiarizerError(DiarizerError::Kind::memoryAllocationFailed);
    }
}

std::shared_ptr<MLMultiArray> ANEMemoryOptimizer::getPooledBuffer(const std::string& key,
                                                                  const std::vector<std::int64_t>& shape,
                                                                  MLMultiArrayDataType dataType) {
    std::lock_guard<std::mutex> guard(bufferLock);
    auto found = bufferPool.find(key);
    if (found != bufferPool.end() && found->second->shape() == shape && found->second->dataType() == dataType) {
        return found->second;
    }
    // Allocation comes before the map is touched, so a throw keeps the earlier entry. A replaced
    // array lives on while a caller still holds its shared_ptr.
    auto array = createAlignedArray(shape, dataType);
    bufferPool[key] = array;
    return array;
}

void ANEMemoryOptimizer::initializePooledBuffer(const std::string& key, const std::vector<std::int64_t>& shape,
                                                MLMultiArrayDataType dataType) {
    std::lock_guard<std::mutex> guard(bufferLock);
    // The right side of the assignment is evaluated first, so a throw cannot leave a null entry
    // behind for getPooledBuffer to dereference.
    bufferPool[key] = createAlignedArray(shape, dataType);
}

void ANEMemoryOptimizer::clearBufferPool() {
    std::lock_guard<std::mutex> guard(bufferLock);
    bufferPool.clear();
}

void ANEMemoryOptimizer::optimizedCopy(std::span<const float> from, MLMultiArray& to, std::int64_t offset, bool pad) {
    if (to.dataType() != MLMultiArrayDataType::float32) return;
    if (offset < 0 || offset > to.count()) {
        throw std::out_of_range("optimizedCopy offset lies outside the destination.");
    }
    // Samples that do not fit are dropped: with count 10, offset 8 and 5 samples, n is 2. An
    // offset equal to count gives n = 0 and writes nothing.
    const std::int64_t n = std::min(static_cast<std::int64_t>(from.size()), to.count() - offset);
    float* storage = to.data<float>();
    ANEMemoryUtils::detail::forEachStorageRun(to, offset, offset + n,
                                              [&](std::int64_t at, std::int64_t index, std::int64_t length) {
                                                  // Here index is a logical position in the
                                                  // destination, so index - offset is the matching
                                                  // position in the source.
                                                  std::memmove(storage + at, from.data() + (index - offset),
                                                               static_cast<std::size_t>(length) * sizeof(float));
                                              });
    if (pad) {
        // Padding follows logical positions too, so storage gaps between rows are not written.
        ANEMemoryUtils::detail::forEachStorageRun(to, offset + n, to.count(),
                                                  [&](std::int64_t at, std::int64_t, std::int64_t length) {
                                                      std::fill_n(storage + at, length, 0.0f);
                                                  });
    }
}

std::shared_ptr<MLMultiArray> ANEMemoryOptimizer::createZeroCopyView(const MLMultiArray& source,
                                                                     const std::vector<std::int64_t>& shape,
                                                                     std::int64_t offset) {
    try {
        // The argument order differs from this method's own: offset comes before shape. The view
        // borrows the source's storage, so the source must outlive it.
        return ANEMemoryUtils::createZeroCopyView(source, offset, shape);
    } catch (const ANEMemoryUtils::ANEMemoryError&) {
        throw DiarizerError(DiarizerError::Kind::invalidArrayBounds);
    }
}

}  // namespace velora
