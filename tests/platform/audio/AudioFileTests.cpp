/*
 * Exercises AudioFile from opening to the last read, on WAV files written into a temporary folder,
 * on compressed fixtures and on byte sources that fail at a chosen offset. The successful paths
 * open a file, allocate a buffer in its processing format and read until a call returns no frames.
 * The failing paths compare the kind of the AudioFileError and, in places, its message and cause,
 * so a failure while opening stays distinct from one while reading.
 */
#include "platform/audio/AudioFile.h"

#include "platform/audio/TestAudio.h"
#include "platform/error/ErrorChain.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using platform::audio::AudioFile;
using platform::audio::AudioFileError;
using platform::audio::CommonFormat;
using platform::audio::PCMBuffer;
using testaudio::WavEncoding;

// Every frame of the file, one vector per channel, read in blocks of `block` frames.
std::vector<std::vector<float>> readAll(AudioFile& file, std::uint32_t block = 1000) {
    // The buffer takes the file's own processing format, since read refuses a buffer with a
    // different channel count.
    auto buffer = PCMBuffer::make(file.processingFormat(), block);
    // Sized by the channel count up front, so a file without frames still gives one empty vector
    // per channel.
    std::vector<std::vector<float>> channels(file.processingFormat().channelCount());
    // Zero frames ends the loop; a read error leaves the function as an exception instead.
    while (const std::uint32_t frames = file.read(*buffer)) {
        for (std::uint32_t c = 0; c < channels.size(); ++c) {
            // Takes just the frames of this read, because the last block may fill only part of the
            // buffer.
            channels[c].insert(channels[c].end(), buffer->floatChannelData(c), buffer->floatChannelData(c) + frames);
        }
    }
    return channels;
}

// Gives the kind of the error that opening throws. If the file opens, the test is marked as failed
// and the returned kind merely satisfies the return type.
AudioFileError::Kind openFailure(const std::filesystem::path& path) {
    try {
        AudioFile::openForReading(path);
    } catch (const AudioFileError& error) {
        return error.kind();
    }
    ADD_FAILURE() << path << " opened";
    return AudioFileError::Kind::cannotOpen;
}

struct WavCase {
    WavEncoding encoding;
    std::uint32_t channels;
    std::uint32_t rate;
};

TEST(AudioFile, DecodesWavOfEveryEncodingChannelCountAndRate) {
    testaudio::TemporaryDirectory folder;
    const WavCase cases[] = {
        {WavEncoding::pcm16, 1, 8000},    {WavEncoding::pcm16, 2, 44100}, {WavEncoding::pcm16, 3, 22050},
        {WavEncoding::float32, 1, 16000}, {WavEncoding::float32, 2, 48000}, {WavEncoding::float32, 3, 11025},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(testing::Message() << "channels " << test.channels << " rate " << test.rate << " float "
                                        << (test.encoding == WavEncoding::float32));
        // At 8000 Hz this is 2666 + 7 = 2673 frames.
        const std::size_t frames = test.rate / 3 + 7;  // not a multiple of any block size
        std::vector<std::vector<float>> channels;
        // Channels differ in both pitch and level (300, 600 and 900 Hz at 0.3, 0.6 and 0.9), so
        // swapped or mixed channels show up, and the peaks stay below full scale.
        for (std::uint32_t c = 0; c < test.channels; ++c) channels.push_back(testaudio::sine(300.0 * (c + 1), test.rate, frames, 0.3f * (c + 1)));
        const auto path = folder / "input.wav";
        testaudio::writeWav(path, channels, test.rate, test.encoding);

        auto file = AudioFile::openForReading(path);
        EXPECT_EQ(file.processingFormat().sampleRate(), test.rate);
        EXPECT_EQ(file.processingFormat().channelCount(), test.channels);
        EXPECT_EQ(file.processingFormat().commonFormat(), CommonFormat::float32);
        EXPECT_FALSE(file.processingFormat().isInterleaved());
        EXPECT_EQ(file.length(), static_cast<std::int64_t>(frames));
        const auto decoded = readAll(file, 4096);
        EXPECT_EQ(file.framePosition(), static_cast<std::int64_t>(frames));
        // Float samples must come back exactly. A 16-bit step is 1/32768, so 1/16000 allows about
        // two steps of rounding.
        const float tolerance = test.encoding == WavEncoding::float32 ? 0.0f : 1.0f / 16000;
        for (std::uint32_t c = 0; c < test.channels; ++c) {
            // Stops the test on a short channel, before the loop below indexes past its end.
            ASSERT_EQ(decoded[c].size(), frames);
            for (std::size_t i = 0; i < frames; i += 97) ASSERT_NEAR(decoded[c][i], channels[c][i], tolerance) << "frame " << i;
        }
    }
}

// The 100 frames are used up as 64 + 10 + 26, after which further reads keep returning zero
// instead of throwing.
TEST(AudioFile, EndIsAReadOfNoFramesEveryTime) {
    testaudio::TemporaryDirectory folder;
    testaudio::writeWav(folder / "short.wav", {testaudio::sine(440, 8000, 100)}, 8000);
    auto file = AudioFile::openForReading(folder / "short.wav");
    auto buffer = PCMBuffer::make(file.processingFormat(), 64);
    EXPECT_EQ(file.read(*buffer), 64u);
    // An explicit count limits the read below the capacity of 64, and the buffer's frame length is
    // replaced by 10, not added to.
    EXPECT_EQ(file.read(*buffer, 10), 10u);
    EXPECT_EQ(buffer->frameLength(), 10u);
    EXPECT_EQ(file.read(*buffer), 26u);
    EXPECT_EQ(file.read(*buffer), 0u);
    EXPECT_EQ(buffer->frameLength(), 0u);
    EXPECT_EQ(file.read(*buffer), 0u);
}

struct CompressedCase {
    const char* name;
    double rate;
    std::uint32_t channels;
};

// The fixtures hold 0.5 s of 1000 Hz at amplitude 0.5 in the first channel and
// silence in the second.
TEST(AudioFile, DecodesCompressedFormatsAndTheSoundOfVideos) {
    const CompressedCase cases[] = {
        {"tone-44100-stereo.flac", 44100, 2},       {"tone-22050-mono.mp3", 22050, 1},
        {"tone-48000-stereo.m4a", 48000, 2},        {"tone-48000-stereo.opus.ogg", 48000, 2},
        {"tone-44100-stereo.vorbis.ogg", 44100, 2}, {"tone-32000-stereo-video.mp4", 32000, 2},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        auto file = AudioFile::openForReading(testaudio::fixtures / test.name);
        EXPECT_EQ(file.processingFormat().sampleRate(), test.rate);
        EXPECT_EQ(file.processingFormat().channelCount(), test.channels);
        const auto decoded = readAll(file);
        const double seconds = static_cast<double>(decoded[0].size()) / test.rate;
        // The tolerance leaves room for frames that a codec adds or drops at the ends: 0.08 s is
        // 3528 frames at 44100 Hz.
        EXPECT_NEAR(seconds, 0.5, 0.08);
        // The rate is a double, so this is no integer division. The reported length gets a wider
        // tolerance than the frames actually decoded.
        EXPECT_NEAR(file.length() / test.rate, 0.5, 0.1);
        // Skip the codecs' fade-in and tail.
        const auto middle = std::span(decoded[0]).subspan(decoded[0].size() / 4, decoded[0].size() / 2);
        // Measures the 1000 Hz part alone, so a wrong rate or a wrong channel would lower it as
        // much as a wrong level.
        EXPECT_NEAR(testaudio::toneAmplitude(middle, 1000, test.rate), 0.5, 0.03);
        if (test.channels == 2) {
            // Sound leaking over from the first channel would raise this level.
            EXPECT_LT(testaudio::rms(std::span(decoded[1]).subspan(decoded[1].size() / 4, decoded[1].size() / 2)), 0.02);
        }
    }
}

TEST(AudioFile, RefusesWhatIsNotAudioWithAClearError) {
    testaudio::TemporaryDirectory folder;
    testaudio::writeFile(folder / "empty.wav", std::string());
    // The name ends in .wav, so the refusal has to come from the content.
    testaudio::writeFile(folder / "notes.wav", std::string("These are meeting notes, not audio.\n").append(2000, 'x'));
    auto header = testaudio::wavBytes({testaudio::sine(440, 16000, 1000)}, 16000);
    // Cuts inside the 44-byte header, before the fields that give the rate and channel count.
    header.resize(20);
    testaudio::writeFile(folder / "cut-header.wav", header);

    EXPECT_EQ(openFailure(folder / "missing.wav"), AudioFileError::Kind::cannotOpen);
    EXPECT_EQ(openFailure(folder / "empty.wav"), AudioFileError::Kind::cannotOpen);
    EXPECT_EQ(openFailure(folder / "notes.wav"), AudioFileError::Kind::cannotOpen);
    EXPECT_EQ(openFailure(folder / "cut-header.wav"), AudioFileError::Kind::cannotOpen);
    EXPECT_EQ(openFailure(folder.path()), AudioFileError::Kind::cannotOpen);
    // A container that can be read but holds no audio has its own kind, apart from files that
    // cannot be opened at all.
    EXPECT_EQ(openFailure(testaudio::fixtures / "video-only.mp4"), AudioFileError::Kind::noAudioStream);
}

// A header may claim any rate: a 45-byte file claiming 603,996,032 Hz, or
// 6.4 KB claiming 1 Hz, would size every later buffer after that number.
TEST(AudioFile, RefusesSampleRatesOutsideTheSaneRange) {
    testaudio::TemporaryDirectory folder;
    struct Case {
        std::uint32_t rate;
        std::size_t frames;
        bool opens;
    };
    // 999 against 1000 and 768000 against 768001 pin both limits as inclusive.
    const Case cases[] = {
        {603996032, 0, false}, {1, 3200, false}, {999, 100, false},
        {1000, 100, true},     {768000, 100, true}, {768001, 100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        // A tone of 0.25 Hz stays below half the sample rate even at 1 Hz.
        auto bytes = testaudio::wavBytes({testaudio::sine(0.25, c.rate, c.frames)}, c.rate);
        // The header takes 44 bytes, so one more makes 45.
        if (c.frames == 0) bytes.push_back(std::byte{0});  // the 45-byte file as found
        testaudio::writeFile(folder / "claimed.wav", bytes);
        try {
            auto file = AudioFile::openForReading(folder / "claimed.wav");
            // Reached when the file opened; the handler below checks the opposite, so a case fails
            // whenever the outcome differs from its flag.
            EXPECT_TRUE(c.opens);
            EXPECT_EQ(file.processingFormat().sampleRate(), c.rate);
        } catch (const AudioFileError& error) {
            EXPECT_FALSE(c.opens) << error.what();
            // The file was recognised as audio, so the kind differs from the cannotOpen of
            // unreadable content.
            EXPECT_EQ(error.kind(), AudioFileError::Kind::unsupportedCodec);
            const std::string expected = "sample rate of " + std::to_string(c.rate) + " Hz lies outside 1000 to 768000 Hz";
            EXPECT_NE(std::string(error.what()).find(expected), std::string::npos) << error.what();
        }
    }
}

TEST(AudioFile, MissingFileKeepsItsCauseAndNamesThePath) {
    try {
        AudioFile::openForReading("/nonexistent/meeting.wav");
        FAIL() << "opened";
    } catch (const AudioFileError& error) {
        // Missing and damaged files share the kind cannotOpen, so callers need this check to tell
        // them apart.
        EXPECT_TRUE(platform::isMissingFile(error));
        EXPECT_NE(std::string(error.what()).find("/nonexistent/meeting.wav"), std::string::npos) << error.what();
        EXPECT_EQ(error.domain(), AudioFileError::errorDomain);
    }
}

TEST(AudioFile, HeaderOnlyAndTruncatedWavsGiveWhatTheyHold) {
    testaudio::TemporaryDirectory folder;
    testaudio::writeWav(folder / "header-only.wav", {{}}, 16000);
    auto empty = AudioFile::openForReading(folder / "header-only.wav");
    EXPECT_EQ(empty.length(), 0);
    // Index 0 is valid here because readAll makes a vector for the channel even when nothing is
    // read.
    EXPECT_TRUE(readAll(empty)[0].empty());

    // The header promises 16000 frames; the file ends after 5000 of them.
    auto bytes = testaudio::wavBytes({testaudio::sine(440, 16000, 16000)}, 16000);
    // Keeps 44 header bytes and 5000 frames of 2 bytes, 10044 bytes in all.
    bytes.resize(44 + 5000 * 2);
    testaudio::writeFile(folder / "truncated.wav", bytes);
    auto truncated = AudioFile::openForReading(folder / "truncated.wav");
    // Running out of data early counts as a normal end, not as an error.
    EXPECT_EQ(readAll(truncated)[0].size(), 5000u);
}

TEST(AudioFile, AFailingReadIsAnErrorNotTheEndAndComesAfterTheFramesBeforeIt) {
    const std::size_t frames = 48000;
    auto bytes = testaudio::wavBytes({testaudio::sine(440, 16000, frames)}, 16000);
    // The source fails at byte 60044, just after frame 30000 of 48000.
    const std::size_t failAfter = 44 + 30000 * 2;
    auto file = AudioFile::openForReading(std::make_unique<testaudio::FailingByteSource>(bytes, failAfter), "remote.wav");
    auto buffer = PCMBuffer::make(file.processingFormat(), 1000);
    std::size_t delivered = 0;
    try {
        while (const auto count = file.read(*buffer)) delivered += count;
        // Reached when read returns zero, which would make a broken transfer look like a complete
        // recording.
        FAIL() << "the failure was taken for the end after " << delivered << " frames";
    } catch (const AudioFileError& error) {
        EXPECT_EQ(error.kind(), AudioFileError::Kind::readFailed);
        EXPECT_NE(std::string(error.what()).find("simulated read failure"), std::string::npos) << error.what();
        EXPECT_NE(error.underlying(), nullptr);
    }
    // Everything that arrived before the failure was delivered first.
    EXPECT_GE(delivered, 29000u);
    // No more than the 30000 frames before the failure can be real; the lower bound tolerates a
    // shortfall of one 1000-frame block.
    EXPECT_LE(delivered, 30000u);
    // And the file stays failed.
    EXPECT_THROW(file.read(*buffer), AudioFileError);
}

TEST(AudioFile, AFailureWhileReadingTheHeaderIsAnOpenError) {
    auto bytes = testaudio::wavBytes({testaudio::sine(440, 16000, 1000)}, 16000);
    try {
        // Byte 10 lies inside the 44-byte header, so the failure comes before any frame can be
        // read.
        AudioFile::openForReading(std::make_unique<testaudio::FailingByteSource>(bytes, 10), "remote.wav");
        FAIL() << "opened";
    } catch (const AudioFileError& error) {
        EXPECT_EQ(error.kind(), AudioFileError::Kind::cannotOpen);
        EXPECT_NE(std::string(error.what()).find("simulated read failure"), std::string::npos) << error.what();
    }
}

TEST(AudioFile, RefusesABufferNotInItsProcessingFormat) {
    testaudio::TemporaryDirectory folder;
    testaudio::writeWav(folder / "stereo.wav", {testaudio::sine(440, 8000, 100), testaudio::sine(440, 8000, 100)}, 8000);
    auto file = AudioFile::openForReading(folder / "stereo.wav");
    // Matches the file in sample type, rate and layout and differs in the channel count alone.
    auto mono = PCMBuffer::make(*platform::audio::AudioFormat::make(CommonFormat::float32, 8000, 1, false), 10);
    try {
        file.read(*mono);
        FAIL() << "read into a mono buffer";
    } catch (const AudioFileError& error) {
        EXPECT_EQ(error.kind(), AudioFileError::Kind::bufferFormatMismatch);
    }
}

}  // namespace
