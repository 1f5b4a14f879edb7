/*
 * Tests a lock that runs a callable under shared access with read() or exclusive access with
 * write() and passes its result back. One test proves that two readers can be inside together, the
 * other that concurrent increments are neither lost nor torn.
 */
#include "platform/dispatch/ReaderWriterLock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using platform::dispatch::ReaderWriterLock;

TEST(ReaderWriterLock, ReadersHoldTheLockTogether) {
    ReaderWriterLock lock;
    std::mutex mutex;
    std::condition_variable changed;
    int readersInside = 0;
    bool sawBothInside[2] = {false, false};
    auto reader = [&](int index) {
        lock.read([&] {
            std::unique_lock guard(mutex);
            // The count never goes down, so a reader that wakes late still sees 2. Waiting
            // releases the mutex, which lets the other reader get here and count itself.
            ++readersInside;
            changed.notify_all();
            // With an exclusive lock the other reader could never get in.
            sawBothInside[index] = changed.wait_for(guard, std::chrono::seconds(30), [&] { return readersInside == 2; });
        });
    };
    std::thread first(reader, 0);
    std::thread second(reader, 1);
    first.join();
    second.join();
    EXPECT_TRUE(sawBothInside[0]);
    EXPECT_TRUE(sawBothInside[1]);
}

TEST(ReaderWriterLock, WritersExcludeEveryoneAndResultsComeBack) {
    ReaderWriterLock lock;
    long counter = 0;  // plain on purpose: only the lock protects it
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                lock.write([&] { ++counter; });
                const long seen = lock.read([&] { return counter; });
                // The thread has already made an increment of its own, so it can never read 0.
                EXPECT_GE(seen, 1);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // Eight threads with 2000 increments each make 16000; two overlapping writers would lose some.
    EXPECT_EQ(lock.read([&] { return counter; }), 16000);
    EXPECT_EQ(lock.write([&] { return counter * 2; }), 32000);
}

}  // namespace
