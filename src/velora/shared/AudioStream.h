// Cuts live audio into fixed-length chunks that advance by a fixed skip, so
// consecutive chunks overlap by duration - skip. A producer writes blocks of
// samples (optionally stamped with the stream time at which each block ends);
// chunks go to a bound callback right after the write that completes them, or
// are taken on demand with readChunkIfAvailable.
//
//   velora::AudioStream stream(1.0, 0.5, 0.0, velora::AudioStreamChunkingStrategy::useFixedSkip,
//                              velora::AudioStreamStartupStrategy::waitForFullChunk, 16000);
//   stream.bind([](std::vector<float> chunk, double start) { recognise(chunk, start); });
//   stream.write(block, /*atTime=*/12.5);
//
// Samples live in one buffer allocated at construction (chunk plus skip by
// default); a producer that outpaces the consumer loses the oldest samples.
#pragma once

#include "platform/audio/PCMBuffer.h"
#include "platform/audio/SampleBuffer.h"
#include "platform/dispatch/ReaderWriterLock.h"
#include "platform/dispatch/SerialQueue.h"
#include "velora/shared/AudioConverter.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

namespace velora {

// Which samples a chunk takes when more than one chunk's worth is waiting: the
// next ones in order, or only the newest.
enum class AudioStreamChunkingStrategy { useFixedSkip, useMostRecent };
// What the first chunks look like: the overlap pre-filled with silence, chunks
// growing by one skip until full size, or nothing until a full chunk is there.
enum class AudioStreamStartupStrategy { startSilent, rampUpChunkSize, waitForFullChunk };

class AudioStreamError : public std::exception {
public:
    enum class Kind { bufferTooSmall, invalidChunkSkip, invalidChunkDuration, invalidSampleRate, invalidStreamStartTime };

    explicit AudioStreamError(Kind kind) : kind_(kind) {}
    Kind kind() const noexcept { return kind_; }
    const char* what() const noexcept override;

private:
    Kind kind_;
};

class AudioStream {
public:
    // Receives each chunk and the stream time of its first sample. May throw: the
    // failure ends the write that delivered the chunk.
    using Callback = std::function<void(std::vector<float> chunk, double chunkStartTime)>;

    struct Chunk {
        std::vector<float> chunk;
        double chunkStartTime;
    };

    // Seconds and hertz. chunkSkip defaults to chunkDuration; the buffer holds
    // bufferCapacitySeconds, by default chunkSkip + chunkDuration. Throws
    // AudioStreamError for a chunk under one sample, a skip under one sample or
    // over the chunk, a buffer smaller than a chunk, a sample rate that is not a
    // positive number, or a start time that is not finite.
    AudioStream(double chunkDuration, std::optional<double> chunkSkip, double streamStartTime,
                AudioStreamChunkingStrategy chunkingStrategy, AudioStreamStartupStrategy startupStrategy,
                double sampleRate, std::optional<double> bufferCapacitySeconds = std::nullopt);
    // Waits until every chunk already handed to a detached callback has been
    // delivered. Must not run on that callback's thread.
    ~AudioStream();
    AudioStream(const AudioStream&) = delete;
    AudioStream& operator=(const AudioStream&) = delete;

    // Replaces any earlier callback.
    void bind(Callback callback);
    // Chunks go to `callback` one at a time, in stream order, on the stream's
    // one delivery thread, so the writer never waits for the consumer; its
    // failures are dropped. A consumer slower than the stream lets chunks
    // queue up. Chunks already queued are delivered even after unbind() or a
    // new binding.
    void bindDetached(Callback callback);
    void unbind();

    // `atTime` is the stream time at which the block ends: a block stamped later
    // than the buffered samples reach is preceded by silence; one stamped earlier
    // overwrites the newest buffered samples. A non-finite stamp is ignored.
    // Throws only what the callback throws.
    void write(std::span<const float> samples, std::optional<double> atTime = std::nullopt);
    // Converted to mono at the stream's rate first; conversion errors
    // (AudioConverterError) pass through and nothing is written.
    void write(const platform::audio::PCMBuffer& buffer, std::optional<double> atTime = std::nullopt);
    void write(const platform::audio::SampleBuffer& sampleBuffer, std::optional<double> atTime = std::nullopt);

    std::optional<Chunk> readChunkIfAvailable();
    // Calls body(chunk, chunkStartTime) with a chunk if one is ready and returns its result.
    template <class Body>
    auto withChunkIfAvailable(Body&& body)
        -> std::optional<std::invoke_result_t<Body, std::vector<float>, double>> {
        auto taken = readChunkIfAvailable();
        if (!taken) return std::nullopt;
        return std::forward<Body>(body)(std::move(taken->chunk), taken->chunkStartTime);
    }

    double sampleRate() const noexcept { return sampleRate_; }
    double chunkDuration() const noexcept { return chunkDuration_; }
    double chunkSkip() const noexcept { return chunkSkip_; }
    std::int64_t chunkSize() const noexcept { return chunkSize_; }
    std::int64_t skipSize() const noexcept { return skipSize_; }
    AudioStreamChunkingStrategy chunkingStrategy() const noexcept { return chunkingStrategy_; }
    double chunkOverlap() const noexcept { return chunkDuration_ - chunkSkip_; }
    std::int64_t overlapSize() const noexcept { return chunkSize_ - skipSize_; }
    bool hasNewChunk() const;

private:
    struct Delivery {
        Callback callback;
        bool detached;
    };

    void writeContiguousSamples(std::span<const float> samples, std::optional<double> atTime);
    void deliverChunks();
    // The following run holding the lock exclusively.
    std::optional<Chunk> takeChunk();
    void forgetOldest(std::int64_t count);
    std::int64_t prepareToAppendAndReturnNumAdded(std::int64_t count, std::int64_t shiftTarget, std::int64_t cap);
    void appendZeros(std::int64_t count, std::int64_t beforeAdding);
    void append(std::span<const float> samples);
    std::int64_t shiftTarget() const noexcept;
    std::int64_t capacity() const noexcept { return static_cast<std::int64_t>(buffer_.size()); }

    double sampleRate_;
    double chunkDuration_;
    double chunkSkip_;
    std::int64_t chunkSize_;
    std::int64_t skipSize_;
    AudioStreamChunkingStrategy chunkingStrategy_;
    std::int64_t writeIndex_;
    std::shared_ptr<const Delivery> callback_;
    std::int64_t temporaryChunkSize_;
    double bufferStartTime_;
    std::vector<float> buffer_;
    mutable platform::dispatch::ReaderWriterLock lock_;
    AudioConverter converter_;
    // The delivery thread of detached callbacks, made by the first bindDetached.
    std::unique_ptr<platform::dispatch::SerialQueue> detachedQueue_;
};

}  // namespace velora
