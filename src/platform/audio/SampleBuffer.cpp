/*
 * Packs captured samples into one contiguous byte block and copies ranges of frames back out into
 * a PCMBuffer. Formats with several buffers are stored one buffer after another, each taking
 * numSamples frames, so both directions must compute the same offsets. Copying out checks format,
 * range and data size before it writes anything.
 */
#include "platform/audio/SampleBuffer.h"

#include <algorithm>
#include <cstring>

namespace platform::audio {

SampleBuffer::SampleBuffer(std::optional<StreamDescription> formatDescription, std::int64_t numSamples,
                           std::vector<std::byte> data, double presentationTimeSeconds)
    : formatDescription_(formatDescription),
      numSamples_(std::max<std::int64_t>(numSamples, 0)),
      data_(std::move(data)),
      presentationTimeSeconds_(presentationTimeSeconds) {}

SampleBuffer SampleBuffer::fromPCMBuffer(const PCMBuffer& buffer, double presentationTimeSeconds) {
    const auto& format = buffer.format();
    const std::size_t bytesPerBuffer = static_cast<std::size_t>(buffer.frameLength()) * format.bytesPerFrameInBuffer();
    std::vector<std::byte> data;
    data.reserve(bytesPerBuffer * format.bufferCount());
    for (std::uint32_t index = 0; index < format.bufferCount(); ++index) {
        // Cuts off the unused capacity, so the next buffer's samples follow directly, where
        // copyPCMData looks for them.
        const auto bytes = buffer.bufferBytes(index).first(bytesPerBuffer);
        data.insert(data.end(), bytes.begin(), bytes.end());
    }
    return SampleBuffer(format.streamDescription(), buffer.frameLength(), std::move(data), presentationTimeSeconds);
}

// Leaves the destination's frame length as it was; the caller sets it after a successful copy.
std::int32_t SampleBuffer::copyPCMData(std::int64_t frameOffset, std::int64_t frameCount,
                                       PCMBuffer& destination) const {
    if (!formatDescription_) return statusInvalidMediaFormat;
    const auto format = AudioFormat::make(*formatDescription_);
    const auto& target = destination.format();
    if (!format || format->commonFormat() != target.commonFormat() ||
        format->channelCount() != target.channelCount() || format->isInterleaved() != target.isInterleaved()) {
        return statusInvalidMediaFormat;
    }
    // Subtracting avoids the overflow that frameOffset + frameCount could cause. With 100 samples
    // and offset 90, a count of 20 exceeds the remaining 10 and is refused; offset 100 with count
    // 0 passes.
    if (frameOffset < 0 || frameCount < 0 || frameOffset > numSamples_ || frameCount > numSamples_ - frameOffset ||
        frameCount > static_cast<std::int64_t>(destination.frameCapacity())) {
        return statusArrayTooSmall;
    }
    const std::size_t frameBytes = format->bytesPerFrameInBuffer();
    const std::size_t bytesPerBuffer = static_cast<std::size_t>(numSamples_) * frameBytes;
    if (data_.size() / format->bufferCount() < bytesPerBuffer) return statusInvalidSampleData;
    for (std::uint32_t index = 0; index < format->bufferCount(); ++index) {
        // With 100 samples of 4 bytes and offset 10, buffer 1 is read from byte 400 + 40 = 440.
        const std::byte* source = data_.data() + index * bytesPerBuffer + static_cast<std::size_t>(frameOffset) * frameBytes;
        const std::size_t bytes = static_cast<std::size_t>(frameCount) * frameBytes;
        // An empty vector's data may be null, which memcpy does not allow even for zero bytes.
        if (bytes > 0) std::memcpy(destination.mutableBufferBytes(index).data(), source, bytes);
    }
    return statusOK;
}

}  // namespace platform::audio
