/*
 * Feeds float samples to a stream that cuts them into timestamped chunks, then checks which
 * samples and start times come out. Input is usually a ramp in which a sample's value is its
 * position, so a chunk's contents can be compared with the arithmetic of its start time. Chunks
 * leave by one of two paths: a reader pulls them, or a bound callback gets them as a result of the
 * write that completes them. Both paths consume from the same buffer, so a chunk delivered one way
 * is gone for the other. Most tests share a helper stream with 16000-sample chunks, 8000-sample
 * skips and a 24000-sample default buffer.
 */
#include "velora/shared/AudioStream.h"

#include "platform/audio/TestAudio.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <numeric>
#include <thread>

namespace {

using velora::AudioStream;
using velora::AudioStreamError;
using Chunking = velora::AudioStreamChunkingStrategy;
using Startup = velora::AudioStreamStartupStrategy;

// Samples whose values are their own index in the stream, so every chunk shows
// exactly which samples it took.
std::vector<float> ramp(std::size_t from, std::size_t count) {
    // Floats hold whole numbers exactly up to 16777216. The largest value used here is 399999, so
    // chunks can be compared for exact equality.
    std::vector<float> samples(count);
    std::iota(samples.begin(), samples.end(), static_cast<float>(from));
    return samples;
}

// Reads until no complete chunk is left, keeping the order in which the stream gives them. Samples
// short of a full chunk stay buffered. Use it only once writing has stopped, since a concurrent
// writer could keep the loop going.
std::vector<AudioStream::Chunk> drain(AudioStream& stream) {
    std::vector<AudioStream::Chunk> chunks;
    while (auto chunk = stream.readChunkIfAvailable()) chunks.push_back(std::move(*chunk));
    return chunks;
}

// A 1 s chunk advancing 0.5 s at 16 kHz from stream time 10.0.
AudioStream halfSecondSkips(Startup startup, Chunking chunking = Chunking::useFixedSkip) {
    // The capacity is left at its default of chunk plus skip, 16000 + 8000 = 24000 samples. Tests
    // that write more than this without reading lose old samples.
    return AudioStream(1.0, 0.5, 10.0, chunking, startup, 16000);
}

TEST(AudioStream, SizesFollowTheDurationsAndRate) {
    // With no skip given, the skip equals the chunk, so chunks follow one another without overlap.
    AudioStream stream(1.0, std::nullopt, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000);
    EXPECT_EQ(stream.chunkSize(), 16000);
    EXPECT_EQ(stream.skipSize(), 16000);
    EXPECT_EQ(stream.chunkSkip(), 1.0);
    EXPECT_EQ(stream.chunkOverlap(), 0.0);
    EXPECT_EQ(stream.overlapSize(), 0);
    // The default buffer holds chunk plus skip: two whole chunks, but not a sample more.
    stream.write(ramp(0, 32000));
    auto chunks = drain(stream);
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].chunk.front(), 0.0f);
    EXPECT_EQ(chunks[1].chunkStartTime, 1.0);
}

TEST(AudioStream, StartSilentTreatsTheOverlapAsSilenceAlreadyWritten) {
    auto stream = halfSecondSkips(Startup::startSilent);
    // The overlap is 16000 - 8000 = 8000 samples of silence, so 8000 real samples complete the
    // first chunk and 7999 leave it one short. The ramp starts at 1 so that its first sample
    // cannot be mistaken for silence.
    stream.write(ramp(1, 7999));
    EXPECT_FALSE(stream.hasNewChunk());
    stream.write(ramp(8000, 1));
    auto first = stream.readChunkIfAvailable();
    ASSERT_TRUE(first);
    // The silence lies before the stream's start time: 10.0 - 8000 / 16000 = 9.5.
    EXPECT_EQ(first->chunkStartTime, 9.5);
    ASSERT_EQ(first->chunk.size(), 16000u);
    EXPECT_EQ(std::vector<float>(first->chunk.begin(), first->chunk.begin() + 8000), std::vector<float>(8000, 0.0f));
    EXPECT_EQ(first->chunk[8000], 1.0f);
    stream.write(ramp(8001, 8000));
    auto second = stream.readChunkIfAvailable();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->chunkStartTime, 10.0);
    // The second chunk begins 8000 samples after the first, just where the silence ends, so its
    // front is the first real sample.
    EXPECT_EQ(second->chunk.front(), 1.0f);
}

TEST(AudioStream, WaitForFullChunkThenAdvanceBySkips) {
    auto stream = halfSecondSkips(Startup::waitForFullChunk);
    stream.write(ramp(0, 15999));
    EXPECT_FALSE(stream.readChunkIfAvailable());
    stream.write(ramp(15999, 1));
    auto first = stream.readChunkIfAvailable();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->chunkStartTime, 10.0);
    EXPECT_EQ(first->chunk.front(), 0.0f);
    // The first read keeps the 8000 overlapping samples, so the next chunk needs only 8000 new
    // ones. Again 7999 must not be enough.
    stream.write(ramp(16000, 7999));
    EXPECT_FALSE(stream.readChunkIfAvailable());
    stream.write(ramp(23999, 1));
    auto second = stream.readChunkIfAvailable();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->chunkStartTime, 10.5);
    EXPECT_EQ(second->chunk.front(), 8000.0f);
    EXPECT_EQ(second->chunk.back(), 23999.0f);
}

TEST(AudioStream, RampUpGrowsTheFirstChunksFromTheStreamStart) {
    auto stream = halfSecondSkips(Startup::rampUpChunkSize);
    // The first chunk is one skip long and the second reaches full size, both from sample 0 and
    // time 10.0. Only then does the window slide: the third chunk starts at sample 8000, time
    // 10.5. The 24000 samples just fit the buffer, so none is lost before reading.
    stream.write(ramp(0, 24000));
    const auto chunks = drain(stream);
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].chunk, ramp(0, 8000));
    EXPECT_EQ(chunks[0].chunkStartTime, 10.0);
    EXPECT_EQ(chunks[1].chunk, ramp(0, 16000));
    EXPECT_EQ(chunks[1].chunkStartTime, 10.0);
    EXPECT_EQ(chunks[2].chunk, ramp(8000, 16000));
    EXPECT_EQ(chunks[2].chunkStartTime, 10.5);
}

// With 48000 samples written at once into a 24000-sample buffer, only the
// newest samples survive: fixed skips still yield every chunk those samples hold.
TEST(AudioStream, AProducerThatOutpacesTheConsumerLosesTheOldestSamples) {
    auto mostRecent = halfSecondSkips(Startup::waitForFullChunk, Chunking::useMostRecent);
    // Samples 24000 to 47999 remain. This strategy takes the last 16000 of them, starting at 10.0
    // + 32000 / 16000 = 12.0, and passes over the older complete chunk instead of returning it
    // later.
    mostRecent.write(ramp(0, 48000));
    const auto newest = drain(mostRecent);
    ASSERT_EQ(newest.size(), 1u);
    EXPECT_EQ(newest[0].chunk, ramp(32000, 16000));
    EXPECT_EQ(newest[0].chunkStartTime, 12.0);

    auto fixedSkip = halfSecondSkips(Startup::waitForFullChunk, Chunking::useFixedSkip);
    // The same samples remain, but reading starts at the oldest: 24000 / 16000 puts the first
    // chunk at 11.5, and one skip later the second is at 12.0. Start times therefore still count
    // the lost samples.
    fixedSkip.write(ramp(0, 48000));
    const auto inOrder = drain(fixedSkip);
    ASSERT_EQ(inOrder.size(), 2u);
    EXPECT_EQ(inOrder[0].chunkStartTime, 11.5);
    EXPECT_EQ(inOrder[0].chunk, ramp(24000, 16000));
    EXPECT_EQ(inOrder[1].chunkStartTime, 12.0);
    EXPECT_EQ(inOrder[1].chunk, ramp(32000, 16000));
}

TEST(AudioStream, TimeStampsFillGapsWithSilenceAndOverwriteOverlaps) {
    auto later = halfSecondSkips(Startup::waitForFullChunk);
    later.write(ramp(0, 4000));
    // The next 8000 samples end at 10.0 + 0.25 + 0.5 + 0.25: 4000 samples too late.
    later.write(ramp(4000, 8000), 11.0);
    // An unstamped write continues from the end of the previous block. The chunk is already full
    // at 4000 + 4000 of gap + 8000 samples; these bring the buffer to 20000, still below 24000, so
    // the start is not pushed out.
    later.write(ramp(12000, 4000));
    auto withGap = later.readChunkIfAvailable();
    ASSERT_TRUE(withGap);
    EXPECT_EQ(std::vector<float>(withGap->chunk.begin(), withGap->chunk.begin() + 4000), ramp(0, 4000));
    EXPECT_EQ(std::vector<float>(withGap->chunk.begin() + 4000, withGap->chunk.begin() + 8000), std::vector<float>(4000, 0.0f));
    EXPECT_EQ(withGap->chunk[8000], 4000.0f);

    auto earlier = halfSecondSkips(Startup::waitForFullChunk);
    earlier.write(ramp(0, 12000));
    // 8000 samples ending at 11.0 s rather than 11.25 s: the last 4000 buffered samples are overwritten.
    earlier.write(ramp(100000, 8000), 11.0);
    // The stamp gives the end of a block, so 8000 samples ending at 11.0 begin at 10.5, which is
    // index 8000. The 8000 samples kept plus 8000 new ones make exactly one chunk.
    auto overwritten = earlier.readChunkIfAvailable();
    ASSERT_TRUE(overwritten);
    EXPECT_EQ(std::vector<float>(overwritten->chunk.begin(), overwritten->chunk.begin() + 8000), ramp(0, 8000));
    EXPECT_EQ(overwritten->chunk[8000], 100000.0f);
    EXPECT_EQ(overwritten->chunkStartTime, 10.0);

    // A stamp before everything buffered moves the buffer's start back.
    auto rewound = halfSecondSkips(Startup::waitForFullChunk);
    rewound.write(ramp(0, 1000));
    // Sixteen thousand samples ending at 10.5 begin at 9.5, half a second before the stream's
    // start. The 1000 samples written earlier fall inside that span and are replaced, so the chunk
    // is the new ramp alone.
    rewound.write(ramp(0, 16000), 10.0 + 0.5);
    auto chunk = rewound.readChunkIfAvailable();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->chunkStartTime, 9.5);
    EXPECT_EQ(chunk->chunk, ramp(0, 16000));
}

TEST(AudioStream, NonFiniteStampsAreIgnored) {
    auto stream = halfSecondSkips(Startup::waitForFullChunk);
    // Only the stamp is ignored, not the samples: both halves are appended as if unstamped and
    // join into one unbroken ramp.
    stream.write(ramp(0, 8000), std::numeric_limits<double>::quiet_NaN());
    stream.write(ramp(8000, 8000), std::numeric_limits<double>::infinity());
    auto chunk = stream.readChunkIfAvailable();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->chunk, ramp(0, 16000));
}

TEST(AudioStream, EmptyWritesChangeNothingAndCallNothing) {
    auto stream = halfSecondSkips(Startup::startSilent);
    int calls = 0;
    stream.bind([&](std::vector<float>, double) { ++calls; });
    stream.write(std::vector<float>{}, 99.0);
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(stream.hasNewChunk());
    // A silent start needs just 8000 samples for a chunk, so one call here proves the callback was
    // bound and that the earlier zero count was not due to a missing binding.
    stream.write(ramp(0, 8000));
    EXPECT_EQ(calls, 1);
}

TEST(AudioStream, CallbacksGetChunksAfterTheWriteThatCompletesThem) {
    auto stream = halfSecondSkips(Startup::waitForFullChunk);
    std::vector<double> starts;
    // The callback runs before write returns, on the writing thread, so the test can read the
    // collected starts without a lock.
    stream.bind([&](std::vector<float> chunk, double start) {
        EXPECT_EQ(chunk.size(), 16000u);
        starts.push_back(start);
    });
    stream.write(ramp(0, 12000));
    EXPECT_TRUE(starts.empty());
    // The total of 24000 samples completes two chunks at once, 0 to 15999 and 8000 to 23999, and
    // this single write delivers both in order.
    stream.write(ramp(12000, 12000));
    EXPECT_EQ(starts, (std::vector<double>{10.0, 10.5}));
    stream.unbind();
    stream.write(ramp(24000, 8000));
    EXPECT_EQ(starts.size(), 2u);
    EXPECT_TRUE(stream.readChunkIfAvailable());  // left for the reader once unbound
}

TEST(AudioStream, AFailingCallbackEndsTheWriteAndLeavesLaterChunksWaiting) {
    auto stream = halfSecondSkips(Startup::waitForFullChunk);
    int calls = 0;
    stream.bind([&](std::vector<float>, double) {
        ++calls;
        throw std::runtime_error("recogniser busy");
    });
    // The write completes two chunks. The first is taken from the stream before its callback
    // throws, so it is not offered again; the exception leaves through write, and the chunk at
    // 10.5 stays unread.
    EXPECT_THROW(stream.write(ramp(0, 24000)), std::runtime_error);
    EXPECT_EQ(calls, 1);
    stream.unbind();
    auto waiting = stream.readChunkIfAvailable();
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->chunkStartTime, 10.5);
}

TEST(AudioStream, CallbacksMayUseTheStream) {
    auto stream = halfSecondSkips(Startup::waitForFullChunk);
    int calls = 0;
    // The callback calls back into the stream in the middle of a write, which would deadlock if
    // write held a non-recursive lock across the call. Unbinding takes effect within the same
    // write, so the second chunk goes undelivered and is left for the reader.
    stream.bind([&](std::vector<float>, double) {
        ++calls;
        EXPECT_TRUE(stream.hasNewChunk());  // the second chunk is complete too
        stream.unbind();
    });
    stream.write(ramp(0, 24000));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(stream.readChunkIfAvailable());
}

TEST(AudioStream, DetachedCallbacksRunOnTheirOwnThreads) {
    auto stream = halfSecondSkips(Startup::waitForFullChunk);
    // The callbacks use these locals by reference from other threads, so the test must wait for
    // both callbacks before it returns.
    std::mutex mutex;
    std::condition_variable done;
    std::vector<double> starts;
    const auto writer = std::this_thread::get_id();
    std::atomic<bool> sameThread{false};
    stream.bindDetached([&](std::vector<float>, double start) {
        if (std::this_thread::get_id() == writer) sameThread = true;
        std::lock_guard lock(mutex);
        starts.push_back(start);
        // Notifying under the lock keeps the test from seeing two starts, and then destroying the
        // condition variable, before notify_all has returned.
        done.notify_all();
    });
    stream.write(ramp(0, 24000));
    std::unique_lock lock(mutex);
    // The predicate covers callbacks that finished before the wait began as well as spurious
    // wake-ups. The time limit turns a missing callback into a failure instead of a hang.
    ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(30), [&] { return starts.size() == 2; }));
    // The two threads may finish in either order, so the starts are sorted before comparing.
    std::sort(starts.begin(), starts.end());
    EXPECT_EQ(starts, (std::vector<double>{10.0, 10.5}));
    EXPECT_FALSE(sameThread);
}

TEST(AudioStream, WithChunkIfAvailableHandsTheChunkToTheBody) {
    auto stream = halfSecondSkips(Startup::waitForFullChunk);
    // Without a complete chunk the result is an empty optional; otherwise it holds whatever the
    // body returned.
    EXPECT_FALSE(stream.withChunkIfAvailable([](std::vector<float> chunk, double) { return chunk.size(); }));
    stream.write(ramp(0, 16000));
    const auto sum = stream.withChunkIfAvailable([](std::vector<float> chunk, double start) {
        // Starting from 0.0 makes the sum a double. The total, 127992000, is beyond the range in
        // which a float holds every whole number.
        return std::accumulate(chunk.begin(), chunk.end(), 0.0) + start;
    });
    ASSERT_TRUE(sum);
    EXPECT_EQ(*sum, 15999.0 * 16000 / 2 + 10.0);
}

TEST(AudioStream, BuffersAndCapturedBlocksAreConvertedToTheStreamRate) {
    auto stream = halfSecondSkips(Startup::waitForFullChunk);
    const auto format = *platform::audio::AudioFormat::make(platform::audio::CommonFormat::float32, 48000, 2, false);
    auto buffer = platform::audio::PCMBuffer::make(format, 48000);
    // One second at 48000 Hz becomes 16000 samples at the stream's rate, exactly one chunk. Both
    // channels carry the same tone, so averaging them or picking one leaves the amplitude at 0.5.
    const auto tone = testaudio::sine(440, 48000, 48000, 0.5f);
    std::copy(tone.begin(), tone.end(), buffer->floatChannelData(0));
    std::copy(tone.begin(), tone.end(), buffer->floatChannelData(1));
    buffer->setFrameLength(48000);
    stream.write(*buffer);
    auto chunk = stream.readChunkIfAvailable();
    ASSERT_TRUE(chunk);
    // The measurement uses the middle half second, away from the ends where a resampling filter
    // has incomplete input. It spans 220 whole cycles of 440 Hz.
    EXPECT_NEAR(testaudio::toneAmplitude(std::span(chunk->chunk).subspan(4000, 8000), 440, 16000), 0.5, 0.01);

    stream.write(platform::audio::SampleBuffer::fromPCMBuffer(*buffer));
    EXPECT_TRUE(stream.readChunkIfAvailable());

    const platform::audio::SampleBuffer broken(std::nullopt, 100, std::vector<std::byte>(400));
    // A block that cannot be converted makes write throw the converter's error type, not
    // AudioStreamError.
    EXPECT_THROW(stream.write(broken), velora::AudioConverterError);
}

TEST(AudioStream, RefusesParametersThatCannotMakeChunks) {
    using Kind = AudioStreamError::Kind;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double duration;
        std::optional<double> skip;
        double start, rate;
        std::optional<double> capacity;
        Kind kind;
    };
    // Each row spoils one parameter, so the expected kind is unambiguous. An unset skip follows
    // the chunk length, which means both are unusable in the duration rows, and the duration is
    // what must be reported.
    const Case cases[] = {
        {1.0, 1.5, 0, 16000, std::nullopt, Kind::invalidChunkSkip},
        {1.0, 0.00001, 0, 16000, std::nullopt, Kind::invalidChunkSkip},  // 0.16 samples round to 0
        {1.0, nan, 0, 16000, std::nullopt, Kind::invalidChunkSkip},
        {1.0, -0.5, 0, 16000, std::nullopt, Kind::invalidChunkSkip},
        {0.00003, std::nullopt, 0, 16000, std::nullopt, Kind::invalidChunkDuration},  // 0.48 samples
        {nan, std::nullopt, 0, 16000, std::nullopt, Kind::invalidChunkDuration},
        {-1.0, std::nullopt, 0, 16000, std::nullopt, Kind::invalidChunkDuration},
        {1.0, 0.5, 0, 16000, 0.9, Kind::bufferTooSmall},
        {1.0, 0.5, 0, 16000, nan, Kind::bufferTooSmall},
        {1.0, 0.5, 0, 0, std::nullopt, Kind::invalidSampleRate},
        {1.0, 0.5, 0, inf, std::nullopt, Kind::invalidSampleRate},
        {1.0, 0.5, 0, -16000, std::nullopt, Kind::invalidSampleRate},
        {1.0, 0.5, nan, 16000, std::nullopt, Kind::invalidStreamStartTime},
    };
    for (const auto& test : cases) {
        // A plain EXPECT_THROW would check only the exception's type, and the kind matters here.
        try {
            AudioStream(test.duration, test.skip, test.start, Chunking::useFixedSkip, Startup::startSilent, test.rate, test.capacity);
            ADD_FAILURE() << "accepted case expecting kind " << static_cast<int>(test.kind);
        } catch (const AudioStreamError& error) {
            EXPECT_EQ(error.kind(), test.kind) << error.what();
        }
    }
    // A buffer of exactly one chunk is accepted, without room for a further skip, while the 0.9 s
    // buffer above is refused.
    EXPECT_NO_THROW(AudioStream(1.0, 0.5, 0, Chunking::useFixedSkip, Startup::startSilent, 16000, 1.0));
}

// A writer and two readers on their own threads: a chunk checked for by one
// reader may be taken by the other, and every chunk is still a contiguous
// stretch of the stream whose start time matches its first sample.
TEST(AudioStream, ConcurrentWritesAndReadsGiveConsistentChunks) {
    for (auto chunking : {Chunking::useFixedSkip, Chunking::useMostRecent}) {
        auto stream = halfSecondSkips(Startup::waitForFullChunk, chunking);
        std::atomic<bool> writing{true};
        std::thread writer([&] {
            for (std::size_t block = 0; block < 400; ++block) stream.write(ramp(block * 1000, 1000));
            // Cleared only after the last write, so a reader that sees false can still find the
            // final chunks through hasNewChunk.
            writing = false;
        });
        std::mutex mutex;
        std::vector<AudioStream::Chunk> chunks;
        auto read = [&] {
            while (writing || stream.hasNewChunk()) {
                // The loop condition is only a hint: the other reader may take the chunk in
                // between, so an empty result is normal.
                if (auto chunk = stream.readChunkIfAvailable()) {
                    // The lock guards the shared vector only. It is not held while reading the
                    // stream, so the two readers really compete.
                    std::lock_guard lock(mutex);
                    chunks.push_back(std::move(*chunk));
                }
            }
        };
        std::thread reader(read);
        std::thread secondReader(read);
        writer.join();
        reader.join();
        secondReader.join();
        // How many chunks arrive depends on timing, since the writer may overrun the buffer. At
        // least one must, because the readers stop only when no complete chunk is left.
        ASSERT_FALSE(chunks.empty());
        // A reader may be delayed between taking a chunk and storing it, so storage order is not
        // stream order.
        std::sort(chunks.begin(), chunks.end(), [](const auto& a, const auto& b) { return a.chunkStartTime < b.chunkStartTime; });
        double previousStart = -1;
        for (const auto& chunk : chunks) {
            ASSERT_EQ(chunk.chunk.size(), 16000u);
            EXPECT_EQ(chunk.chunk, ramp(static_cast<std::size_t>(chunk.chunk.front()), 16000));
            EXPECT_DOUBLE_EQ(chunk.chunkStartTime, 10.0 + chunk.chunk.front() / 16000.0);
            // Strictly increasing starts show that no chunk was given to both readers.
            EXPECT_GT(chunk.chunkStartTime, previousStart);
            previousStart = chunk.chunkStartTime;
        }
    }
}

}  // namespace
