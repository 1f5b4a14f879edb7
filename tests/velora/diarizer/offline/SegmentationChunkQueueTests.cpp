/*
 * Exercises the queue that carries segmentation chunks from a producer to a consumer. Chunks come
 * out in the order they were pushed; after that, pop gives an empty optional if the queue was
 * finished, or throws the stored error if it failed. Terminating is the consumer's way out, and
 * makes later pushes return false.
 */
#include "velora/diarizer/offline/SegmentationChunkQueue.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace {

using velora::SegmentationChunk;
using velora::SegmentationChunkQueue;

SegmentationChunk chunk(int index) { return SegmentationChunk{index, 2.0 * index, 0.1, {}, {{1, 0, 0}}}; }

TEST(SegmentationChunkQueue, DeliversInOrderThenEnds) {
    SegmentationChunkQueue queue;
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(queue.push(chunk(i)));
    queue.finish();
    EXPECT_TRUE(queue.push(chunk(9)));  // after the end: accepted and dropped
    for (int i = 0; i < 3; ++i) EXPECT_EQ(queue.pop()->chunkIndex, i);
    EXPECT_FALSE(queue.pop().has_value());
    queue.fail(std::make_exception_ptr(std::runtime_error("late")));  // no effect after the end
    EXPECT_FALSE(queue.pop().has_value());
}

TEST(SegmentationChunkQueue, ErrorComesAfterTheQueuedChunks) {
    SegmentationChunkQueue queue;
    queue.push(chunk(0));
    queue.fail(std::make_exception_ptr(std::runtime_error("segmentation broke")));
    EXPECT_EQ(queue.pop()->chunkIndex, 0);
    // The error surfaces only once the chunk queued before it has been taken, so finished work is
    // not lost.
    EXPECT_THROW(queue.pop(), std::runtime_error);
}

TEST(SegmentationChunkQueue, RefusesChunksOnceTheConsumerHasGone) {
    SegmentationChunkQueue queue;
    queue.push(chunk(0));
    queue.terminate();
    EXPECT_FALSE(queue.push(chunk(1)));
}

TEST(SegmentationChunkQueue, WaitingConsumerWakesForEachChunk) {
    SegmentationChunkQueue queue;
    std::vector<int> seen;
    std::thread consumer([&] {
        while (auto next = queue.pop()) seen.push_back(next->chunkIndex);
    });
    for (int i = 0; i < 100; ++i) queue.push(chunk(i));
    // Must come before the join: the consumer's loop ends only when pop returns empty, so without
    // it both threads would wait forever.
    queue.finish();
    consumer.join();
    // The vector has no lock of its own; reading it here is sound because the join has already
    // happened.
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)], i);
}

}  // namespace
