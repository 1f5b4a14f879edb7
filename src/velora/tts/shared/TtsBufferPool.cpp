#include "velora/tts/shared/TtsBufferPool.h"

#include <cstdlib>
#include <new>

namespace velora {

TtsBufferPool::TtsBufferPool(std::size_t keptBytesLimit) : keptBytesLimit_(keptBytesLimit) {}

TtsBufferPool::~TtsBufferPool() { clear(); }

TtsBufferPool::Block TtsBufferPool::take(std::size_t bytes) {
    {
        std::lock_guard lock(mutex_);
        const auto found = blocks_.lower_bound(bytes);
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
