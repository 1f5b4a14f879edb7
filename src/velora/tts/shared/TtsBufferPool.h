// Memory of a synthesis chain's large buffers kept from one chunk to the
// next: an array made over a pool takes a kept block that fits (at least its
// size, at most twice it) and gives the block back when the array goes, so
// the chunks of a long text work in the memory of the chunks before instead
// of touching fresh pages, which the allocator may have handed back to the
// system meanwhile. Blocks under `smallestBlock` are left to the allocator
// (never kept), and a block given back past `keptBytesLimit` is freed. Arrays
// may outlive their pool. Safe to use from any thread.
//
//   auto pool = std::make_shared<TtsBufferPool>();
//   auto array = TtsBufferPool::makeArray(pool, {1, 80, frames});  // in a kept block when one fits
//   array.reset();                                                  // its block is kept for the next chunk
#pragma once

#include "platform/coreml/MLMultiArray.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace velora {

class TtsBufferPool {
public:
    static constexpr std::size_t smallestBlock = 64 * 1024;

    explicit TtsBufferPool(std::size_t keptBytesLimit = std::size_t{64} << 20);
    ~TtsBufferPool();
    TtsBufferPool(const TtsBufferPool&) = delete;
    TtsBufferPool& operator=(const TtsBufferPool&) = delete;

    // Whether a kept block's data is zeroed or left for the caller, who
    // writes every element; fresh memory is always zeroed.
    enum class Fill { zeroed, byCaller };
    // Room around an array's data: its start on an `alignment` boundary and
    // `trailingBytes` zeroed bytes behind it.
    struct Padding {
        std::size_t alignment = 1;
        std::size_t trailingBytes = 0;
    };
    // A dense array of `shape` in a kept block of `pool` (null: no pool), or
    // in fresh memory when there is none or the block is small; the block goes
    // back to the pool when the array goes, or is freed when the pool is gone.
    // Throws std::invalid_argument for a negative extent, std::bad_alloc when
    // there is no memory.
    static std::shared_ptr<coreml::MLMultiArray> makeArray(const std::shared_ptr<TtsBufferPool>& pool,
                                                           const std::vector<std::int64_t>& shape,
                                                           coreml::MLMultiArrayDataType dataType, Fill fill,
                                                           Padding padding);
    // The same, unpadded.
    static std::shared_ptr<coreml::MLMultiArray> makeArray(
        const std::shared_ptr<TtsBufferPool>& pool, const std::vector<std::int64_t>& shape,
        coreml::MLMultiArrayDataType dataType = coreml::MLMultiArrayDataType::float32, Fill fill = Fill::byCaller);

    struct Block {
        void* memory = nullptr;
        std::size_t capacity = 0;
    };
    // A kept block that fits, or a new one of exactly `bytes` (always new
    // under `smallestBlock`); throws std::bad_alloc when there is no memory.
    Block take(std::size_t bytes);
    // Keeps the block for a later take, or frees it when small or past the limit.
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
