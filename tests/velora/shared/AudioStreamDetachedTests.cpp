// Detached delivery: chunks reach the callback in order on one delivery
// thread, a slow consumer costs queued chunks rather than threads, failures
// are dropped, and destroying the stream waits for what was handed over.
#include "velora/shared/AudioStream.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using velora::AudioStream;

// 1 s chunks advancing 0.5 s at 100 Hz from stream time 0: each block of 50
// samples after the first completes one chunk.
constexpr double rate = 100;
constexpr std::size_t skip = 50;

std::unique_ptr<AudioStream> smallStream() {
    return std::make_unique<AudioStream>(1.0, 0.5, 0.0, velora::AudioStreamChunkingStrategy::useFixedSkip,
                                         velora::AudioStreamStartupStrategy::waitForFullChunk, rate);
}

// Writes enough blocks of one skip for `chunks` chunks.
void writeChunks(AudioStream& stream, int chunks) {
    for (int block = 0; block <= chunks; ++block) {
        std::vector<float> samples(skip);
        std::iota(samples.begin(), samples.end(), static_cast<float>(block * skip));
        stream.write(samples);
    }
}

std::size_t threadsOfThisProcess() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

// What the consumer saw, and a gate it can be held at.
class Consumer {
public:
    AudioStream::Callback callback() {
        return [this](std::vector<float> chunk, double start) { receive(std::move(chunk), start); };
    }

    void holdEveryCall() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }
    // Waits until `count` chunks have been received.
    void awaitChunks(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return starts_.size() >= count; });
    }
    // Waits until a call is waiting at the gate.
    void awaitHeldCall() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return waiting_ > 0; });
    }

    std::vector<double> starts() const {
        std::lock_guard lock(mutex_);
        return starts_;
    }
    std::set<std::thread::id> threads() const {
        std::lock_guard lock(mutex_);
        return threads_;
    }
    int mostAtOnce() const {
        std::lock_guard lock(mutex_);
        return mostInside_;
    }

    // Called with the call's number (from 0) before the chunk is recorded;
    // may throw, and then the chunk is not recorded. Set before binding.
    std::function<void(std::size_t call)> onChunk;

private:
    void receive(std::vector<float> chunk, double start) {
        std::unique_lock lock(mutex_);
        mostInside_ = std::max(mostInside_, ++inside_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !held_; });
        --waiting_;
        threads_.insert(std::this_thread::get_id());
        const std::size_t call = calls_++;
        lock.unlock();
        if (chunk.size() != 2 * skip) ADD_FAILURE() << "chunk of " << chunk.size() << " samples";
        try {
            if (onChunk) onChunk(call);
        } catch (...) {
            leave(std::nullopt);
            throw;
        }
        leave(start);
    }

    void leave(std::optional<double> start) {
        std::lock_guard lock(mutex_);
        if (start) starts_.push_back(*start);
        --inside_;
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    int waiting_ = 0;
    int inside_ = 0;
    int mostInside_ = 0;
    std::size_t calls_ = 0;
    std::vector<double> starts_;
    std::set<std::thread::id> threads_;
};

std::vector<double> expectedStarts(int chunks) {
    std::vector<double> starts;
    for (int i = 0; i < chunks; ++i) starts.push_back(0.5 * i);
    return starts;
}

TEST(AudioStreamDetached, DeliversInOrderOnOneThreadOffTheWriter) {
    auto stream = smallStream();
    Consumer consumer;
    stream->bindDetached(consumer.callback());

    writeChunks(*stream, 30);
    consumer.awaitChunks(30);

    EXPECT_EQ(consumer.starts(), expectedStarts(30));
    const auto threads = consumer.threads();
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_NE(*threads.begin(), std::this_thread::get_id());
    EXPECT_EQ(consumer.mostAtOnce(), 1);
}

TEST(AudioStreamDetached, ASlowConsumerQueuesChunksInsteadOfStartingThreads) {
    auto stream = smallStream();
    Consumer consumer;
    consumer.holdEveryCall();
    const std::size_t before = threadsOfThisProcess();
    stream->bindDetached(consumer.callback());

    writeChunks(*stream, 40);
    consumer.awaitHeldCall();
    // The writer never waited for the consumer, and one delivery thread serves all.
    EXPECT_LE(threadsOfThisProcess(), before + 1);

    consumer.release();
    consumer.awaitChunks(40);
    EXPECT_EQ(consumer.starts(), expectedStarts(40));
    EXPECT_EQ(consumer.mostAtOnce(), 1);
}

TEST(AudioStreamDetached, AFailingCallbackDoesNotStopLaterChunks) {
    auto stream = smallStream();
    Consumer consumer;
    consumer.onChunk = [](std::size_t call) {
        if (call == 0) throw std::runtime_error("consumer failed");
    };
    stream->bindDetached(consumer.callback());

    writeChunks(*stream, 3);
    // The first call threw before recording its chunk; the rest follow in order.
    consumer.awaitChunks(2);
    EXPECT_EQ(consumer.starts(), (std::vector<double>{0.5, 1.0}));
}

TEST(AudioStreamDetached, DestructionWaitsForEveryChunkHandedOver) {
    auto stream = smallStream();
    AudioStream* raw = stream.get();
    Consumer consumer;
    consumer.holdEveryCall();
    std::mutex mutex;
    std::condition_variable changed;
    bool destroying = false;
    bool destroyed = false;
    bool calledAfterDestruction = false;
    // Each call touches the stream, which must still be alive.
    consumer.onChunk = [&](std::size_t) {
        EXPECT_EQ(raw->chunkSize(), 100);
        EXPECT_FALSE(raw->hasNewChunk());
        std::lock_guard lock(mutex);
        if (destroyed) calledAfterDestruction = true;
    };
    stream->bindDetached(consumer.callback());
    writeChunks(*stream, 12);
    consumer.awaitHeldCall();

    std::thread destroyer([&] {
        {
            std::lock_guard lock(mutex);
            destroying = true;
        }
        changed.notify_all();
        stream.reset();
        std::lock_guard lock(mutex);
        destroyed = true;
    });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return destroying; });
    }
    consumer.release();
    destroyer.join();

    EXPECT_EQ(consumer.starts(), expectedStarts(12)) << "destruction returned before the queued chunks were delivered";
    EXPECT_FALSE(calledAfterDestruction);
}

}  // namespace
