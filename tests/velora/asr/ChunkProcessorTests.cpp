// Long-audio transcription end to end over the content-coded pipeline:
// chunks decoded on a pool of recognisers, joined in order, seams repaired,
// and every failure stopping the whole run.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "ChunkTestSupport.h"
#include "velora/asr/parakeet/ASRError.h"
#include "velora/shared/CapturingLogSink.h"

namespace velora {
namespace {

using content_coded::Models;
using content_coded::Recognizer;
using content_coded::ScriptedSpeech;

// Sample counts are at 16 kHz, so 4 * processorMinute is 3,840,000 samples and comes back as a
// duration of 240 s.
constexpr int64_t processorMinute = 60 * 16000;

// One run and what it leaves behind. The recogniser has to be built over this same models object,
// because the tests read its counters after the run. Progress is appended and not cleared, so each
// case makes a new Transcription.
struct Transcription {
    std::shared_ptr<Models> models = std::make_shared<Models>();
    std::vector<double> progress;

    // Builds a processor with 2 s of overlap, which with a window of 239360 samples gives a stride
    // of 207360. The recogniser decides how many workers decode; the processor gets the same
    // settings in each test.
    ASRResult run(std::shared_ptr<const AudioSampleSource> source, ChunkRecognizer& recognizer,
                  const platform::dispatch::CancellationToken& cancellation = platform::dispatch::CancellationToken(),
                  std::function<void(double)> onProgress = nullptr) {
        const ChunkProcessor processor(source, source->sampleCount(), AppLogger("ChunkProcessor"), 2.0, 1280, 0);
        return processor.process(
            recognizer, ChunkProcessor::Clock::now(),
            [&](double fraction) {
                // Recorded before the hook runs, so a hook that reads progress.size() already
                // counts the current report. The cancellation test relies on this to cancel on
                // exactly the third one.
                progress.push_back(fraction);
                if (onProgress) onProgress(fraction);
            },
            std::nullopt, cancellation);
    }

    ASRResult run(const ScriptedSpeech& speech, ChunkRecognizer& recognizer,
                  const platform::dispatch::CancellationToken& cancellation = platform::dispatch::CancellationToken(),
                  std::function<void(double)> onProgress = nullptr) {
        return run(std::make_shared<ArrayAudioSampleSource>(speech.samples), recognizer, cancellation,
                   std::move(onProgress));
    }
};

// The expected text is built from the scripted tokens with the vocabulary, so a token lost or
// doubled at a seam shows up as a plain text difference.
std::string processorTranscriptOf(const ScriptedSpeech& speech) {
    return content_coded::textOf(speech.tokens, content_coded::makeVocabulary());
}

// Four minutes are sixteen windows: enough for four workers to overlap.
TEST(ChunkProcessorTest, MinutesComeBackExactlyAtAnyConcurrency) {
    const ScriptedSpeech speech = content_coded::makeScriptedSpeech(4 * processorMinute, 7);
    // One worker takes the serial path, four take the pool. Models and recogniser are new for each
    // value, so the counters below belong to a single run.
    for (int64_t concurrency : {1, 4}) {
        Transcription transcription;
        Recognizer recognizer(content_coded::config(concurrency), transcription.models);
        const ASRResult result = transcription.run(speech, recognizer);
        EXPECT_EQ(result.text, processorTranscriptOf(speech)) << concurrency;
        ASSERT_TRUE(result.tokenTimings) << concurrency;
        EXPECT_EQ(result.tokenTimings->size(), speech.tokens.size()) << concurrency;
        // Window buffers are reused from chunk to chunk; their padding must still be silence.
        EXPECT_FALSE(transcription.models->sawDirtyPadding) << concurrency;
        EXPECT_DOUBLE_EQ(result.duration, 240.0);
        // The scripted tokens carry the default confidence, so the result must come out at the
        // same value; the tolerance only allows for floating-point rounding.
        EXPECT_NEAR(result.confidence, content_coded::defaultConfidence, 1e-5);
        EXPECT_GT(result.processingTime, 0.0);
        const Models& models = *transcription.models;
        // The caller's recogniser is itself one of the workers: four workers need three clones,
        // and one worker needs none.
        EXPECT_EQ(recognizer.clonesMade, concurrency - 1);
        // Only an upper bound, since scheduling may keep fewer decodes running at once. That
        // decodes really overlap is checked by the out-of-order test below.
        EXPECT_LE(models.maxRunning, concurrency);
        EXPECT_FALSE(models.workerServedTwoAtOnce) << concurrency;
        EXPECT_FALSE(models.sawUsedDecoderState) << concurrency;  // every chunk starts from a fresh state
    }
}

TEST(ChunkProcessorTest, ChunksFinishingOutOfOrderAreJoinedInOrder) {
    const ScriptedSpeech speech = content_coded::makeScriptedSpeech(2 * processorMinute, 5);
    Transcription transcription;
    // Later windows wait until the first has started, so two decodes certainly
    // run at once however the threads are scheduled; the first finishes only
    // after a later one has. (The waits' limits only end a broken run.)
    transcription.models->switches.onDecodeStart = [models = transcription.models.get()](int64_t globalFrameOffset) {
        // Offset 0 is the first window. It starts, which releases the later ones; one of them
        // finishes, which releases the first, so the two waits cannot block each other. With a
        // single worker the first window would wait for a finish that cannot come. The capture is
        // a raw pointer because the models object owns this function, and a shared pointer would
        // keep it alive for ever.
        if (globalFrameOffset == 0) models->waitForFinishedWindows(1);
        else models->waitForStartedWindow(0);
    };
    Recognizer recognizer(content_coded::config(4), transcription.models);
    const ASRResult result = transcription.run(speech, recognizer);
    EXPECT_EQ(result.text, processorTranscriptOf(speech));
    // Windows are listed in the order they finished. An unsorted list proves that the matching
    // text above came from joining by position and not by arrival.
    const auto finished = transcription.models->finishedWindows();
    EXPECT_FALSE(std::is_sorted(finished.begin(), finished.end())) << ::testing::PrintToString(finished);
    EXPECT_GT(transcription.models->maxRunning, 1);
}

TEST(ChunkProcessorTest, OneWorkerDecodesChunksOneAfterAnother) {
    const ScriptedSpeech speech = content_coded::makeScriptedSpeech(2 * processorMinute, 5);
    // A concurrency of 0 must behave like 1: the caller's recogniser decodes alone, without
    // clones.
    for (int64_t concurrency : {0, 1}) {
        Transcription transcription;
        Recognizer recognizer(content_coded::config(concurrency), transcription.models);
        EXPECT_EQ(transcription.run(speech, recognizer).text, processorTranscriptOf(speech));
        const auto started = transcription.models->startedWindows();
        EXPECT_TRUE(std::is_sorted(started.begin(), started.end()));
        EXPECT_EQ(transcription.models->maxRunning, 1);
        EXPECT_EQ(recognizer.clonesMade, 0);
    }
}

TEST(ChunkProcessorTest, ProgressIsReportedBetweenChunkStarts) {
    Transcription shortRun;
    Recognizer shortRecognizer(content_coded::config(4), shortRun.models);
    // Sound to the very end, so both chunks are decoded.
    shortRun.run(std::make_shared<ArrayAudioSampleSource>(chunk_test::noisyAudio(240001)), shortRecognizer);
    // 240001 samples give two chunks, starting at 0 and 207360. The one report is the end of the
    // first chunk over the recording length, about 0.997; the last chunk adds none, so a finished
    // run need not report 1.0.
    EXPECT_EQ(shortRun.progress, (std::vector<double>{239360.0 / 240001.0}));
    EXPECT_EQ(shortRun.models->startedWindows().size(), 2u);

    Transcription longRun;
    Recognizer longRecognizer(content_coded::config(4), longRun.models);
    longRun.run(content_coded::makeScriptedSpeech(3 * processorMinute, 2), longRecognizer);
    // One report per chunk but the last, rising, within (0, 1].
    EXPECT_EQ(longRun.progress.size(), longRun.models->startedWindows().size() - 1);
    EXPECT_TRUE(std::is_sorted(longRun.progress.begin(), longRun.progress.end()));
    // The list is sorted by now, so checking its first and last values bounds the ones in between.
    EXPECT_GT(longRun.progress.front(), 0.0);
    EXPECT_LE(longRun.progress.back(), 1.0);
}

TEST(ChunkProcessorTest, SilenceGivesAnEmptyResult) {
    Transcription transcription;
    Recognizer recognizer(content_coded::config(4), transcription.models);
    // Speech on which nothing was spoken: 320000 silent samples, or 20 s.
    const ASRResult result = transcription.run(ScriptedSpeech(20 * 16000), recognizer);
    EXPECT_EQ(result.text, "");
    // Silence is a successful run, so the timings are present but empty, and the confidence is 0.1
    // instead of 0.
    ASSERT_TRUE(result.tokenTimings);
    EXPECT_TRUE(result.tokenTimings->empty());
    EXPECT_FLOAT_EQ(result.confidence, 0.1f);
    EXPECT_DOUBLE_EQ(result.duration, 20.0);
}

// The word-opening tokens of a token list, in order.
std::vector<int64_t> wordsOf(const std::vector<int64_t>& ids) {
    const auto vocabulary = content_coded::makeVocabulary();
    std::vector<int64_t> words;
    for (int64_t id : ids) {
        // The three bytes are U+2581, the mark that opens a word; continuation pieces and
        // punctuation lack it and are dropped. at() throws on an id outside the vocabulary, so a
        // stray token fails the test and is not silently skipped.
        if (vocabulary.at(int(id)).starts_with("\xE2\x96\x81")) words.push_back(id);
    }
    return words;
}

std::vector<int64_t> idsOf(const std::vector<TokenTiming>& timings) {
    std::vector<int64_t> ids;
    for (const TokenTiming& timing : timings) ids.push_back(timing.tokenId);
    return ids;
}

TEST(ChunkProcessorRepairAndFailureTest, WordsLostAtSeamsAreRecovered) {
    const ScriptedSpeech speech = content_coded::makeScriptedSpeech(3 * processorMinute, 9);
    // The run without repair shows that words really are lost under these settings. Without it,
    // the repair case could pass with nothing to recover.
    for (bool repair : {false, true}) {
        Transcription transcription;
        // Full windows that do not end the recording lose their last 4 s:
        // 2 s beyond what the next window covers.
        transcription.models->switches.dropTailFrames = 50;
        Recognizer recognizer(content_coded::config(4, false, repair), transcription.models);
        const ASRResult result = transcription.run(speech, recognizer);
        // Every word comes back; a piece that continues the word before the
        // gap, or punctuation opening it, cannot be told from a cut-off word
        // and stays out.
        if (repair) {
            EXPECT_EQ(wordsOf(idsOf(*result.tokenTimings)), wordsOf(speech.tokens));
        } else {
            // Only a smaller count is required, because which words fall into the dropped tails
            // depends on where the chunks start.
            EXPECT_LT(wordsOf(idsOf(*result.tokenTimings)).size(), wordsOf(speech.tokens).size());
        }
    }
}

TEST(ChunkProcessorRepairAndFailureTest, ChunksThatDecodeToNothingAreRetried) {
    const ScriptedSpeech speech = content_coded::makeScriptedSpeech(2 * processorMinute, 4);
    CapturingLogSink sink;
    ScopedLogSink scope(sink);
    Transcription transcription;
    // A decode yields tokens only under the full length policy, so the first attempt at each
    // speech chunk comes back empty.
    transcription.models->switches.emptyUnlessFullLength = true;
    Recognizer recognizer(content_coded::config(4), transcription.models);
    EXPECT_EQ(transcription.run(speech, recognizer).text, processorTranscriptOf(speech));
    // The matching text alone would not show how it was obtained; the log line confirms that the
    // retry ran.
    EXPECT_TRUE(sink.contains("s of speech recovered with the encoderFull length policy (#909): "));

    // Models outside the v3 family are not retried.
    Transcription v2;
    v2.models->switches.emptyUnlessFullLength = true;
    Recognizer v2Recognizer(content_coded::config(4), v2.models, AsrModelVersion::v2);
    // The same switch with v2 models leaves the text empty, yet the run itself succeeds.
    EXPECT_EQ(v2.run(speech, v2Recognizer).text, "");
}

// Sentences, a pause, one last word in the recording's last audible frame,
// then 3.2 s of digital silence.
ScriptedSpeech speechEndingInAWordThenSilence(int64_t samples) {
    content_coded::SpeechShape shape;
    shape.trailingSilenceFrames = 80;
    ScriptedSpeech speech = content_coded::makeScriptedSpeech(samples, 21, shape);
    // 70 s are 875 frames, so the word goes into frame 835. The shape keeps the last 80 frames
    // free of sentences, which leaves about 40 silent frames on either side of it.
    const int64_t lastWordFrame = speech.frameCount() - 40;
    speech.speak(lastWordFrame, content_coded::VocabularyIds::firstWord + 42);
    return speech;
}

TEST(ChunkProcessorRepairAndFailureTest, LastWordBeforeTrailingSilenceIsKept) {
    const ScriptedSpeech speech = speechEndingInAWordThenSilence(70 * 16000);
    Transcription transcription;
    Recognizer recognizer(content_coded::config(4), transcription.models);
    const ASRResult result = transcription.run(speech, recognizer);
    EXPECT_EQ(result.text, processorTranscriptOf(speech));
    // Names the word at risk, so a failure here points straight at the end of the recording. The
    // leading space makes sure it stands as a word of its own.
    EXPECT_TRUE(result.text.ends_with(" " + content_coded::lowerWord(42))) << result.text;
}

TEST(ChunkProcessorRepairAndFailureTest, AFailingChunkStopsTheRunAndIsThrown) {
    const ScriptedSpeech speech = content_coded::makeScriptedSpeech(3 * processorMinute, 6);
    // The first call, one among the first few, and one beyond the number of workers, when a worker
    // has already gone on to further calls.
    for (int64_t failingCall : {1, 3, 7}) {
        Transcription transcription;
        transcription.models->switches.failOnCall = failingCall;
        // The delay keeps other decodes in flight when the failure comes, so the check on running
        // below has something to catch.
        transcription.models->switches.delay = [](int64_t) { return std::chrono::milliseconds(30); };
        Recognizer recognizer(content_coded::config(4), transcription.models);
        // The exception must arrive with its own type, not wrapped in an ASRError.
        EXPECT_THROW(transcription.run(speech, recognizer), content_coded::PipelineFailure) << failingCall;
        EXPECT_EQ(transcription.models->running, 0) << failingCall;  // no chunk task outlives the call
    }
}

TEST(ChunkProcessorRepairAndFailureTest, MisalignedHypothesisFailsTheRun) {
    Transcription transcription;
    transcription.models->switches.misalignOnCall = 2;
    Recognizer recognizer(content_coded::config(4), transcription.models);
    try {
        transcription.run(content_coded::makeScriptedSpeech(2 * processorMinute, 6), recognizer);
        // FAIL returns from the test, so the check after the catch block is reached only once the
        // error has been caught.
        FAIL() << "no error";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed);
        EXPECT_STREQ(error.what(), "ASR processing failed: Token, timestamp, and confidence arrays are misaligned");
    }
    EXPECT_EQ(transcription.models->running, 0);
}

// Fails every read of a whole chunk that starts past `failFrom`.
class FailingSource : public AudioSampleSource {
public:
    FailingSource(std::vector<float> samples, int64_t failFrom) : inner_(std::move(samples)), failFrom_(failFrom) {}
    int64_t sampleCount() const override { return inner_.sampleCount(); }
    void copySamples(float* destination, int64_t offset, int64_t count) const override {
        // Only reads of more than 100000 samples fail, so shorter ones beyond the limit still
        // succeed. With the limit at 960000, a window of 239360 samples read from 829440 passes
        // although it runs past the limit; one read from 1036800 throws.
        if (offset >= failFrom_ && count > 100000) throw std::runtime_error("disk read failed");
        inner_.copySamples(destination, offset, count);
    }

private:
    ArrayAudioSampleSource inner_;
    int64_t failFrom_;
};

TEST(ChunkProcessorRepairAndFailureTest, ASampleReadErrorStopsTheRunAndIsThrown) {
    Transcription transcription;
    transcription.models->switches.delay = [](int64_t) { return std::chrono::milliseconds(30); };
    Recognizer recognizer(content_coded::config(4), transcription.models);
    auto source = std::make_shared<FailingSource>(content_coded::makeScriptedSpeech(3 * processorMinute, 6).samples, processorMinute);
    try {
        transcription.run(source, recognizer);
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "disk read failed");
    }
    // The chunks that start within the first minute can be read, so decoding was under way before
    // the error struck.
    EXPECT_GT(transcription.models->inferenceCalls, 0);
    EXPECT_EQ(transcription.models->running, 0);
}

TEST(ChunkProcessorRepairAndFailureTest, CancellationStopsEveryChunk) {
    const ScriptedSpeech speech = content_coded::makeScriptedSpeech(5 * processorMinute, 6);
    {
        // Noticed before the next chunk is scheduled.
        Transcription transcription;
        Recognizer recognizer(content_coded::config(4), transcription.models);
        platform::dispatch::CancellationToken token;
        EXPECT_THROW(transcription.run(speech, recognizer, token,
                                       [&](double) {
                                           if (transcription.progress.size() == 3) token.cancel();
                                       }),
                     platform::dispatch::CancellationError);
        // No fourth report: the cancellation is noticed after the third one, before another chunk
        // is handed out.
        EXPECT_EQ(transcription.progress.size(), 3u);
        EXPECT_EQ(transcription.models->running, 0);
    }
    {
        // Noticed by the decodes running when it comes: each would take a
        // minute, so only the cancellation ends them in time.
        Transcription transcription;
        transcription.models->switches.delay = [](int64_t) { return std::chrono::minutes(1); };
        Recognizer recognizer(content_coded::config(4), transcription.models);
        platform::dispatch::CancellationToken token;
        // The thread cancels through its own copy of the token, which shares its state with the
        // one given to the run. Waiting for two started windows makes sure the cancellation meets
        // decodes in progress.
        std::thread canceller([token, models = transcription.models] {
            models->waitForStartedWindows(2);
            token.cancel();
        });
        EXPECT_THROW(transcription.run(speech, recognizer, token), platform::dispatch::CancellationError);
        // EXPECT_THROW does not leave the test when it fails, so the join is reached either way;
        // destroying a thread that is still joinable would end the program.
        canceller.join();
        EXPECT_GE(transcription.models->startedWindows().size(), 2u);
        EXPECT_EQ(transcription.models->delaysServedInFull, 0) << "a running decode was not stopped";
        EXPECT_EQ(transcription.models->running, 0);
    }
}

TEST(ChunkProcessorRepairAndFailureTest, WithoutModelsTheCallerDecodesAloneAndFails) {
    Recognizer recognizer(content_coded::config(4), nullptr);
    Transcription transcription;
    try {
        // A minute of audio makes several chunks, so a pool would have work to share; without
        // models no clone is made and the caller's own decode reports the error.
        transcription.run(content_coded::makeScriptedSpeech(processorMinute, 6), recognizer);
        FAIL() << "no error";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.kind(), ASRError::Kind::notInitialized);
    }
    EXPECT_EQ(recognizer.clonesMade, 0);
}

}  // namespace
}  // namespace velora
