/*
 * Runs the streaming diarizer against a scripted model whose output depends only on the chunk
 * number, so expected rows can be written down exactly. Audio is queued, cut into chunks for the
 * model, and the resulting rows go to a timeline that the tests read back. In these tests a chunk
 * gives ten 0.1-second frames of four speakers, and the first chunk of a stream gives eight. The
 * tests cover streaming, whole recordings, enrolment, reset and cleanup, and reads from a second
 * thread. Several rely on the numbering of model calls to show whether the stream's state was
 * kept, restored or restarted.
 */
#include "platform/audio/TestAudio.h"
#include "platform/coreml/MLModelError.h"
#include "support/coreml_bundles/BundleWriter.h"
#include "velora/diarizer/lseend/LSEENDDiarizer.h"
#include "velora/diarizer/lseend/LSEENDError.h"
#include "velora/diarizer/lseend/ScriptedLSEEND.h"
#include "velora/diarizer/offline/ToneVoices.h"
#include "velora/shared/CapturingLogSink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <tuple>

namespace velora {
namespace {

using lseend_test::chunkWith;
using lseend_test::ScriptedLSEEND;
using lseend_test::ScriptedOptions;

std::vector<float> seconds(double duration) {
    // A tone voice, so the audio is not silence; the model's answers are scripted by chunk.
    return offlinetest::toneRecording({{0, 0.0, duration}}, duration);
}

// A diarizer on a scripted model.
struct Rig {
    // The fake is shared with the model that wraps it, so a test can read the recorded calls while
    // the diarizer owns the model.
    explicit Rig(ScriptedOptions options = {}, std::optional<DiarizerTimelineConfig> config = std::nullopt)
        : fake(std::make_shared<ScriptedLSEEND>(std::move(options))),
          diarizer(std::make_shared<LSEENDModel>(fake), config) {}

    std::vector<int> chunksSeen() const {
        std::vector<int> chunks;
        for (const auto& call : fake->calls()) chunks.push_back(call.chunk);
        return chunks;
    }
    std::vector<float> finalized() const { return diarizer.timeline()->finalizedPredictions(); }

    // Must stay declared before the diarizer: members are initialised in declaration order, and
    // the diarizer's initialiser uses this pointer.
    std::shared_ptr<ScriptedLSEEND> fake;
    LSEENDDiarizer diarizer;
};

// The scripted rows of chunk n from frame `first` on.
std::vector<float> codedRows(int chunk, int first = 0) {
    const auto rows = lseend_test::codedChunk(chunk);
    // A row has four values, one per speaker, so first = 2 skips eight values.
    return {rows.begin() + first * 4, rows.end()};
}

std::vector<float> concat(std::initializer_list<std::vector<float>> parts) {
    std::vector<float> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The script gets the chunk number and returns all the rows of that chunk. Lambdas that capture by
// reference need their variables to outlive the rig.
ScriptedOptions scriptedBy(std::function<std::vector<float>(int)> script) {
    ScriptedOptions options;
    options.script = std::move(script);
    return options;
}

TEST(LSEENDDiarizer, everyOperationNeedsAModelExceptAddingNothing) {
    LSEENDDiarizer diarizer;
    EXPECT_FALSE(diarizer.isAvailable());
    EXPECT_FALSE(diarizer.targetSampleRate());
    EXPECT_FALSE(diarizer.modelFrameHz());
    EXPECT_FALSE(diarizer.numSpeakers());
    // Even without a model there is a timeline to read, with placeholder settings of one speaker
    // and 0.1-second frames.
    EXPECT_EQ(diarizer.timeline()->config(), DiarizerTimelineConfig::defaultConfig(1, 0.1f));
    EXPECT_NO_THROW(diarizer.addAudio(std::vector<float>{}));

    const auto audio = seconds(0.5);
    // Every entry must fail with the same kind of error. For the file variant this also shows that
    // the model is checked before the path is opened, since the path does not exist.
    const std::vector<std::pair<const char*, std::function<void()>>> operations{
        {"addAudio", [&] { diarizer.addAudio(audio); }},
        {"process", [&] { diarizer.process(); }},
        {"process with samples", [&] { diarizer.process(audio); }},
        {"finalizeSession", [&] { diarizer.finalizeSession(); }},
        {"processComplete", [&] { diarizer.processComplete(audio, std::nullopt, std::nullopt, true, nullptr); }},
        {"processComplete file", [&] { diarizer.processComplete("/nonexistent.wav", std::nullopt, true, nullptr); }},
        {"enrollSpeaker", [&] { diarizer.enrollSpeaker(audio, std::nullopt, "Alice", false); }},
    };
    for (const auto& [name, operation] : operations) {
        SCOPED_TRACE(name);
        try {
            operation();
            ADD_FAILURE() << "no error";
        } catch (const LSEENDError& error) {
            EXPECT_EQ(error.kind(), LSEENDError::Kind::notInitialized);
        }
    }
}

TEST(LSEENDDiarizer, installingAModelSizesTheTimelineFromItsMetadataKeepingOtherSettings) {
    // Seven speakers and 0.5-second frames disagree with the model on purpose: both must be
    // replaced, while the two settings below must survive.
    auto config = DiarizerTimelineConfig::defaultConfig(7, 0.5f);
    config.onsetThreshold = 0.7f;
    config.minFramesOn = 2;
    Rig rig({}, config);
    auto& diarizer = rig.diarizer;
    const auto& installed = diarizer.timeline()->config();
    EXPECT_EQ(installed.numSpeakers, 4);
    EXPECT_EQ(installed.frameDurationSeconds, 0.1f);
    EXPECT_EQ(installed.onsetThreshold, 0.7f);
    EXPECT_EQ(installed.minFramesOn, 2);
    EXPECT_TRUE(diarizer.isAvailable());
    EXPECT_EQ(diarizer.targetSampleRate(), 16000);
    EXPECT_EQ(diarizer.numSpeakers(), 4);
    // 0.1f is slightly more than 0.1, so the rate is just under 10 Hz. The expected value repeats
    // the same float-to-double conversion, as a plain 10.0 would not match.
    EXPECT_DOUBLE_EQ(*diarizer.modelFrameHz(), 1.0 / static_cast<double>(0.1f));

    // A new model starts over with a new timeline; speakers are not carried over.
    diarizer.timeline()->upsertSpeaker("Alice", 1);
    // Holding the old timeline keeps it alive, so the new one cannot be given the same address and
    // the comparison below is meaningful.
    const auto old = diarizer.timeline();
    diarizer.initialize(std::make_shared<LSEENDModel>(std::make_shared<ScriptedLSEEND>()));
    EXPECT_NE(diarizer.timeline(), old);
    EXPECT_TRUE(diarizer.timeline()->speakers().empty());
}

TEST(LSEENDDiarizer, theFirstChunkOfAStreamDropsTheConvolutionDelay) {
    Rig rig;
    // The first chunk needs 16096 samples and each later one 16000 more. One second is 16000, so
    // nothing runs until the next 0.1 seconds arrive.
    rig.diarizer.addAudio(seconds(1.0));
    EXPECT_FALSE(rig.diarizer.process());  // 96 samples short of the first chunk
    rig.diarizer.addAudio(seconds(0.1));
    auto first = rig.diarizer.process();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->chunkResult.finalizedFrameCount, 8);
    // Two of the ten rows are dropped, so the timeline starts at row 2 of chunk 0.
    EXPECT_EQ(rig.finalized(), codedRows(0, 2));

    // 17600 + 32000 = 49600 samples are now queued in total. Chunk 2 ends at 48096, so both
    // remaining chunks run in this call, and 8 + 20 gives 28 frames.
    auto next = rig.diarizer.process(seconds(2.0), 16000.0);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->chunkResult.finalizedFrameCount, 20);  // two chunks in one timeline call
    EXPECT_EQ(rig.finalized(), concat({codedRows(0, 2), codedRows(1), codedRows(2)}));
    EXPECT_EQ(rig.diarizer.numFramesProcessed(), 28);
    EXPECT_EQ(rig.chunksSeen(), (std::vector<int>{0, 1, 2}));
    EXPECT_FALSE(rig.diarizer.process());
}

TEST(LSEENDDiarizer, finalizeSessionRunsTheTailOnceAndFinalises) {
    Rig rig;
    rig.diarizer.addAudio(seconds(0.5));
    EXPECT_FALSE(rig.diarizer.process());
    // Half a second is too short for a chunk, so finalising fills it up and runs it once. The
    // eight frames of a first chunk come out, although the audio spans only five.
    auto update = rig.diarizer.finalizeSession();
    ASSERT_TRUE(update);
    EXPECT_EQ(rig.diarizer.numFramesProcessed(), 8);
    EXPECT_EQ(rig.diarizer.timeline()->numTentativeFrames(), 0);
    const auto calls = rig.fake->calls().size();
    // A second call finds nothing left to do: it returns no update and does not touch the model.
    EXPECT_FALSE(rig.diarizer.finalizeSession());
    EXPECT_EQ(rig.fake->calls().size(), calls);
    EXPECT_EQ(rig.diarizer.numFramesProcessed(), 8);
}

TEST(LSEENDDiarizer, processCompleteReportsProgressPerChunk) {
    Rig rig;
    std::vector<std::tuple<int, int, int>> progress;
    // The callback may read the diarizer (same thread, inside the operation).
    auto timeline = rig.diarizer.processComplete(seconds(3.0), std::nullopt, std::nullopt, true, [&](int done, int total, int chunks) {
        progress.emplace_back(done, total, chunks);
        EXPECT_EQ(rig.diarizer.numFramesProcessed(), 0);  // rows reach the timeline after the last chunk
    });
    EXPECT_EQ(timeline, rig.diarizer.timeline());
    // The callback gets samples done, total samples and chunks done. Three seconds span 30 frames,
    // but three chunks give only 8 + 10 + 10 = 28, so a fourth is needed and the total is 4 *
    // 16000 = 64000.
    EXPECT_EQ(progress, (std::vector<std::tuple<int, int, int>>{
                            {16000, 64000, 1}, {32000, 64000, 2}, {48000, 64000, 3}, {64000, 64000, 4}}));
    EXPECT_EQ(timeline->numFinalizedFrames(), 38);
    EXPECT_FALSE(rig.diarizer.finalizeSession());  // already finalised
}

// A real file at another rate goes through the decoder and the resampler.
TEST(LSEENDDiarizer, processCompleteReadsAnAudioFile) {
    coreml::testing::TemporaryFolder folder;
    const auto file = folder.path() / "call.wav";
    // Three seconds at 48000 Hz become 48000 samples at the model's rate, so the counts match
    // those of the three-second recording in the test above.
    testaudio::writeWav(file, {testaudio::sine(800, 48000, 3 * 48000, 0.1f)}, 48000);
    Rig rig;
    int lastTotal = 0;
    auto timeline = rig.diarizer.processComplete(file, std::nullopt, true, [&](int, int total, int) { lastTotal = total; });
    EXPECT_EQ(timeline->numFinalizedFrames(), 38);
    EXPECT_EQ(lastTotal, 64000);
    EXPECT_EQ(rig.chunksSeen(), (std::vector<int>{0, 1, 2, 3}));

    // A file that cannot be read loses nothing of the earlier result.
    const auto predictions = timeline->finalizedPredictions();
    EXPECT_ANY_THROW(rig.diarizer.processComplete(folder.path() / "missing.wav", std::nullopt, true, nullptr));
    // Still the four calls of the first file: the failure comes before the model runs and before
    // the earlier timeline is cleared.
    EXPECT_EQ(rig.fake->calls().size(), 4u);
    EXPECT_EQ(rig.diarizer.timeline()->finalizedPredictions(), predictions);
    // Nor do samples at a rate that cannot be converted.
    EXPECT_ANY_THROW(rig.diarizer.processComplete(seconds(1.0), 0.0, std::nullopt, true, nullptr));
    EXPECT_EQ(rig.diarizer.timeline()->finalizedPredictions(), predictions);
    EXPECT_EQ(rig.diarizer.timeline()->numFinalizedFrames(), 38);
}

TEST(LSEENDDiarizer, processCompleteWithoutFinalizingLeavesTheTailForFinalizeSession) {
    Rig rig;
    // These 11200 samples must not count towards the recording. If they did, 59200 samples would
    // be enough for a third chunk and the result would be 28 frames instead of 18.
    rig.diarizer.process(seconds(0.7));  // an earlier stream is discarded
    auto timeline = rig.diarizer.processComplete(seconds(3.0), std::nullopt, std::nullopt, false, nullptr);
    // Chunk 2 would need 48096 samples and the recording has 48000, so only 8 + 10 frames are
    // ready. Finalising later runs two more chunks and brings the count to 38.
    EXPECT_EQ(timeline->numFinalizedFrames(), 18);
    EXPECT_EQ(rig.chunksSeen(), (std::vector<int>{0, 1}));
    ASSERT_TRUE(rig.diarizer.finalizeSession());
    EXPECT_EQ(timeline->numFinalizedFrames(), 38);
}

TEST(LSEENDDiarizer, processCompleteKeepsEnrolledSpeakersOnlyOnAnEmptyTimeline) {
    // Speaker 1 talks in every chunk, so each run leaves segments behind. That decides what the
    // next run does with the named speakers.
    Rig rig(scriptedBy([](int) { return chunkWith({1}); }));
    auto& diarizer = rig.diarizer;
    diarizer.timeline()->upsertSpeaker("Alice", 3);
    // With no explicit choice, speakers are kept if the timeline has no segments yet, as here
    // after naming Alice. The second run finds the segments of the first and drops her.
    diarizer.processComplete(seconds(2.0), std::nullopt, std::nullopt, true, nullptr);
    ASSERT_EQ(diarizer.timeline()->speakers().count(3), 1u);
    EXPECT_EQ(diarizer.timeline()->speakers().at(3)->name(), "Alice");
    ASSERT_TRUE(diarizer.timeline()->hasSegments());

    diarizer.processComplete(seconds(2.0), std::nullopt, std::nullopt, true, nullptr);
    EXPECT_EQ(diarizer.timeline()->speakers().count(3), 0u);

    diarizer.timeline()->upsertSpeaker("Bob", 2);
    // An explicit true overrides that rule: Bob stays although the timeline already has segments.
    diarizer.processComplete(seconds(1.0), std::nullopt, true, true, nullptr);  // asked to keep
    EXPECT_EQ(diarizer.timeline()->speakers().at(2)->name(), "Bob");
}

TEST(LSEENDDiarizer, resetStartsANewStreamAndCleanupLeavesTheTimelineReadable) {
    Rig rig;
    rig.diarizer.process(seconds(2.0));
    rig.diarizer.timeline()->upsertSpeaker("Alice", 0);
    rig.diarizer.reset();
    EXPECT_EQ(rig.diarizer.numFramesProcessed(), 0);
    EXPECT_TRUE(rig.diarizer.timeline()->speakers().empty());
    rig.diarizer.process(seconds(1.1));
    // Starting again at chunk 0 with its first two rows dropped shows that both the model state
    // and the queued audio were cleared.
    EXPECT_EQ(rig.finalized(), codedRows(0, 2));  // fresh state, warm-up again

    const auto timeline = rig.diarizer.timeline();
    rig.diarizer.cleanup();
    EXPECT_FALSE(rig.diarizer.isAvailable());
    EXPECT_FALSE(rig.diarizer.targetSampleRate());
    EXPECT_FALSE(rig.diarizer.modelFrameHz());
    EXPECT_FALSE(rig.diarizer.numSpeakers());
    // Cleanup removes the model but keeps the same timeline object with its eight frames, so
    // results can still be read while further processing throws.
    EXPECT_EQ(rig.diarizer.timeline(), timeline);
    EXPECT_EQ(timeline->numFinalizedFrames(), 8);
    EXPECT_THROW(rig.diarizer.process(), LSEENDError);
}

// Enrolment on a fresh stream: chunk 0 is the (empty) earlier audio, the
// one-second sample is chunks 1 and 2.
TEST(LSEENDDiarizer, enrolmentNamesTheSlotWithTheMostSpeech) {
    // One enrolment with its starting names and expected slot. The sample's speech is scripted
    // directly, so the choice of slot depends only on these rows.
    struct Case {
        const char* title;
        std::vector<float> sampleChunk;
        std::optional<std::string> namedBefore;  // slot 1 named first
        std::optional<std::string> name;
        bool overwrite;
        std::optional<int> slot;  // none: nothing enrolled
    };
    // Slot 1 speaks at 0.9 and slot 3 at 0.6 in all ten frames. When slot 1 is already named, the
    // weaker slot 3 must win, so being free counts for more than being louder.
    std::vector<float> slot1Louder = chunkWith({1}, 0.9f);
    for (int f = 0; f < 10; ++f) slot1Louder[static_cast<std::size_t>(f * 4 + 3)] = 0.6f;
    const std::vector<Case> cases{
        {"one voice", chunkWith({2}), std::nullopt, "Alice", false, 2},
        {"tie goes to the lowest slot", chunkWith({3, 1}), std::nullopt, "Alice", false, 1},
        {"an untaken slot beats a named one", slot1Louder, "Bob", "Alice", false, 3},
        {"a named slot is not renamed without permission", chunkWith({1}), "Bob", "Alice", false, std::nullopt},
        {"a named slot is renamed with permission", chunkWith({1}), "Bob", "Alice", true, 1},
        {"no name takes the slot even when named", chunkWith({1}), "Bob", std::nullopt, false, 1},
        {"no speech", chunkWith({}), std::nullopt, "Alice", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // Only chunk 1, the first chunk of the sample, carries the case's speech; the chunks
        // around it are silent.
        Rig rig(scriptedBy([&](int chunk) { return chunk == 1 ? c.sampleChunk : chunkWith({}); }));
        auto& diarizer = rig.diarizer;
        if (c.namedBefore) diarizer.timeline()->upsertSpeaker(c.namedBefore, 1);
        auto speaker = diarizer.enrollSpeaker(seconds(1.0), std::nullopt, c.name, c.overwrite);
        ASSERT_EQ(speaker != nullptr, c.slot.has_value());
        if (!speaker) continue;
        EXPECT_EQ(speaker->index(), *c.slot);
        // In the case without a name, this expects the slot to have none afterwards, so enrolling
        // without a name removes "Bob".
        EXPECT_EQ(speaker->name(), c.name);
        EXPECT_EQ(diarizer.timeline()->speakers().at(*c.slot), speaker);
        EXPECT_FALSE(diarizer.timeline()->hasSegments());
        EXPECT_EQ(diarizer.numFramesProcessed(), 0);
        // The next audio starts at frame 0 with the model primed by the sample.
        diarizer.process(seconds(1.0));
        // Chunk 3 directly follows the sample's chunks, so the model state was kept. The frame
        // count is 8 and not 10 because the new timeline drops the two delay frames again.
        EXPECT_EQ(rig.chunksSeen().back(), 3);
        EXPECT_EQ(diarizer.numFramesProcessed(), 8);
    }
}

// A stream that goes through a failed enrolment must continue exactly as one
// that never tried: same model state, queues, timeline and frame count.
TEST(LSEENDDiarizer, enrolmentThatFindsNothingOrFailsLeavesTheStreamAsItWas) {
    // Chunk 0 has speaker 0; later chunks are quiet but tell chunk, frame and slot apart.
    auto script = [](int chunk) {
        if (chunk == 0) return chunkWith({0});
        auto rows = lseend_test::codedChunk(chunk);
        for (float& value : rows) value /= 1000.0f;
        return rows;
    };
    // The reference stream gets the same audio and the same named speaker but never tries to
    // enrol. The other rigs must end with identical rows.
    Rig control(scriptedBy(script));
    control.diarizer.timeline()->upsertSpeaker("Bob", 1);
    control.diarizer.process(seconds(1.5));
    control.diarizer.process(seconds(1.0));
    control.diarizer.finalizeSession();

    struct Case {
        const char* name;
        std::optional<int> failAtChunk;
        std::vector<float> sampleChunk;
    };
    // In the last case the sample holds clear speech in the free slot 2, so the model's error at
    // chunk 3 is the only thing that prevents an enrolment.
    for (const auto& c : {Case{"nothing found", std::nullopt, chunkWith({})},
                          Case{"named slot without permission", std::nullopt, chunkWith({1})},
                          Case{"model error", 3, chunkWith({2})}}) {
        SCOPED_TRACE(c.name);
        // Chunk 1 completes the earlier audio, chunks 2 and 3 are the sample.
        bool enrolling = false;
        // Chunks 2 and 3 first carry the sample and are numbered again once the stream is
        // restored. The flag lets the same number give sample rows during enrolment and normal
        // rows afterwards.
        auto options = scriptedBy([&](int chunk) { return enrolling && chunk >= 2 ? c.sampleChunk : script(chunk); });
        options.failAtChunk = c.failAtChunk;
        Rig rig(options);
        rig.diarizer.timeline()->upsertSpeaker("Bob", 1);
        rig.diarizer.process(seconds(1.5));
        const auto segmentsBefore = rig.diarizer.timeline()->speakers().at(0)->finalizedSegments();
        enrolling = true;
        if (c.failAtChunk) {
            EXPECT_THROW(rig.diarizer.enrollSpeaker(seconds(1.0), std::nullopt, "Alice", false), coreml::MLModelError);
        } else {
            EXPECT_EQ(rig.diarizer.enrollSpeaker(seconds(1.0), std::nullopt, "Alice", false), nullptr);
        }
        // The failing call is recorded too, so all three cases show the same four chunks.
        EXPECT_EQ(rig.chunksSeen(), (std::vector<int>{0, 1, 2, 3}));
        enrolling = false;
        // Chunk 1 ran during the enrolment, but its rows were taken back: the count is still the
        // eight frames of chunk 0.
        EXPECT_EQ(rig.diarizer.numFramesProcessed(), 8);
        EXPECT_EQ(rig.diarizer.timeline()->speakers().at(1)->name(), "Bob");
        EXPECT_EQ(rig.diarizer.timeline()->speakers().at(0)->finalizedSegments(), segmentsBefore);
        // Without this, the first recorded call would still be chunk 0 from before the enrolment,
        // and the check below would not show where the stream resumed.
        rig.fake->clearCalls();
        rig.diarizer.process(seconds(1.0));
        rig.diarizer.finalizeSession();
        EXPECT_EQ(rig.chunksSeen().front(), 1);  // the state went back too
        EXPECT_EQ(rig.finalized(), control.finalized());
        EXPECT_EQ(rig.diarizer.timeline()->speakers().size(), control.diarizer.timeline()->speakers().size());
    }
}

TEST(LSEENDDiarizer, enrolmentMidSessionWarnsAndClearsTheTimelineOnSuccess) {
    auto sink = std::make_shared<CapturingLogSink>();
    ScopedLogSink scope(sink);
    // Chunk 0 gives the timeline a segment, which makes the enrolment count as mid session. Chunk
    // 1 is the silent tail run by finalizeSession, and chunk 2 holds the sample's voice in slot 2.
    Rig rig(scriptedBy([](int chunk) { return chunk == 2 ? chunkWith({2}) : chunkWith(chunk == 0 ? std::initializer_list<int>{0} : std::initializer_list<int>{}); }));
    rig.diarizer.process(seconds(1.5));
    rig.diarizer.finalizeSession();
    ASSERT_TRUE(rig.diarizer.timeline()->hasSegments());
    // Audio after finalisation continues the same stream.
    auto speaker = rig.diarizer.enrollSpeaker(seconds(1.0), 16000.0, "Carol", false);
    ASSERT_NE(speaker, nullptr);
    EXPECT_EQ(speaker->index(), 2);
    EXPECT_TRUE(sink->contains("Enrolling speaker mid session. The timeline will be reset if successful."));
    EXPECT_FALSE(rig.diarizer.timeline()->hasSegments());
    EXPECT_EQ(rig.diarizer.timeline()->numFinalizedFrames(), 0);
}

// Readers on another thread see a frame count that only grows while the stream runs.
TEST(LSEENDDiarizer, readersMayRunWhileAStreamAdvances) {
    Rig rig;
    std::atomic<bool> done{false};
    // Only the reader writes to this list, and the test looks at it after join, so it needs no
    // lock.
    std::vector<int> seen;
    std::thread reader([&] {
        while (!done.load()) {
            seen.push_back(rig.diarizer.numFramesProcessed());
            EXPECT_TRUE(rig.diarizer.isAvailable());
            (void)rig.diarizer.timeline()->speakers();
        }
    });
    const auto piece = seconds(0.3);
    for (int i = 0; i < 20; ++i) rig.diarizer.process(piece);
    rig.diarizer.finalizeSession();
    // Set after finalising, so the reader can also observe the tail being added. Without it the
    // loop would not end and join would block.
    done = true;
    reader.join();
    // The number of readings depends on thread timing. An empty list counts as sorted, so a reader
    // that starts late does not fail the test.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    // Twenty pieces of 0.3 seconds are 96000 samples, or 60 frames. Six chunks give only 58, so a
    // seventh is run: 8 + 6 * 10 = 68.
    EXPECT_EQ(rig.diarizer.numFramesProcessed(), 8 + 10 * 6);
}

}  // namespace
}  // namespace velora
