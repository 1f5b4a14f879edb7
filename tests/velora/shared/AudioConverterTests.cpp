/*
 * Feeds AudioConverter with files, PCM buffers, captured sample buffers and plain vectors, and
 * checks the mono float samples it returns, at 16 kHz unless another rate was asked for. Most
 * input is a generated sine, so a result is judged by its length, within two samples, and by the
 * tone's amplitude; exact equality is asked for where samples should pass through untouched.
 * Reader failures are expected as AudioFileError, the converter's own as AudioConverterError.
 * doubleDescription is tested last and also supplies the ratio text for the logging test.
 */
#include "velora/shared/AudioConverter.h"

#include "platform/audio/TestAudio.h"
#include "velora/shared/CapturingLogSink.h"
#include "velora/shared/DoubleDescription.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using platform::audio::AudioFile;
using platform::audio::AudioFileError;
using platform::audio::AudioFormat;
using platform::audio::CommonFormat;
using platform::audio::PCMBuffer;
using platform::audio::SampleBuffer;
using platform::audio::StreamDescription;
using velora::AudioConverter;
using velora::AudioConverterError;
using testaudio::WavEncoding;

// Planar float32, one separate array per channel. The result of make is dereferenced without a
// check, so the rate and channel count must form a valid format.
AudioFormat floatFormat(double rate, std::uint32_t channels = 1) {
    return *AudioFormat::make(CommonFormat::float32, rate, channels, false);
}

// Needs at least one channel, and channels of equal length, because the first one sets the
// capacity and the frame count for the rest.
PCMBuffer floatBuffer(const std::vector<std::vector<float>>& channels, double rate) {
    auto buffer = PCMBuffer::make(floatFormat(rate, static_cast<std::uint32_t>(channels.size())),
                                  static_cast<std::uint32_t>(channels[0].size()));
    for (std::uint32_t c = 0; c < channels.size(); ++c) std::copy(channels[c].begin(), channels[c].end(), buffer->floatChannelData(c));
    // Making the buffer only reserves room; this call says how many of the frames hold data.
    buffer->setFrameLength(static_cast<std::uint32_t>(channels[0].size()));
    return *buffer;
}

// Builds left, right, left, right in 16 bits, where 0.5 becomes 16383 because the cast drops the
// fraction. right must be at least as long as left, whose length drives the loop.
SampleBuffer interleavedInt16Capture(const std::vector<float>& left, const std::vector<float>& right, double rate) {
    std::vector<std::int16_t> frames;
    for (std::size_t i = 0; i < left.size(); ++i) {
        frames.push_back(static_cast<std::int16_t>(left[i] * 32767));
        frames.push_back(static_cast<std::int16_t>(right[i] * 32767));
    }
    // Two bytes for one value, so a stereo frame takes four.
    std::vector<std::byte> data(frames.size() * 2);
    std::memcpy(data.data(), frames.data(), data.size());
    const auto format = AudioFormat::make(CommonFormat::int16, rate, 2, true);
    // The count given here is in frames, which is half the number of values in the vector.
    return SampleBuffer(format->streamDescription(), static_cast<std::int64_t>(left.size()), std::move(data), 3.0);
}

// Runs the body and hands back the kind of the error it throws. Exceptions of other types pass
// through to the test framework. When nothing is thrown the failure is already recorded, and the
// kind returned at the end only satisfies the return type.
template <class Body>
AudioConverterError::Kind failureOf(Body&& body) {
    try {
        body();
    } catch (const AudioConverterError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no AudioConverterError";
    return AudioConverterError::Kind::conversionFailed;
}

// Measures only the middle half, since a resampler's output is less exact at the start and end of
// a signal. For 24000 samples that is 6000 up to 17999.
double middleAmplitude(const std::vector<float>& samples, double frequency, double rate) {
    return testaudio::toneAmplitude(std::span(samples).subspan(samples.size() / 4, samples.size() / 2), frequency, rate);
}

struct FileCase {
    WavEncoding encoding;
    std::uint32_t channels;
    std::uint32_t rate;
};

// Every channel holds the same 440 Hz tone at amplitude 0.6 except the second,
// which is silent, so the channel mean has a known amplitude.
TEST(AudioConverter, FilesOfAnyRateAndChannelCountBecome16kMono) {
    testaudio::TemporaryDirectory folder;
    // Both encodings meet one, two and three channels, with rates below and above the target.
    const FileCase cases[] = {
        {WavEncoding::pcm16, 1, 8000},    {WavEncoding::pcm16, 2, 44100},   {WavEncoding::pcm16, 3, 48000},
        {WavEncoding::float32, 1, 22050}, {WavEncoding::float32, 2, 32000}, {WavEncoding::float32, 3, 11025},
    };
    // Shared by the whole table, so state left over from one file would spoil the next result.
    AudioConverter converter;
    for (const auto& test : cases) {
        SCOPED_TRACE(testing::Message() << test.channels << " ch " << test.rate << " Hz");
        const std::size_t frames = test.rate * 3 / 2;  // 1.5 s: more than one block at every rate
        std::vector<std::vector<float>> channels;
        for (std::uint32_t c = 0; c < test.channels; ++c) {
            channels.push_back(c == 1 ? std::vector<float>(frames, 0.0f) : testaudio::sine(440, test.rate, frames, 0.6f));
        }
        testaudio::writeWav(folder / "input.wav", channels, test.rate, test.encoding);
        const auto samples = converter.resampleAudioFile(folder / "input.wav");
        // 1.5 s at 16 kHz is 24000 samples. At 11025 Hz the frame count is cut from 16537.5 to
        // 16537, which still comes to about 23999.
        EXPECT_NEAR(static_cast<double>(samples.size()), 24000.0, 2.0);
        const double silentChannels = test.channels >= 2 ? 1.0 : 0.0;
        // The mean over the channels gives 0.6 for mono, 0.6 * 1 / 2 = 0.3 for stereo and 0.6 * 2
        // / 3 = 0.4 for three channels.
        EXPECT_NEAR(middleAmplitude(samples, 440, 16000), 0.6 * (test.channels - silentChannels) / test.channels, 0.005);
    }
}

TEST(AudioConverter, AFileAlreadyAt16kMonoIsReturnedAsRead) {
    testaudio::TemporaryDirectory folder;
    const auto tone = testaudio::sine(1000, 16000, 20000, 0.3f);
    // Written as float32, because 16-bit samples would be rounded and the exact comparison below
    // could not hold.
    testaudio::writeWav(folder / "ready.wav", {tone}, 16000, WavEncoding::float32);
    EXPECT_EQ(AudioConverter().resampleAudioFile(folder / "ready.wav"), tone);
}

TEST(AudioConverter, CompressedFilesAndVideosConvertToo) {
    AudioConverter converter;
    for (const char* name : {"tone-44100-stereo.flac", "tone-22050-mono.mp3", "tone-48000-stereo.m4a",
                             "tone-48000-stereo.opus.ogg", "tone-44100-stereo.vorbis.ogg", "tone-32000-stereo-video.mp4"}) {
        SCOPED_TRACE(name);
        const auto samples = converter.resampleAudioFile(testaudio::fixtures / name);
        // The tolerance of 0.08 s is wide because lossy codecs may add or drop padding at the ends
        // of a stream.
        EXPECT_NEAR(samples.size() / 16000.0, 0.5, 0.08);
        // The fixtures' second channel is silent: a mean mix halves the tone.
        const double expected = std::string(name).find("mono") != std::string::npos ? 0.5 : 0.25;
        EXPECT_NEAR(middleAmplitude(samples, 1000, 16000), expected, 0.03);
    }
}

// Blocks follow the rate only up to a fixed size; the highest rate a file may
// have still reads through several of them.
TEST(AudioConverter, FilesAtTheHighestRateReadInBoundedBlocks) {
    testaudio::TemporaryDirectory folder;
    const std::uint32_t rate = 768000;
    // A quarter of a second, 192000 frames, which has to shrink to 4000 samples.
    testaudio::writeWav(folder / "fast.wav", {testaudio::sine(440, rate, rate / 4, 0.6f)}, rate);
    const auto samples = AudioConverter().resampleAudioFile(folder / "fast.wav");
    EXPECT_NEAR(static_cast<double>(samples.size()), 4000.0, 2.0);
    EXPECT_NEAR(middleAmplitude(samples, 440, 16000), 0.6, 0.005);
}

TEST(AudioConverter, FilesClaimingAnAbsurdRateAreTheReadersErrors) {
    testaudio::TemporaryDirectory folder;
    // The header claims a rate far above the accepted range, and slow.wav below claims 1 Hz, so
    // both ends of the range are tried.
    auto claimsHuge = testaudio::wavBytes({std::vector<float>{}}, 603996032);
    claimsHuge.push_back(std::byte{0});
    testaudio::writeFile(folder / "huge.wav", claimsHuge);
    testaudio::writeWav(folder / "slow.wav", {testaudio::sine(0.1, 1, 3200)}, 1);
    for (const char* name : {"huge.wav", "slow.wav"}) {
        SCOPED_TRACE(name);
        try {
            AudioConverter().resampleAudioFile(folder / name);
            // Reached only if the conversion did not throw. An AudioConverterError would not be
            // caught below and would fail the test as well.
            ADD_FAILURE() << "converted";
        } catch (const AudioFileError& error) {
            EXPECT_EQ(error.kind(), AudioFileError::Kind::unsupportedCodec);
            EXPECT_NE(std::string(error.what()).find("lies outside 1000 to 768000 Hz"), std::string::npos) << error.what();
        }
    }
}

TEST(AudioConverter, HeaderOnlyFileGivesNoSamples) {
    testaudio::TemporaryDirectory folder;
    // Two channels without a single frame: a valid file with no audio gives an empty result, not
    // an error.
    testaudio::writeWav(folder / "empty.wav", {{}, {}}, 44100);
    EXPECT_TRUE(AudioConverter().resampleAudioFile(folder / "empty.wav").empty());
}

TEST(AudioConverter, OpenFailuresAreTheReadersErrors) {
    testaudio::TemporaryDirectory folder;
    // The name says WAV but the content is plain text, so opening has to fail on the content.
    // missing.wav is never written.
    testaudio::writeFile(folder / "notes.wav", std::string(4000, 'x'));
    EXPECT_THROW(AudioConverter().resampleAudioFile(folder / "notes.wav"), AudioFileError);
    EXPECT_THROW(AudioConverter().resampleAudioFile(folder / "missing.wav"), AudioFileError);
    EXPECT_THROW(AudioConverter().resampleAudioFile(testaudio::fixtures / "video-only.mp4"), AudioFileError);
}

TEST(AudioConverter, AReadFailureBeforeAnySamplesIsAnErrorAfterThemKeepsTheHead) {
    const auto tone = testaudio::sine(440, 16000, 48000, 0.5f);
    const auto bytes = testaudio::wavBytes({tone}, 16000);
    AudioConverter converter;

    // The source fails from byte 44 on, which is where the header ends and the first sample would
    // begin.
    auto failsAtOnce = AudioFile::openForReading(std::make_unique<testaudio::FailingByteSource>(bytes, 44), "head.wav");
    try {
        converter.resampleAudioFile(failsAtOnce);
        FAIL() << "a file that failed before its first sample converted";
    } catch (const AudioFileError& error) {
        EXPECT_EQ(error.kind(), AudioFileError::Kind::readFailed);
    }

    // Here 44 + 2 * 30000 = 60044 bytes can be read, which is the header and 30000 samples of two
    // bytes.
    auto failsLater = AudioFile::openForReading(std::make_unique<testaudio::FailingByteSource>(bytes, 44 + 2 * 30000), "tail.wav");
    const auto head = converter.resampleAudioFile(failsLater);
    // Up to 1000 samples before the failure may be lost, but never more than the 30000 readable
    // ones returned.
    ASSERT_GE(head.size(), 29000u);
    ASSERT_LE(head.size(), 30000u);
    // Checks about every hundredth sample against the source tone; the tolerance leaves room for
    // 16-bit rounding.
    for (std::size_t i = 0; i < head.size(); i += 101) ASSERT_NEAR(head[i], tone[i], 1.0 / 16000) << i;
}

TEST(AudioConverter, BuffersInTheTargetFormatAreCopiedOthersConverted) {
    AudioConverter converter;
    const auto tone = testaudio::sine(300, 16000, 1000);
    // Exact equality shows that no resampler touched the samples.
    EXPECT_EQ(converter.resampleBuffer(floatBuffer({tone}, 16000)), tone);
    // Buffers without frames give an empty result both in the target format and where a conversion
    // would be needed.
    EXPECT_TRUE(converter.resampleBuffer(*PCMBuffer::make(floatFormat(16000), 0)).empty());
    EXPECT_TRUE(converter.resampleBuffer(*PCMBuffer::make(floatFormat(48000, 2), 0)).empty());

    const auto stereo = floatBuffer({testaudio::sine(300, 48000, 48000, 0.8f), std::vector<float>(48000, 0.0f)}, 48000);
    const auto converted = converter.resampleBuffer(stereo);
    EXPECT_NEAR(static_cast<double>(converted.size()), 16000.0, 2.0);
    // The right channel is silent, so the mean halves the tone from 0.8 to 0.4.
    EXPECT_NEAR(middleAmplitude(converted, 300, 16000), 0.4, 0.005);
}

TEST(AudioConverter, ResampleKeepsEmptyAndSameRateInputAsItIs) {
    AudioConverter converter;
    EXPECT_TRUE(converter.resample({}, 44100).empty());
    const auto tone = testaudio::sine(440, 16000, 777);
    EXPECT_EQ(converter.resample(tone, 16000), tone);
    const auto resampled = converter.resample(testaudio::sine(440, 44100, 44100), 44100);
    EXPECT_NEAR(static_cast<double>(resampled.size()), 16000.0, 2.0);
    // The tone was made without an amplitude argument and is expected at 0.5, so resampling must
    // not change its level.
    EXPECT_NEAR(middleAmplitude(resampled, 440, 16000), 0.5, 0.005);
    // Later engines want other rates.
    AudioConverter to24k(24000.0);
    // The constructor argument is the output rate: one second at 16000 Hz becomes 24000 samples.
    EXPECT_NEAR(static_cast<double>(to24k.resample(testaudio::sine(440, 16000, 16000), 16000).size()), 24000.0, 2.0);
    // A rate of zero is refused by the constructor itself, before any audio is given.
    EXPECT_EQ(failureOf([] { AudioConverter invalid(0.0); }), AudioConverterError::Kind::failedToCreateSourceFormat);
}

// Three or more channels are mixed by their mean and resampled by linear
// interpolation, without a low-pass filter.
TEST(AudioConverter, ThreeOrMoreChannelsMixAndInterpolateLinearly) {
    AudioConverter converter;
    std::vector<std::vector<float>> channels(3, std::vector<float>(10));
    // The three channels differ, so leaving one out or counting it twice changes the result. The
    // mean is (1 + i / 2) / 3, for example 0.8333 at frame 3.
    for (std::size_t i = 0; i < 10; ++i) {
        channels[0][i] = static_cast<float>(i);
        channels[1][i] = 1.0f;
        channels[2][i] = -static_cast<float>(i) * 0.5f;
    }
    auto mean = [&](std::size_t i) { return (channels[0][i] + channels[1][i] + channels[2][i]) * (1.0f / 3.0f); };

    // With equal rates the step is 1, so the output is the plain mean of each frame.
    const auto sameRate = converter.convertBuffer(floatBuffer(channels, 16000), floatFormat(16000));
    ASSERT_EQ(sameRate.size(), 10u);
    for (std::size_t i = 0; i < 10; ++i) EXPECT_FLOAT_EQ(sameRate[i], mean(i));

    const auto thirds = converter.resampleBuffer(floatBuffer(channels, 48000));
    ASSERT_EQ(thirds.size(), 3u);  // 10 / 3 truncated
    // The step is 48000 / 16000 = 3, so outputs 0, 1 and 2 fall exactly on frames 0, 3 and 6. No
    // neighbour is blended in, as a low-pass filter would do.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(thirds[i], mean(3 * i));

    // Step 0.9: output 10 lands exactly on the last frame and takes it as it is.
    const auto upsampled = converter.convertBuffer(floatBuffer(channels, 14400), floatFormat(16000));
    // 10 * 16000 / 14400 is 11.1, truncated to 11.
    ASSERT_EQ(upsampled.size(), 11u);
    // Output 1 lies at position 0.9, between frames 0 and 1, which therefore weigh 0.1 and 0.9.
    EXPECT_NEAR(upsampled[1], 0.1f * mean(0) + 0.9f * mean(1), 1e-6);
    EXPECT_FLOAT_EQ(upsampled[10], mean(9));

    EXPECT_TRUE(converter.resampleBuffer(*PCMBuffer::make(floatFormat(48000, 3), 0)).empty());
    const auto int16 = PCMBuffer::make(*AudioFormat::make(CommonFormat::int16, 48000, 3, true), 10);
    // Three channels of 16-bit samples are refused with failedToCreateBuffer, unlike the 16-bit
    // stereo capture in the next test.
    EXPECT_EQ(failureOf([&] { converter.resampleBuffer(*int16); }), AudioConverterError::Kind::failedToCreateBuffer);
}

TEST(AudioConverter, CapturedSampleBuffersConvertInTheirOwnFormat) {
    AudioConverter converter;
    const auto capture = interleavedInt16Capture(testaudio::sine(500, 48000, 24000, 0.5f), testaudio::sine(500, 48000, 24000, 0.5f), 48000);
    const auto pcm = converter.extractAVAudioPCMBuffer(capture);
    // Extraction only copies: rate, sample type and interleaving stay those of the capture, and
    // the conversion is left to resampleSampleBuffer.
    EXPECT_EQ(pcm.format(), *AudioFormat::make(CommonFormat::int16, 48000, 2, true));
    EXPECT_EQ(pcm.frameLength(), 24000u);
    const auto samples = converter.resampleSampleBuffer(capture);
    EXPECT_NEAR(static_cast<double>(samples.size()), 8000.0, 2.0);
    // Both channels carry the same tone, so their mean keeps the amplitude of 0.5.
    EXPECT_NEAR(middleAmplitude(samples, 500, 16000), 0.5, 0.005);

    // Even a block already in the target format goes through the converter.
    const auto ready = SampleBuffer::fromPCMBuffer(floatBuffer({testaudio::sine(500, 16000, 1600)}, 16000));
    EXPECT_EQ(converter.resampleSampleBuffer(ready).size(), 1600u);
    // Zero frames with no bytes is a valid block, not a copy failure.
    const SampleBuffer empty(floatFormat(16000).streamDescription(), 0, {});
    EXPECT_TRUE(converter.resampleSampleBuffer(empty).empty());
}

TEST(AudioConverter, BrokenSampleBuffersFailWithTheirFixedTexts) {
    AudioConverter converter;
    // Enough bytes but no format, so the missing description is the only thing wrong.
    const SampleBuffer noFormat(std::nullopt, 4, std::vector<std::byte>(16));
    // Four mono frames of 24 bits fill exactly 12 bytes, so the data size is right and only the
    // sample format can be rejected.
    const SampleBuffer packed24(StreamDescription{48000, StreamDescription::FormatID::linearPCM, false, false, 24, 1}, 4,
                                std::vector<std::byte>(12));
    // Four float frames need 16 bytes and only 8 are there, so the format is accepted and the copy
    // fails.
    const SampleBuffer shortData(floatFormat(16000).streamDescription(), 4, std::vector<std::byte>(8));
    try {
        converter.extractAVAudioPCMBuffer(noFormat);
        FAIL();
    } catch (const AudioConverterError& error) {
        EXPECT_STREQ(error.what(), "Sample buffer is missing a valid audio format description.");
    }
    try {
        converter.resampleSampleBuffer(packed24);
        FAIL();
    } catch (const AudioConverterError& error) {
        EXPECT_STREQ(error.what(), "Failed to create a source audio format description for CMSampleBuffer.");
    }
    try {
        converter.extractAVAudioPCMBuffer(shortData);
        FAIL();
    } catch (const AudioConverterError& error) {
        EXPECT_EQ(error.kind(), AudioConverterError::Kind::sampleBufferCopyFailed);
        // The status of the sample buffer is passed on unchanged and shows up in the text as well.
        EXPECT_EQ(error.status(), SampleBuffer::statusInvalidSampleData);
        EXPECT_STREQ(error.what(), "Failed to copy samples from CMSampleBuffer (status: -12742)");
    }
}

TEST(AudioConverter, ErrorTextsAreFixed) {
    using Kind = AudioConverterError::Kind;
    EXPECT_STREQ(AudioConverterError(Kind::failedToCreateConverter).what(), "Failed to create audio converter");
    EXPECT_STREQ(AudioConverterError(Kind::failedToCreateBuffer).what(), "Failed to create conversion buffer");
    EXPECT_STREQ(AudioConverterError::conversionFailed(std::nullopt).what(), "Audio conversion failed: Unknown error");
    // Only the message of the cause goes into the text, in place of "Unknown error"; its kind is
    // not printed.
    const platform::audio::FormatConverterError cause(platform::audio::FormatConverterError::Kind::resamplerFailed, "resampler out of memory");
    EXPECT_STREQ(AudioConverterError::conversionFailed(cause).what(), "Audio conversion failed: resampler out of memory");
    EXPECT_STREQ(AudioConverterError::sampleBufferCopyFailed(-50).what(), "Failed to copy samples from CMSampleBuffer (status: -50)");
}

TEST(AudioConverter, DebugModeLogsEachConversionPath) {
    auto sink = std::make_shared<velora::CapturingLogSink>();
    // In place before the first conversion and until the end of the test, so messages from both
    // converters land in this sink.
    velora::ScopedLogSink scope(sink);
    AudioConverter quiet;
    quiet.resample(testaudio::sine(440, 48000, 4800), 48000);
    // Without the debug argument a successful conversion logs nothing.
    EXPECT_TRUE(sink->messages("AudioConverter").empty());

    // nullopt keeps the default target of 16000 Hz, and true turns the debug messages on.
    AudioConverter converter(std::nullopt, true);
    const auto samples = converter.resample(testaudio::sine(440, 48000, 48000), 48000);
    // Computed from the real output length, because the resampler may be off by a sample or two
    // and the ratio, output over input, is printed in full.
    const auto ratio = velora::doubleDescription(static_cast<double>(samples.size()) / 48000.0);
    // Three channels take the manual path, which logs a message of its own with both rates.
    std::vector<std::vector<float>> channels(3, std::vector<float>(4800, 0.1f));
    converter.convertBuffer(floatBuffer(channels, 48000), floatFormat(16000));
    EXPECT_EQ(sink->messages("AudioConverter"),
              (std::vector<std::string>{"Audio conversion: 48000 samples → " + std::to_string(samples.size()) + " samples, ratio: " + ratio,
                                        "Manual resampling: 3 channels → mono, 48000.0Hz → 16000.0Hz"}));
}

TEST(DoubleDescription, PrintsTheShortestExactDecimal) {
    struct Case { double value; const char* text; };
    // Whole numbers keep a ".0". The cases sit on both sides of the switch to exponents: 0.0001
    // and 1e15 are written out, 0.00001 and 1e16 are not.
    for (const auto& test : {Case{48000, "48000.0"}, Case{1.0 / 3, "0.3333333333333333"}, Case{0, "0.0"},
                             Case{-2.5, "-2.5"}, Case{100000, "100000.0"}, Case{0.0001, "0.0001"}, Case{0.00001, "1e-05"},
                             Case{1e16, "1e+16"}, Case{1e15, "1000000000000000.0"}}) {
        EXPECT_EQ(velora::doubleDescription(test.value), test.text);
    }
}

}  // namespace
