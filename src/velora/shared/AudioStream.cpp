/*
 * Turns blocks of samples into overlapping chunks by way of one linear buffer, where
 * bufferStartTime_ is the stream time of buffer_[0] and writeIndex_ counts the samples held. A
 * write aligns the block with its stamp and appends it under the exclusive lock, then delivers
 * ready chunks once the lock is released. takeChunk copies samples out and forgetOldest slides the
 * rest to the front, moving index and start time together so that stamps and chunk times stay
 * right. writeIndex_ may dip below zero while a block is being placed, but not after.
 */
#include "velora/shared/AudioStream.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velora {

namespace {

// Far beyond any buffer, yet safe to add and subtract without overflow.
constexpr double sampleIndexLimit = 1152921504606846976.0;  // 2^60

// Half away from zero, clamped so absurd stamps cannot overflow.
std::int64_t roundedSamples(double value) {
    return std::llround(std::clamp(value, -sampleIndexLimit, sampleIndexLimit));
}

bool positiveFinite(double value) { return std::isfinite(value) && value > 0; }

}  // namespace

const char* AudioStreamError::what() const noexcept {
    switch (kind_) {
        case Kind::bufferTooSmall: return "Audio stream buffer capacity must hold at least one chunk.";
        case Kind::invalidChunkSkip: return "Audio stream chunk skip must be at least one sample and at most one chunk.";
        case Kind::invalidChunkDuration: return "Audio stream chunk duration must be at least one sample.";
        case Kind::invalidSampleRate: return "Audio stream sample rate must be a positive number.";
        case Kind::invalidStreamStartTime: return "Audio stream start time must be a finite number.";
    }
    return "Invalid audio stream parameters.";
}

AudioStream::AudioStream(double chunkDuration, std::optional<double> chunkSkip, double streamStartTime,
                         AudioStreamChunkingStrategy chunkingStrategy, AudioStreamStartupStrategy startupStrategy,
                         double sampleRate, std::optional<double> bufferCapacitySeconds)
    : sampleRate_(sampleRate),
      chunkDuration_(chunkDuration),
      chunkSkip_(chunkSkip.value_or(chunkDuration)),
      chunkSize_(0),
      skipSize_(0),
      chunkingStrategy_(chunkingStrategy),
      converter_(positiveFinite(sampleRate) ? sampleRate : 16000.0) {
    using Kind = AudioStreamError::Kind;
    if (!positiveFinite(sampleRate)) throw AudioStreamError(Kind::invalidSampleRate);
    if (!std::isfinite(streamStartTime)) throw AudioStreamError(Kind::invalidStreamStartTime);
    // Checked before the skip, which defaults to the duration, so a bad duration is not reported
    // as a bad skip.
    if (!positiveFinite(chunkDuration_)) throw AudioStreamError(Kind::invalidChunkDuration);
    if (!positiveFinite(chunkSkip_)) throw AudioStreamError(Kind::invalidChunkSkip);
    // Positive times can still round to nothing: at 16000 Hz, 0.00003 s is 0.48 samples and
    // becomes 0, hence the second set of checks on the sizes.
    chunkSize_ = roundedSamples(chunkDuration_ * sampleRate_);
    skipSize_ = roundedSamples(chunkSkip_ * sampleRate_);
    if (chunkSize_ < 1) throw AudioStreamError(Kind::invalidChunkDuration);
    if (skipSize_ < 1 || skipSize_ > chunkSize_) throw AudioStreamError(Kind::invalidChunkSkip);
    const double capacitySeconds = bufferCapacitySeconds.value_or(chunkSkip_ + chunkDuration_);
    if (!positiveFinite(capacitySeconds)) throw AudioStreamError(Kind::bufferTooSmall);
    const std::int64_t capacity = roundedSamples(capacitySeconds * sampleRate_);
    // With less room than one chunk, writeIndex_ could never reach the full chunk size and no full
    // chunk would come out.
    if (capacity < chunkSize_) throw AudioStreamError(Kind::bufferTooSmall);
    buffer_.assign(static_cast<std::size_t>(capacity), 0.0f);

    switch (startupStrategy) {
        case AudioStreamStartupStrategy::startSilent:
            // The zero-filled overlap counts as silence already written.
            writeIndex_ = chunkSize_ - skipSize_;
            temporaryChunkSize_ = chunkSize_;
            // The start moves back by the overlap, so the first sample written still falls on
            // streamStartTime.
            bufferStartTime_ = streamStartTime - (chunkDuration_ - chunkSkip_);
            break;
        case AudioStreamStartupStrategy::rampUpChunkSize:
            writeIndex_ = 0;
            temporaryChunkSize_ = skipSize_;
            bufferStartTime_ = streamStartTime;
            break;
        case AudioStreamStartupStrategy::waitForFullChunk:
            writeIndex_ = 0;
            temporaryChunkSize_ = chunkSize_;
            bufferStartTime_ = streamStartTime;
            break;
    }
}

void AudioStream::bind(Callback callback) {
    auto delivery = std::make_shared<const Delivery>(Delivery{std::move(callback), false});
    // A write that is already delivering holds its own reference, so replacing the callback does
    // not destroy one that is running.
    lock_.write([&] { callback_ = std::move(delivery); });
}

AudioStream::~AudioStream() {
    // Callbacks still queued may write to the stream; from now on that
    // queues nothing more.
    unbind();
    // Runs what is queued, then stops the delivery thread.
    if (detachedQueue_) detachedQueue_.reset();
}

void AudioStream::bindDetached(Callback callback) {
    auto delivery = std::make_shared<const Delivery>(Delivery{std::move(callback), true});
    lock_.write([&] {
        // Made under the same lock and before callback_ is set, so deliverChunks finds a queue
        // whenever it sees a detached delivery. Later bindings reuse it, which keeps chunks in
        // order across them.
        if (!detachedQueue_) detachedQueue_ = std::make_unique<platform::dispatch::SerialQueue>("com.velora.audio-stream");
        callback_ = std::move(delivery);
    });
}

void AudioStream::unbind() {
    lock_.write([&] { callback_.reset(); });
}

bool AudioStream::hasNewChunk() const {
    return lock_.read([&] { return writeIndex_ >= temporaryChunkSize_; });
}

void AudioStream::write(std::span<const float> samples, std::optional<double> atTime) {
    writeContiguousSamples(samples, atTime);
}

void AudioStream::write(const platform::audio::PCMBuffer& buffer, std::optional<double> atTime) {
    const auto samples = converter_.resampleBuffer(buffer);
    writeContiguousSamples(samples, atTime);
}

void AudioStream::write(const platform::audio::SampleBuffer& sampleBuffer, std::optional<double> atTime) {
    const auto samples = converter_.resampleSampleBuffer(sampleBuffer);
    writeContiguousSamples(samples, atTime);
}

void AudioStream::writeContiguousSamples(std::span<const float> samples, std::optional<double> atTime) {
    // A stamp on an empty block is ignored too, so it cannot add silence by itself.
    if (samples.empty()) return;
    const auto count = static_cast<std::int64_t>(samples.size());
    lock_.write([&] {
        if (atTime && std::isfinite(*atTime)) {
            // At 16000 Hz with a start of 0 and 8000 samples held, a block of 1600 should end at
            // 9600. Stamped 0.7 it ends at 11200, so 1600 zeros go first; stamped 0.5 it ends at
            // 8000, so the index drops to 6400.
            const std::int64_t expectedEnd = roundedSamples(bufferStartTime_ * sampleRate_) + writeIndex_ + count;
            const std::int64_t stampedEnd = roundedSamples(sampleRate_ * *atTime);
            const std::int64_t gap = stampedEnd - expectedEnd;
            if (gap > 0) {
                appendZeros(gap, count);
            } else if (gap < 0) {
                writeIndex_ += gap;
                if (writeIndex_ < 0) {
                    // The block begins before anything held. With 100 samples and a gap of -150
                    // the index is -50, so the start moves 50 samples earlier and the buffer is
                    // emptied.
                    bufferStartTime_ += static_cast<double>(writeIndex_) / sampleRate_;
                    writeIndex_ = 0;
                }
            }
        }
        append(samples);
    });
    deliverChunks();
}

void AudioStream::deliverChunks() {
    auto delivery = lock_.read([&] { return callback_; });
    while (delivery && hasNewChunk()) {
        if (delivery->detached) {
            // Taken and queued in one step, so chunks queue in stream order even
            // with several writers. The queue's thread runs the callback (and
            // drops its failures) outside the lock.
            const bool queued = lock_.write([&] {
                auto chunk = takeChunk();
                if (!chunk) return false;
                detachedQueue_->async([delivery, chunk = std::move(*chunk)]() mutable {
                    delivery->callback(std::move(chunk.chunk), chunk.chunkStartTime);
                });
                return true;
            });
            if (!queued) return;
        } else {
            auto chunk = lock_.write([&] { return takeChunk(); });
            if (!chunk) return;
            // Outside the lock, so the callback may call back into the stream.
            delivery->callback(std::move(chunk->chunk), chunk->chunkStartTime);
        }
        // Read again after each chunk, so a callback that unbinds or rebinds takes effect from the
        // next one.
        delivery = lock_.read([&] { return callback_; });
    }
}

std::optional<AudioStream::Chunk> AudioStream::readChunkIfAvailable() {
    if (!hasNewChunk()) return std::nullopt;
    return lock_.write([&] { return takeChunk(); });
}

std::optional<AudioStream::Chunk> AudioStream::takeChunk() {
    const std::int64_t size = temporaryChunkSize_;
    // Another reader may have taken the chunk since hasNewChunk was checked.
    if (writeIndex_ < size) return std::nullopt;
    // With 20000 samples held and chunks of 16000, fixed skip copies from 0 while most recent
    // copies from 4000.
    const std::int64_t first = chunkingStrategy_ == AudioStreamChunkingStrategy::useFixedSkip ? 0 : writeIndex_ - size;
    Chunk chunk{std::vector<float>(buffer_.begin() + first, buffer_.begin() + first + size),
                bufferStartTime_ + static_cast<double>(first) / sampleRate_};
    if (size == chunkSize_) {
        // Either way the overlap stays for the next chunk. With a skip of 8000 and 20000 held,
        // fixed skip drops 8000 and keeps 12000; most recent drops 12000 and keeps 8000.
        forgetOldest(chunkingStrategy_ == AudioStreamChunkingStrategy::useFixedSkip ? skipSize_
                                                                                    : writeIndex_ - (chunkSize_ - skipSize_));
    } else {
        // While ramping up nothing is dropped, so the next chunk repeats these samples and adds
        // one skip: a chunk of 16000 with a skip of 6000 gives sizes 6000, 12000, 16000.
        temporaryChunkSize_ = std::min(chunkSize_, size + skipSize_);
    }
    return chunk;
}

// count may exceed writeIndex_. Nothing is left to move then, and the index goes negative by the
// number of incoming samples that must be dropped as well.
void AudioStream::forgetOldest(std::int64_t count) {
    if (count < writeIndex_) {
        std::memmove(buffer_.data(), buffer_.data() + count, static_cast<std::size_t>(writeIndex_ - count) * sizeof(float));
    }
    writeIndex_ -= count;
    bufferStartTime_ += static_cast<double>(count) / sampleRate_;
}

std::int64_t AudioStream::shiftTarget() const noexcept {
    // After an overflow, fixed skip keeps as much as fits, whereas most recent cuts back to the
    // one chunk it would deliver.
    return chunkingStrategy_ == AudioStreamChunkingStrategy::useMostRecent ? temporaryChunkSize_ : capacity();
}

// Makes room for count samples and returns how many of the newest to store at writeIndex_. With
// fixed skip, a capacity of 24000, 20000 held and 8000 coming, 4000 are forgotten and all 8000
// fit. A block of 30000 into an empty buffer drives the index to -6000, so its last 24000 are
// stored from 0.
std::int64_t AudioStream::prepareToAppendAndReturnNumAdded(std::int64_t count, std::int64_t shiftTarget,
                                                           std::int64_t cap) {
    std::int64_t end = writeIndex_ + count;
    if (end > cap) {
        forgetOldest(end - shiftTarget);
        end = shiftTarget;
    }
    if (end <= 0) {
        // Nothing of this block fits. A negative index is kept, so that the append that follows
        // skips that many samples of its own block.
        writeIndex_ = end;
        return 0;
    }
    if (writeIndex_ >= 0) return count;
    // More was forgotten than was held: only the newest part of the block fits.
    const std::int64_t added = count + writeIndex_;
    writeIndex_ = 0;
    return added;
}

void AudioStream::appendZeros(std::int64_t count, std::int64_t beforeAdding) {
    // Both limits are lowered by the size of the block that follows, so the zeros, being older,
    // give way before the real samples do.
    const std::int64_t added =
        prepareToAppendAndReturnNumAdded(count, shiftTarget() - beforeAdding, capacity() - beforeAdding);
    if (added <= 0) return;
    std::fill_n(buffer_.begin() + writeIndex_, added, 0.0f);
    writeIndex_ += added;
}

void AudioStream::append(std::span<const float> samples) {
    const auto count = static_cast<std::int64_t>(samples.size());
    const std::int64_t added = prepareToAppendAndReturnNumAdded(count, shiftTarget(), capacity());
    if (added <= 0) return;
    std::copy(samples.end() - added, samples.end(), buffer_.begin() + writeIndex_);
    writeIndex_ += added;
}

}  // namespace velora
