// A block of captured audio with its stream time, as capture hands it over.
// Its format description may be missing (a malformed capture), and copying its
// samples out can fail with a status, so callers check both.
#pragma once

#include "platform/audio/AudioFormat.h"
#include "platform/audio/PCMBuffer.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace platform::audio {

class SampleBuffer {
public:
    // Statuses of copyPCMData.
    static constexpr std::int32_t statusOK = 0;
    static constexpr std::int32_t statusArrayTooSmall = -12737;
    static constexpr std::int32_t statusInvalidSampleData = -12742;
    static constexpr std::int32_t statusInvalidMediaFormat = -12743;

    // `data` holds the samples in the description's layout: interleaved frames,
    // or each channel's `numSamples` samples one channel after another.
    SampleBuffer(std::optional<StreamDescription> formatDescription, std::int64_t numSamples,
                 std::vector<std::byte> data, double presentationTimeSeconds = 0);
    // The valid frames of `buffer`, in its format.
    static SampleBuffer fromPCMBuffer(const PCMBuffer& buffer, double presentationTimeSeconds = 0);

    const std::optional<StreamDescription>& formatDescription() const noexcept { return formatDescription_; }
    std::int64_t numSamples() const noexcept { return numSamples_; }
    double presentationTimeSeconds() const noexcept { return presentationTimeSeconds_; }

    // Copies frames [frameOffset, frameOffset + frameCount) into the start of
    // `destination`'s buffers, whose layout must match. Returns statusOK, or
    // statusInvalidMediaFormat (no or different format), statusArrayTooSmall
    // (the range or the destination too small) or statusInvalidSampleData
    // (the data holds fewer bytes than numSamples frames need).
    std::int32_t copyPCMData(std::int64_t frameOffset, std::int64_t frameCount, PCMBuffer& destination) const;

private:
    std::optional<StreamDescription> formatDescription_;
    std::int64_t numSamples_;
    std::vector<std::byte> data_;
    double presentationTimeSeconds_;
};

}  // namespace platform::audio
