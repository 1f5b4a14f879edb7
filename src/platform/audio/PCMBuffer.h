// A block of PCM audio in one AudioFormat: room for `frameCapacity` frames, of
// which the first `frameLength` are valid.
#pragma once

#include "platform/audio/AudioFormat.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace platform::audio {

class PCMBuffer {
public:
    // Nothing when the storage cannot be allocated. A capacity of 0 is allowed.
    // The samples are not cleared: only the first frameLength frames mean anything.
    static std::optional<PCMBuffer> make(const AudioFormat& format, std::uint32_t frameCapacity);

    // A buffer over memory the caller owns and keeps alive as long as the buffer
    // (one pointer per buffer of the format, each holding frameCapacity frames);
    // its frame length starts at frameCapacity. Nothing when `buffers` has the wrong count.
    static std::optional<PCMBuffer> makeNoCopy(const AudioFormat& format, const std::vector<std::byte*>& buffers,
                                               std::uint32_t frameCapacity);

    // A copy owns its samples, even when `other` borrowed them.
    PCMBuffer(const PCMBuffer& other);
    PCMBuffer& operator=(const PCMBuffer& other);
    PCMBuffer(PCMBuffer&&) noexcept = default;
    PCMBuffer& operator=(PCMBuffer&&) noexcept = default;

    const AudioFormat& format() const noexcept { return format_; }
    std::uint32_t frameCapacity() const noexcept { return frameCapacity_; }
    std::uint32_t frameLength() const noexcept { return frameLength_; }
    // Throws std::out_of_range beyond the capacity.
    void setFrameLength(std::uint32_t frameLength);

    // The samples of one channel (frameCapacity values), or null unless the
    // format is 32-bit float with one buffer per channel (or mono).
    float* floatChannelData(std::uint32_t channel) noexcept;
    const float* floatChannelData(std::uint32_t channel) const noexcept;

    // Raw storage of buffer `index` (see AudioFormat::bufferCount), all of its capacity.
    std::span<std::byte> mutableBufferBytes(std::uint32_t index);
    std::span<const std::byte> bufferBytes(std::uint32_t index) const;

private:
    PCMBuffer(const AudioFormat& format, std::uint32_t frameCapacity) : format_(format), frameCapacity_(frameCapacity) {}
    std::size_t capacityBytes() const noexcept;

    AudioFormat format_;
    std::uint32_t frameCapacity_;
    std::uint32_t frameLength_ = 0;
    // Allocated without clearing: long recordings pass through buffers of
    // hundreds of megabytes, and clearing them would cost as much as using them.
    std::vector<std::unique_ptr<std::byte[]>> owned_;
    // Where each buffer's bytes are: the owned storage, or the caller's memory.
    std::vector<std::byte*> buffers_;
};

}  // namespace platform::audio
