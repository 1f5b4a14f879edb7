// The description of linear PCM audio: sample type, rate, channel count and
// whether the channels share one interleaved buffer or have one each.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform::audio {

enum class CommonFormat { float32, float64, int16, int32 };

// The raw layout a capture source reports with its sample blocks. Anything but
// linear PCM of 16/32-bit integers or 32/64-bit floats has no AudioFormat.
struct StreamDescription {
    enum class FormatID { linearPCM, other };

    double sampleRate = 0;
    FormatID formatID = FormatID::linearPCM;
    bool isFloat = false;
    bool isNonInterleaved = false;
    std::uint32_t bitsPerChannel = 0;
    std::uint32_t channelsPerFrame = 0;

    bool operator==(const StreamDescription&) const = default;
};

class AudioFormat {
public:
    // Nothing for a rate that is not a positive finite number or a channel count
    // outside 1 ... maxChannels.
    static std::optional<AudioFormat> make(CommonFormat commonFormat, double sampleRate,
                                           std::uint32_t channelCount, bool interleaved);
    static std::optional<AudioFormat> make(const StreamDescription& description);

    static constexpr std::uint32_t maxChannels = 1024;

    CommonFormat commonFormat() const noexcept { return commonFormat_; }
    double sampleRate() const noexcept { return sampleRate_; }
    std::uint32_t channelCount() const noexcept { return channelCount_; }
    bool isInterleaved() const noexcept { return interleaved_; }

    std::uint32_t bytesPerSample() const noexcept;
    // One buffer when interleaved, one per channel otherwise.
    std::uint32_t bufferCount() const noexcept { return interleaved_ ? 1 : channelCount_; }
    // Bytes one frame takes in each buffer.
    std::uint32_t bytesPerFrameInBuffer() const noexcept;

    StreamDescription streamDescription() const;
    // e.g. "2 ch, 48000 Hz, Float32, deinterleaved".
    std::string description() const;

    bool operator==(const AudioFormat&) const = default;

private:
    AudioFormat(CommonFormat commonFormat, double sampleRate, std::uint32_t channelCount, bool interleaved)
        : commonFormat_(commonFormat), sampleRate_(sampleRate), channelCount_(channelCount), interleaved_(interleaved) {}

    CommonFormat commonFormat_;
    double sampleRate_;
    std::uint32_t channelCount_;
    bool interleaved_;
};

}  // namespace platform::audio
