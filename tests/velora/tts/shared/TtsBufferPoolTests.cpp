/*
 * Exercises a pool that keeps freed memory blocks for later requests, first through raw take() and
 * give() calls and then through arrays that hand their block back when they are released.
 * keptBytes() is the main probe: it rises when a block is kept and falls when one is taken again.
 * The cases cover the fit rule, the size limits, what is cleared on reuse, use from several
 * threads, and arrays released after their pool has gone.
 */
#include "velora/tts/shared/TtsBufferPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

using velora::TtsBufferPool;
using coreml::MLMultiArrayDataType;

namespace {

// The limit is 1024 KiB in all. A kept block serves a request if it is no more than twice as
// large: 600 KiB is too much for 200 (limit 400) but fits 400 (limit 800).
TEST(TtsBufferPoolTest, PoolKeepsBlocksThatFitWithinItsLimit) {
    TtsBufferPool pool(1 << 20);
    const auto kept = pool.take(600 * 1024);
    pool.give(kept);
    // More than twice the request: a new block, the kept one stays.
    const auto small = pool.take(200 * 1024);
    EXPECT_NE(small.memory, kept.memory);
    EXPECT_EQ(small.capacity, 200u * 1024);
    // Smaller but within twice: the kept block, at its own capacity.
    const auto reused = pool.take(400 * 1024);
    EXPECT_EQ(reused.memory, kept.memory);
    EXPECT_EQ(reused.capacity, 600u * 1024);
    EXPECT_EQ(pool.keptBytes(), 0u);
    // A block past the limit is freed rather than kept.
    const auto large = pool.take(900 * 1024);
    // The order matters: with 600 KiB kept, 900 more would make 1500 and pass the limit, while the
    // 200 given later brings the total to 800 and fits.
    pool.give(reused);
    pool.give(large);
    EXPECT_EQ(pool.keptBytes(), 600u * 1024);
    pool.give(small);
    EXPECT_EQ(pool.keptBytes(), 800u * 1024);
    pool.clear();
    EXPECT_EQ(pool.keptBytes(), 0u);
}

// The threshold itself counts as large enough to keep, while one byte less bypasses the pool in
// both directions: take() gives exactly the requested capacity and give() leaves keptBytes()
// unchanged.
TEST(TtsBufferPoolTest, SmallBlocksAreLeftToTheAllocator) {
    const auto pool = std::make_shared<TtsBufferPool>();
    // A kept block twice the size of a request just under the threshold would fit, but is not taken.
    pool->give(pool->take(TtsBufferPool::smallestBlock));
    ASSERT_EQ(pool->keptBytes(), TtsBufferPool::smallestBlock);
    const auto block = pool->take(TtsBufferPool::smallestBlock - 1);
    EXPECT_EQ(block.capacity, TtsBufferPool::smallestBlock - 1);
    EXPECT_EQ(pool->keptBytes(), TtsBufferPool::smallestBlock);
    pool->give(block);
    EXPECT_EQ(pool->keptBytes(), TtsBufferPool::smallestBlock);
    // Empties the pool so that the zero expected after the array's release can only mean that its
    // block was not kept.
    pool->clear();

    // A small array neither comes from the pool nor goes back to it, and comes zero-filled.
    auto array = TtsBufferPool::makeArray(pool, {2, 1000});
    EXPECT_EQ(array->shape(), (std::vector<std::int64_t>{2, 1000}));
    EXPECT_EQ(array->dataType(), MLMultiArrayDataType::float32);
    const std::vector<float> values(array->data<float>(), array->data<float>() + 2000);
    EXPECT_EQ(values, std::vector<float>(2000, 0.0f));
    array.reset();
    EXPECT_EQ(pool->keptBytes(), 0u);
    EXPECT_THROW(TtsBufferPool::makeArray(pool, {2, -1}), std::invalid_argument);
}

TEST(TtsBufferPoolTest, ArraysReuseKeptBlocksClearedAsAsked) {
    struct Case {
        const char* name;
        TtsBufferPool::Fill fill;
        TtsBufferPool::Padding padding;
    };
    const Case cases[] = {
        {"by caller", TtsBufferPool::Fill::byCaller, {}},
        {"zeroed", TtsBufferPool::Fill::zeroed, {}},
        {"zeroed, aligned and padded", TtsBufferPool::Fill::zeroed, {.alignment = 64, .trailingBytes = 4096}},
        {"by caller, aligned and padded", TtsBufferPool::Fill::byCaller, {.alignment = 64, .trailingBytes = 4096}},
    };
    constexpr std::int64_t count = 50000;
    for (const auto& c : cases) {
        const auto pool = std::make_shared<TtsBufferPool>();
        auto first = TtsBufferPool::makeArray(pool, {count}, MLMultiArrayDataType::float32, c.fill, c.padding);
        void* data = first->dataPointer();
        // Dirties the payload and the trailing bytes, so that anything cleared on reuse can be
        // told from what was left alone.
        std::memset(data, 0x5a, count * sizeof(float) + c.padding.trailingBytes);
        // Releasing the array returns its block. From here on the old pointer serves only as an
        // address to compare with, to prove that the second array got the same block.
        first.reset();
        EXPECT_GT(pool->keptBytes(), 0u) << c.name;
        const auto second = TtsBufferPool::makeArray(pool, {count}, MLMultiArrayDataType::float32, c.fill, c.padding);
        EXPECT_EQ(second->dataPointer(), data) << c.name;
        EXPECT_EQ(pool->keptBytes(), 0u) << c.name;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(second->dataPointer()) % c.padding.alignment, 0u) << c.name;
        const auto* bytes = static_cast<const unsigned char*>(second->dataPointer());
        const bool zeroed = c.fill == TtsBufferPool::Fill::zeroed;
        // The payload runs from byte 0 to 199999 (50000 floats of four bytes). It is cleared only
        // for zeroed; with byCaller the old 0x5a shows through.
        EXPECT_EQ(bytes[0], zeroed ? 0 : 0x5a) << c.name;
        EXPECT_EQ(bytes[count * sizeof(float) - 1], zeroed ? 0 : 0x5a) << c.name;
        // The trailing bytes must be zero for both fills, so byCaller leaves only the payload to
        // the caller.
        std::size_t nonZeroTrailing = 0;
        for (std::size_t i = 0; i < c.padding.trailingBytes; ++i) nonZeroTrailing += bytes[count * sizeof(float) + i] != 0;
        EXPECT_EQ(nonZeroTrailing, 0u) << c.name;
    }
}

TEST(TtsBufferPoolTest, PoolServesArraysOnSeveralThreads) {
    const auto pool = std::make_shared<TtsBufferPool>();
    constexpr std::int64_t count = 30000;
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int run = 0; run < 50; ++run) {
                const auto first = TtsBufferPool::makeArray(pool, {1, count});
                const auto second = TtsBufferPool::makeArray(pool, {count}, MLMultiArrayDataType::float16,
                                                             TtsBufferPool::Fill::zeroed);
                float* values = first->data<float>();
                // The value differs for each thread and run (thread 2, run 7 writes 2007), so a
                // block handed to two live arrays would show up as a foreign number or as a
                // non-zero value in the zeroed array.
                for (std::int64_t i = 0; i < count; ++i) values[i] = static_cast<float>(t * 1000 + run);
                for (std::int64_t i = 0; i < count; ++i) {
                    if (values[i] != static_cast<float>(t * 1000 + run) || second->data<std::uint16_t>()[i] != 0) {
                        // Leaving the scan here counts a bad run once, not once per element.
                        ++wrong;
                        break;
                    }
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    // The bound is 8 * 30000 * 4 = 960000 bytes, room for two arrays of the larger size on each of
    // the four threads.
    EXPECT_LE(pool->keptBytes(), 8u * count * sizeof(float));
}

TEST(TtsBufferPoolTest, ArraysMayOutliveTheirPool) {
    // The arrays only know the pool through its shared owners; the object itself stays for the test to look into.
    TtsBufferPool storage;
    // The deleter does nothing because storage lives on the stack; dropping the last owner ends
    // the sharing without destroying the object.
    auto pool = std::shared_ptr<TtsBufferPool>(&storage, [](TtsBufferPool*) {});
    constexpr std::int64_t count = 100000;
    auto outliving = TtsBufferPool::makeArray(pool, {1, count}, MLMultiArrayDataType::float16);
    auto handedBack = TtsBufferPool::makeArray(pool, {1, count}, MLMultiArrayDataType::float16);
    handedBack.reset();
    const std::size_t oneBlock = count * sizeof(std::uint16_t);
    ASSERT_EQ(storage.keptBytes(), oneBlock);  // given back once, while the pool is there

    pool.reset();
    outliving->data<std::uint16_t>()[count - 1] = 0x3c00;
    EXPECT_EQ(outliving->data<std::uint16_t>()[count - 1], 0x3c00);
    outliving.reset();  // frees its block itself (the leak checker sees it otherwise), not into the gone pool
    EXPECT_EQ(storage.keptBytes(), oneBlock);
}

}  // namespace
