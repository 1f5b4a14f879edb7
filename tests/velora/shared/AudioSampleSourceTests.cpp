/*
 * Tests reading ranges from sample sources and building the disk-backed one, which converts an
 * audio file to mono samples at the requested rate in a temporary raw file. One fixture runs the
 * in-memory and disk-backed sources through the same range cases. The other redirects TMPDIR to a
 * private folder before each test, builds sources from good and bad inputs, and looks in that
 * folder to see what was left behind. Successful conversions are compared with the in-memory
 * converter, and failures by their exact text or its beginning. TMPDIR belongs to the whole
 * process, so it must be set before a source is made and restored afterwards.
 */
#include "velora/shared/AudioSampleSource.h"
#include "velora/shared/AudioSourceFactory.h"

#include "platform/audio/TestAudio.h"
#include "velora/shared/AudioConverter.h"
#include "velora/shared/CapturingLogSink.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <regex>

namespace {

using platform::audio::AudioFile;
using velora::AudioSourceError;
using velora::AudioSourceFactory;

// Lies outside the ramp's 0 to 0.99, so an element still holding it was not written.
constexpr float sentinel = -7.0f;

// Every source copies ranges alike; the disk-backed one is made from a float WAV
// at 16 kHz, so its samples are exactly those written.
class SampleSources : public ::testing::Test {
protected:
    void SetUp() override {
        // Each sample has its own value, so a copy from the wrong offset cannot pass.
        for (int i = 0; i < 100; ++i) samples_.push_back(static_cast<float>(i) * 0.01f);
        testaudio::writeWav(folder_ / "ramp.wav", {samples_}, 16000, testaudio::WavEncoding::float32);
    }

    testaudio::TemporaryDirectory folder_;
    std::vector<float> samples_;
};

TEST_F(SampleSources, CopyOnlyTheRangeThatExistsAndLeaveTheRestAlone) {
    auto disk = AudioSourceFactory().makeDiskBackedSource(folder_ / "ramp.wav", 16000).source;
    const velora::ArrayAudioSampleSource array(samples_);
    struct Case {
        std::int64_t offset, count;
        std::int64_t firstCopied, copied;
    };
    // A count of 0 or below, or an offset at or past the end, copies nothing. For {95, 10} only
    // samples 95 to 99 exist, so 5 are written and the other elements keep the sentinel.
    const Case cases[] = {
        {0, 0, 0, 0},   {10, -3, 0, 0}, {100, 5, 0, 0}, {250, 5, 0, 0},
        {-5, 10, 0, 10},  // a negative offset counts as 0, the count stays
        {95, 10, 95, 5},  // past the end: only what remains
        {20, 30, 20, 30},
    };
    // The casts give both pointers the base type, without which the braced list would have no
    // single element type.
    for (const velora::AudioSampleSource* source : {static_cast<const velora::AudioSampleSource*>(&array),
                                                    static_cast<const velora::AudioSampleSource*>(&disk)}) {
        ASSERT_EQ(source->sampleCount(), 100);
        for (const auto& test : cases) {
            SCOPED_TRACE(testing::Message() << "offset " << test.offset << " count " << test.count);
            // Longer than the largest copy of 30, so writing past the requested range shows up as
            // a lost sentinel.
            std::vector<float> destination(40, sentinel);
            source->copySamples(destination.data(), test.offset, test.count);
            for (std::int64_t i = 0; i < 40; ++i) {
                const float expected = i < test.copied ? samples_[test.firstCopied + i] : sentinel;
                ASSERT_EQ(destination[i], expected) << "element " << i;
            }
        }
    }
    // Removes the file's name straight away. On POSIX systems the data of a file that is still
    // open or mapped outlives its name, which is what the read below depends on.
    disk.cleanup();
    EXPECT_FALSE(std::filesystem::exists(disk.fileURL()));
    // The samples stay readable while the source lives.
    float first = sentinel;
    disk.copySamples(&first, 1, 1);
    EXPECT_EQ(first, samples_[1]);
}

TEST(ArrayAudioSampleSource, EmptySourceCopiesNothing) {
    const velora::ArrayAudioSampleSource empty({});
    float value = sentinel;
    empty.copySamples(&value, 0, 1);
    EXPECT_EQ(value, sentinel);
}

// Points TMPDIR at a folder of the test's own, so it can see every file the
// factory leaves behind.
class DiskBackedSource : public ::testing::Test {
protected:
    // The old value is copied into a string because setenv may invalidate the pointer getenv
    // returned.
    void SetUp() override {
        if (const char* old = std::getenv("TMPDIR")) oldTmpdir_ = old;
        setenv("TMPDIR", tmp_.path().c_str(), 1);
    }
    // A variable that was not set is removed again rather than set to empty, so later tests in the
    // process see the environment as it was.
    void TearDown() override {
        if (oldTmpdir_) {
            setenv("TMPDIR", oldTmpdir_->c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
    }

    // Inputs are written to a different folder, so an entry here comes from the code under test.
    // Listing does not descend into subfolders.
    std::vector<std::filesystem::path> leftovers() const {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(tmp_.path())) files.push_back(entry.path());
        return files;
    }

    // Returns the error text of a conversion that must fail, after checking its kind and that
    // what() is the message behind a fixed prefix. If a source is made after all, it is cleaned
    // up, the test is marked failed and the text is empty. Exceptions of other types pass through
    // to the test.
    std::string failureText(const AudioSourceFactory::FileOpener& open) {
        try {
            auto result = AudioSourceFactory().makeDiskBackedSource(open, 16000);
            result.source.cleanup();
        } catch (const AudioSourceError& error) {
            EXPECT_EQ(error.kind(), AudioSourceError::Kind::processingFailed);
            EXPECT_EQ(std::string(error.what()), "Processing failed: " + error.message());
            return error.what();
        }
        ADD_FAILURE() << "made a source";
        return {};
    }

    std::string failureText(const std::filesystem::path& path) {
        // Opening happens inside the opener, so a file that cannot be opened takes the same error
        // path as one that fails while being read.
        return failureText([path] { return AudioFile::openForReading(path); });
    }

    testaudio::TemporaryDirectory tmp_;
    testaudio::TemporaryDirectory inputs_;
    // Empty when TMPDIR was not set at all, which differs from being set to an empty string.
    std::optional<std::string> oldTmpdir_;
};

TEST_F(DiskBackedSource, StreamsAnyFileInto16kMonoSamplesInAnOwnerOnlyTemporaryFile) {
    auto sink = std::make_shared<velora::CapturingLogSink>();
    velora::ScopedLogSink scope(sink);
    const auto tone = testaudio::sine(700, 48000, 48000 * 2, 0.6f);
    // The second channel is silent, so averaging to mono halves the tone from 0.6 to the 0.3
    // expected below; dropping a channel or summing them would not.
    testaudio::writeWav(inputs_ / "call.wav", {tone, std::vector<float>(tone.size(), 0.0f)}, 48000);

    auto [source, loadDuration] = AudioSourceFactory().makeDiskBackedSource(inputs_ / "call.wav", 16000);
    EXPECT_GE(loadDuration, 0.0);
    EXPECT_EQ(source.fileURL().parent_path(), tmp_.path());
    // The name carries a UUID in upper-case hex, groups of 8, 4, 4, 4 and 12 digits.
    EXPECT_TRUE(std::regex_match(source.fileURL().filename().string(),
                                 std::regex("velora-streaming-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.raw")))
        << source.fileURL();
    struct stat status {};
    ASSERT_EQ(::stat(source.fileURL().c_str(), &status), 0);
    // The mask keeps the permission bits only: read and write for the owner, nothing for group or
    // others.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    // Four bytes per float sample and no header, so the file size gives the sample count.
    EXPECT_EQ(static_cast<std::int64_t>(std::filesystem::file_size(source.fileURL())), source.sampleCount() * 4);

    // 96000 input frames at a third of the rate; the slack of 2 is for rounding at the ends of the
    // resampler.
    EXPECT_NEAR(static_cast<double>(source.sampleCount()), 32000.0, 2.0);
    std::vector<float> samples(static_cast<std::size_t>(source.sampleCount()));
    source.copySamples(samples.data(), 0, source.sampleCount());
    // Measures the middle second and leaves out half a second at each end, where the resampling
    // filter starts and runs out.
    EXPECT_NEAR(testaudio::toneAmplitude(std::span(samples).subspan(8000, 16000), 700, 16000), 0.3, 0.005);
    EXPECT_TRUE(sink->contains("Streaming conversion 48000.0Hz×2ch → 16000.0Hz×1ch"));
    EXPECT_TRUE(sink->contains("Streaming audio total samples=" + std::to_string(source.sampleCount())));

    // The same path gives the same samples as the in-memory conversion, up to the resampling filter.
    const auto inMemory = velora::AudioConverter().resampleAudioFile(inputs_ / "call.wav");
    EXPECT_NEAR(static_cast<double>(inMemory.size()), static_cast<double>(samples.size()), 2.0);
    source.cleanup();
    // Only the source's own file may have been created, and cleanup must have removed it.
    EXPECT_TRUE(leftovers().empty());
}

// The recogniser reads short files through the in-memory conversion and long
// ones through the disk-backed source: a real voice must come out the same.
TEST_F(DiskBackedSource, ARealVoiceComesOutTheSameThroughBothPaths) {
    const auto voice = inputs_ / "voice.wav";
    if (!testaudio::speak("The quarterly budget review starts at nine. Please bring the hiring plan.", voice)) {
        GTEST_SKIP() << "espeak-ng is not installed";
    }

    auto [source, loadDuration] = AudioSourceFactory().makeDiskBackedSource(voice, 16000);
    std::vector<float> streamed(static_cast<std::size_t>(source.sampleCount()));
    source.copySamples(streamed.data(), 0, source.sampleCount());
    source.cleanup();
    const auto inMemory = velora::AudioConverter().resampleAudioFile(voice);
    // Over three seconds of speech, so the comparison cannot pass on a nearly empty result.
    ASSERT_GT(inMemory.size(), 16000u * 3);
    ASSERT_NEAR(static_cast<double>(streamed.size()), static_cast<double>(inMemory.size()), 2.0);
    double signal = 0, difference = 0;
    // The lengths may differ by up to 2 samples, so only the common part is compared. Samples are
    // paired by index, which means a time shift between the paths counts as a difference as well.
    for (std::size_t i = 0; i < std::min(streamed.size(), inMemory.size()); ++i) {
        signal += static_cast<double>(inMemory[i]) * inMemory[i];
        difference += static_cast<double>(streamed[i] - inMemory[i]) * (streamed[i] - inMemory[i]);
    }
    EXPECT_GT(signal, 0.0);
    // 40 dB means the difference holds less than a ten-thousandth of the signal's energy.
    // Identical results divide by zero to infinity, which passes; the check above rules out 0 / 0.
    EXPECT_GT(10 * std::log10(signal / difference), 40.0) << "the two paths differ by more than their resampling filters do";
}

TEST_F(DiskBackedSource, CompressedInputsAndVideosStreamToo) {
    for (const char* name : {"tone-44100-stereo.flac", "tone-22050-mono.mp3", "tone-48000-stereo.m4a",
                             "tone-48000-stereo.opus.ogg", "tone-32000-stereo-video.mp4"}) {
        SCOPED_TRACE(name);
        auto result = AudioSourceFactory().makeDiskBackedSource(testaudio::fixtures / name, 16000);
        // Lossy codecs may add delay and padding around the half second of tone, so the length has
        // a tolerance of 0.08 s.
        EXPECT_NEAR(result.source.sampleCount() / 16000.0, 0.5, 0.08);
        result.source.cleanup();
    }
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(DiskBackedSource, AFileWithoutFramesGivesAnEmptySource) {
    testaudio::writeWav(inputs_ / "empty.wav", {{}}, 44100);
    auto result = AudioSourceFactory().makeDiskBackedSource(inputs_ / "empty.wav", 16000);
    // No frames is a valid result, not an error: the file exists with 0 bytes. It is a case of its
    // own for code that maps files, as mmap refuses a length of 0.
    EXPECT_EQ(result.source.sampleCount(), 0);
    EXPECT_EQ(std::filesystem::file_size(result.source.fileURL()), 0u);
    result.source.cleanup();
}

// Whatever goes wrong, the caller gets the fixed text and no sample file is left.
TEST_F(DiskBackedSource, BadInputsFailClearlyAndLeaveNothingBehind) {
    auto sink = std::make_shared<velora::CapturingLogSink>();
    velora::ScopedLogSink scope(sink);
    const std::string creationFailed = "Processing failed: Streaming audio source creation failed: ";
    testaudio::writeFile(inputs_ / "empty.wav", std::string());
    // Plain text under an audio extension: the content has to decide, not the name.
    testaudio::writeFile(inputs_ / "notes.wav", std::string("Agenda: budget, hiring, launch.\n").append(3000, ' '));
    std::ifstream m4a(testaudio::fixtures / "tone-48000-stereo.m4a", std::ios::binary);
    std::string m4aBytes((std::istreambuf_iterator<char>(m4a)), std::istreambuf_iterator<char>());
    testaudio::writeFile(inputs_ / "truncated.m4a", m4aBytes.substr(0, m4aBytes.size() / 2));

    struct Case {
        std::filesystem::path path;
        std::string expectedStart;
    };
    // The wording tells the causes apart: a file that is missing, one that is empty, one that
    // cannot be parsed, and one that opens but has only video. Where the expected text stops
    // early, what follows is left open.
    const Case cases[] = {
        {inputs_ / "missing.wav", creationFailed + "The audio file \"" + (inputs_ / "missing.wav").string() + "\" could not be opened: open"},
        {inputs_ / "empty.wav", creationFailed + "The audio file \"" + (inputs_ / "empty.wav").string() + "\" could not be opened: the file is empty"},
        {inputs_ / "notes.wav", creationFailed + "The audio file \"" + (inputs_ / "notes.wav").string() + "\" could not be opened"},
        {inputs_ / "truncated.m4a", creationFailed + "The audio file \"" + (inputs_ / "truncated.m4a").string() + "\" could not be opened"},
        {testaudio::fixtures / "video-only.mp4", creationFailed + "The file \"" + (testaudio::fixtures / "video-only.mp4").string() + "\" holds no audio stream"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.path);
        const auto text = failureText(test.path);
        // rfind from position 0 can match only at the start, so this asks whether the text begins
        // with the expected one.
        EXPECT_EQ(text.rfind(test.expectedStart, 0), 0u) << text;
        // Checked after each case, so a leftover is blamed on the input that caused it.
        EXPECT_TRUE(leftovers().empty());
    }
    EXPECT_TRUE(sink->contains("Streaming audio source creation failed: "));
}

TEST_F(DiskBackedSource, AReadFailureHalfwayIsReportedAndRemovesThePartialFile) {
    auto sink = std::make_shared<velora::CapturingLogSink>();
    velora::ScopedLogSink scope(sink);
    // Three seconds of audio whose source fails at the halfway byte. The header is intact, so
    // opening succeeds and the failure comes once samples are being converted.
    const auto bytes = testaudio::wavBytes({testaudio::sine(440, 44100, 44100 * 3)}, 44100);
    const auto text = failureText([&] {
        return AudioFile::openForReading(std::make_unique<testaudio::FailingByteSource>(bytes, bytes.size() / 2), "share.wav");
    });
    // Each layer adds its own prefix, and the name given to the opener appears in place of a path.
    // The source's own reason must survive at the inner end.
    EXPECT_EQ(text.rfind("Processing failed: Failed while reading audio: Reading \"share.wav\" failed: ", 0), 0u) << text;
    EXPECT_NE(text.find("simulated read failure"), std::string::npos) << text;
    EXPECT_TRUE(leftovers().empty());
    // The log line quotes the complete text the caller received, prefix included.
    EXPECT_TRUE(sink->contains("Streaming conversion failed before file mapping: " + text));
}

TEST_F(DiskBackedSource, ATemporaryFolderThatRefusesFilesIsReported) {
    // Replaces the folder chosen in SetUp; TearDown still restores the value from before the test.
    setenv("TMPDIR", "/proc", 1);  // not even root may create files there
    testaudio::writeWav(inputs_ / "call.wav", {testaudio::sine(440, 16000, 1600)}, 16000);
    const auto text = failureText(inputs_ / "call.wav");
    // 36 characters are the 32 hex digits and 4 hyphens of a UUID. The whole text must match, so
    // nothing may follow the path.
    EXPECT_TRUE(std::regex_match(text, std::regex("Processing failed: Failed to create temporary audio buffer at /proc/velora-streaming-[-0-9A-F]{36}\\.raw")))
        << text;
}

TEST_F(DiskBackedSource, ARateNoAudioHasIsAnUnsupportedFormat) {
    testaudio::writeWav(inputs_ / "call.wav", {testaudio::sine(440, 16000, 1600)}, 16000);
    try {
        AudioSourceFactory().makeDiskBackedSource(inputs_ / "call.wav", 0);
        FAIL() << "made a source at 0 Hz";
    } catch (const AudioSourceError& error) {
        // The text describes the format of the input, 16000 Hz, and not the rate of 0 that was
        // asked for.
        EXPECT_STREQ(error.what(), "Processing failed: Unsupported audio format 1 ch, 16000 Hz, Float32, deinterleaved; failed to create converter");
    }
    EXPECT_TRUE(leftovers().empty());
}

TEST(AudioSourceError, AllocationFailuresNameTheBufferInLowerCase) {
    // The error is built directly, without an allocation taking place: the name is put in lower
    // case and the frame count is passed through unchanged.
    EXPECT_STREQ(AudioSourceError::failedToAllocateBuffer("Input", 16384).what(),
                 "Processing failed: Failed to allocate input buffer (16384 frames)");
    EXPECT_STREQ(AudioSourceError::failedToAllocateBuffer("Output", 5574).what(),
                 "Processing failed: Failed to allocate output buffer (5574 frames)");
}

}  // namespace
