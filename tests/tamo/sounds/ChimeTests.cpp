/*
 * Checks the synthesised sounds and their WAV encoding against fixed numbers that hold for 44100
 * samples a second. The sound tests measure length, peak, silent tail and pitch in what
 * Chime::samples returns; the encoding tests send known floats through sampleValue and wav. The
 * small readers take the encoded bytes apart without help from Chime, so a wrong byte order cannot
 * cancel itself out.
 */
#include "tamo/sounds/Chime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace {

using tamo::Chime;
using Sound = Chime::Sound;

float largestMagnitude(const std::vector<float>& samples) {
    float largest = 0;
    for (const float sample : samples) largest = std::max(largest, std::fabs(sample));
    return largest;
}

// Builds the value from the highest byte down, so bytes 2A 00 00 00 read as 42 on a host of either
// byte order. Nothing checks the bounds: callers assert the size of the buffer first.
std::uint32_t read32(const std::vector<std::byte>& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | std::to_integer<std::uint32_t>(bytes[at + i]);
    return value;
}

// The outer cast brings the sign back: bytes 01 80 join to 0x8001, which becomes -32767.
std::int16_t read16(const std::vector<std::byte>& bytes, std::size_t at) {
    return static_cast<std::int16_t>(std::to_integer<std::uint16_t>(bytes[at]) |
                                     (std::to_integer<std::uint16_t>(bytes[at + 1]) << 8));
}

std::string tag(const std::vector<std::byte>& bytes, std::size_t at) {
    return std::string(reinterpret_cast<const char*>(bytes.data()) + at, 4);
}

TEST(Chime, EverySoundHasItsLengthAndPeakAndStartsFromSilence) {
    struct Case {
        Sound sound;
        const char* name;
        std::size_t total;
        float peak;
    };
    const Case cases[] = {
        {Sound::start, "start", 7497, 0.16f},  {Sound::stop, "stop", 7056, 0.13f},
        {Sound::check, "check", 6173, 0.1f},   {Sound::uncheck, "uncheck", 5733, 0.08f},
        {Sound::select, "select", 3087, 0.1f}, {Sound::refused, "refused", 7938, 0.1f},
        {Sound::hooray, "hooray", 37926, 0.13f},
    };
    ASSERT_EQ(std::size(cases), Chime::all.size());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& expected = cases[i];
        SCOPED_TRACE(expected.name);
        EXPECT_EQ(Chime::all[i], expected.sound);
        EXPECT_EQ(Chime::name(expected.sound), expected.name);
        const std::vector<float> samples = Chime::samples(expected.sound);
        EXPECT_EQ(samples.size(), expected.total);
        // Compared exactly, so some sample has to reach the peak to the last bit.
        EXPECT_EQ(largestMagnitude(samples), expected.peak);
        ASSERT_FALSE(samples.empty());
        EXPECT_EQ(samples.front(), 0.0f);
    }
    EXPECT_EQ(Chime::check(true), Sound::check);
    EXPECT_EQ(Chime::check(false), Sound::uncheck);
}

TEST(Chime, NotesEndWithTheirLengthAndLeaveTheTailSilent) {
    // One 50 ms note of 2205 samples, then 20 ms of silence.
    const std::vector<float> select = Chime::samples(Sound::select);
    ASSERT_EQ(select.size(), 3087u);
    EXPECT_TRUE(std::all_of(select.end() - 882, select.end(), [](float sample) { return sample == 0.0f; }));
    // Index 2204 is the last sample of the note, so the note may not fall silent early.
    EXPECT_NE(select[3087 - 883], 0.0f);
}

TEST(Chime, LaterNotesStartAtTheirStepAndSoundTheirPitch) {
    // start: 587.33 Hz for 50 ms, then 880 Hz. Count zero crossings in 40 ms
    // windows inside each note: about 2 per period.
    const std::vector<float> start = Chime::samples(Sound::start);
    auto crossings = [&](std::size_t from, std::size_t count) {
        int changes = 0;
        // A sample of exactly zero counts as positive, so a wave that passes through zero is
        // counted once.
        for (std::size_t i = from + 1; i < from + count; ++i) changes += (start[i - 1] < 0) != (start[i] < 0);
        return changes;
    };
    const std::size_t window = 1764;  // 40 ms
    // 587.33 Hz makes about 47 crossings in 0.04 s, and 47 / 2 / 0.04 gives 587.5. One crossing
    // more or less moves the result by 12.5 Hz, so the tolerance of 40 leaves room for three.
    EXPECT_NEAR(crossings(200, window) / 2.0 / 0.04, 587.33, 40);
    EXPECT_NEAR(crossings(2205 + 200, window) / 2.0 / 0.04, 880.0, 40);
}

TEST(Chime, SampleValuesAreClampedAndTruncated) {
    struct Case {
        float sample;
        std::int16_t value;
    };
    // The fraction is dropped towards zero: 0.5 * 32767 is 16383.5 and gives 16383, and -0.5 gives
    // -16383. Not-a-number comes out as the upper limit.
    const Case cases[] = {
        {1.0f, 32767},    {-1.0f, -32767},  {0.5f, 16383},   {-0.5f, -16383}, {0.99999f, 32766},
        {0.00001f, 0},    {3.0f, 32767},    {-2.0f, -32767}, {0.0f, 0},
        {std::numeric_limits<float>::quiet_NaN(), 32767},
    };
    for (const Case& expected : cases) {
        EXPECT_EQ(Chime::sampleValue(expected.sample), expected.value) << expected.sample;
    }
}

TEST(Chime, WavHeaderDescribesSixteenBitMonoAt44100) {
    const std::vector<std::byte> empty = Chime::wav({});
    ASSERT_EQ(empty.size(), 44u);
    EXPECT_EQ(tag(empty, 0), "RIFF");
    // The RIFF size leaves out its own tag and size field: 44 - 8 = 36.
    EXPECT_EQ(read32(empty, 4), 36u);
    EXPECT_EQ(tag(empty, 8), "WAVE");
    EXPECT_EQ(tag(empty, 12), "fmt ");
    EXPECT_EQ(read32(empty, 16), 16u);
    EXPECT_EQ(read16(empty, 20), 1);
    EXPECT_EQ(read16(empty, 22), 1);
    EXPECT_EQ(read32(empty, 24), 44100u);
    EXPECT_EQ(read32(empty, 28), 88200u);
    EXPECT_EQ(read16(empty, 32), 2);
    EXPECT_EQ(read16(empty, 34), 16);
    EXPECT_EQ(tag(empty, 36), "data");
    EXPECT_EQ(read32(empty, 40), 0u);

    const float samples[] = {1.0f, -1.0f, 0.5f};
    const std::vector<std::byte> three = Chime::wav(samples);
    // Three samples add 6 bytes, to the 44 of the whole, the 36 of the RIFF size and the 0 of the
    // data size.
    ASSERT_EQ(three.size(), 50u);
    EXPECT_EQ(read32(three, 4), 42u);
    EXPECT_EQ(read32(three, 40), 6u);
    EXPECT_EQ(read16(three, 44), 32767);
    EXPECT_EQ(read16(three, 46), -32767);
    EXPECT_EQ(read16(three, 48), 16383);
}

}  // namespace
