/*
 * Recycles malloc memory between callers: give() files a finished block under its capacity and
 * take() hands out the smallest kept block that fits, or mallocs a new one. One mutex guards the
 * map and its byte total, while malloc and free run outside it.
 */
#include "velora/tts/rorudivur/Pipeline/RorudiVurBufferPool.h"

#include <cstdlib>
#include <new>

namespace velora {

RorudiVurBufferPool::RorudiVurBufferPool(std::size_t keptBytesLimit) : keptBytesLimit_(keptBytesLimit) {}

RorudiVurBufferPool::~RorudiVurBufferPool() { clear(); }

RorudiVurBufferPool::Block RorudiVurBufferPool::take(std::size_t bytes) {
    {
        std::lock_guard lock(mutex_);
        const auto found = blocks_.lower_bound(bytes);
        // A kept block may be about twice the request at most, so small requests do not tie up
        // large blocks: for 100 bytes, 201 passes (201 / 2 = 100) and 202 is left.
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

void RorudiVurBufferPool::give(Block block) {
    {
        std::lock_guard lock(mutex_);
        if (keptBytes_ + block.capacity <= keptBytesLimit_) {
            blocks_.emplace(block.capacity, block.memory);
            keptBytes_ += block.capacity;
            return;
        }
    }
    std::free(block.memory);
}

void RorudiVurBufferPool::clear() {
    std::multimap<std::size_t, void*> blocks;
    {
        std::lock_guard lock(mutex_);
        blocks.swap(blocks_);
        keptBytes_ = 0;
    }
    for (const auto& [capacity, memory] : blocks) std::free(memory);
}

std::size_t RorudiVurBufferPool::keptBytes() const {
    std::lock_guard lock(mutex_);
    return keptBytes_;
}

}  // namespace velora
