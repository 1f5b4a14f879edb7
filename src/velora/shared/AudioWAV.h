// The bytes of a 16-bit PCM mono WAV file made from float samples: how the
// speech engines hand back their output as a file image.
//
//   std::vector<std::uint8_t> wav = velora::AudioWAV::data(samples, 24000, /*normalize=*/true);
#pragma once

#include <cstdint>
#include <exception>
#include <span>
#include <vector>

namespace velora {

// What a 32-bit WAV header cannot describe.
class AudioWAVError : public std::exception {
public:
    enum class Kind { invalidSampleRate, tooManySamples };

    explicit AudioWAVError(Kind kind) : kind_(kind) {}
    Kind kind() const noexcept { return kind_; }
    const char* what() const noexcept override;

private:
    Kind kind_;
};

namespace AudioWAV {

// A 44-byte header and 2 bytes per sample. With `normalize`, samples are divided
// by the largest finite magnitude first. Samples at or above 1 become 32767, at
// or below -1 become -32767, others x * 32767 truncated toward zero; NaN becomes 0.
// Throws AudioWAVError for a rate (fraction dropped) below 1 or whose byte rate
// needs more than 32 bits, and for more samples than the header can count.
std::vector<std::uint8_t> data(std::span<const float> samples, double sampleRate, bool normalize);

}  // namespace AudioWAV

}  // namespace velora
