/*
 * Builds a whole WAV file image in memory: a fixed 44-byte header, then the samples as 16-bit
 * mono. data() checks rate and size before it allocates, because the header stores them in 32-bit
 * fields, then finds the peak in one pass and writes in a second. Numbers go through the putUInt
 * helpers, which store the low byte first whatever the host's byte order.
 */
#include "velora/shared/AudioWAV.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velora {

const char* AudioWAVError::what() const noexcept {
    switch (kind_) {
        case Kind::invalidSampleRate: return "WAV sample rate must be at least 1 Hz and its byte rate fit in 32 bits.";
        case Kind::tooManySamples: return "Too many samples for a WAV file: its sizes must fit in 32 bits.";
    }
    return "Invalid WAV data.";
}

namespace AudioWAV {

namespace {

constexpr double uint32Limit = 4294967296.0;
constexpr std::size_t headerSize = 44;
// The RIFF size field holds payload + 36, so that sum, not the payload alone, must fit in 32 bits.
constexpr std::uint64_t maxPayload = 4294967296ull - 36 - 1;

void putTag(std::uint8_t* at, const char* tag) { std::memcpy(at, tag, 4); }

void putUInt32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void putUInt16(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

std::int16_t toPCM16(float sample) {
    // NaN is caught first: comparisons with it are false, and converting it to an integer is
    // undefined.
    if (std::isnan(sample)) return 0;
    if (sample >= 1.0f) return 32767;
    return static_cast<std::int16_t>(std::max(sample, -1.0f) * 32767.0f);
}

}  // namespace

std::vector<std::uint8_t> data(std::span<const float> samples, double sampleRate, bool normalize) {
    if (!std::isfinite(sampleRate) || std::trunc(sampleRate) < 1 || std::trunc(2 * sampleRate) >= uint32Limit) {
        throw AudioWAVError(AudioWAVError::Kind::invalidSampleRate);
    }
    const std::uint64_t payload = 2ull * samples.size();
    if (payload > maxPayload) throw AudioWAVError(AudioWAVError::Kind::tooManySamples);

    // Infinities and NaN would make every finite sample 0 after normalising.
    float peak = 0.0f;
    for (float sample : samples) {
        if (std::isfinite(sample)) peak = std::max(peak, std::fabs(sample));
    }
    // Silence leaves the peak at 0, which must not become a divisor. Samples 0.25 and -0.5 have a
    // peak of 0.5 and are written as 16383 and -32767.
    const bool scale = normalize && peak > 0.0f;

    std::vector<std::uint8_t> bytes(headerSize + payload);
    std::uint8_t* header = bytes.data();
    putTag(header, "RIFF");
    putUInt32(header + 4, static_cast<std::uint32_t>(payload + 36));
    putTag(header + 8, "WAVE");
    putTag(header + 12, "fmt ");
    putUInt32(header + 16, 16);
    putUInt16(header + 20, 1);
    putUInt16(header + 22, 1);
    putUInt32(header + 24, static_cast<std::uint32_t>(sampleRate));
    putUInt32(header + 28, static_cast<std::uint32_t>(2.0 * sampleRate));
    putUInt16(header + 32, 2);
    putUInt16(header + 34, 16);
    putTag(header + 36, "data");
    putUInt32(header + 40, static_cast<std::uint32_t>(payload));
    std::uint8_t* out = bytes.data() + headerSize;
    for (float sample : samples) {
        // The unsigned cast keeps the two's complement bits: -32767 becomes 0x8001, stored as 01
        // 80.
        const auto value = static_cast<std::uint16_t>(toPCM16(scale ? sample / peak : sample));
        putUInt16(out, value);
        out += 2;
    }
    return bytes;
}

}  // namespace AudioWAV

}  // namespace velora
