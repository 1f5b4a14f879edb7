/*
 * Checks a writer that turns float samples into an in-memory WAV file: a 44-byte header followed
 * by mono 16-bit PCM. Small helpers read little-endian fields and samples back out of the bytes,
 * so the tests compare the output with the format itself. The remaining tests probe the limits of
 * the header's 32-bit fields, which bound both the sample rate and the number of samples.
 */
#include "velora/shared/AudioWAV.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

using velora::AudioWAVError;
namespace AudioWAV = velora::AudioWAV;

// The top byte is widened to unsigned before shifting, because 0xFF shifted by 24 does not fit a
// signed int; the byte rate 4294967294 below has such a byte. The caller must make sure that four
// bytes exist at the offset.
std::uint32_t u32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}
std::uint16_t u16(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}
std::string tag(const std::vector<std::uint8_t>& bytes, std::size_t at) { return std::string(bytes.begin() + at, bytes.begin() + at + 4); }

// Needs at least the 44 header bytes, or the unsigned subtraction wraps. Copying the bytes
// directly assumes a little-endian host. A 54-byte file gives (54 - 44) / 2 = 5 samples.
std::vector<std::int16_t> payload(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::int16_t> samples((bytes.size() - 44) / 2);
    std::memcpy(samples.data(), bytes.data() + 44, samples.size() * 2);
    return samples;
}

TEST(AudioWAV, WritesTheCanonicalHeader) {
    const std::vector<float> samples(5, 0.1f);
    const auto bytes = AudioWAV::data(samples, 24000, false);
    ASSERT_EQ(bytes.size(), 44u + 10);
    EXPECT_EQ(tag(bytes, 0), "RIFF");
    // The RIFF size leaves out its own tag and size field: 54 - 8 = 46.
    EXPECT_EQ(u32(bytes, 4), 36u + 10);
    EXPECT_EQ(tag(bytes, 8), "WAVE");
    EXPECT_EQ(tag(bytes, 12), "fmt ");
    EXPECT_EQ(u32(bytes, 16), 16u);
    EXPECT_EQ(u16(bytes, 20), 1);
    EXPECT_EQ(u16(bytes, 22), 1);
    EXPECT_EQ(u32(bytes, 24), 24000u);
    // Bytes per second: 24000 frames of one 2-byte sample.
    EXPECT_EQ(u32(bytes, 28), 48000u);
    EXPECT_EQ(u16(bytes, 32), 2);
    EXPECT_EQ(u16(bytes, 34), 16);
    EXPECT_EQ(tag(bytes, 36), "data");
    EXPECT_EQ(u32(bytes, 40), 10u);
    // The rate's fraction is dropped.
    EXPECT_EQ(u32(AudioWAV::data(samples, 22050.9, false), 24), 22050u);
    EXPECT_EQ(AudioWAV::data({}, 16000, true).size(), 44u);
}

TEST(AudioWAV, ConvertsSamplesWithOrWithoutNormalising) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        std::vector<float> samples;
        bool normalize;
        std::vector<std::int16_t> expected;
    };
    // Samples are scaled by 32767 and cut towards zero: 0.25 gives 8191.75, stored as 8191.
    // Normalising divides by the peak first, so with a peak of 0.5 the same sample gives 16383.
    // All-zero input has no peak to divide by and stays zero. Clipping is symmetric, so -32768
    // does not appear.
    const Case cases[] = {
        {{0.25f, -0.5f}, true, {16383, -32767}},
        {{0.25f, -0.5f}, false, {8191, -16383}},
        {{0.0f, 0.0f}, true, {0, 0}},
        {{1.5f, -1.5f, 1.0f, -1.0f}, false, {32767, -32767, 32767, -32767}},
        // NaN is written as silence; infinities clip and stay out of the peak.
        {{nan, 0.5f}, false, {0, 16383}},
        {{inf, -inf, 0.25f, nan}, true, {32767, -32767, 32767, 0}},
        {{inf, 0.5f}, false, {32767, 16383}},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(payload(AudioWAV::data(test.samples, 16000, test.normalize)), test.expected)
            << "first sample " << test.samples[0] << " normalize " << test.normalize;
    }
}

TEST(AudioWAV, RefusesRatesTheHeaderCannotHold) {
    const std::vector<float> samples(4, 0.0f);
    // A rate of 0.5 loses its fraction and becomes 0. At 2147483648 the byte rate would be
    // 4294967296, one more than 32 bits hold.
    for (double rate : {0.0, 0.5, -16000.0, std::nan(""), std::numeric_limits<double>::infinity(), 2147483648.0}) {
        try {
            AudioWAV::data(samples, rate, false);
            ADD_FAILURE() << "accepted rate " << rate;
        } catch (const AudioWAVError& error) {
            EXPECT_EQ(error.kind(), AudioWAVError::Kind::invalidSampleRate);
        }
    }
    // The largest whole rate that fits: doubled, it is 4294967294.
    EXPECT_EQ(u32(AudioWAV::data(samples, 2147483647.0, false), 28), 4294967294u);
}

TEST(AudioWAV, RefusesMoreSamplesThanA32BitSizeCounts) {
    // The span is never read: the size check comes first.
    const std::size_t tooMany = (4294967296ull - 36) / 2;
    // An aligned, non-null address stands for the samples, which would otherwise need about 8.6
    // GB.
    const float* nowhere = reinterpret_cast<const float*>(alignof(float));
    try {
        AudioWAV::data(std::span<const float>(nowhere, tooMany), 16000, false);
        FAIL() << "accepted " << tooMany << " samples";
    } catch (const AudioWAVError& error) {
        EXPECT_EQ(error.kind(), AudioWAVError::Kind::tooManySamples);
    }
}

}  // namespace
