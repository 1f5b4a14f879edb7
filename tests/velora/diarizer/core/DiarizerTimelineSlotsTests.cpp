/*
 * Checks the timeline that turns per-frame speech predictions into segments held by speakers in
 * numbered slots. Predictions are flat arrays, frame after frame with one value per slot; the
 * first array is final, the second tentative and replaced by the next call. In this data 0.7 and
 * above is speech and 0.1 is silence. An open run shows as a tentative segment until a silent
 * final frame closes it. Tests change, reset, rebuild or roll back the state, often adding frames
 * afterwards to see what survived. Expected segments list slot, start frame, exclusive end frame
 * and prediction level.
 */
#include "velora/diarizer/core/DiarizerTimeline.h"

#include "TimelineExpectations.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace velora;
using timeline_expectations::expectSegments;

// The count also sets how the flat arrays split into frames: with 2 slots, four values are two
// frames.
DiarizerTimelineConfig slots(int count) { return DiarizerTimelineConfig::defaultConfig(count, 0.08f); }

// Without an index, a name takes the lowest free slot, and nullptr means that none is free. With
// an index, it renames the speaker already there and returns the same object.
TEST(DiarizerTimelineSlots, NamedUpsertTakesFreeSlotsThenRenames) {
    DiarizerTimeline timeline(slots(2));
    const auto first = timeline.upsertSpeaker("Ann");
    const auto second = timeline.upsertSpeaker("Ben");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->index(), 0);
    EXPECT_EQ(second->index(), 1);
    EXPECT_EQ(timeline.upsertSpeaker("Cal"), nullptr);
    const auto renamed = timeline.upsertSpeaker("Bob", 1);
    EXPECT_EQ(renamed, second);
    EXPECT_EQ(second->name(), "Bob");
    // A null name clears the old one, so the description falls back to the slot number.
    EXPECT_EQ(timeline.upsertSpeaker(std::nullopt, 1), second);
    EXPECT_EQ(second->description(), "Speaker 1");
    // Valid indices are 0 and 1; the neighbours on both sides are refused and add no speaker.
    EXPECT_EQ(timeline.upsertSpeaker("Dee", -1), nullptr);
    EXPECT_EQ(timeline.upsertSpeaker("Dee", 2), nullptr);
    EXPECT_EQ(timeline.speakers().size(), 2u);
}

TEST(DiarizerTimelineSlots, SegmentsGoToTheSpeakerAlreadyInTheSlot) {
    DiarizerTimeline timeline(slots(2));
    const auto named = timeline.upsertSpeaker("Ann", 1);
    // Two frames of two slots: slot 1 speaks in frame 0 and is silent in frame 1, which closes [0,
    // 1).
    timeline.addPredictions({0.1f, 0.9f, 0.1f, 0.1f}, {});
    EXPECT_EQ(timeline.speakers().at(1), named);
    expectSegments(named->finalizedSegments(), {{1, 0, 1, 0.9f}}, true);
}

// One slot speaking from frame 0 when the new speaker arrives.
TEST(DiarizerTimelineSlots, UpsertWithTransferMovesTheRunningSegment) {
    DiarizerTimeline timeline(slots(1));
    timeline.addPredictions({0.9f, 0.9f}, {});
    const auto old = timeline.speakers().at(0);
    // The index 5 given here has to be overwritten with 0 when the speaker takes the slot.
    const auto replacement = std::make_shared<DiarizerSpeaker>(platform::text::UUID::random(), 5, "New");
    EXPECT_EQ(timeline.upsertSpeaker(replacement, 0, true), replacement);
    EXPECT_EQ(replacement->index(), 0);
    EXPECT_EQ(old->segmentCount(), 0);
    expectSegments(replacement->tentativeSegments(), {{0, 0, 2, 0.9f}}, false);

    // Frame 2 continues the moved run and frame 3 ends it. The new speaker gets [0, 3), including
    // the two frames spoken before the swap.
    const auto update = timeline.addPredictions({0.9f, 0.1f}, {});
    expectSegments(update.finalizedSegments, {{0, 0, 3, 0.9f}}, true);
    expectSegments(replacement->finalizedSegments(), {{0, 0, 3, 0.9f}}, true);
    EXPECT_EQ(replacement->tentativeSegmentCount(), 0);
    EXPECT_EQ(old->segmentCount(), 0);
}

// Without a transfer the run splits at the swap: the old speaker keeps its open segment for frames
// 0 and 1, and the new one starts at frame 2.
TEST(DiarizerTimelineSlots, UpsertWithoutTransferStartsTheSlotAfresh) {
    DiarizerTimeline timeline(slots(1));
    timeline.addPredictions({0.9f, 0.9f}, {});
    const auto old = timeline.speakers().at(0);
    const auto replacement = std::make_shared<DiarizerSpeaker>(platform::text::UUID::random(), 0);
    timeline.upsertSpeaker(replacement, std::nullopt, false);  // no free slot without an index
    EXPECT_EQ(timeline.speakers().at(0), old);
    timeline.upsertSpeaker(replacement, 0, false);
    EXPECT_EQ(old->tentativeSegmentCount(), 1);  // kept by the old speaker
    const auto update = timeline.addPredictions({0.9f, 0.1f}, {});
    expectSegments(update.finalizedSegments, {{0, 2, 3, 0.9f}}, true);
    expectSegments(replacement->finalizedSegments(), {{0, 2, 3, 0.9f}}, true);
    EXPECT_EQ(timeline.upsertSpeaker(nullptr, 0, true), nullptr);
}

// A transfer moves the open run and leaves finished segments alone. Frame 1 has already closed [0,
// 1) here, so there is nothing to move.
TEST(DiarizerTimelineSlots, TransferLeavesOlderSegmentsWithTheOldSpeaker) {
    DiarizerTimeline timeline(slots(1));
    timeline.addPredictions({0.9f, 0.1f, 0.1f}, {});  // [0, 1) finalized, silent now
    const auto old = timeline.speakers().at(0);
    const auto replacement = std::make_shared<DiarizerSpeaker>(platform::text::UUID::random(), 0);
    timeline.upsertSpeaker(replacement, 0, true);
    EXPECT_EQ(old->finalizedSegmentCount(), 1);
    EXPECT_EQ(replacement->segmentCount(), 0);
}

// The flag decides whether the slot's open run survives the removal. Frame 0 was spoken before it
// and frame 1 after it: a run that is kept gives [0, 2) next, a cleared one gives [1, 2).
TEST(DiarizerTimelineSlots, RemoveSpeakerKeepsItsSegmentsAndMayEndTheRun) {
    for (const bool clear : {false, true}) {
        SCOPED_TRACE(clear);
        DiarizerTimeline timeline(slots(2));
        timeline.addPredictions({0.9f, 0.1f}, {});
        EXPECT_EQ(timeline.removeSpeaker(2, clear), nullptr);
        EXPECT_EQ(timeline.removeSpeaker(-1, clear), nullptr);
        EXPECT_EQ(timeline.removeSpeaker(1, clear), nullptr);  // empty slot
        const auto removed = timeline.removeSpeaker(0, clear);
        ASSERT_NE(removed, nullptr);
        EXPECT_EQ(removed->tentativeSegmentCount(), 1);
        EXPECT_TRUE(timeline.speakers().empty());

        const auto update = timeline.addPredictions({0.9f, 0.1f, 0.1f, 0.1f}, {});
        if (clear) {
            expectSegments(update.finalizedSegments, {{0, 1, 2, 0.9f}}, true);
        } else {
            expectSegments(update.finalizedSegments, {{0, 0, 2, 0.9f}}, true);
        }
        ASSERT_EQ(timeline.speakers().count(0), 1u);
        // Holding removed keeps the old object alive, so a new speaker can't be given the same
        // address and make this comparison fail by chance.
        EXPECT_NE(timeline.speakers().at(0), removed);
        // The detached speaker gets no further updates: its segment is still open although the
        // slot's run has ended.
        EXPECT_EQ(removed->tentativeSegmentCount(), 1);
    }
}

TEST(DiarizerTimelineResets, KeepingSpeakersEmptiesThemAndTheStream) {
    DiarizerTimeline timeline(slots(2));
    timeline.upsertSpeaker("Ann", 1);
    timeline.addPredictions({0.9f, 0.9f, 0.1f, 0.1f}, {0.9f, 0.9f});
    // This is a copy of the map with shared pointers, so comparing it after the reset checks that
    // the very same speaker objects are in place, not just equal ones.
    const auto before = timeline.speakers();
    ASSERT_EQ(before.size(), 2u);

    timeline.reset(true);
    EXPECT_EQ(timeline.speakers(), before);
    EXPECT_EQ(before.at(1)->name(), "Ann");
    EXPECT_EQ(before.at(1)->index(), 1);
    EXPECT_FALSE(timeline.hasSegments());
    EXPECT_EQ(timeline.numFrames(), 0);
    EXPECT_TRUE(timeline.finalizedPredictions().empty());
    EXPECT_TRUE(timeline.tentativePredictions().empty());
    // The segmenter starts afresh too: nothing of the old runs comes back.
    const auto update = timeline.addPredictions({0.1f, 0.1f}, {});
    EXPECT_TRUE(update.finalizedSegments.empty());
    EXPECT_TRUE(update.tentativeSegments.empty());

    timeline.reset(false);
    EXPECT_TRUE(timeline.speakers().empty());
}

TEST(DiarizerTimelineResets, APredicateChoosesTheSpeakersKept) {
    DiarizerTimeline timeline(slots(3));
    timeline.upsertSpeaker("Ann", 2);
    timeline.addPredictions({0.9f, 0.9f, 0.9f, 0.1f, 0.1f, 0.1f}, {});
    ASSERT_EQ(timeline.speakers().size(), 3u);
    // A predicate that throws must leave the three speakers and two frames as they were. The
    // choice therefore has to be complete before the first speaker is dropped or emptied.
    EXPECT_THROW(timeline.resetKeepingSpeakersWhere([](const DiarizerSpeaker&) -> bool { throw std::runtime_error("x"); }),
                 std::runtime_error);
    EXPECT_EQ(timeline.speakers().size(), 3u);
    EXPECT_EQ(timeline.numFinalizedFrames(), 2);

    // Being kept saves a speaker's name and its slot, here 2, but not its segments; the frame
    // count returns to 0 as well.
    timeline.resetKeepingSpeakersWhere([](const DiarizerSpeaker& speaker) { return speaker.name().has_value(); });
    const auto kept = timeline.speakers();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept.at(2)->description(), "Ann");
    EXPECT_FALSE(kept.at(2)->hasSegments());
    EXPECT_EQ(timeline.numFinalizedFrames(), 0);
}

TEST(DiarizerTimelineRebuild, SegmentsWholeArraysFromFrameZero) {
    DiarizerTimeline timeline(slots(1));
    timeline.addPredictions({0.9f, 0.9f, 0.9f}, {});
    const auto named = timeline.upsertSpeaker("Ann", 0);
    // The three frames added before are discarded and counting restarts at 0. The four final
    // values give [1, 3), and the tentative one is frame 4, giving [4, 5). The first flag keeps
    // the speakers, the second finishes the stream.
    const auto update = timeline.rebuild({0.1f, 0.9f, 0.9f, 0.1f}, {0.8f}, true, false);
    expectSegments(update.finalizedSegments, {{0, 1, 3, 0.9f}}, true);
    expectSegments(update.tentativeSegments, {{0, 4, 5, 0.8f}}, false);
    EXPECT_EQ(update.chunkResult.startFrame, 0);
    EXPECT_EQ(update.chunkResult.finalizedFrameCount, 4);
    EXPECT_EQ(update.chunkResult.tentativeFrameCount, 1);
    EXPECT_EQ(timeline.numFinalizedFrames(), 4);
    EXPECT_EQ(timeline.numTentativeFrames(), 1);
    EXPECT_EQ(timeline.speakers().at(0), named);
    expectSegments(named->finalizedSegments(), {{0, 1, 3, 0.9f}}, true);
    expectSegments(named->tentativeSegments(), {{0, 4, 5, 0.8f}}, false);

    // Finishing makes the tentative frame final: 2 + 1 = 3 frames and two segments, [0, 1) and [2,
    // 3). As speakers aren't kept this time, slot 0 gets a new object.
    timeline.rebuild({0.9f, 0.1f}, {0.9f}, false, true);
    EXPECT_NE(timeline.speakers().at(0), named);
    EXPECT_EQ(timeline.numFinalizedFrames(), 3);
    EXPECT_EQ(timeline.numTentativeFrames(), 0);
    EXPECT_EQ(timeline.speakers().at(0)->finalizedSegmentCount(), 2);
}

// With two slots, each array must hold an even number of values by itself. Three final values, or
// one tentative value, are refused before the old state is touched.
TEST(DiarizerTimelineRebuild, MisalignedArraysChangeNothing) {
    DiarizerTimeline timeline(slots(2));
    timeline.addPredictions({0.9f, 0.1f}, {0.9f, 0.1f});
    const auto speakers = timeline.speakers();
    EXPECT_THROW(timeline.rebuild({0.1f, 0.2f, 0.3f}, {}, false, false), DiarizerTimelineError);
    EXPECT_THROW(timeline.rebuild({}, {0.1f}, false, true), DiarizerTimelineError);
    EXPECT_EQ(timeline.speakers(), speakers);
    EXPECT_EQ(timeline.numFinalizedFrames(), 1);
    EXPECT_EQ(timeline.tentativePredictions(), (std::vector<float>{0.9f, 0.1f}));
}

TEST(DiarizerTimelineRebuild, ArrayConstructorsSegmentLikeStreaming) {
    const std::vector<float> predictions{0.1f, 0.9f, 0.9f, 0.1f, 0.7f, 0.7f};
    // All six frames count as final, yet the last run, [4, 6), stays tentative: no silent frame
    // has closed it and the flag doesn't finish the stream.
    DiarizerTimeline whole(predictions, slots(1), false);
    expectSegments(whole.speakers().at(0)->finalizedSegments(), {{0, 1, 3, 0.9f}}, true);
    expectSegments(whole.speakers().at(0)->tentativeSegments(), {{0, 4, 6, 0.7f}}, false);
    EXPECT_EQ(whole.numFinalizedFrames(), 6);

    // Passing the last two frames as tentative and finishing the stream gives the same six
    // predictions, with the last run closed as a second segment.
    DiarizerTimeline split({0.1f, 0.9f, 0.9f, 0.1f}, {0.7f, 0.7f}, slots(1), true);
    EXPECT_EQ(split.numFinalizedFrames(), 6);
    EXPECT_EQ(split.finalizedPredictions(), predictions);
    EXPECT_EQ(split.speakers().at(0)->finalizedSegmentCount(), 2);

    EXPECT_THROW(DiarizerTimeline bad(std::vector<float>{0.1f, 0.2f, 0.3f}, slots(2), false), DiarizerTimelineError);
    EXPECT_THROW(DiarizerTimeline bad({0.1f, 0.2f}, {0.3f}, slots(2), false), DiarizerTimelineError);
}

// At the snapshot a run is open from frame 1, and frame 2 is tentative. The next call replaces
// frame 2 and closes [1, 3) at frame 3. Repeating it after the rollback gives the same segment
// only if the start of the open run was restored too.
TEST(DiarizerTimelineSnapshots, RollbackReturnsToTheSameSegmenterState) {
    DiarizerTimeline timeline(slots(1));
    timeline.addPredictions({0.1f, 0.9f}, {0.9f});
    const auto snapshot = timeline.takeSnapshot();
    const auto once = timeline.addPredictions({0.9f, 0.1f}, {});
    timeline.rollback(snapshot, false);
    EXPECT_EQ(timeline.numFinalizedFrames(), 2);
    EXPECT_EQ(timeline.tentativePredictions(), (std::vector<float>{0.9f}));
    expectSegments(timeline.speakers().at(0)->tentativeSegments(), {{0, 1, 3, 0.9f}}, false);
    EXPECT_EQ(timeline.speakers().at(0)->finalizedSegmentCount(), 0);
    const auto again = timeline.addPredictions({0.9f, 0.1f}, {});
    expectSegments(once.finalizedSegments, {{0, 1, 3, 0.9f}}, true);
    expectSegments(again.finalizedSegments, {{0, 1, 3, 0.9f}}, true);
}

// The flag covers both speakers added and names changed since the snapshot: true keeps them, false
// undoes them. Either way slot 0 holds the same object as before, so pointers kept by callers
// still refer to the live speaker.
TEST(DiarizerTimelineSnapshots, RollbackRemovesOrKeepsNewerSpeakers) {
    for (const bool keeping : {false, true}) {
        SCOPED_TRACE(keeping);
        DiarizerTimeline timeline(slots(2));
        const auto ann = timeline.upsertSpeaker("Ann", 0);
        const auto snapshot = timeline.takeSnapshot();
        ann->rename("Anna");
        ASSERT_NE(timeline.upsertSpeaker("Ben", 1), nullptr);
        timeline.rollback(snapshot, keeping);
        EXPECT_EQ(timeline.speakers().count(1), keeping ? 1u : 0u);
        EXPECT_EQ(timeline.speakers().at(0), ann);
        EXPECT_EQ(ann->name(), keeping ? "Anna" : "Ann");
    }
}

TEST(DiarizerTimelineSnapshots, NewTimelineFromASnapshotUnderOtherSettings) {
    DiarizerTimeline timeline(slots(1));
    timeline.upsertSpeaker("Ann", 0);
    timeline.addPredictions({0.1f, 0.9f}, {0.9f});
    const auto snapshot = timeline.takeSnapshot();

    DiarizerTimelineConfig withoutSegments = slots(1);
    // Without stored segments there are no speakers, but the open run is still restored. A silent
    // frame 2 replaces the tentative one and closes [1, 2), which the update reports.
    withoutSegments.storeSegments = false;
    DiarizerTimeline bare(snapshot, withoutSegments);
    EXPECT_TRUE(bare.speakers().empty());
    EXPECT_EQ(bare.numFinalizedFrames(), 2);
    EXPECT_EQ(bare.finalizedPredictions(), (std::vector<float>{0.1f, 0.9f}));
    EXPECT_EQ(bare.tentativePredictions(), (std::vector<float>{0.9f}));
    expectSegments(bare.addPredictions({0.1f}, {}).finalizedSegments, {{0, 1, 2, 0.9f}}, true);

    const DiarizerTimeline::ConfiguredSnapshot configured{slots(1), snapshot};
    DiarizerTimeline copy(configured);
    const auto speaker = copy.speakers().at(0);
    // A timeline built from a snapshot creates its own speakers: name and segments match, but the
    // id is new, so the copy isn't tied to the original's objects.
    EXPECT_NE(speaker->id(), timeline.speakers().at(0)->id());
    EXPECT_EQ(speaker->description(), "Ann");
    expectSegments(speaker->tentativeSegments(), {{0, 1, 3, 0.9f}}, false);

    DiarizerTimelineConfig shorter = slots(1);
    // The limit is applied to restored data as well, and the newest frame stays: of 0.1 and 0.9,
    // the 0.9 is left.
    shorter.maxStoredFrames = 1;
    DiarizerTimeline trimmed(snapshot, shorter);
    EXPECT_EQ(trimmed.finalizedPredictions(), (std::vector<float>{0.9f}));
}

TEST(DiarizerTimelineSnapshots, ASnapshotOfAnotherSlotCountIsRefused) {
    DiarizerTimeline twoSlots(slots(2));
    twoSlots.addPredictions({0.9f, 0.1f}, {});
    const auto snapshot = twoSlots.takeSnapshot();

    DiarizerTimeline fourSlots(slots(4));
    fourSlots.addPredictions({0.9f, 0.1f, 0.1f, 0.1f}, {});
    try {
        fourSlots.rollback(snapshot, false);
        FAIL() << "no error";
    } catch (const DiarizerTimelineError& error) {
        EXPECT_EQ(error.kind(), DiarizerTimelineError::Kind::snapshotSpeakerCountMismatch);
        EXPECT_STREQ(error.what(), "The snapshot holds 2 speaker slots but the timeline has 4.");
    }
    // The slot counts are compared before anything is restored, so the refused rollback leaves the
    // one frame and one speaker in place.
    EXPECT_EQ(fourSlots.numFinalizedFrames(), 1);
    EXPECT_EQ(fourSlots.speakers().size(), 1u);
    EXPECT_THROW(DiarizerTimeline fromOther(snapshot, slots(4)), DiarizerTimelineError);
    // A default-made snapshot is refused as well, rather than read as an empty stream.
    EXPECT_THROW(DiarizerTimeline fromNothing(DiarizerTimeline::Snapshot{}, slots(1)), DiarizerTimelineError);

    auto misaligned = snapshot;
    // Three values can't be divided into frames of two slots, so this snapshot is refused although
    // its slot count matches.
    misaligned.finalizedPredictions.push_back(0.5f);
    EXPECT_THROW(twoSlots.rollback(misaligned, true), DiarizerTimelineError);
    EXPECT_EQ(twoSlots.finalizedPredictions(), (std::vector<float>{0.9f, 0.1f}));
}

}  // namespace
