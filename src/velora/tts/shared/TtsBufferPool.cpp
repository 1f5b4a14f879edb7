/*
 * Lends large memory blocks to arrays and takes them back for reuse. makeArray sizes a block, gets
 * it from the pool or the allocator, aligns and clears it, and attaches a deallocator that returns
 * it when the array is done. Kept blocks sit in a map ordered by capacity, guarded with their byte
 * total by one mutex.
 */
#include "velora/tts/shared/TtsBufferPool.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

namespace velora {

namespace {

// An empty shape counts as one element, and a zero extent gives zero.
std::int64_t pooledArrayCount(const std::vector<std::int64_t>& shape) {
    std::int64_t count = 1;
    for (const auto extent : shape) {
        if (extent < 0) throw std::invalid_argument("TtsBufferPool: array shape has a negative extent");
        count *= extent;
    }
    return count;
}

}  // namespace

TtsBufferPool::TtsBufferPool(std::size_t keptBytesLimit) : keptBytesLimit_(keptBytesLimit) {}

TtsBufferPool::~TtsBufferPool() { clear(); }

std::shared_ptr<coreml::MLMultiArray> TtsBufferPool::makeArray(const std::shared_ptr<TtsBufferPool>& pool,
                                                               const std::vector<std::int64_t>& shape,
                                                               coreml::MLMultiArrayDataType dataType, Fill fill,
                                                               Padding padding) {
    const auto count = pooledArrayCount(shape);
    const std::size_t dataBytes = static_cast<std::size_t>(count) * coreml::elementSize(dataType);
    const std::size_t alignment = std::max<std::size_t>(padding.alignment, 1);
    // The alignment is added as slack because the data may have to start later than the block. At
    // least one byte is requested, since calloc may return null for zero bytes, which would look
    // like a failure.
    const std::size_t blockBytes =
        std::max<std::size_t>(dataBytes + padding.trailingBytes + (alignment > 1 ? alignment : 0), 1);
    const bool pooled = pool && blockBytes >= smallestBlock;
    Block block;
    if (pooled) {
        block = pool->take(blockBytes);
    } else {
        // Fresh memory is zeroed whatever the fill: a large block comes as
        // zero pages that are never written, a small one costs little to clear.
        block = {std::calloc(blockBytes, 1), blockBytes};
        if (!block.memory) throw std::bad_alloc();
    }
    auto* start = static_cast<unsigned char*>(block.memory);
    // Moves up to the next boundary: a start 24 bytes past a 64-byte boundary advances by 40. The
    // outer remainder makes the step 0 when the start is already aligned.
    unsigned char* data = start + (alignment - reinterpret_cast<std::uintptr_t>(start) % alignment) % alignment;
    if (pooled) {
        // A kept block is cleared only where the caller will not write.
        const bool clearData = fill == Fill::zeroed;
        // Clears the gap before the data, and the data itself only when asked.
        std::memset(start, 0, static_cast<std::size_t>(data - start) + (clearData ? dataBytes : 0));
        // Clears everything behind the data up to the requested size; a reused block may be
        // larger, and its excess is left alone.
        std::memset(data + dataBytes, 0, static_cast<std::size_t>(start + blockBytes - (data + dataBytes)));
    }
    coreml::MLMultiArray::Deallocator release;
    if (pooled) {
        // The weak pointer keeps arrays from prolonging the pool's life; once the pool is gone,
        // the block is freed directly.
        release = [kept = std::weak_ptr<TtsBufferPool>(pool), block](void*) {
            if (const auto owner = kept.lock()) {
                owner->give(block);
            } else {
                std::free(block.memory);
            }
        };
    } else {
        release = [memory = block.memory](void*) { std::free(memory); };
    }
    try {
        return coreml::MLMultiArray::make(data, shape, dataType, coreml::MLMultiArray::denseStrides(shape),
                                          std::move(release));
    } catch (...) {
        // Destroying the deallocator does not run it, so the block must be handed back here when
        // make throws.
        if (pooled) {
            pool->give(block);
        } else {
            std::free(block.memory);
        }
        throw;
    }
}

std::shared_ptr<coreml::MLMultiArray> TtsBufferPool::makeArray(const std::shared_ptr<TtsBufferPool>& pool,
                                                               const std::vector<std::int64_t>& shape,
                                                               coreml::MLMultiArrayDataType dataType, Fill fill) {
    return makeArray(pool, shape, dataType, fill, Padding{});
}

TtsBufferPool::Block TtsBufferPool::take(std::size_t bytes) {
    if (bytes >= smallestBlock) {
        std::lock_guard lock(mutex_);
        const auto found = blocks_.lower_bound(bytes);
        // lower_bound finds the smallest sufficient block, but one that is far too big is refused:
        // a 100 KB request does not take a 300 KB block, as half of it exceeds 100.
        if (found != blocks_.end() && found->first / 2 <= bytes) {
            const Block block{found->second, found->first};
            keptBytes_ -= found->first;
            blocks_.erase(found);
            return block;
        }
    }
    void* memory = std::malloc(bytes);
    if (!memory) throw std::bad_alloc();
    return {memory, bytes};
}

void TtsBufferPool::give(Block block) {
    if (block.capacity >= smallestBlock) {
        std::lock_guard lock(mutex_);
        if (keptBytes_ + block.capacity <= keptBytesLimit_) {
            blocks_.emplace(block.capacity, block.memory);
            keptBytes_ += block.capacity;
            return;
        }
    }
    std::free(block.memory);
}

// The blocks are swapped out under the lock and freed after it, so other threads do not wait for
// the freeing.
void TtsBufferPool::clear() {
    std::multimap<std::size_t, void*> blocks;
    {
        std::lock_guard lock(mutex_);
        blocks.swap(blocks_);
        keptBytes_ = 0;
    }
    for (const auto& [capacity, memory] : blocks) std::free(memory);
}

std::size_t TtsBufferPool::keptBytes() const {
    std::lock_guard lock(mutex_);
    return keptBytes_;
}

}  // namespace velora
