/*
 * Checks the in-memory audio types together: formats, the buffers allocated from them and the
 * sample buffers filled from those. AudioFormat::make answers an unusable description with an
 * empty result, setFrameLength throws when the length exceeds the capacity, and copying out of a
 * sample buffer reports problems through a status. Callers therefore have to check each of the
 * three in its own way.
 */
#include "platform/audio/AudioFormat.h"
#include "platform/audio/PCMBuffer.h"
#include "platform/audio/SampleBuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

using namespace platform::audio;

TEST(AudioFormat, RefusesRatesAndChannelCountsNoAudioHas) {
    EXPECT_TRUE(AudioFormat::make(CommonFormat::float32, 16000, 1, false));
    // NaN fails every ordered comparison and infinity is greater than zero, so a plain check for
    // positive rates would not refuse both.
    for (double rate : {0.0, -16000.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        EXPECT_FALSE(AudioFormat::make(CommonFormat::float32, rate, 1, false)) << rate;
    }
    EXPECT_FALSE(AudioFormat::make(CommonFormat::float32, 16000, 0, false));
    EXPECT_FALSE(AudioFormat::make(CommonFormat::float32, 16000, AudioFormat::maxChannels + 1, false));
}

TEST(AudioFormat, StreamDescriptionsOfLinearPCMRoundTrip) {
    for (auto common : {CommonFormat::float32, CommonFormat::float64, CommonFormat::int16, CommonFormat::int32}) {
        for (bool interleaved : {true, false}) {
            const auto format = AudioFormat::make(common, 48000, 2, interleaved);
            // A format that did not survive the trip would come back empty or different, and
            // either one fails the comparison.
            EXPECT_EQ(AudioFormat::make(format->streamDescription()), format);
        }
    }
    // Linear PCM, but 24 bits match none of the four sample formats tried above.
    StreamDescription packed24{48000, StreamDescription::FormatID::linearPCM, false, false, 24, 2};
    StreamDescription compressed{48000, StreamDescription::FormatID::other, true, false, 32, 2};
    EXPECT_FALSE(AudioFormat::make(packed24));
    EXPECT_FALSE(AudioFormat::make(compressed));
    EXPECT_EQ(AudioFormat::make(CommonFormat::float32, 48000, 2, false)->description(), "2 ch, 48000 Hz, Float32, deinterleaved");
}

TEST(PCMBuffer, LengthStaysWithinCapacityAndFloatDataOnlyForSeparateFloatChannels) {
    auto buffer = PCMBuffer::make(*AudioFormat::make(CommonFormat::float32, 16000, 2, false), 8);
    EXPECT_NO_THROW(buffer->setFrameLength(8));
    // The capacity itself is a valid length; one frame more is not.
    EXPECT_THROW(buffer->setFrameLength(9), std::out_of_range);
    EXPECT_NE(buffer->floatChannelData(1), nullptr);
    // Channels count from 0, so index 2 is past the end of a stereo buffer and gives null instead
    // of throwing.
    EXPECT_EQ(buffer->floatChannelData(2), nullptr);
    EXPECT_EQ(PCMBuffer::make(*AudioFormat::make(CommonFormat::int16, 16000, 1, false), 8)->floatChannelData(0), nullptr);
    // Interleaved channels share one block, so there is no separate run of samples to point to.
    EXPECT_EQ(PCMBuffer::make(*AudioFormat::make(CommonFormat::float32, 16000, 2, true), 8)->floatChannelData(0), nullptr);
    // A capacity of zero still makes a buffer.
    EXPECT_TRUE(PCMBuffer::make(*AudioFormat::make(CommonFormat::float32, 16000, 1, false), 0));
}

TEST(PCMBuffer, NoCopyBuffersLendTheCallersMemoryAndCopiesOwnTheirs) {
    std::vector<float> samples{1, 2, 3};
    auto* bytes = reinterpret_cast<std::byte*>(samples.data());
    const auto mono = *AudioFormat::make(CommonFormat::float32, 16000, 1, false);
    // A mono format needs one channel pointer; an empty list and a null pointer are both refused.
    EXPECT_FALSE(PCMBuffer::makeNoCopy(mono, {}, 3));
    EXPECT_FALSE(PCMBuffer::makeNoCopy(mono, {nullptr}, 3));
    auto lent = PCMBuffer::makeNoCopy(mono, {bytes}, 3);
    ASSERT_TRUE(lent);
    EXPECT_EQ(lent->frameLength(), 3u);
    EXPECT_EQ(lent->floatChannelData(0), samples.data());
    // Copying the buffer object duplicates the samples, so the write of 9 below shows through the
    // lent buffer but not in the copy.
    const PCMBuffer copy = *lent;
    samples[0] = 9;
    EXPECT_EQ(lent->floatChannelData(0)[0], 9.0f);
    EXPECT_EQ(copy.floatChannelData(0)[0], 1.0f);
}

// Takes left and right values in turn, so six values make three frames. Interleaved data sits in
// the single buffer 0, at two bytes per value.
PCMBuffer stereoInt16(std::vector<std::int16_t> interleaved) {
    auto buffer = PCMBuffer::make(*AudioFormat::make(CommonFormat::int16, 8000, 2, true), static_cast<std::uint32_t>(interleaved.size() / 2));
    std::memcpy(buffer->mutableBufferBytes(0).data(), interleaved.data(), interleaved.size() * 2);
    buffer->setFrameLength(static_cast<std::uint32_t>(interleaved.size() / 2));
    return *buffer;
}

TEST(SampleBuffer, CopiesARangeOfFramesInTheirOwnLayout) {
    const auto sample = SampleBuffer::fromPCMBuffer(stereoInt16({1, 2, 3, 4, 5, 6}), 12.5);
    EXPECT_EQ(sample.numSamples(), 3);
    EXPECT_EQ(sample.presentationTimeSeconds(), 12.5);
    auto destination = PCMBuffer::make(*AudioFormat::make(*sample.formatDescription()), 2);
    // Starting at frame 1 skips the pair 1, 2 and copies the two frames 3, 4 and 5, 6.
    ASSERT_EQ(sample.copyPCMData(1, 2, *destination), SampleBuffer::statusOK);
    std::int16_t copied[4];
    std::memcpy(copied, destination->bufferBytes(0).data(), sizeof copied);
    EXPECT_EQ(std::vector<std::int16_t>(copied, copied + 4), (std::vector<std::int16_t>{3, 4, 5, 6}));
}

TEST(SampleBuffer, ReportsEveryBadCopyWithAStatus) {
    const auto format = *AudioFormat::make(CommonFormat::int16, 8000, 2, true);
    const auto sample = SampleBuffer::fromPCMBuffer(stereoInt16({1, 2, 3, 4, 5, 6}));
    auto fits = PCMBuffer::make(format, 3);
    auto small = PCMBuffer::make(format, 2);
    auto otherLayout = PCMBuffer::make(*AudioFormat::make(CommonFormat::int16, 8000, 2, false), 3);
    // Three stereo frames of 16 bits need 12 bytes, so the data is complete and the format alone
    // is absent.
    const SampleBuffer noFormat(std::nullopt, 3, std::vector<std::byte>(12));
    // Claims three frames, but 8 bytes hold two.
    const SampleBuffer shortData(format.streamDescription(), 3, std::vector<std::byte>(8));

    EXPECT_EQ(noFormat.copyPCMData(0, 3, *fits), SampleBuffer::statusInvalidMediaFormat);
    EXPECT_EQ(sample.copyPCMData(0, 3, *otherLayout), SampleBuffer::statusInvalidMediaFormat);
    EXPECT_EQ(sample.copyPCMData(0, 3, *small), SampleBuffer::statusArrayTooSmall);
    // The destination has room, but frames 2 and 3 are asked for and the last one is 2.
    EXPECT_EQ(sample.copyPCMData(2, 2, *fits), SampleBuffer::statusArrayTooSmall);
    EXPECT_EQ(sample.copyPCMData(-1, 1, *fits), SampleBuffer::statusArrayTooSmall);
    EXPECT_EQ(shortData.copyPCMData(0, 3, *fits), SampleBuffer::statusInvalidSampleData);
    // Starting right at the end is accepted as long as no frames are asked for.
    EXPECT_EQ(sample.copyPCMData(3, 0, *fits), SampleBuffer::statusOK);
}

}  // namespace
