/*
 * Checks the helpers that streaming recognisers share: turning leftover samples into one
 * fixed-length chunk, appending converted audio, and clearing the stream's state. The sample
 * buffer belongs to the caller and is changed in place, so the tests look at it after success and
 * after failure alike. A chunk that was processed empties the buffer, while an exception leaves it
 * as it was. Buffers are filled with a rising ramp, which shows up lost, moved or repeated
 * samples.
 */
#include "velora/asr/parakeet/Streaming/StreamingAsrUtils.h"

#include <gtest/gtest.h>

#include <numeric>
#include <stdexcept>

namespace {

namespace utils = velora::StreamingAsrUtils;
using platform::audio::AudioFormat;
using platform::audio::CommonFormat;
using platform::audio::PCMBuffer;

// 1, 2, 3, ...: every sample tells where it came from.
std::vector<float> ramp(std::size_t count) {
    std::vector<float> samples(count);
    // Counting starts at 1, so no real sample is 0 and padding can't be mistaken for audio.
    std::iota(samples.begin(), samples.end(), 1.0f);
    return samples;
}

TEST(StreamingAsrUtils, RemainingAudioBecomesOneLastChunkPaddedWithZeros) {
    const struct {
        std::size_t buffered;
        bool processed;
        std::size_t realSamples;  // samples of the chunk taken from the buffer, the rest zeros
    } cases[] = {
        {0, false, 0},
        {1, true, 1},        // 2559 zeros
        {2559, true, 2559},
        {2560, true, 2560},  // no zeros
        {3000, true, 2560},  // only the first chunk; the rest is dropped too
    };
    for (const auto& c : cases) {
        std::vector<float> buffer = ramp(c.buffered);
        // The chunks are copied inside the callback, because a span does not own the samples it
        // points to.
        std::vector<std::vector<float>> chunks;
        const bool processed = utils::processRemainingAudio(
            buffer, 2560, [&](std::span<const float> chunk) { chunks.emplace_back(chunk.begin(), chunk.end()); });
        EXPECT_EQ(processed, c.processed) << c.buffered;
        EXPECT_TRUE(buffer.empty()) << c.buffered;
        if (!c.processed) {
            EXPECT_TRUE(chunks.empty());
            continue;
        }
        ASSERT_EQ(chunks.size(), 1u) << c.buffered;
        // For one buffered sample this is 1.0 followed by 2559 zeros; for 3000 it is 1 to 2560
        // with no zeros.
        std::vector<float> expected = ramp(c.realSamples);
        expected.resize(2560, 0.0f);
        EXPECT_EQ(chunks[0], expected) << c.buffered;
    }
}

TEST(StreamingAsrUtils, AFailedLastChunkLeavesTheBufferAsItWas) {
    // One sample needs padding and 3000 need cutting, so both ways of building the chunk are tried
    // with a failing operation.
    for (std::size_t buffered : {std::size_t{1}, std::size_t{3000}}) {
        std::vector<float> buffer = ramp(buffered);
        int calls = 0;
        EXPECT_THROW(utils::processRemainingAudio(buffer, 2560,
                                                  [&](std::span<const float>) {
                                                      ++calls;
                                                      throw std::runtime_error("encoder failed");
                                                  }),
                     std::runtime_error);
        // The failed operation is not tried again; the exception goes straight to the caller.
        EXPECT_EQ(calls, 1);
        // No padding is left in the stream: audio appended later follows the real samples.
        EXPECT_EQ(buffer, ramp(buffered));
    }
}

TEST(StreamingAsrUtils, AChunkOperationMayTouchTheBufferItCameFrom) {
    std::vector<float> buffer = ramp(10);
    std::vector<float> seen;
    utils::processRemainingAudio(buffer, 16, [&](std::span<const float> chunk) {
        buffer.assign(1000, 7.0f);  // reallocates: the chunk must not live in the buffer
        seen.assign(chunk.begin(), chunk.end());
    });
    std::vector<float> expected = ramp(10);
    expected.resize(16, 0.0f);
    EXPECT_EQ(seen, expected);
    // The buffer is cleared after the operation has run, so the 1000 samples it stored there are
    // gone too.
    EXPECT_TRUE(buffer.empty());
}

TEST(StreamingAsrUtils, AChunkLengthBelowOneIsRefused) {
    // The length is signed, so a negative value arrives as such. It is refused before the
    // operation runs or the buffer is touched.
    for (std::int64_t length : {std::int64_t{0}, std::int64_t{-2560}}) {
        std::vector<float> buffer = ramp(5);
        bool called = false;
        EXPECT_THROW(utils::processRemainingAudio(buffer, length, [&](std::span<const float>) { called = true; }),
                     std::invalid_argument);
        EXPECT_FALSE(called);
        EXPECT_EQ(buffer, ramp(5));
    }
}

TEST(StreamingAsrUtils, AppendedAudioIsConvertedAndAFailedConversionAppendsNothing) {
    const velora::AudioConverter converter;
    // A sample already in the buffer shows that new audio goes behind it and does not replace it.
    std::vector<float> buffer{0.5f};

    auto mono = PCMBuffer::make(*AudioFormat::make(CommonFormat::float32, 16000, 1, false), 3);
    const float samples[] = {0.1f, 0.2f, 0.3f};
    std::copy(std::begin(samples), std::end(samples), mono->floatChannelData(0));
    mono->setFrameLength(3);
    utils::appendAudio(*mono, converter, buffer);
    EXPECT_EQ(buffer, (std::vector<float>{0.5f, 0.1f, 0.2f, 0.3f}));

    // 48 kHz stereo arrives as 16 kHz mono: a third as many samples.
    auto stereo = PCMBuffer::make(*AudioFormat::make(CommonFormat::float32, 48000, 2, false), 4800);
    for (std::uint32_t c = 0; c < 2; ++c) std::fill_n(stereo->floatChannelData(c), 4800, 0.25f);
    stereo->setFrameLength(4800);
    utils::appendAudio(*stereo, converter, buffer);
    // 4800 frames ÷ 3 give 1600 samples, added to the 4 already there. The tolerance of 2 leaves
    // room for the resampler's edges.
    EXPECT_NEAR(static_cast<double>(buffer.size()), 4.0 + 1600.0, 2.0);

    const auto before = buffer;
    // Three interleaved int16 channels make the converter throw. The copy taken just before shows
    // that no partial output reached the buffer.
    auto unconvertible = PCMBuffer::make(*AudioFormat::make(CommonFormat::int16, 48000, 3, true), 10);
    unconvertible->setFrameLength(10);
    EXPECT_THROW(utils::appendAudio(*unconvertible, converter, buffer), velora::AudioConverterError);
    EXPECT_EQ(buffer, before);
}

TEST(StreamingAsrUtils, ResetEmptiesTheStream) {
    std::vector<float> audio = ramp(100);
    std::vector<std::int64_t> tokens{1, 2, 3};
    // All three values start out non-empty or non-zero, so a reset that forgot one would be
    // noticed.
    std::int64_t processedChunks = 9;
    utils::resetSharedState(audio, tokens, processedChunks);
    EXPECT_TRUE(audio.empty());
    EXPECT_TRUE(tokens.empty());
    EXPECT_EQ(processedChunks, 0);
}

}  // namespace
