/*
 * Decides which PCM layouts the audio code accepts and derives buffer sizes from them. A raw
 * stream description is first reduced to one of four sample types and then goes through the same
 * rate and channel checks as a direct request, so both ways in keep the same limits. The byte
 * counts and the text form are computed from the stored fields on demand.
 */
#include "platform/audio/AudioFormat.h"

#include "platform/text/NumberFormat.h"

#include <cmath>

namespace platform::audio {

namespace {

const char* commonFormatName(CommonFormat format) {
    switch (format) {
        case CommonFormat::float32: return "Float32";
        case CommonFormat::float64: return "Float64";
        case CommonFormat::int16: return "Int16";
        case CommonFormat::int32: return "Int32";
    }
    return "?";
}

}  // namespace

std::optional<AudioFormat> AudioFormat::make(CommonFormat commonFormat, double sampleRate,
                                             std::uint32_t channelCount, bool interleaved) {
    // The finite test comes on its own because NaN compares false with everything and would pass
    // the sign check.
    if (!std::isfinite(sampleRate) || sampleRate <= 0) return std::nullopt;
    if (channelCount == 0 || channelCount > maxChannels) return std::nullopt;
    return AudioFormat(commonFormat, sampleRate, channelCount, interleaved);
}

std::optional<AudioFormat> AudioFormat::make(const StreamDescription& description) {
    if (description.formatID != StreamDescription::FormatID::linearPCM) return std::nullopt;
    // Stays empty for a width outside the four types, such as 24-bit integers or 16-bit floats,
    // which then yields no format.
    std::optional<CommonFormat> common;
    if (description.isFloat) {
        if (description.bitsPerChannel == 32) common = CommonFormat::float32;
        if (description.bitsPerChannel == 64) common = CommonFormat::float64;
    } else {
        if (description.bitsPerChannel == 16) common = CommonFormat::int16;
        if (description.bitsPerChannel == 32) common = CommonFormat::int32;
    }
    if (!common) return std::nullopt;
    return make(*common, description.sampleRate, description.channelsPerFrame, !description.isNonInterleaved);
}

std::uint32_t AudioFormat::bytesPerSample() const noexcept {
    switch (commonFormat_) {
        case CommonFormat::int16: return 2;
        case CommonFormat::float32:
        case CommonFormat::int32: return 4;
        case CommonFormat::float64: return 8;
    }
    return 4;
}

// Stereo Int16 takes 2 * 2 = 4 bytes a frame when interleaved, but 2 in each of its two buffers
// otherwise.
std::uint32_t AudioFormat::bytesPerFrameInBuffer() const noexcept {
    return interleaved_ ? bytesPerSample() * channelCount_ : bytesPerSample();
}

// Feeding the result back to make() gives an equal format, since each field here is one that
// make() reads.
StreamDescription AudioFormat::streamDescription() const {
    StreamDescription description;
    description.sampleRate = sampleRate_;
    description.formatID = StreamDescription::FormatID::linearPCM;
    description.isFloat = commonFormat_ == CommonFormat::float32 || commonFormat_ == CommonFormat::float64;
    description.isNonInterleaved = !interleaved_;
    description.bitsPerChannel = bytesPerSample() * 8;
    description.channelsPerFrame = channelCount_;
    return description;
}

std::string AudioFormat::description() const {
    return std::to_string(channelCount_) + " ch, " + platform::text::formatShortest(sampleRate_) + " Hz, " +
           commonFormatName(commonFormat_) + (interleaved_ ? ", interleaved" : ", deinterleaved");
}

}  // namespace platform::audio
