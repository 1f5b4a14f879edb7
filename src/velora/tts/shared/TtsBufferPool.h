// Memory of a synthesis chain's large buffers kept from one chunk to the
// next: a buffer made over a pool takes a kept block that fits (at least its
// size, at most twice it) and gives the block back when the buffer goes, so
// the chunks of a long text work in the memory of the chunks before instead
// of touching fresh pages, which the allocator may have handed back to the
// system meanwhile. Blocks under `smallestBlock` are left to the allocator,
// and a block given back past `keptBytesLimit` is freed. Buffers may outlive
// their pool. Safe to use from any thread.
//
//   auto pool = std::make_shared<TtsBufferPool>();
//   auto block = pool->take(bytes);   // a kept block when one fits
//   pool->give(block);                // kept for the next chunk
#pragma once

#include <cstddef>
#include <map>
#include <mutex>

namespace velora {

class TtsBufferPool {
public:
    static constexpr std::size_t smallestBlock = 64 * 1024;

    explicit TtsBufferPool(std::size_t keptBytesLimit = std::size_t{64} << 20);
    ~TtsBufferPool();
    TtsBufferPool(const TtsBufferPool&) = delete;
    TtsBufferPool& operator=(const TtsBufferPool&) = delete;

    struct Block {
        void* memory = nullptr;
        std::size_t capacity = 0;
    };
    // A kept block that fits, or a new one of exactly `bytes`; throws
    // std::bad_alloc when there is no memory.
    Block take(std::size_t bytes);
    // Keeps the block for a later take, or frees it past the limit.
    void give(Block block);
    // Frees every kept block.
    void clear();
    std::size_t keptBytes() const;

private:
    mutable std::mutex mutex_;
    std::multimap<std::size_t, void*> blocks_;  // by capacity
    std::size_t keptBytes_ = 0;
    std::size_t keptBytesLimit_;
};

}  // namespace velora
