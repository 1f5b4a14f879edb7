// The batch recogniser's transcription entry points: sample lists of any
// length, PCM buffers, files in memory and from disk, progress sessions, a
// real recorded voice, and window-by-window decoding of a stream.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "AsrManagerTestSupport.h"
#include "platform/audio/AudioFile.h"
#include "platform/audio/AudioFormat.h"
#include "platform/audio/TestAudio.h"
#include "support/parakeet/ContentCodedPipeline.h"
#include "velora/asr/parakeet/ASRError.h"
#include "velora/asr/parakeet/AsrManager.h"
#include "velora/shared/AudioConverter.h"
#include "velora/shared/CapturingLogSink.h"

namespace velora {
namespace {

namespace fs = std::filesystem;
using asr_manager_test::loudAudio;
using asr_manager_test::makeConfig;
using asr_manager_test::mark;
using asr_manager_test::wordVocabulary;
using scripted_parakeet::ScriptedParakeetModels;
using scripted_parakeet::ScriptedToken;

// Each entry is a frame, a token id and a confidence. The first leaves its confidence at the
// default, which the expected mean below takes to be 0.9.
const std::vector<ScriptedToken> transcriptionThreeWords{{1, 100}, {2, 101, 0.7f}, {3, 102, 0.8f}};

// Catches ASRError alone, so an exception of another type escapes and fails the test. The message
// is compared in full, and a change to its wording has to be made here too.
void expectInvalidAudio(const std::function<void()>& call) {
    try {
        call();
        ADD_FAILURE() << "too little audio was accepted";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.kind(), ASRError::Kind::invalidAudioData);
        EXPECT_STREQ(error.what(), "Invalid audio data provided. Must be at least 300ms of 16kHz audio.");
    }
}

// Drains a progress stream that has ended; rethrows the error it ended with.
std::vector<double> drained(ProgressStream& stream) {
    // The loop stops as soon as no value is waiting, so on a stream that is still open it returns
    // what has been reported so far.
    std::vector<double> values;
    while (auto value = stream.tryNext()) values.push_back(*value);
    return values;
}

// ---- Sample lists ---------------------------------------------------------------

TEST(AsrManagerTranscribeTest, OnePassGivesTheScriptedTranscriptWithItsTimings) {
    // The script puts tokens at frames 1, 2 and 3. With a delay of one frame they start at 0, 0.08
    // and 0.16 s, and the last one lasts a single frame, to 0.24.
    ScriptedParakeetModels models(AsrModelVersion::ultra, transcriptionThreeWords, wordVocabulary());
    auto manager = AsrManager::create(makeConfig(), models.modelSet());
    auto state = TdtDecoderState::make(2);
    const ASRResult result = manager->transcribe(loudAudio(16000), state);

    EXPECT_EQ(result.text, "alpha bravo charlie");
    EXPECT_FLOAT_EQ(result.confidence, (0.9f + 0.7f + 0.8f) / 3.0f);
    EXPECT_DOUBLE_EQ(result.duration, 1.0) << "the samples given, not the aligned ones";
    EXPECT_GT(result.processingTime, 0.0);
    EXPECT_FALSE(result.performanceMetrics || result.ctcDetectedTerms || result.ctcAppliedTerms);
    ASSERT_TRUE(result.tokenTimings);
    ASSERT_EQ(result.tokenTimings->size(), 3u);
    EXPECT_EQ(result.tokenTimings->at(0).token, " alpha");
    EXPECT_NEAR(result.tokenTimings->at(0).startTime, 0.0, 1e-9);
    EXPECT_NEAR(result.tokenTimings->at(1).startTime, 0.08, 1e-9);
    EXPECT_NEAR(result.tokenTimings->at(2).endTime, 0.24, 1e-9);

    // One whole window of zeros past the 16640 aligned samples.
    ASSERT_EQ(models.preprocessorCalls().size(), 1u);
    // 16000 samples are 12.5 frames of 1280 and are rounded up to 13, which makes 16640. The model
    // still gets a full window of 240000, and the declared length tells it where the audio stops.
    EXPECT_EQ(models.preprocessorCalls()[0].sampleCount, 240000);
    EXPECT_EQ(models.preprocessorCalls()[0].declaredSamples, 16640);
    EXPECT_TRUE(models.preprocessorCalls()[0].silentPastDeclared);
}

TEST(AsrManagerTranscribeTest, TooLittleAudioIsRefusedBeforeAnyModelRuns) {
    ScriptedParakeetModels models(AsrModelVersion::ultra, transcriptionThreeWords, wordVocabulary());
    auto manager = AsrManager::create(makeConfig(), models.modelSet());
    auto state = TdtDecoderState::make(2);
    // 300 ms at 16 kHz is 4800 samples, so 4799 is the longest input that is refused and 4800,
    // tried last, the shortest that passes. The prediction count is read between them, while it
    // must still be 0.
    expectInvalidAudio([&] { manager->transcribe(loudAudio(4799), state); });
    expectInvalidAudio([&] { manager->transcribe(std::vector<float>{}, state); });
    EXPECT_EQ(models.preprocessor->predictionCount(), 0);
    EXPECT_DOUBLE_EQ(manager->transcribe(loudAudio(4800), state).duration, 0.3);
}

TEST(AsrManagerTranscribeTest, SamplesAreAlignedToWholeFramesWithinOneWindow) {
    struct Case {
        int64_t samples;
        int64_t declared;
    };
    // 7361 samples are 5.75 frames and round up to 6, which is 7680, while 6400 is exactly 5
    // frames and stays. For 239500 and 240000 the next whole frame would end at 240640, past the
    // window, so the length is left as it is.
    for (const Case& c : {Case{2561 + 4800, 7680}, Case{239500, 239500}, Case{240000, 240000}, Case{6400, 6400}}) {
        SCOPED_TRACE(c.samples);
        ScriptedParakeetModels models(AsrModelVersion::v2, transcriptionThreeWords, wordVocabulary());
        auto manager = AsrManager::create(makeConfig(), models.modelSet());
        auto state = TdtDecoderState::make(2);
        const ASRResult result = manager->transcribe(loudAudio(c.samples), state);
        ASSERT_EQ(models.preprocessorCalls().size(), 1u) << "one pass";
        EXPECT_EQ(models.preprocessorCalls()[0].declaredSamples, c.declared);
        EXPECT_EQ(models.preprocessorCalls()[0].sampleCount, 240000);
        // The duration comes from the samples handed in, so the rounding must not show: 7361
        // samples give 7361 / 16000 s, not 7680 / 16000.
        EXPECT_DOUBLE_EQ(result.duration, static_cast<double>(c.samples) / 16000.0);
    }
}

// The scripted prediction network adds one to the hidden state for each token it is fed, which
// makes the state a counter. The second pass adds its three tokens to the 4 already there; a
// restart would give 4 again.
TEST(AsrManagerTranscribeTest, TheCallersDecoderStateCarriesOverBetweenPasses) {
    ScriptedParakeetModels models(AsrModelVersion::ultra, transcriptionThreeWords, wordVocabulary());
    auto manager = AsrManager::create(makeConfig(), models.modelSet());
    auto state = TdtDecoderState::make(2);
    manager->transcribe(loudAudio(16000), state);
    EXPECT_EQ(state.hiddenState->value(0), 4.0) << "the blank and three tokens fed";
    EXPECT_EQ(state.lastToken, std::optional<int64_t>(102));
    manager->transcribe(loudAudio(16000), state);
    EXPECT_EQ(state.hiddenState->value(0), 7.0) << "continued, not restarted";
}

// 240000 samples are the longest input handled in one pass. The single 0.0 was there from the
// moment the stream was requested, and the pass adds no progress value and leaves the stream open
// for a later long input.
TEST(AsrManagerTranscribeTest, AFullWindowNeitherOpensNorEndsAProgressSession) {
    ScriptedParakeetModels models(AsrModelVersion::ultra, transcriptionThreeWords, wordVocabulary());
    auto manager = AsrManager::create(makeConfig(), models.modelSet());
    auto stream = manager->transcriptionProgressStream();
    auto state = TdtDecoderState::make(2);
    manager->transcribe(loudAudio(240000), state);
    EXPECT_EQ(drained(*stream), (std::vector<double>{0.0}));
    EXPECT_FALSE(stream->isEnded());
}

TEST(AsrManagerTranscribeTest, LongerAudioGoesToTheChunkProcessorAndComesBackExactly) {
    content_coded::Models models;
    // 40 s is 640000 samples, more than two windows. The tokens are coded into the audio itself,
    // so the joined result can be compared exactly: a token lost or doubled where two windows meet
    // would change the text and the number of timings.
    const auto speech = content_coded::makeScriptedSpeech(40 * 16000, 11);
    // One worker and three must give the same transcript and rising progress, whatever order the
    // windows finish in.
    for (int64_t concurrency : {1, 3}) {
        SCOPED_TRACE(concurrency);
        auto manager = AsrManager::create(makeConfig(std::nullopt, true, 480000, concurrency), models.modelSet());
        auto stream = manager->transcriptionProgressStream();
        auto state = TdtDecoderState::make(2);
        const ASRResult result = manager->transcribe(speech.samples, state);

        EXPECT_EQ(result.text, manager->convertTokensToText(speech.tokens));
        ASSERT_TRUE(result.tokenTimings);
        EXPECT_EQ(result.tokenTimings->size(), speech.tokens.size());
        EXPECT_DOUBLE_EQ(result.duration, 40.0);
        EXPECT_FALSE(state.lastToken.has_value()) << "the caller's state is not used for long audio";
        EXPECT_EQ(state.hiddenState->value(0), 0.0);

        // The session must have ended before it is drained, otherwise the last value read might
        // not be the final one. At least three values means there was progress between the opening
        // 0.0 and the closing 1.0.
        ASSERT_TRUE(stream->isEnded());
        const std::vector<double> progress = drained(*stream);
        ASSERT_GE(progress.size(), 3u);
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
        EXPECT_EQ(progress.back(), 1.0);
        EXPECT_NE(manager->transcriptionProgressStream(), stream) << "the next long input gets a new session";
    }
}

// The counterpart of the full-window test: one more sample switches to chunks, leaves the caller's
// decoder state alone and ends the progress session.
TEST(AsrManagerTranscribeTest, OneSampleOverAWindowIsChunkedAndFinishesTheSession) {
    ScriptedParakeetModels models(AsrModelVersion::ultra, transcriptionThreeWords, wordVocabulary());
    auto manager = AsrManager::create(makeConfig(), models.modelSet());
    auto stream = manager->transcriptionProgressStream();
    auto state = TdtDecoderState::make(2);
    manager->transcribe(loudAudio(240001), state);
    EXPECT_GE(models.preprocessorCalls().size(), 2u) << "more than one window";
    EXPECT_FALSE(state.lastToken.has_value());
    ASSERT_TRUE(stream->isEnded());
    EXPECT_EQ(drained(*stream).back(), 1.0);
}

TEST(AsrManagerTranscribeTest, AFailedLongTranscriptionFailsTheSessionWithItsError) {
    ScriptedParakeetModels models(AsrModelVersion::ultra, transcriptionThreeWords, wordVocabulary());
    // The hook runs inside the preprocessor call, so the error starts deep in the chunk work. It
    // has to reach both the caller and whoever reads the progress stream.
    models.duringPreprocessor = [] { throw std::runtime_error("the preprocessor broke"); };
    auto manager = AsrManager::create(makeConfig(), models.modelSet());
    auto stream = manager->transcriptionProgressStream();
    auto state = TdtDecoderState::make(2);
    EXPECT_THROW(manager->transcribe(loudAudio(300000), state), std::runtime_error);
    ASSERT_TRUE(stream->isEnded());
    EXPECT_THROW(drained(*stream), std::runtime_error);

    // A failing short input leaves the session alone.
    auto next = manager->transcriptionProgressStream();
    // 16000 samples fit one window, so the same failure reaches the caller alone. The session
    // opened just before must stay open, since a single pass doesn't own it.
    EXPECT_THROW(manager->transcribe(loudAudio(16000), state), std::runtime_error);
    EXPECT_FALSE(next->isEnded());
}

// ---- Buffers and files -------------------------------------------------------------

TEST(AsrManagerTranscribeTest, APcmBufferIsConvertedToSixteenKilohertzMono) {
    ScriptedParakeetModels models(AsrModelVersion::ultra, transcriptionThreeWords, wordVocabulary());
    auto manager = AsrManager::create(makeConfig(), models.modelSet());
    const auto format = platform::audio::AudioFormat::make(platform::audio::CommonFormat::float32, 48000, 2, false);
    ASSERT_TRUE(format);
    auto buffer = platform::audio::PCMBuffer::make(*format, 48000);
    ASSERT_TRUE(buffer);
    buffer->setFrameLength(48000);
    const auto noise = loudAudio(48000);
    // Both channels hold the same noise, so mixing them to mono can't cancel the signal out.
    for (uint32_t channel = 0; channel < 2; ++channel) std::copy(noise.begin(), noise.end(), buffer->floatChannelData(channel));

    auto state = TdtDecoderState::make(2);
    const ASRResult result = manager->transcribe(*buffer, state);
    EXPECT_EQ(result.text, "alpha bravo charlie");
    // 48000 frames at 48 kHz are one second. The tolerance of 0.01 s, or 160 samples at 16 kHz,
    // leaves room for a resampler that returns slightly more or less than 16000.
    EXPECT_NEAR(result.duration, 1.0, 0.01);
}

// Gives each test its own folder. The input files lie directly in it and the temporary folder is a
// subfolder, so the count of temporary files doesn't include the inputs.
class AsrManagerFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The system's temporary path has to be read before TMPDIR is changed below, as it is
        // derived from that variable. The process id keeps test processes that run side by side
        // apart, and the removal clears what an earlier run with the same id left behind.
        folder_ = fs::temp_directory_path() / ("asr-manager-files-" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "tmp");
        if (const char* old = std::getenv("TMPDIR")) previousTmp_ = old;
        // The recogniser's temporary sample files land here, where the test can see them.
        setenv("TMPDIR", (folder_ / "tmp").c_str(), 1);
    }
    // TMPDIR is restored before the folder is deleted, so it doesn't point at a directory that is
    // gone.
    void TearDown() override {
        if (previousTmp_) {
            setenv("TMPDIR", previousTmp_->c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
        fs::remove_all(folder_);
    }

    // The rate is written to the header and the samples aren't resampled to it, which lets a test
    // claim a rate the samples don't have, even 0.
    fs::path wav(const std::string& name, const std::vector<float>& samples, uint32_t rate = 16000) {
        const fs::path path = folder_ / name;
        content_coded::writeWav(path, samples, rate);
        return path;
    }
    size_t temporaryFiles() const {
        // Counts the entries directly in the folder. A default-made directory iterator is the end
        // marker.
        return static_cast<size_t>(std::distance(fs::directory_iterator(folder_ / "tmp"), fs::directory_iterator()));
    }

    fs::path folder_;
    std::optional<std::string> previousTmp_;
};

TEST_F(AsrManagerFileTest, AFileUpToTheStreamingThresholdIsTranscribedInMemory) {
    // Content-coded audio, so both paths decode the same tokens; the in-memory
    // path advances the caller's decoder state, the disk-backed one does not.
    content_coded::Models models;
    const auto speech = content_coded::makeScriptedSpeech(160000, 3);
    // Without a token the in-memory path would leave no last token either, and the check that
    // tells the two paths apart would mean nothing.
    ASSERT_FALSE(speech.tokens.empty());
    const fs::path file = wav("speech.wav", speech.samples);
    struct Case {
        int64_t threshold;
        bool streaming;
        bool inMemory;
    };
    // The file has 160000 samples. A threshold of the same size still counts as in memory, and one
    // sample less sends it through disk. With streaming off the threshold has no effect, so even
    // 100 keeps it in memory.
    for (const Case& c : {Case{160000, true, true}, Case{159999, true, false}, Case{100, false, true}}) {
        SCOPED_TRACE(c.threshold);
        auto manager = AsrManager::create(makeConfig(std::nullopt, c.streaming, c.threshold), models.modelSet());
        auto state = TdtDecoderState::make(2);
        const ASRResult result = manager->transcribe(file, state);
        EXPECT_EQ(result.text, manager->convertTokensToText(speech.tokens));
        // The text is the same on both paths, so the caller's decoder state is what shows which
        // one ran.
        EXPECT_EQ(state.lastToken.has_value(), c.inMemory);
        EXPECT_EQ(temporaryFiles(), 0u);
    }
}

TEST_F(AsrManagerFileTest, ALongFileGoesThroughDiskAndItsTemporaryFileIsRemoved) {
    content_coded::Models models;
    const auto speech = content_coded::makeScriptedSpeech(20 * 16000, 5);
    const fs::path file = wav("long.wav", speech.samples);
    // 20 s are 320000 samples, above the threshold of 160000 and also above one window, so the
    // file is read back from disk in several windows, with a concurrency of 2.
    auto manager = AsrManager::create(makeConfig(std::nullopt, true, 160000, 2), models.modelSet());
    auto stream = manager->transcriptionProgressStream();
    auto state = TdtDecoderState::make(2);
    const ASRResult result = manager->transcribe(file, state);
    EXPECT_EQ(result.text, manager->convertTokensToText(speech.tokens));
    EXPECT_DOUBLE_EQ(result.duration, 20.0);
    EXPECT_EQ(temporaryFiles(), 0u);
    ASSERT_TRUE(stream->isEnded());
    EXPECT_EQ(drained(*stream).back(), 1.0);
}

// Checks the cleanup at two moments: the temporary file must exist while the preprocessor runs and
// be gone once the exception has reached the test.
TEST_F(AsrManagerFileTest, AFailingDiskBackedTranscriptionRemovesItsFileAndFailsTheSession) {
    ScriptedParakeetModels models(AsrModelVersion::ultra, transcriptionThreeWords, wordVocabulary());
    int preprocessorCalls = 0;
    models.duringPreprocessor = [&] {
        EXPECT_EQ(temporaryFiles(), 1u) << "the samples are read from disk";
        ++preprocessorCalls;
        throw std::runtime_error("the preprocessor broke");
    };
    auto manager = AsrManager::create(makeConfig(), models.modelSet());
    auto stream = manager->transcriptionProgressStream();
    auto state = TdtDecoderState::make(2);
    // Calling the disk-backed method directly skips the choice by threshold, so the test doesn't
    // depend on the configured one.
    EXPECT_THROW(manager->transcribeDiskBacked(wav("long.wav", loudAudio(300000)), state), std::runtime_error);
    // Shows that the hook ran, since its check of the temporary file would otherwise be skipped
    // unnoticed. The exact number of calls is left open.
    EXPECT_GE(preprocessorCalls, 1);
    EXPECT_EQ(temporaryFiles(), 0u);
    ASSERT_TRUE(stream->isEnded());
    EXPECT_THROW(drained(*stream), std::runtime_error);
}

TEST_F(AsrManagerFileTest, ATooShortFileIsRefusedAndItsTemporaryFileRemoved) {
    ScriptedParakeetModels models(AsrModelVersion::ultra, transcriptionThreeWords, wordVocabulary());
    auto manager = AsrManager::create(makeConfig(), models.modelSet());
    auto state = TdtDecoderState::make(2);
    // The length check must hold on this path too, and the refusal has to remove the sample file
    // as a success does. No model may have run by then.
    expectInvalidAudio([&] { manager->transcribeDiskBacked(wav("short.wav", loudAudio(4799)), state); });
    EXPECT_EQ(temporaryFiles(), 0u);
    EXPECT_EQ(models.preprocessor->predictionCount(), 0);

    const ASRResult result = manager->transcribeDiskBacked(wav("enough.wav", loudAudio(4800)), state);
    EXPECT_DOUBLE_EQ(result.duration, 0.3);
    EXPECT_EQ(temporaryFiles(), 0u);
    // 4800 samples would fit one window, yet even then the disk-backed path decodes with a state
    // of its own.
    EXPECT_FALSE(state.lastToken.has_value()) << "the caller's state is not used";
}

TEST_F(AsrManagerFileTest, FilesThatCannotBeReadFailWithTheReadersError) {
    ScriptedParakeetModels models(AsrModelVersion::ultra, transcriptionThreeWords, wordVocabulary());
    auto state = TdtDecoderState::make(2);
    // With streaming on and off the file is opened in different ways, and both must pass on the
    // reader's own error type.
    for (bool streaming : {true, false}) {
        auto manager = AsrManager::create(makeConfig(std::nullopt, streaming), models.modelSet());
        EXPECT_THROW(manager->transcribe(folder_ / "missing.wav", state), platform::audio::AudioFileError);
    }
    // The path is missing here as well, so an attempt to open it would give AudioFileError.
    // Getting ASRError shows that the models are checked first.
    EXPECT_THROW(AsrManager::create(makeConfig())->transcribeDiskBacked(folder_ / "missing.wav", state), ASRError)
        << "without models nothing is opened";
    EXPECT_EQ(models.preprocessor->predictionCount(), 0);
}

TEST_F(AsrManagerFileTest, AFileWhoseFormatReportsNoSampleRateFailsToOpen) {
    // A WAV header claiming 0 Hz, followed by real samples.
    const fs::path file = wav("zero-rate.wav", loudAudio(16000), 0);
    ScriptedParakeetModels models(AsrModelVersion::ultra, transcriptionThreeWords, wordVocabulary());
    auto manager = AsrManager::create(makeConfig(), models.modelSet());
    auto state = TdtDecoderState::make(2);
    try {
        manager->transcribe(file, state);
        FAIL() << "a file without a sample rate was transcribed";
    } catch (const platform::audio::AudioFileError& error) {
        // The kind matters: the file is refused on opening, before a duration or a resampling
        // ratio is worked out from a rate of 0.
        EXPECT_EQ(error.kind(), platform::audio::AudioFileError::Kind::cannotOpen);
    }
    EXPECT_EQ(temporaryFiles(), 0u);
    EXPECT_EQ(models.preprocessor->predictionCount(), 0);
}

// A recorded voice, converted by the audio layer: scripted tokens sit in loud
// frames of it, and the models emit them only where there is sound.
TEST_F(AsrManagerFileTest, ARealVoiceComesBackWithTheScriptedTranscriptAndSaneTimings) {
    const fs::path voice = folder_ / "voice.wav";
    // Spoken in a sandbox, so the temporary folder holds only what the recogniser makes.
    if (!testaudio::speak("The quarterly budget review starts at nine. Please bring the hiring plan.", voice)) {
        GTEST_SKIP() << "espeak-ng is not installed";
    }

    // The test converts the recording itself, so that it can measure which frames are loud and
    // place its tokens there. Frame numbers in the script are counted on these 16 kHz samples.
    const std::vector<float> samples = AudioConverter().resampleAudioFile(voice);
    ASSERT_GT(samples.size(), 16000u);
    ASSERT_LE(samples.size(), 240000u) << "the sentence must fit one window";
    // Integer division drops a partial last frame, so the loudness function doesn't read past the
    // samples.
    const auto frames = static_cast<int64_t>(samples.size()) / 1280;
    // Root mean square over the 1280 samples, or 80 ms, of one frame. The caller must pass a frame
    // below the count worked out above.
    auto loudness = [&](int64_t frame) {
        double squares = 0;
        for (int64_t i = frame * 1280; i < (frame + 1) * 1280; ++i) squares += samples[i] * samples[i];
        return std::sqrt(squares / 1280.0);
    };
    std::vector<ScriptedToken> script;
    const std::vector<std::string> words{"quarterly", "budget", "review", "nine", "bring", "plan"};
    ScriptedParakeetModels::Vocabulary vocabulary;
    std::string expected;
    // The end-of-audio flush revisits the last frames: no word there.
    for (int64_t frame = 1; frame + 3 < frames && script.size() < words.size(); ++frame) {
        // A word needs a frame with a loudness of at least 0.05 that is 6 or more frames (0.48 s)
        // after the word before it. The check for an empty script comes first because back() on an
        // empty vector is undefined.
        if (loudness(frame) < 0.05 || (!script.empty() && frame - script.back().frame < 6)) continue;
        const int id = 200 + static_cast<int>(script.size());
        vocabulary[id] = mark + words[script.size()];
        expected += (expected.empty() ? "" : " ") + words[script.size()];
        script.push_back({frame, id, 0.95f});
    }
    // Three words are the least that make the order and spacing checks worthwhile; a quiet or very
    // short recording stops the test here.
    ASSERT_GE(script.size(), 3u) << "the voice has too few loud frames";
    // A token scripted into silence must not appear.
    int64_t silentFrame = 0;
    while (silentFrame < frames && loudness(silentFrame) > 0.001) ++silentFrame;
    ASSERT_LT(silentFrame, frames);
    if (std::none_of(script.begin(), script.end(), [&](const ScriptedToken& t) { return t.frame == silentFrame; })) {
        // The silent token goes at the end, even if its frame is early, so that the indexes of the
        // real words still match the timings compared below. Its id, 299, is clear of the word
        // ids, which run from 200 to at most 205. If it were emitted, "ghost" would show up in the
        // text.
        script.push_back({silentFrame, 299, 0.95f});
        vocabulary[299] = mark + "ghost";
    }

    ScriptedParakeetModels models(AsrModelVersion::ultra, script, vocabulary);
    // Lies between the two loudness limits used for the script: above the 0.001 of the silent
    // frame and below the 0.05 that a word needs.
    models.speechGate = 0.005f;
    auto manager = AsrManager::create(makeConfig(), models.modelSet());
    auto state = TdtDecoderState::make(2);
    // Both passes share one decoder state. The in-memory pass changes it, which doesn't affect the
    // second pass because the disk-backed path doesn't use the caller's state.
    for (bool diskBacked : {false, true}) {
        SCOPED_TRACE(diskBacked ? "disk-backed" : "in memory");
        const ASRResult result = diskBacked ? manager->transcribeDiskBacked(voice, state) : manager->transcribe(voice, state);
        EXPECT_EQ(result.text, expected);
        EXPECT_NEAR(result.duration, static_cast<double>(samples.size()) / 16000.0, 0.01);
        EXPECT_NEAR(result.confidence, 0.95f, 1e-6);
        ASSERT_TRUE(result.tokenTimings);
        double previousEnd = 0.0;
        for (size_t i = 0; i < result.tokenTimings->size(); ++i) {
            const TokenTiming& timing = result.tokenTimings->at(i);
            // Words are placed from frame 1 on, so taking off the delay of one frame can't go
            // below 0 and no clamping comes into play. A word at frame 12, for example, starts at
            // 11 * 0.08 = 0.88 s.
            EXPECT_NEAR(timing.startTime, static_cast<double>(script[i].frame - 1) * 0.08, 1e-9) << timing.token;
            // One token may end exactly where the next starts, and the small allowance keeps
            // rounding from turning that into a failure.
            EXPECT_GE(timing.startTime, previousEnd - 1e-9);
            EXPECT_GT(timing.endTime, timing.startTime);
            EXPECT_LE(timing.endTime, result.duration);
            previousEnd = timing.endTime;
        }
        EXPECT_EQ(temporaryFiles(), 0u);
    }
}

// ---- Windows of a stream ------------------------------------------------------------------

struct WindowCase {
    const char* name;
    std::vector<int64_t> previousTokens;
    // No value means the caller has no frames at all, which isn't the same as a list whose length
    // differs from that of the tokens. The cases expect different behaviour for the two.
    std::optional<std::vector<int64_t>> previousFrames;
    // Frames of earlier tokens count from the start of the stream and those of the window from its
    // own start. This offset converts one into the other.
    int64_t globalFrameOffset;
    std::vector<ScriptedToken> script;
    std::vector<int64_t> tokens;
    std::vector<int64_t> timestamps;
    // How many earlier tokens, counted from the end, the window takes the place of.
    int64_t droppedPrevious;
    double hiddenAfter;  // tokens fed to the prediction network since the state was last zeroed
};

// With frames for the earlier tokens the decoder restarts from zero; without them it continues
// from 10. In every case one feed primes the network and each scripted token adds one, emitted or
// not: 10 + 1 + 2 = 13 when it continues, 0 + 1 + 4 = 5 after a restart. So tokens before the seam
// are decoded for context and then left out.
TEST(AsrManagerWindowTest, WindowsRestartTheDecoderAndJoinAtTheSeam) {
    // 100 alpha, 101 bravo, 102 charlie, 103 delta, 104 echo, 105 fox; the state
    // starts at 10 tokens fed, so a restart shows.
    const WindowCase cases[] = {
        {"no earlier tokens: the state continues and everything is emitted", {}, std::nullopt, 0,
         {{20, 102}, {40, 103}}, {102, 103}, {20, 40}, 0, 13.0},
        {"the previous last word starts at 130, the window at 100: emit from frame 25", {100, 101},
         std::vector<int64_t>{110, 130}, 100, {{20, 102}, {24, 103}, {25, 104}, {40, 105}}, {104, 105}, {25, 40}, 1,
         5.0},
        {"an anchor at 102 emits from frame 0", {100, 101}, std::vector<int64_t>{90, 102}, 100,
         {{20, 102}, {24, 103}, {25, 104}, {40, 105}}, {102, 103, 104, 105}, {20, 24, 25, 40}, 0, 5.0},
        {"earlier tokens without frames: no restart, overlap found by id", {100, 101, 102}, std::nullopt, 100,
         {{20, 101}, {24, 102}, {40, 103}}, {103}, {40}, 0, 14.0},
        {"frames of another count: restart from the latest, no seam", {100, 101, 102}, std::vector<int64_t>{100, 150},
         100, {{30, 103}, {46, 104}, {50, 105}}, {104, 105}, {46, 50}, 0, 4.0},
        {"a restarted window matches repeats within 10 frames only", {100, 101, 102},
         std::vector<int64_t>{110, 120, 130}, 100, {{26, 100}, {28, 101}, {40, 103}}, {100, 101, 103}, {26, 28, 40}, 1,
         4.0},
    };
    // With a last word at 130 and the window at 100, that word is at frame 30 and output starts 5
    // frames earlier, at 25. Tokens at 20 and 24 are left out, and the earlier token at 130 is
    // dropped because the window covers it again. An anchor at 102 would give -3, so output starts
    // at 0 and nothing is dropped. In the last case id 100 was at 110 and returns at 126, 16
    // frames later, so it counts as new speech and stays.
    for (const WindowCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedParakeetModels models(AsrModelVersion::ultra, c.script, wordVocabulary());
        auto manager = AsrManager::create(makeConfig(), models.modelSet());
        auto state = TdtDecoderState::make(2);
        // A starting value other than zero tells a state that was zeroed and fed again from one
        // that was simply continued.
        for (int64_t i = 0; i < state.hiddenState->count(); ++i) state.hiddenState->setValue(i, 10.0);
        state.lastToken = 100;

        const auto window = manager->transcribeChunk(loudAudio(240000), state, c.previousTokens, c.previousFrames,
                                                     c.globalFrameOffset, false);
        EXPECT_EQ(window.tokens, c.tokens);
        EXPECT_EQ(window.timestamps, c.timestamps);
        EXPECT_EQ(window.confidences.size(), c.tokens.size());
        EXPECT_EQ(window.droppedPreviousTokens, c.droppedPrevious);
        // 240000 samples are 187.5 frames, rounded up to 188. The length describes the whole
        // window, including the frames whose tokens were left out.
        EXPECT_EQ(window.encoderSequenceLength, 188);
        EXPECT_EQ(state.hiddenState->value(0), c.hiddenAfter);
    }
}

TEST(AsrManagerWindowTest, OnlyAStreamsFirstWindowIsAligned) {
    ScriptedParakeetModels models(AsrModelVersion::ultra, {}, wordVocabulary());
    auto manager = AsrManager::create(makeConfig(), models.modelSet());
    auto state = TdtDecoderState::make(2);
    // 2561 samples are two frames and one sample, so the first window is rounded up to 3 frames,
    // or 3840. The second has an earlier token and an offset, and keeps its length: padding in
    // mid-stream would put silence between windows. Both are below the 4800 samples that a whole
    // transcription needs, a minimum that doesn't apply to windows.
    manager->transcribeChunk(loudAudio(2561), state, {}, std::nullopt, 0, false);
    manager->transcribeChunk(loudAudio(2561), state, {100}, std::nullopt, 2, false);
    manager->transcribeChunk({}, state, {}, std::nullopt, 0, true);
    const auto calls = models.preprocessorCalls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].declaredSamples, 3840);
    EXPECT_EQ(calls[1].declaredSamples, 2561);
    EXPECT_EQ(calls[2].declaredSamples, 0) << "an empty window is decoded like any other";
    for (const auto& call : calls) EXPECT_EQ(call.sampleCount, 240000);
}

TEST(AsrManagerWindowTest, ASeamThatChangesTokensIsLogged) {
    ScriptedParakeetModels models(AsrModelVersion::ultra, {{25, 104}, {40, 105}}, wordVocabulary());
    auto manager = AsrManager::create(makeConfig(), models.modelSet());
    auto state = TdtDecoderState::make(2);
    CapturingLogSink sink;
    ScopedLogSink scope(sink);
    // The last earlier token is at 130 and output starts at 125, which gives the one dropped token
    // in the message. The zero is there because 104 and 105 don't repeat the earlier 100 and 101.
    manager->transcribeChunk(loudAudio(240000), state, {100, 101}, std::vector<int64_t>{110, 130}, 100, false);
    EXPECT_TRUE(sink.contains("Window seam: dropped 1 trailing previous token(s), 0 leading current token(s)"));
}

}  // namespace
}  // namespace velora
