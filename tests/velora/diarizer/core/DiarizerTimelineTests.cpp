/*
 * Feeds small hand-written probability chunks to a timeline and checks the segments, stored frames
 * and errors that come out. Most tests build a one-slot timeline with oneSlot, push finalized and
 * tentative values through addPredictions, and compare the returned update with Row tables in
 * expectSegments. State carries over between calls on the same timeline: an open run, a pending
 * segment, the frame cursor and the speakers' lists all survive from chunk to chunk, so the order
 * of calls inside a test matters. Frame ranges are half-open, and frame numbers count from the
 * first frame the timeline received.
 */
#include "velora/diarizer/core/DiarizerTimeline.h"

#include "TimelineExpectations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace velora;
using timeline_expectations::expectSegments;
using timeline_expectations::Row;

// One slot at 0.08 s per frame, with an optional edit of the defaults. The test of `change` is
// needed because table rows and callers pass an empty function, and calling an empty std::function
// throws std::bad_function_call.
DiarizerTimelineConfig oneSlot(const std::function<void(DiarizerTimelineConfig&)>& change = {}) {
    DiarizerTimelineConfig config = DiarizerTimelineConfig::defaultConfig(1, 0.08f);
    if (change) change(config);
    return config;
}

// Each row is one call on a fresh timeline, so a row shows the segmenter's rules without any
// carried state. The expected activity is the mean over the frames that were speech: pads and
// bridged gaps widen the range but do not lower the value, which is why the bridged run over
// frames 0 to 4 still reports 0.9 although frame 2 held 0.1.
TEST(DiarizerTimelineSegmenter, OneChunkOfOneSlot) {
    // The logit of 0.75 is log(0.75 / 0.25) = log(3). The logits row expects this as the activity,
    // while the run's frames are the same as they would be with plain probabilities.
    const float logit75 = std::log(3.0f);
    const struct {
        const char* name;
        // Empty braces in this column mean the default configuration.
        std::function<void(DiarizerTimelineConfig&)> change;
        std::vector<float> finalized;
        std::vector<float> tentative;
        // Both thresholds are strict: a run starts above the onset and ends below the offset. With
        // onset 0.7 and offset 0.3, the values 0.6, 0.8, 0.4, 0.3, 0.2 start a run at frame 1,
        // keep it through the 0.3 of frame 3 and end it at frame 4, so the activity is (0.8 + 0.4
        // + 0.3) / 3 = 0.5.
        std::vector<Row> expectedFinalized;
        // A closed run can still land here. With minFramesOff = 1 the horizon after six frames is
        // 6 - 1 = 5, and a segment ending at 5 is not yet before it, since a later run could still
        // be joined to it. In the row with eight frames the horizon is 7, so the run ending at 4
        // is already final. The padded row shows that a start may become negative: a run from
        // frame 0 with one pad frame starts at -1.
        std::vector<Row> expectedTentative;
    } cases[] = {
        {"a run inside the chunk", {}, {0.1f, 0.9f, 0.9f, 0.1f}, {}, {{0, 1, 3, 0.9f}}, {}},
        {"onset threshold itself starts nothing", {}, {0.5f, 0.5f, 0.1f}, {}, {}, {}},
        {"offset threshold itself keeps speaking", {}, {0.9f, 0.5f, 0.5f, 0.4f}, {}, {{0, 0, 3, (0.9f + 1.0f) / 3}}, {}},
        {"separate thresholds", [](auto& c) { c.onsetThreshold = 0.7f; c.offsetThreshold = 0.3f; },
         {0.6f, 0.8f, 0.4f, 0.3f, 0.2f}, {}, {{0, 1, 4, 0.5f}}, {}},
        {"a run shorter than minFramesOn is dropped", [](auto& c) { c.minFramesOn = 2; }, {0.9f, 0.1f, 0.1f}, {}, {}, {}},
        {"a run of minFramesOn is kept", [](auto& c) { c.minFramesOn = 2; }, {0.9f, 0.9f, 0.1f}, {}, {{0, 0, 2, 0.9f}}, {}},
        {"a short gap is bridged and stays pending before the horizon", [](auto& c) { c.minFramesOff = 1; },
         {0.9f, 0.9f, 0.1f, 0.9f, 0.9f, 0.1f}, {}, {}, {{0, 0, 5, 0.9f}}},
        {"without bridging the runs stay apart", {}, {0.9f, 0.9f, 0.1f, 0.9f, 0.9f, 0.1f}, {},
         {{0, 0, 2, 0.9f}, {0, 3, 5, 0.9f}}, {}},
        {"a longer gap is not bridged", [](auto& c) { c.minFramesOff = 1; },
         {0.9f, 0.1f, 0.1f, 0.8f, 0.1f, 0.1f, 0.1f, 0.1f}, {}, {{0, 0, 1, 0.9f}, {0, 3, 4, 0.8f}}, {}},
        {"pads widen the run", [](auto& c) { c.onsetPadFrames = 1; c.offsetPadFrames = 1; }, {0.9f, 0.9f, 0.1f}, {},
         {}, {{0, -1, 3, 0.9f}}},
        {"pads with room before the horizon", [](auto& c) { c.onsetPadFrames = 1; c.offsetPadFrames = 1; },
         {0.1f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f}, {}, {{0, 0, 3, 0.9f}}, {}},
        {"a dropped run keeps the bridged segment", [](auto& c) { c.minFramesOn = 2; c.minFramesOff = 2; },
         {0.9f, 0.9f, 0.1f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f}, {}, {{0, 0, 2, 0.9f}}, {}},
        {"tentative frames show a closed and a trailing run", {}, {0.1f}, {0.9f, 0.1f, 0.7f, 0.7f}, {},
         {{0, 1, 2, 0.9f}, {0, 3, 5, 0.7f}}},
        {"logits change the activity only", [](auto& c) { c.activityType = DiarizerActivityType::logits; },
         {0.1f, 0.75f, 0.1f}, {}, {{0, 1, 2, logit75}}, {}},
    };
    // The trace puts the row's name into each failure message, as the rows share the same
    // assertions.
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        DiarizerTimeline timeline(oneSlot(item.change));
        const auto update = timeline.addPredictions(item.finalized, item.tentative);
        // The last argument is the isFinalized flag expected on each segment. A size mismatch ends
        // just the helper, so the tentative list below is still compared.
        expectSegments(update.finalizedSegments, item.expectedFinalized, true);
        expectSegments(update.tentativeSegments, item.expectedTentative, false);
    }
}

// A run that is still open when a chunk ends must not be cut there. It is shown as tentative up to
// the last frame seen and becomes final when a later chunk brings the frame that closes it.
TEST(DiarizerTimelineSegmenter, RunsCarryAcrossChunks) {
    DiarizerTimeline timeline(oneSlot());
    const auto first = timeline.addPredictions({0.9f, 0.9f}, {});
    expectSegments(first.finalizedSegments, {}, true);
    expectSegments(first.tentativeSegments, {{0, 0, 2, 0.9f}}, false);
    // Stops the test here if no speaker was created, because at(0) on the next line would throw.
    ASSERT_EQ(timeline.speakers().size(), 1u);
    expectSegments(timeline.speakers().at(0)->tentativeSegments(), {{0, 0, 2, 0.9f}}, false);

    // Frame 2 falls below the offset, so the run ends at 2, and the frame itself is not part of
    // the segment.
    const auto second = timeline.addPredictions({0.1f}, {});
    expectSegments(second.finalizedSegments, {{0, 0, 2, 0.9f}}, true);
    expectSegments(second.tentativeSegments, {}, false);
    // The finalized segment has to replace the tentative one in the speaker. If both stayed, the
    // same speech would be listed twice.
    const auto speaker = timeline.speakers().at(0);
    EXPECT_EQ(speaker->tentativeSegmentCount(), 0);
    expectSegments(speaker->finalizedSegments(), {{0, 0, 2, 0.9f}}, true);
}

// Covers a bridged segment that was complete in one chunk but had to wait for the next one. No new
// speech extends it: frames 6 and 7 are silent, and it is the advancing horizon that releases it.
TEST(DiarizerTimelineSegmenter, APendingSegmentIsFinalizedOnceTheHorizonPassesIt) {
    DiarizerTimeline timeline(oneSlot([](auto& c) { c.minFramesOff = 1; }));
    timeline.addPredictions({0.9f, 0.9f, 0.1f, 0.9f, 0.9f, 0.1f}, {});
    // Frames 6 and 7: the horizon becomes 8 - 1 = 7, past the segment's end 5.
    const auto update = timeline.addPredictions({0.1f, 0.1f}, {0.9f});
    // Range and activity are those of the pending segment. The tentative value is frame 8, the
    // first after the eight finalized ones, and is too far from the end at 5 to be joined to it.
    expectSegments(update.finalizedSegments, {{0, 0, 5, 0.9f}}, true);
    expectSegments(update.tentativeSegments, {{0, 8, 9, 0.9f}}, false);
}

// Tentative values are a preview that each call replaces as a whole. The second chunk finalizes
// frame 1 as silent and previews frames 2 and 3, so the earlier segment over frames 1 and 2 has to
// vanish, not be merged with or kept beside the new one.
TEST(DiarizerTimelineSegmenter, TentativeSegmentsAreRecomputedAtEveryChunk) {
    DiarizerTimeline timeline(oneSlot());
    timeline.addPredictions({0.1f}, {0.9f, 0.9f});
    // The speaker is fetched once and read again after the next chunk, which checks that the
    // timeline updates this same object and does not swap in a new one.
    auto speaker = timeline.speakers().at(0);
    expectSegments(speaker->tentativeSegments(), {{0, 1, 3, 0.9f}}, false);
    // The model changed its mind about frames 1 and 2.
    const auto update = timeline.addPredictions({0.1f}, {0.1f, 0.6f});
    expectSegments(update.tentativeSegments, {{0, 3, 4, 0.6f}}, false);
    expectSegments(speaker->tentativeSegments(), {{0, 3, 4, 0.6f}}, false);
    // The withdrawn preview must leave no trace among the finalized segments.
    EXPECT_EQ(speaker->finalizedSegmentCount(), 0);
}

// Four slots over two chunks, frame-major rows of one value per slot.
TEST(DiarizerTimelineSegmenter, FourSlotsEmitSlotBySlot) {
    // sortformerDefault has four slots, so each group of four values below is one frame.
    DiarizerTimeline timeline(DiarizerTimelineConfig::sortformerDefault());
    const std::vector<float> firstFinalized{
        0.9f, 0.1f, 0.1f, 0.6f,  // frame 0
        0.9f, 0.8f, 0.1f, 0.1f,  // frame 1
        0.1f, 0.8f, 0.1f, 0.1f,  // frame 2
    };
    const std::vector<float> firstTentative{
        0.1f, 0.1f, 0.7f, 0.1f,  // frame 3
        0.1f, 0.1f, 0.7f, 0.1f,  // frame 4
    };
    // The emitted order goes by slot and not by time. Slots 0 and 3 fall silent within the
    // finalized frames and are final. Slot 1 is still speaking at the last finalized frame and
    // closes on tentative frame 3, and slot 2 starts in the tentative frames, so both stay
    // tentative.
    const auto first = timeline.addPredictions(firstFinalized, firstTentative);
    expectSegments(first.finalizedSegments, {{0, 0, 2, 0.9f}, {3, 0, 1, 0.6f}}, true);
    expectSegments(first.tentativeSegments, {{1, 1, 3, 0.8f}, {2, 3, 5, 0.7f}}, false);
    EXPECT_EQ(first.chunkResult.startFrame, 0);
    EXPECT_EQ(first.chunkResult.finalizedFrameCount, 3);
    EXPECT_EQ(first.chunkResult.tentativeFrameCount, 2);

    const std::vector<float> secondFinalized{
        0.1f, 0.1f, 0.7f, 0.1f,  // frame 3
        0.1f, 0.1f, 0.7f, 0.1f,  // frame 4
        0.1f, 0.1f, 0.1f, 0.1f,  // frame 5
    };
    // Frames 3 to 5 come as finalized now, which confirms the preview: slot 1 ends at 3 and slot 2
    // at 5, with the ranges announced before.
    const auto second = timeline.addPredictions(secondFinalized, {});
    expectSegments(second.finalizedSegments, {{1, 1, 3, 0.8f}, {2, 3, 5, 0.7f}}, true);
    expectSegments(second.tentativeSegments, {}, false);
    EXPECT_EQ(second.chunkResult.startFrame, 3);

    const auto speakers = timeline.speakers();
    ASSERT_EQ(speakers.size(), 4u);
    // Slots 0 and 3 got their segment from the first chunk, slots 1 and 2 from the second, and no
    // tentative copies remain.
    for (const auto& [slot, speaker] : speakers) {
        EXPECT_EQ(speaker->index(), slot);
        EXPECT_EQ(speaker->finalizedSegmentCount(), 1) << slot;
        EXPECT_EQ(speaker->tentativeSegmentCount(), 0) << slot;
    }
    EXPECT_EQ(timeline.numFinalizedFrames(), 6);
    EXPECT_FLOAT_EQ(timeline.probability(2, 4), 0.7f);
    // Six finalized frames of 0.08 s make 0.48 s.
    EXPECT_FLOAT_EQ(timeline.finalizedDuration(), 0.48f);
}

// The start frame given in a chunk does not place its frames. Two frames were stored before, so
// the chunk that claims to start at 100 is numbered from 2, and its 0.9 becomes the segment from 2
// to 3.
TEST(DiarizerTimelineSegmenter, FramesAreNumberedFromTheTimelinesOwnCursor) {
    DiarizerTimeline timeline(oneSlot());
    timeline.addPredictions({0.1f, 0.1f}, {});
    const auto update = timeline.addChunk(DiarizerChunkResult(100, {0.9f, 0.1f}, 2, {}, 0));
    expectSegments(update.finalizedSegments, {{0, 2, 3, 0.9f}}, true);
    EXPECT_EQ(update.chunkResult.startFrame, 100);  // reported as given
    EXPECT_EQ(timeline.numFinalizedFrames(), 4);
}

// Compares everything a refused chunk could have altered: both probability buffers, the frame
// cursor and the total of finalized and tentative segments over the speakers. Callers pass the
// state from before the failed call.
void expectUnchanged(const DiarizerTimeline& timeline, const std::vector<float>& finalized,
                     const std::vector<float>& tentative, int64_t frames, int64_t speakerSegments) {
    EXPECT_EQ(timeline.finalizedPredictions(), finalized);
    EXPECT_EQ(timeline.tentativePredictions(), tentative);
    EXPECT_EQ(timeline.numFinalizedFrames(), frames);
    int64_t segments = 0;
    for (const auto& [slot, speaker] : timeline.speakers()) segments += speaker->segmentCount();
    EXPECT_EQ(segments, speakerSegments);
}

// A refused chunk must be rejected before anything is modified. All rows run against the same
// timeline, so a leftover from one row would also make the rows after it fail.
TEST(DiarizerTimelineErrors, MisalignedOrMiscountedPredictionsChangeNothing) {
    DiarizerTimeline timeline(DiarizerTimelineConfig::sortformerDefault());
    const std::vector<float> finalized{0.9f, 0.1f, 0.1f, 0.1f};
    const std::vector<float> tentative{0.9f, 0.1f, 0.1f, 0.1f};
    // Leaves one finalized and one tentative frame and a single tentative segment for slot 0,
    // hence the 1 and 1 passed to expectUnchanged.
    timeline.addPredictions(finalized, tentative);  // a trailing tentative segment for slot 0
    const struct {
        const char* name;
        DiarizerChunkResult chunk;
        // Two faults are told apart. Values that do not divide into whole frames are misaligned,
        // as 10 values for 4 slots. Values that divide but disagree with the stated count are
        // mismatched, as 8 values make 2 frames while the chunk claims 3.
        DiarizerTimelineError::Kind kind;
        const char* text;
    } cases[] = {
        {"finalized", DiarizerChunkResult(1, std::vector<float>(10, 0.9f), 2, {}, 0),
         DiarizerTimelineError::Kind::misalignedFinalizedPredictions,
         "The number of finalized predictions (10) isn't a multiple of the speaker count (4)."},
        {"tentative", DiarizerChunkResult(1, std::vector<float>(4, 0.9f), 1, std::vector<float>(6, 0.9f), 1),
         DiarizerTimelineError::Kind::misalignedTentativePredictions,
         "The number of tentative predictions (6) isn't a multiple of the speaker count (4)."},
        {"finalized checked first", DiarizerChunkResult(1, std::vector<float>(5, 0.9f), 1, std::vector<float>(6, 0.9f), 1),
         DiarizerTimelineError::Kind::misalignedFinalizedPredictions,
         "The number of finalized predictions (5) isn't a multiple of the speaker count (4)."},
        {"finalized frame count", DiarizerChunkResult(1, std::vector<float>(8, 0.9f), 3, {}, 0),
         DiarizerTimelineError::Kind::mismatchedFinalizedFrameCount,
         "The finalized frame count (3) doesn't match the 2 frames of its predictions."},
        {"tentative frame count", DiarizerChunkResult(1, {}, 0, std::vector<float>(4, 0.9f), 0),
         DiarizerTimelineError::Kind::mismatchedTentativeFrameCount,
         "The tentative frame count (0) doesn't match the 1 frames of its predictions."},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        try {
            timeline.addChunk(item.chunk);
            // Reached when addChunk returns normally. ADD_FAILURE records the failure and lets the
            // remaining rows run.
            ADD_FAILURE() << "no error";
        } catch (const DiarizerTimelineError& error) {
            EXPECT_EQ(error.kind(), item.kind);
            EXPECT_STREQ(error.what(), item.text);
        }
        expectUnchanged(timeline, finalized, tentative, 1, 1);
    }
    // addPredictions takes no frame counts, so misalignment is what it is checked for here.
    EXPECT_THROW(timeline.addPredictions(std::vector<float>(10, 0.9f), {}), DiarizerTimelineError);
    EXPECT_THROW(timeline.addPredictions({}, std::vector<float>(6, 0.9f)), DiarizerTimelineError);
    expectUnchanged(timeline, finalized, tentative, 1, 1);
    // The lock was released and the run of slot 0 is intact: it ends now.
    const auto update = timeline.addPredictions(std::vector<float>(4, 0.1f), {});
    expectSegments(update.finalizedSegments, {{0, 0, 1, 0.9f}}, true);
}

// Both constructors, with and without initial predictions, have to refuse the same configurations.
// A limit of zero stored frames is valid; a negative one is not.
TEST(DiarizerTimelineErrors, ConfigurationsWithoutSlotsOrWithNegativeStorageAreRefused) {
    const struct {
        int speakers;
        std::optional<int64_t> maxStoredFrames;
    } cases[] = {{0, std::nullopt}, {-1, std::nullopt}, {2, -1}};
    for (const auto& item : cases) {
        DiarizerTimelineConfig config = DiarizerTimelineConfig::defaultConfig(item.speakers, 0.08f);
        config.maxStoredFrames = item.maxStoredFrames;
        EXPECT_THROW(DiarizerTimeline timeline(config), std::invalid_argument) << item.speakers;
        EXPECT_THROW(DiarizerTimeline timeline(std::vector<float>{}, config, true), std::invalid_argument);
    }
    DiarizerTimelineConfig zero = DiarizerTimelineConfig::defaultConfig(2, 0.08f);
    zero.maxStoredFrames = 0;
    EXPECT_NO_THROW(DiarizerTimeline timeline(zero));
}

// Probability queries use absolute frame numbers even after old frames are dropped, so the
// timeline has to translate them into its shortened buffer. Frames outside the buffer answer NaN,
// which cannot be mistaken for a probability of 0.
TEST(DiarizerTimelineStorage, KeepsOnlyTheNewestFramesAndAnswersNaNElsewhere) {
    DiarizerTimelineConfig config = DiarizerTimelineConfig::sortformerDefault();
    config.maxStoredFrames = 2;
    DiarizerTimeline timeline(config);
    // Five frames in three chunks; value = frame + slot / 10.
    auto frames = [](int first, int count) {
        std::vector<float> values;
        for (int frame = first; frame < first + count; ++frame) {
            for (int slot = 0; slot < 4; ++slot) values.push_back(static_cast<float>(frame) + slot / 10.0f);
        }
        return values;
    };
    timeline.addPredictions(frames(0, 1), {});
    timeline.addPredictions(frames(1, 3), frames(4, 1));
    // Finalizes frame 4, previewed by the call before, and previews frames 5 and 6. Five frames
    // are finalized by now, and the limit of 2 keeps frames 3 and 4.
    timeline.addPredictions(frames(4, 1), frames(5, 2));
    EXPECT_EQ(timeline.numFinalizedFrames(), 5);
    EXPECT_EQ(timeline.finalizedPredictions(), frames(3, 2));
    EXPECT_TRUE(std::isnan(timeline.probability(0, 2)));
    EXPECT_FLOAT_EQ(timeline.probability(1, 3), 3.1f);
    EXPECT_FLOAT_EQ(timeline.probability(3, 4), 4.3f);
    // Frame 5 exists but is tentative, so the finalized query does not answer for it.
    EXPECT_TRUE(std::isnan(timeline.probability(0, 5)));
    EXPECT_TRUE(std::isnan(timeline.probability(4, 4)));
    EXPECT_TRUE(std::isnan(timeline.probability(-1, 4)));
    // Extreme frame numbers guard the index calculation: multiplying them by the slot count before
    // a range check would overflow.
    EXPECT_TRUE(std::isnan(timeline.probability(0, std::numeric_limits<int64_t>::min())));
    EXPECT_TRUE(std::isnan(timeline.probability(0, std::numeric_limits<int64_t>::max())));

    // The limit does not apply to the finalized count, which stays 5, so the total is 5 + 2 = 7.
    // Tentative frames are addressed absolutely too: valid numbers are 5 and 6, and 4 and 7 lie
    // just outside.
    EXPECT_EQ(timeline.numTentativeFrames(), 2);
    EXPECT_EQ(timeline.numFrames(), 7);
    EXPECT_FLOAT_EQ(timeline.tentativeProbability(2, 6), 6.2f);
    EXPECT_FLOAT_EQ(timeline.tentativeProbability(0, 5), 5.0f);
    EXPECT_TRUE(std::isnan(timeline.tentativeProbability(0, 4)));
    EXPECT_TRUE(std::isnan(timeline.tentativeProbability(0, 7)));
    EXPECT_TRUE(std::isnan(timeline.tentativeProbability(-1, 5)));
    EXPECT_TRUE(std::isnan(timeline.tentativeProbability(0, std::numeric_limits<int64_t>::max())));
}

// Checks the window after each step while it fills, reaches its limit and slides. Chunks of 0, 1,
// 2 and 3 frames repeat, so the limit of 7 is crossed at varying offsets and empty chunks must
// change nothing. The 40 chunks give 60 frames.
TEST(DiarizerTimelineStorage, ManySmallChunksKeepTheWindowExact) {
    DiarizerTimelineConfig config = DiarizerTimelineConfig::defaultConfig(2, 0.08f);
    config.maxStoredFrames = 7;
    DiarizerTimeline timeline(config);
    int frame = 0;
    for (int chunk = 0; chunk < 40; ++chunk) {
        std::vector<float> values;
        // Slot 0 holds the frame number and slot 1 its negative, so reading the wrong slot gives
        // the wrong sign.
        for (int i = 0; i < chunk % 4; ++i, ++frame) values.insert(values.end(), {frame * 1.0f, -frame * 1.0f});
        timeline.addPredictions(values, {});
        const int64_t stored = std::min<int64_t>(frame, 7);
        ASSERT_EQ(timeline.finalizedPredictions().size(), static_cast<std::size_t>(stored * 2));
        for (int64_t f = 0; f < frame; ++f) {
            const float value = timeline.probability(1, f);
            // The oldest kept frame is frame - stored. After 10 frames that is 3, so frames 0 to 2
            // answer NaN and 3 to 9 answer their value.
            if (f < frame - stored) {
                EXPECT_TRUE(std::isnan(value)) << f;
            } else {
                EXPECT_EQ(value, -static_cast<float>(f)) << f;
            }
        }
    }
}

// Segmentation works on the incoming values and does not need them stored. The limit also leaves
// tentative values alone, so frame 4 can be read until finalize.
TEST(DiarizerTimelineStorage, ZeroStoredFramesStillSegments) {
    DiarizerTimelineConfig config = oneSlot();
    config.maxStoredFrames = 0;
    DiarizerTimeline timeline(config);
    const auto update = timeline.addPredictions({0.1f, 0.9f, 0.9f, 0.1f}, {0.9f});
    expectSegments(update.finalizedSegments, {{0, 1, 3, 0.9f}}, true);
    EXPECT_TRUE(timeline.finalizedPredictions().empty());
    for (int64_t frame = 0; frame < 4; ++frame) EXPECT_TRUE(std::isnan(timeline.probability(0, frame)));
    EXPECT_FLOAT_EQ(timeline.tentativeProbability(0, 4), 0.9f);
    timeline.finalize();
    EXPECT_TRUE(timeline.finalizedPredictions().empty());
    // The finalized tentative frame is counted, 4 + 1 = 5, although its value is dropped at once.
    EXPECT_EQ(timeline.numFinalizedFrames(), 5);
}

// Turning off storeSegments affects what the timeline keeps, not what it reports: the update still
// carries both lists.
TEST(DiarizerTimelineStorage, WithoutStoredSegmentsNoSpeakersAppear) {
    DiarizerTimelineConfig config = oneSlot();
    config.storeSegments = false;
    DiarizerTimeline timeline(config);
    const auto update = timeline.addPredictions({0.1f, 0.9f, 0.9f, 0.1f}, {0.9f});
    expectSegments(update.finalizedSegments, {{0, 1, 3, 0.9f}}, true);
    expectSegments(update.tentativeSegments, {{0, 4, 5, 0.9f}}, false);
    EXPECT_TRUE(timeline.speakers().empty());
    EXPECT_FALSE(timeline.hasSegments());
}

// finalize appends the tentative values to the finalized ones and moves tentative segments to the
// speaker's finalized list.
TEST(DiarizerTimelineFinalize, TurnsTentativeFramesAndSegmentsIntoFinalizedOnes) {
    DiarizerTimeline timeline(oneSlot());
    timeline.addPredictions({0.1f, 0.9f}, {0.9f, 0.8f});
    EXPECT_TRUE(timeline.hasSegments());
    timeline.finalize();
    EXPECT_EQ(timeline.numFinalizedFrames(), 4);
    EXPECT_EQ(timeline.numTentativeFrames(), 0);
    EXPECT_EQ(timeline.finalizedPredictions(), (std::vector<float>{0.1f, 0.9f, 0.9f, 0.8f}));
    EXPECT_FLOAT_EQ(timeline.probability(0, 3), 0.8f);
    // Frame 3 has moved to the finalized buffer, so the tentative query no longer knows it.
    EXPECT_TRUE(std::isnan(timeline.tentativeProbability(0, 3)));
    const auto speaker = timeline.speakers().at(0);
    EXPECT_EQ(speaker->tentativeSegmentCount(), 0);
    const auto finalized = speaker->finalizedSegments();
    ASSERT_EQ(finalized.size(), 1u);
    EXPECT_EQ(finalized[0].startFrame, 1);
    EXPECT_EQ(finalized[0].endFrame, 4);
    // The segment is moved as it was, with its flag still false. Being in the finalized list and
    // carrying the flag are separate things.
    EXPECT_FALSE(finalized[0].isFinalized);
    EXPECT_FLOAT_EQ(timeline.duration(), 0.32f);
}

// finalize accepts the preview frames without running them through the finalized pass. Frames 1
// and 2 were silent, yet the run from frame 0 stays open until the next chunk. Its activity is
// still 0.9, because frame 0 is the one speech frame that counted.
TEST(DiarizerTimelineFinalize, LaterChunksContinueFromTheLastFinalizedPass) {
    DiarizerTimeline timeline(oneSlot());
    timeline.addPredictions({0.9f}, {0.1f, 0.1f});
    timeline.finalize();
    // The run that started at frame 0 is still open in the segmenter and now
    // ends at frame 3, the first frame after the finalized ones.
    const auto update = timeline.addPredictions({0.1f}, {});
    expectSegments(update.finalizedSegments, {{0, 0, 3, 0.9f}}, true);
}

}  // namespace
