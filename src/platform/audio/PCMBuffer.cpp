/*
 * Holds PCM samples in one or more separately stored byte blocks, either allocated here or lent by
 * the caller. The accessors go through one list of raw pointers, so they work the same for both
 * kinds; a second list owns the allocated blocks and stays empty for lent memory. Sizes derive
 * from the capacity, while the frame length only records how much is valid.
 */
#include "platform/audio/PCMBuffer.h"

#include <algorithm>
#include <new>
#include <stdexcept>

namespace platform::audio {

std::optional<PCMBuffer> PCMBuffer::make(const AudioFormat& format, std::uint32_t frameCapacity) {
    PCMBuffer buffer(format, frameCapacity);
    // Widened before multiplying, so a large capacity does not wrap in 32 bits: 2^30 frames of 4
    // bytes need 2^32 bytes.
    const std::size_t bytes = static_cast<std::size_t>(frameCapacity) * format.bytesPerFrameInBuffer();
    try {
        for (std::uint32_t index = 0; index < format.bufferCount(); ++index) {
            // Never empty, so even a buffer of no frames has channel pointers.
            std::unique_ptr<std::byte[]> storage(new (std::nothrow) std::byte[std::max<std::size_t>(bytes, 8)]);
            if (!storage) return std::nullopt;
            // The raw pointer stays good after the move, because moving a unique_ptr leaves its
            // heap block in place. Moving a whole PCMBuffer relies on the same thing.
            buffer.buffers_.push_back(storage.get());
            buffer.owned_.push_back(std::move(storage));
        }
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    return buffer;
}

std::optional<PCMBuffer> PCMBuffer::makeNoCopy(const AudioFormat& format, const std::vector<std::byte*>& buffers,
                                               std::uint32_t frameCapacity) {
    if (buffers.size() != format.bufferCount()) return std::nullopt;
    for (std::byte* bytes : buffers) {
        if (!bytes) return std::nullopt;
    }
    PCMBuffer buffer(format, frameCapacity);
    buffer.buffers_ = buffers;
    // The caller's memory counts as filled from the start, whereas a buffer from make begins with
    // no valid frames.
    buffer.frameLength_ = frameCapacity;
    return buffer;
}

PCMBuffer::PCMBuffer(const PCMBuffer& other)
    : format_(other.format_), frameCapacity_(other.frameCapacity_), frameLength_(other.frameLength_) {
    // The whole capacity is copied, not just the valid frames. Allocation failure throws here,
    // unlike in make.
    const std::size_t bytes = capacityBytes();
    for (const std::byte* source : other.buffers_) {
        owned_.emplace_back(new std::byte[std::max<std::size_t>(bytes, 8)]);
        std::copy_n(source, bytes, owned_.back().get());
        buffers_.push_back(owned_.back().get());
    }
}

PCMBuffer& PCMBuffer::operator=(const PCMBuffer& other) {
    // The copy is finished before the move assignment touches this object, so a failed allocation
    // leaves it unchanged.
    if (this != &other) *this = PCMBuffer(other);
    return *this;
}

void PCMBuffer::setFrameLength(std::uint32_t frameLength) {
    if (frameLength > frameCapacity_) throw std::out_of_range("PCMBuffer frame length exceeds its capacity");
    frameLength_ = frameLength;
}

float* PCMBuffer::floatChannelData(std::uint32_t channel) noexcept {
    return const_cast<float*>(static_cast<const PCMBuffer&>(*this).floatChannelData(channel));
}

const float* PCMBuffer::floatChannelData(std::uint32_t channel) const noexcept {
    if (format_.commonFormat() != CommonFormat::float32) return nullptr;
    // Interleaved mono has the same layout as one buffer per channel, so it passes.
    if (format_.isInterleaved() && format_.channelCount() != 1) return nullptr;
    if (channel >= format_.channelCount()) return nullptr;
    // Byte storage from the allocator implicitly holds the floats written through it.
    return reinterpret_cast<const float*>(buffers_[channel]);
}

std::span<std::byte> PCMBuffer::mutableBufferBytes(std::uint32_t index) {
    if (index >= buffers_.size()) throw std::out_of_range("PCMBuffer has no such buffer");
    // Spans the capacity, so samples can be written before setFrameLength declares them valid.
    return {buffers_[index], capacityBytes()};
}

std::span<const std::byte> PCMBuffer::bufferBytes(std::uint32_t index) const {
    if (index >= buffers_.size()) throw std::out_of_range("PCMBuffer has no such buffer");
    return {buffers_[index], capacityBytes()};
}

std::size_t PCMBuffer::capacityBytes() const noexcept {
    return static_cast<std::size_t>(frameCapacity_) * format_.bytesPerFrameInBuffer();
}

}  // namespace platform::audio
