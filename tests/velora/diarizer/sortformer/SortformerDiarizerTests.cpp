/*
 * Drives the streaming diarizer with scripted tone models and checks when chunks run, what becomes
 * final, how a session ends, and how enrolment, whole-recording runs, failures and concurrent
 * readers behave. Audio enters through addAudio() or process(), ready chunks pass through the
 * model, and the results go to the timeline and the count of processed frames. With the default
 * config a chunk finalizes 6 frames of 0.08 s and leaves 7 tentative. Running chunks needs
 * initialize() first, and after finalizeSession() the stream takes no audio until reset().
 */
#include "platform/audio/TestAudio.h"
#include "support/coreml_bundles/BundleWriter.h"
#include "velora/diarizer/sortformer/SortformerDiarizer.h"
#include "velora/diarizer/sortformer/SortformerError.h"
#include "velora/diarizer/sortformer/SortformerTestModels.h"
#include "velora/shared/CapturingLogSink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <tuple>

namespace velora {
namespace {

using namespace sortformer_test;

std::vector<float> tone(int speaker, double seconds) { return toneRecording({{speaker, 0, seconds}}, seconds); }

std::vector<float> first(const std::vector<float>& samples, std::size_t count) {
    return {samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(count)};
}

// The range is half-open, so adjoining calls such as (16679, 16680) and (16680, 24359) neither
// repeat nor skip a sample. Both bounds must lie within the vector.
std::vector<float> range(const std::vector<float>& samples, std::size_t begin, std::size_t end) {
    return {samples.begin() + static_cast<std::ptrdiff_t>(begin), samples.begin() + static_cast<std::ptrdiff_t>(end)};
}

// Holds one diarizer with its captured log and a recorder of model calls. The constructor installs
// no models, so a test calls install() first or checks the behaviour without them. The config is
// fixed at construction, which is why another config needs a derived fixture.
class SortformerDiarizerTest : public ::testing::Test {
protected:
    explicit SortformerDiarizerTest(SortformerConfig config = SortformerConfig::defaultConfig())
        : config_(config), diarizer_(config) {}

    // May be called again, and the new models then replace the earlier ones. The same config_ goes
    // to the diarizer, the models and the tone model, so their sizes agree unless a test changes
    // them through the options.
    void install(ToneOptions options = {}) {
        diarizer_.initialize(SortformerModels(config_, toneSortformer(config_, recorder_, std::move(options)), 0.0));
    }
    // Counts whole-text matches over all captured messages, so a test can tell one warning from a
    // repeated one.
    std::size_t warnings(const std::string& text) const {
        std::size_t count = 0;
        for (const auto& message : sink_->messages()) count += message == text;
        return count;
    }

    // Members are built in this order and destroyed in reverse, so the log capture is active for
    // the whole life of diarizer_.
    SortformerConfig config_;
    std::shared_ptr<CapturingLogSink> sink_ = std::make_shared<CapturingLogSink>();
    ScopedLogSink scope_{sink_};
    std::shared_ptr<StreamingRecorder> recorder_ = std::make_shared<StreamingRecorder>();
    SortformerDiarizer diarizer_;
};

// The first chunk needs 16680 samples, and one sample fewer must not run it. A later chunk needs
// one more core, 48 * 160 = 7680 samples. The 6 final frames are the core, 48 / 8, and the 7
// tentative ones the right context, 56 / 8.
TEST_F(SortformerDiarizerTest, aChunkRunsOnceItsRightContextArrivedAndEachCoreLaterOneMore) {
    install();
    const auto audio = tone(0, 2);
    diarizer_.addAudio(first(audio, 16679));
    EXPECT_FALSE(diarizer_.process().has_value());
    diarizer_.addAudio(range(audio, 16679, 16680));
    auto update = diarizer_.process();
    ASSERT_TRUE(update.has_value());
    EXPECT_EQ(update->chunkResult.startFrame, 0);
    EXPECT_EQ(update->chunkResult.finalizedFrameCount, 6);
    EXPECT_EQ(update->chunkResult.tentativeFrameCount, 7);
    EXPECT_EQ(diarizer_.numFramesProcessed(), 6);

    diarizer_.addAudio(range(audio, 16680, 16680 + 7679));
    EXPECT_FALSE(diarizer_.process().has_value());
    auto second = diarizer_.process(range(audio, 16680 + 7679, 16680 + 7680));
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->chunkResult.startFrame, 6);
    EXPECT_EQ(second->chunkResult.finalizedFrameCount, 6);

    const auto calls = recorder_->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].chunkLength, 104);
    EXPECT_EQ(calls[1].chunkLength, 112);
    // The first chunk's 6 core frames have entered the FIFO by the time the second chunk runs.
    EXPECT_EQ(calls[1].fifoLength, 6);
    EXPECT_EQ(diarizer_.timeline()->numFinalizedFrames(), 12);
}

// Two seconds are 32000 samples: enough for 16680 + 7680 = 24360, short of the 32040 a third chunk
// needs. The update joins the final frames of both chunks and keeps the 7 tentative ones of the
// last.
TEST_F(SortformerDiarizerTest, oneProcessRunsEveryReadyChunkAsOneUpdate) {
    install();
    diarizer_.addAudio(tone(0, 2));
    auto update = diarizer_.process();
    ASSERT_TRUE(update.has_value());
    EXPECT_EQ(update->chunkResult.finalizedFrameCount, 12);
    EXPECT_EQ(update->chunkResult.tentativeFrameCount, 7);
    EXPECT_EQ(recorder_->calls().size(), 2u);

    // Audio at another rate is converted first: 2 s at 48 kHz are two chunks too.
    diarizer_.reset();
    std::vector<float> at48k(96000);
    for (std::size_t i = 0; i < at48k.size(); ++i) at48k[i] = static_cast<float>(0.1 * std::sin(2 * 3.141592653589793 * 400 * i / 48000.0));
    auto resampled = diarizer_.process(at48k, 48000.0);
    ASSERT_TRUE(resampled.has_value());
    EXPECT_EQ(resampled->chunkResult.finalizedFrameCount, 12);
}

// Three seconds are 48000 samples, enough for 16680 + 4 * 7680 = 47400 and so for 5 chunks with 30
// final frames. Finishing adds the 7 tentative ones, which gives 37.
TEST_F(SortformerDiarizerTest, finalizeSessionMakesEveryPredictedFrameFinalAndStopsTheStream) {
    install();
    diarizer_.addAudio(toneRecording({{0, 0, 1.5}, {1, 1.5, 3}}, 3));
    auto streamed = diarizer_.process();
    ASSERT_TRUE(streamed.has_value());
    EXPECT_EQ(streamed->chunkResult.finalizedFrameCount, 30);

    // The end padding makes no further chunk ready: the tentative frames become final.
    auto update = diarizer_.finalizeSession();
    ASSERT_TRUE(update.has_value());
    EXPECT_EQ(diarizer_.numFramesProcessed(), 37);
    auto timeline = diarizer_.timeline();
    EXPECT_EQ(timeline->numFinalizedFrames(), 37);
    EXPECT_EQ(timeline->numTentativeFrames(), 0);
    const auto speakers = timeline->speakers();
    ASSERT_EQ(speakers.size(), 2u);
    const auto firstVoice = speakers.at(0)->finalizedSegments();
    const auto secondVoice = speakers.at(1)->finalizedSegments();
    ASSERT_EQ(firstVoice.size(), 1u);
    ASSERT_EQ(secondVoice.size(), 1u);
    EXPECT_EQ(firstVoice[0].startFrame, 0);
    EXPECT_NEAR(static_cast<double>(firstVoice[0].endFrame), 1.5 / 0.08, 1.5);
    EXPECT_EQ(secondVoice[0].endFrame, 37);

    // A session can be finished once. The three later attempts to add audio are dropped with a
    // single warning between them, so a source that keeps sending does not fill the log.
    EXPECT_FALSE(diarizer_.finalizeSession().has_value());
    const std::string dropped = "Audio added after finalizeSession is ignored; call reset() to start a new session";
    diarizer_.addAudio(tone(0, 2));
    diarizer_.addAudio(tone(0, 2));
    EXPECT_FALSE(diarizer_.process(tone(0, 2)).has_value());
    EXPECT_EQ(warnings(dropped), 1u);
    EXPECT_EQ(diarizer_.numFramesProcessed(), 37);

    // reset() reopens the stream at frame 0 and keeps the models, as process() runs again without
    // another install().
    diarizer_.reset();
    EXPECT_EQ(diarizer_.timeline()->numFinalizedFrames(), 0);
    auto again = diarizer_.process(tone(0, 2));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->chunkResult.startFrame, 0);
}

TEST_F(SortformerDiarizerTest, finalizeSessionRightAfterInitializeFinishesAnEmptyTimeline) {
    install();
    EXPECT_FALSE(diarizer_.finalizeSession().has_value());
    EXPECT_EQ(diarizer_.timeline()->numFrames(), 0);
    EXPECT_TRUE(recorder_->calls().empty());
}

// Enrolment with no samples returns null before it asks for a model, so that call logs a warning
// where the same call with audio throws.
TEST_F(SortformerDiarizerTest, modelOperationsWithoutModelsThrowNotInitialized) {
    const std::string message = "Sortformer diarizer not initialized. Call initialize() first.";
    EXPECT_FALSE(diarizer_.isAvailable());
    EXPECT_EQ(diarizer_.enrollSpeaker({}, std::nullopt, std::nullopt, false), nullptr);
    EXPECT_EQ(warnings("Failed to enroll speaker (no name) because no speech detected"), 1u);

    diarizer_.addAudio(tone(0, 2));  // buffering needs no model
    const std::vector<std::function<void()>> operations = {
        [&] { diarizer_.process(); },
        [&] { diarizer_.finalizeSession(); },
        [&] { diarizer_.processComplete(tone(0, 2), std::nullopt, std::nullopt, true, nullptr); },
        [&] { diarizer_.enrollSpeaker(tone(0, 2), std::nullopt, "Alice", false); },
    };
    for (const auto& operation : operations) {
        try {
            operation();
            ADD_FAILURE() << "no error";
        } catch (const SortformerError& error) {
            EXPECT_EQ(error.what(), message);
        }
    }

    install();
    diarizer_.cleanup();
    EXPECT_FALSE(diarizer_.isAvailable());
    EXPECT_THROW(diarizer_.process(tone(0, 2)), SortformerError);
}

// The first chunk has no cache, FIFO or left context before it, so the update needs (6 + 7) * 4 =
// 52 values and gets 12 * 4 = 48. The frame count and the timeline must stay at zero, so that a
// failed update is not half delivered.
TEST_F(SortformerDiarizerTest, shortModelPredictionsFailTheStateUpdateAndDeliverNothing) {
    ToneOptions options;
    options.predsFrames = 12;  // 48 values where the first chunk needs 52
    install(options);
    diarizer_.addAudio(first(tone(0, 2), 16680));
    try {
        diarizer_.process();
        ADD_FAILURE() << "no error";
    } catch (const SortformerError& error) {
        EXPECT_STREQ(error.what(), "Insufficient preds length: Not enough predictions for tentative predictions in "
                                   "streaming update: 52 > 48");
    }
    EXPECT_EQ(diarizer_.numFramesProcessed(), 0);
    EXPECT_EQ(diarizer_.timeline()->numFrames(), 0);
}

// The reported 99 is cut to the 14 embedding frames. Taking off 7 frames of right context leaves 7
// final frames, where the chunk's real length of 104 / 8 = 13 would leave 6.
TEST_F(SortformerDiarizerTest, aReportedChunkLengthPastTheEmbeddingsIsClamped) {
    ToneOptions options;
    options.reportedLength = 99;  // the output holds 14 frames
    install(options);
    diarizer_.addAudio(first(tone(0, 2), 16680));
    auto update = diarizer_.process();
    ASSERT_TRUE(update.has_value());
    EXPECT_EQ(update->chunkResult.finalizedFrameCount, 7);
    EXPECT_EQ(update->chunkResult.tentativeFrameCount, 7);
}

class SortformerDiarizerFastV2 : public SortformerDiarizerTest {
protected:
    SortformerDiarizerFastV2() : SortformerDiarizerTest(SortformerConfig::fastV2()) {}
};

// A mismatch is judged from the model's metadata and is warned about, not refused. The tone model
// is still built for config_, so the run succeeds even with the changed fifo_len.
TEST_F(SortformerDiarizerFastV2, aModelOfOtherSizesIsReportedAndStillRuns) {
    ToneOptions matching;
    matching.metadata = sizeMetadata(config_);
    install(matching);
    // Comparing the exact list shows that matching metadata adds no warning.
    EXPECT_TRUE(sink_->messages("SortformerDiarizerPipeline") ==
                std::vector<std::string>{"Sortformer initialized with pre-loaded models"});

    ToneOptions other;
    other.metadata = sizeMetadata(config_);
    other.metadata["fifo_len"] = "188";
    install(other);
    EXPECT_EQ(warnings("Sortformer config mismatch — diarizer config does not match the loaded model. This produces "
                       "incorrect and much slower diarization (issue #726). diarizer(chunkLen=6, leftCtx=1, "
                       "rightCtx=7, fifoLen=40, spkcacheLen=188) vs model(chunkLen=6, leftCtx=1, rightCtx=7, "
                       "fifoLen=188, spkcacheLen=188). Construct SortformerDiarizer with the SortformerConfig matching "
                       "the model variant."),
              1u);
    EXPECT_TRUE(diarizer_.isAvailable());
    EXPECT_TRUE(diarizer_.process(tone(0, 2)).has_value());
}

// A progress callback that tries to change the diarizer under the running
// whole-recording pass is refused, and the diarizer stays usable afterwards.
TEST_F(SortformerDiarizerTest, aProgressCallbackCannotChangeTheDiarizerUnderTheRun) {
    install();
    const auto audio = toneRecording({{0, 0, 5}, {1, 5, 10}}, 10);
    const std::vector<std::pair<const char*, std::function<void()>>> changes{
        {"cleanup", [&] { diarizer_.cleanup(); }},
        {"reset", [&] { diarizer_.reset(); }},
        {"process", [&] { diarizer_.process(tone(0, 2)); }},
        {"processComplete", [&] { diarizer_.processComplete(audio, std::nullopt, std::nullopt, false, nullptr); }},
    };
    // The inner call throws inside the callback, and the exception leaves through the outer
    // processComplete(). The next full run shows that nothing of the broken one remains: it has to
    // give all 19 * 6 + 7 = 121 frames.
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        EXPECT_THROW(diarizer_.processComplete(audio, std::nullopt, std::nullopt, false,
                                               [&](int, int, int) { change(); }),
                     SortformerError);
        EXPECT_TRUE(diarizer_.isAvailable());
        auto timeline = diarizer_.processComplete(audio, std::nullopt, std::nullopt, true, nullptr);
        EXPECT_EQ(timeline->numFinalizedFrames(), 121);
    }
}

// Progress counts core samples, 7680 per chunk, so it ends at 145920 of 160000 and does not reach
// the total. Without finalizing, the frame count is 19 * 6 + 7 = 121 while the timeline holds 114
// frames as final and 7 as tentative; with finalizing all 121 are final.
TEST_F(SortformerDiarizerTest, processCompleteReportsProgressPerChunkAndRebuildsTheTimeline) {
    install();
    const auto audio = toneRecording({{0, 0, 5}, {1, 5, 10}}, 10);
    std::vector<std::tuple<int, int, int>> progress;
    // The callback may read the diarizer (same thread, inside the operation).
    auto timeline = diarizer_.processComplete(audio, std::nullopt, std::nullopt, false, [&](int done, int total, int chunks) {
        progress.emplace_back(done, total, chunks);
        EXPECT_EQ(diarizer_.numFramesProcessed(), 0);  // the count is set once every chunk has run
        EXPECT_TRUE(diarizer_.isAvailable());
    });
    ASSERT_EQ(progress.size(), 19u);
    for (int k = 1; k <= 19; ++k) EXPECT_EQ(progress[static_cast<std::size_t>(k - 1)], std::make_tuple(7680 * k, 160000, k));
    EXPECT_EQ(timeline, diarizer_.timeline());
    EXPECT_EQ(diarizer_.numFramesProcessed(), 19 * 6 + 7);
    EXPECT_EQ(timeline->numFinalizedFrames(), 19 * 6);
    EXPECT_EQ(timeline->numTentativeFrames(), 7);
    const auto calls = recorder_->calls();
    ASSERT_EQ(calls.size(), 19u);
    EXPECT_EQ(calls[0].chunkLength, 104);
    EXPECT_EQ(calls[18].chunkLength, 112);

    diarizer_.processComplete(audio, std::nullopt, std::nullopt, true, nullptr);
    EXPECT_EQ(diarizer_.timeline()->numFinalizedFrames(), 121);
    const auto speakers = diarizer_.timeline()->speakers();
    ASSERT_EQ(speakers.size(), 2u);
    EXPECT_NEAR(static_cast<double>(speakers.at(1)->finalizedSegments().at(0).startFrame), 5 / 0.08, 1.5);
}

// Enrolment runs the audio through the model and keeps the cache and FIFO it filled, but leaves no
// segments in the timeline and the frame count at 0. Three seconds make 5 chunks of 6 frames, so
// two enrolments leave 60 frames in the state.
TEST_F(SortformerDiarizerTest, enrolledVoicesNameTheirSlotsAndPrimeTheCache) {
    install();
    auto alice = diarizer_.enrollSpeaker(tone(0, 3), std::nullopt, "Alice", false);
    ASSERT_NE(alice, nullptr);
    EXPECT_EQ(alice->name(), "Alice");
    EXPECT_EQ(alice->index(), 0);
    auto bob = diarizer_.enrollSpeaker(tone(1, 3), std::nullopt, "Bob", false);
    ASSERT_NE(bob, nullptr);
    EXPECT_EQ(bob->index(), 1);

    auto timeline = diarizer_.timeline();
    EXPECT_EQ(timeline->speakers().size(), 2u);
    EXPECT_FALSE(timeline->hasSegments());
    EXPECT_EQ(diarizer_.numFramesProcessed(), 0);
    const auto state = diarizer_.state();
    EXPECT_EQ(state.spkcacheLength + state.fifoLength, 60);  // 30 core frames per enrolment

    // Alice's voice again lands in her slot.
    EXPECT_EQ(diarizer_.enrollSpeaker(tone(0, 3), std::nullopt, "Carol", false), nullptr);
    EXPECT_EQ(warnings("Failed to enroll speaker named 'Carol': diarizer matched existing speaker 'Alice' at index 0 "
                       "and overwritingAssignedSpeakerName=false"),
              1u);
    EXPECT_EQ(timeline->speakers().at(0)->name(), "Alice");
    // With the last argument true a slot that already has a name is renamed; with false the call
    // returned null and the old name stayed.
    auto carol = diarizer_.enrollSpeaker(tone(0, 3), std::nullopt, "Carol", true);
    ASSERT_NE(carol, nullptr);
    EXPECT_EQ(carol->index(), 0);
    EXPECT_EQ(timeline->speakers().at(0)->name(), "Carol");
    EXPECT_EQ(warnings("Newly-enrolled speaker named 'Carol' will overwrite the old one named Alice at index 0"), 1u);
    EXPECT_FALSE(timeline->hasSegments());
}

// One second gives 101 mel frames, short of the 104 that one chunk needs. Too little audio and
// audio without speech are told apart by their warnings, and neither leaves a speaker in the
// timeline.
TEST_F(SortformerDiarizerTest, enrolmentNeedsEnoughAudioAndGivesTiesToTheLowestSlot) {
    install();
    EXPECT_EQ(diarizer_.enrollSpeaker(tone(0, 1), std::nullopt, "Dana", false), nullptr);
    EXPECT_EQ(warnings("Failed to enroll speaker named 'Dana': not enough audio was provided. Please provide at least "
                       "1.04 seconds of speech."),
              1u);
    EXPECT_EQ(diarizer_.enrollSpeaker(std::vector<float>(48000, 0.0f), std::nullopt, "Quiet", false), nullptr);
    EXPECT_EQ(warnings("Failed to enroll speaker named 'Quiet' because no speech detected"), 1u);
    EXPECT_TRUE(diarizer_.timeline()->speakers().empty());

    // Two voices at once fill two slots equally: the lower one is named.
    auto both = diarizer_.enrollSpeaker(toneRecording({{0, 0, 3}, {1, 0, 3}}, 3), std::nullopt, "Both", false);
    ASSERT_NE(both, nullptr);
    EXPECT_EQ(both->index(), 0);
    EXPECT_EQ(diarizer_.timeline()->speakers().size(), 1u);
}

// A whole-recording run starts from the enrolled state if no audio was streamed since. Half a
// second through addAudio() ends that, though it is too short for a chunk: the next run drops
// Alice's name and starts fresh, so its fifth and last chunk sees a FIFO of 4 * 6 = 24 frames.
TEST_F(SortformerDiarizerTest, processCompleteKeepsEnrolmentsUnlessAudioWasStreamedSince) {
    install();
    ASSERT_NE(diarizer_.enrollSpeaker(tone(0, 3), std::nullopt, "Alice", false), nullptr);
    // Taken before the run, this is the index of the first model call that the run makes.
    const auto callsBefore = recorder_->calls().size();
    auto timeline = diarizer_.processComplete(tone(0, 3), std::nullopt, std::nullopt, true, nullptr);
    EXPECT_EQ(timeline->speakers().at(0)->name(), "Alice");
    EXPECT_GT(recorder_->calls().at(callsBefore).fifoLength, 0);  // the primed cache and FIFO

    diarizer_.addAudio(tone(1, 0.5));
    timeline = diarizer_.processComplete(tone(0, 3), std::nullopt, std::nullopt, true, nullptr);
    EXPECT_FALSE(timeline->speakers().at(0)->name().has_value());
    EXPECT_EQ(recorder_->calls().back().fifoLength, 24);  // a fresh state: 4 chunks of 6
}

TEST_F(SortformerDiarizerTest, loadsItsModelFromAPathAndDiarizesAFile) {
    coreml::testing::TemporaryFolder folder;
    const auto bundle = coreml::testing::writeBundle(folder.path() / "Sortformer_v2.1.mlmodelc",
                                                     tinySortformerSpec(config_, sizeMetadata(config_)));
    diarizer_.initialize(bundle, coreml::MLComputeUnits::cpuOnly);
    EXPECT_TRUE(diarizer_.isAvailable());
    EXPECT_EQ(sink_->messages("SortformerDiarizerPipeline").front(), "Initializing Sortformer diarizer (combined pipeline mode)");
    // rfind with position 0 can match only at the start, so this checks the prefix and leaves the
    // rest of the message open.
    EXPECT_EQ(sink_->messages("SortformerDiarizerPipeline").back().rfind("Sortformer initialized in ", 0), 0u);

    const auto file = folder.path() / "call.wav";
    testaudio::writeWav(file, {toneRecording({{0, 0, 10}}, 10)}, 16000);
    std::vector<std::tuple<int, int, int>> progress;
    auto timeline = diarizer_.processComplete(file, std::nullopt, true, [&](int done, int total, int chunks) {
        progress.emplace_back(done, total, chunks);
    });
    ASSERT_EQ(progress.size(), 19u);
    EXPECT_EQ(progress.back(), std::make_tuple(145920, 160000, 19));
    // The bundle reports its chunk length in mel frames, past its 14 embedding
    // frames: each chunk keeps the frames the embeddings hold.
    EXPECT_EQ(timeline->numFinalizedFrames(), diarizer_.numFramesProcessed());
    EXPECT_EQ(timeline->probability(0, 0), 0.25f);
}

// Feeds 4 s in pieces of 3200 samples, so some process() calls run a chunk and others just buffer,
// while a second thread reads the count, the timeline and the state.
TEST_F(SortformerDiarizerTest, readersNeverSeeAHalfDoneUpdate) {
    install();
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done.load()) {
            // The count is read before the timeline. In the other order, an update between the two
            // reads could make processed exceed finalized although both values were right.
            const auto processed = diarizer_.numFramesProcessed();
            const auto finalized = diarizer_.timeline()->numFinalizedFrames();
            EXPECT_LE(processed - finalized, 0);  // frames reach the timeline before the count is read
            (void)diarizer_.state();
        }
    });
    const auto audio = tone(0, 4);
    for (std::size_t at = 0; at < audio.size(); at += 3200) {
        diarizer_.process(range(audio, at, std::min(audio.size(), at + 3200)));
    }
    // Set before join(), as the reader loops until it sees the flag.
    done = true;
    reader.join();
    EXPECT_EQ(diarizer_.numFramesProcessed(), diarizer_.timeline()->numFinalizedFrames());
}

}  // namespace
}  // namespace velora
