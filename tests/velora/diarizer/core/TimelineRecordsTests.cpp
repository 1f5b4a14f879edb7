/*
 * Checks the small value types around the timeline, each on its own and without a timeline:
 * configuration, activity conversion, chunk results, segments, speakers and errors. Seconds become
 * whole frames in the configuration and in segments, chunk results answer lookups by slot and
 * frame, and a speaker holds segments in two lists, finalized and tentative. Speaker tests build
 * up state step by step, so each expectation depends on the appends, pops and rollbacks before it.
 */
#include "velora/diarizer/core/DiarizerChunkResult.h"
#include "velora/diarizer/core/DiarizerSegment.h"
#include "velora/diarizer/core/DiarizerSpeaker.h"
#include "velora/diarizer/core/DiarizerTimelineConfig.h"
#include "velora/diarizer/core/DiarizerTimelineError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <tuple>
#include <string>
#include <vector>

namespace {

using namespace velora;

// A default-constructed configuration, defaultConfig(1, 0.08f) and fromSeconds without counts have
// to agree on one slot and 0.08 s per frame.
TEST(DiarizerTimelineConfigRecord, AbsentCountsMeanOneSlotOfEightyMilliseconds) {
    const DiarizerTimelineConfig config;
    EXPECT_EQ(config.numSpeakers, 1);
    EXPECT_FLOAT_EQ(config.frameDurationSeconds, 0.08f);
    EXPECT_EQ(config, DiarizerTimelineConfig::defaultConfig(1, 0.08f));
    EXPECT_FALSE(config.maxStoredFrames.has_value());
    EXPECT_TRUE(config.storeSegments);
    EXPECT_EQ(DiarizerTimelineConfig::sortformerDefault(), DiarizerTimelineConfig::defaultConfig(4, 0.08f));

    // The four durations differ, so swapped arguments would show: 0.16, 0.08, 0.24 and 0 s at 0.08
    // s per frame give 2, 1, 3 and 0 frames.
    const auto fromSeconds = DiarizerTimelineConfig::fromSeconds(std::nullopt, std::nullopt, 0.6f, 0.4f, 0.16f, 0.08f,
                                                                 0.24f, 0.0f, DiarizerActivityType::logits, 10, false);
    EXPECT_EQ(fromSeconds.numSpeakers, 1);
    EXPECT_FLOAT_EQ(fromSeconds.frameDurationSeconds, 0.08f);
    EXPECT_EQ(fromSeconds.onsetPadFrames, 2);
    EXPECT_EQ(fromSeconds.offsetPadFrames, 1);
    EXPECT_EQ(fromSeconds.minFramesOn, 3);
    EXPECT_EQ(fromSeconds.minFramesOff, 0);
    EXPECT_EQ(fromSeconds.maxStoredFrames, 10);
    EXPECT_EQ(fromSeconds.activityType, DiarizerActivityType::logits);
    EXPECT_FALSE(fromSeconds.storeSegments);
}

// The halves decide which rounding is in use. 0.2 / 0.08 = 2.5 must give 3, where rounding to even
// would give 2, and -0.04 / 0.08 = -0.5 must give -1, where adding a half and flooring would give
// 0.
TEST(DiarizerTimelineConfigRecord, SecondsRoundToFramesWithHalvesAwayFromZero) {
    const struct {
        float seconds;
        int64_t frames;
    } cases[] = {{0.12f, 2}, {0.04f, 1}, {-0.04f, -1}, {0.0f, 0}, {0.03f, 0}, {0.2f, 3}, {-0.12f, -2}};
    for (const auto& item : cases) {
        DiarizerTimelineConfig config;
        config.setOnsetPadSeconds(item.seconds);
        config.setOffsetPadSeconds(item.seconds);
        config.setMinDurationOn(item.seconds);
        config.setMinDurationOff(item.seconds);
        EXPECT_EQ(config.onsetPadFrames, item.frames) << item.seconds;
        EXPECT_EQ(config.offsetPadFrames, item.frames) << item.seconds;
        EXPECT_EQ(config.minFramesOn, item.frames) << item.seconds;
        EXPECT_EQ(config.minFramesOff, item.frames) << item.seconds;
        // Frames are what is stored, so reading seconds back gives the rounded value: 0.12 s goes
        // in as 2 frames and comes out as 0.16 s.
        EXPECT_FLOAT_EQ(config.onsetPadSeconds(), static_cast<float>(item.frames) * 0.08f);
        EXPECT_FLOAT_EQ(config.minDurationOff(), static_cast<float>(item.frames) * 0.08f);
    }
}

// NaN, a value beyond the 64-bit frame range and a frame duration that is not positive have no
// frame count. They must be refused before the conversion, since casting such a float to an
// integer is undefined behaviour in C++.
TEST(DiarizerTimelineConfigRecord, RefusesSecondsThatCannotBecomeFrames) {
    DiarizerTimelineConfig config;
    EXPECT_THROW(config.setOnsetPadSeconds(std::numeric_limits<float>::quiet_NaN()), std::invalid_argument);
    EXPECT_THROW(config.setMinDurationOn(1e30f), std::invalid_argument);
    config.frameDurationSeconds = 0;
    EXPECT_THROW(config.setOffsetPadSeconds(0.1f), std::invalid_argument);
    // The refused setter left the field at its earlier value.
    EXPECT_EQ(config.offsetPadFrames, 0);
    EXPECT_THROW(DiarizerTimelineConfig::fromSeconds(2, -0.08f, 0.5f, 0.5f, 0, 0, 0, 0,
                                                     DiarizerActivityType::sigmoids, std::nullopt, true),
                 std::invalid_argument);
}

TEST(DiarizerActivityTypeValues, LogitsClampAndSigmoidsPassThrough) {
    const auto logits = evaluationFunction(DiarizerActivityType::logits);
    const auto sigmoids = evaluationFunction(DiarizerActivityType::sigmoids);
    // Pins the numeric values of the enumerators, so reordering them makes this test fail.
    EXPECT_EQ(static_cast<int>(DiarizerActivityType::sigmoids), 0);
    EXPECT_EQ(static_cast<int>(DiarizerActivityType::logits), 1);
    // Probabilities are clamped to this range before log(p / (1 - p)). Without it 0 would give
    // minus infinity and 1 a division by zero. The limits come out near -13.8 and 13.8.
    const float low = 0.000001f;
    const float high = 0.999999f;
    const float lowLogit = std::log(low / (1 - low));
    // Computed from the same float expression and not written as a constant, because 1 - 0.999999f
    // is not exactly 0.000001 in float.
    const float highLogit = std::log(high / (1 - high));
    EXPECT_FLOAT_EQ(logits(0.0f), lowLogit);
    EXPECT_FLOAT_EQ(logits(-3.0f), lowLogit);
    EXPECT_FLOAT_EQ(logits(1.0f), highLogit);
    EXPECT_FLOAT_EQ(logits(0.5f), 0.0f);
    EXPECT_NEAR(logits(0.75f), std::log(3.0f), 1e-6f);
    EXPECT_FLOAT_EQ(sigmoids(0.75f), 0.75f);
    // The sigmoid function returns its input without clamping, even outside 0 to 1.
    EXPECT_FLOAT_EQ(sigmoids(-2.0f), -2.0f);
}

// Lookups take a frame relative to the chunk and the slot count, and read element frame * slots +
// slot. Slot 0 of frame 1 with two slots is element 2, which holds 0.3. Outside the chunk the
// answer is 0, unlike the timeline's own lookups, which answer NaN.
TEST(DiarizerChunkResultRecord, ReadsWithinTheChunkAndAnswersZeroOutside) {
    // Two slots, two finalized and one tentative frame.
    const DiarizerChunkResult chunk(10, {0.1f, 0.2f, 0.3f, 0.4f}, 2, {0.5f, 0.6f}, 1);
    // The tentative part begins right after the finalized one: 10 + 2 = 12.
    EXPECT_EQ(chunk.tentativeStartFrame(), 12);
    EXPECT_FLOAT_EQ(chunk.probability(1, 0, 2), 0.2f);
    EXPECT_FLOAT_EQ(chunk.probability(0, 1, 2), 0.3f);
    EXPECT_FLOAT_EQ(chunk.tentativeProbability(1, 0, 2), 0.6f);
    const struct {
        int speaker;
        // Slot 2 at frame 0 would compute element 2, which exists but belongs to frame 1, so the
        // slot needs its own check beside the array bound. The largest frame number would overflow
        // when multiplied.
        int64_t frame;
    } outside[] = {{0, 2}, {2, 0}, {-1, 0}, {0, -1}, {0, std::numeric_limits<int64_t>::max()}};
    for (const auto& item : outside) {
        EXPECT_EQ(chunk.probability(item.speaker, item.frame, 2), 0.0f) << item.speaker << " " << item.frame;
        // Shifted by one because there is a single tentative frame: finalized frame 2 and
        // tentative frame 1 are each the first one past their end.
        EXPECT_EQ(chunk.tentativeProbability(item.speaker, item.frame - 1, 2), 0.0f);
    }
    // A frame count that overstates its array never reads past it.
    const DiarizerChunkResult overstated(0, {0.9f, 0.9f}, 5, {}, 3);
    EXPECT_EQ(overstated.probability(0, 3, 2), 0.0f);
    EXPECT_EQ(overstated.tentativeProbability(0, 0, 2), 0.0f);
}

// Times are frame numbers times the frame duration: 5 * 0.08 = 0.4 s and 15 * 0.08 = 1.2 s. The
// end is exclusive, so the length is 15 - 5 = 10 frames.
TEST(DiarizerSegmentRecord, TimesLabelAndFrameConversion) {
    const DiarizerSegment segment(2, 5, 15, true, 0.08f, 0.7f);
    EXPECT_FLOAT_EQ(segment.startTime(), 0.4f);
    EXPECT_FLOAT_EQ(segment.endTime(), 1.2f);
    EXPECT_FLOAT_EQ(segment.duration(), 0.8f);
    EXPECT_EQ(segment.length(), 10);
    EXPECT_EQ(segment.speakerLabel(), "Speaker 2");
    // Times round as in the configuration: 1.5 frames become 2 and 2.5 become 3. Activity is 0
    // when none is given.
    const auto fromTimes = DiarizerSegment::fromTimes(1, 0.12f, 0.2f, false, 0.08f);
    EXPECT_EQ(fromTimes.startFrame, 2);
    EXPECT_EQ(fromTimes.endFrame, 3);
    EXPECT_FALSE(fromTimes.isFinalized);
    EXPECT_FLOAT_EQ(fromTimes.activity, 0.0f);
    // Each construction gets its own id, even with the same slot and frames.
    EXPECT_NE(segment.id, DiarizerSegment(2, 5, 15, true, 0.08f).id);
}

// Segments that merely touch count as overlapping: one ending at 10 and one starting at 10 share
// no frame but still match. A distance of one frame, 10 to 11, is enough to separate them.
TEST(DiarizerSegmentRecord, OverlapIsInclusive) {
    const DiarizerSegment a(0, 0, 10, true, 0.08f);
    EXPECT_TRUE(a.overlaps(DiarizerSegment(1, 10, 20, true, 0.08f)));
    EXPECT_TRUE(DiarizerSegment(1, 10, 20, true, 0.08f).overlaps(a));
    EXPECT_FALSE(a.overlaps(DiarizerSegment(1, 11, 20, true, 0.08f)));
    EXPECT_TRUE(a.overlaps(DiarizerSegment(1, 3, 4, true, 0.08f)));
}

// The range becomes the union, and the activity is weighted by the two lengths, not by the length
// of the union: (10 * 0.5 + 10 * 1.0) / 20 = 0.75, although the result spans 15 frames and frames
// 5 to 9 count twice.
TEST(DiarizerSegmentRecord, AbsorbWeighsActivityByLength) {
    DiarizerSegment target(0, 0, 10, true, 0.08f, 0.5f);
    const auto id = target.id;
    target.absorb(DiarizerSegment(3, 5, 15, false, 0.04f, 1.0f));
    EXPECT_EQ(target.startFrame, 0);
    EXPECT_EQ(target.endFrame, 15);
    EXPECT_FLOAT_EQ(target.activity, 0.75f);
    // Identity stays with the target. The other segment's slot 3, its false flag and its 0.04 s
    // frames are ignored.
    EXPECT_EQ(target.id, id);
    EXPECT_EQ(target.speakerIndex, 0);
    EXPECT_TRUE(target.isFinalized);
    EXPECT_FLOAT_EQ(target.frameDurationSeconds, 0.08f);

    // Both segments have length 0, so there is no weight to divide by, and the activity becomes 0
    // instead of NaN. The range still grows, from 2 to 4.
    DiarizerSegment empty(0, 4, 4, true, 0.08f, 0.9f);
    empty.absorb(DiarizerSegment(0, 2, 2, true, 0.08f, 0.3f));
    EXPECT_FLOAT_EQ(empty.activity, 0.0f);
    EXPECT_EQ(empty.startFrame, 2);
    EXPECT_EQ(empty.endFrame, 4);

    // Extending can widen a segment but not shrink it: an end of 7 inside 5 to 8 and a start of 6
    // are ignored. Starts below 0 are accepted.
    DiarizerSegment extended(0, 5, 8, true, 0.08f);
    extended.extendEnd(7);
    extended.extendStart(6);
    EXPECT_EQ(extended.startFrame, 5);
    EXPECT_EQ(extended.endFrame, 8);
    extended.extendEnd(12);
    extended.extendStart(-1);
    EXPECT_EQ(extended.startFrame, -1);
    EXPECT_EQ(extended.endFrame, 12);
}

// Sorting goes by start, then end, then slot, so slot 3 comes first because it starts at 2.
// Equality looks at the same three values, so code comparing segments will not notice a different
// flag, activity, frame duration or id.
TEST(DiarizerSegmentRecord, OrdersByStartEndThenSlotAndComparesOnThoseOnly) {
    std::vector<DiarizerSegment> segments{
        DiarizerSegment(1, 5, 9, true, 0.08f), DiarizerSegment(0, 5, 9, true, 0.08f),
        DiarizerSegment(3, 2, 12, true, 0.08f), DiarizerSegment(0, 5, 7, true, 0.08f)};
    std::sort(segments.begin(), segments.end());
    const std::vector<std::tuple<int, int64_t, int64_t>> expected{{3, 2, 12}, {0, 5, 7}, {0, 5, 9}, {1, 5, 9}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(segments[i].speakerIndex, std::get<0>(expected[i]));
        EXPECT_EQ(segments[i].startFrame, std::get<1>(expected[i]));
        EXPECT_EQ(segments[i].endFrame, std::get<2>(expected[i]));
    }
    EXPECT_EQ(DiarizerSegment(2, 1, 4, true, 0.08f, 0.1f), DiarizerSegment(2, 1, 4, false, 0.04f, 0.9f));
    EXPECT_NE(DiarizerSegment(2, 1, 4, true, 0.08f), DiarizerSegment(1, 1, 4, true, 0.08f));
    // An element must not be less than its equal, as std::sort requires a strict ordering.
    EXPECT_FALSE(DiarizerSegment(2, 1, 4, true, 0.08f) < DiarizerSegment(2, 1, 4, true, 0.08f));
}

// Half-second frames keep the expected durations exact in float. The slot is 0 whichever speaker
// receives the segment.
DiarizerSegment segment(int64_t start, int64_t end, bool finalized) {
    return DiarizerSegment(0, start, end, finalized, 0.5f);
}

// The segments are 4, 1 and 3 frames long, so 5 finalized and 3 tentative frames give 2.5 s and
// 1.5 s.
TEST(DiarizerSpeakerObject, DescriptionCountsAndDurations) {
    DiarizerSpeaker speaker(platform::text::UUID::random(), 2);
    EXPECT_EQ(speaker.description(), "Speaker 2");
    EXPECT_FALSE(speaker.hasSegments());
    EXPECT_FALSE(speaker.lastSegment().has_value());
    speaker.append(segment(0, 4, true));
    speaker.append(segment(6, 7, true));
    speaker.append(segment(9, 12, false));
    EXPECT_TRUE(speaker.hasSegments());
    EXPECT_EQ(speaker.segmentCount(), 3);
    EXPECT_EQ(speaker.finalizedSegmentCount(), 2);
    EXPECT_EQ(speaker.tentativeSegmentCount(), 1);
    EXPECT_EQ(speaker.numSpeechFrames(), 8);
    EXPECT_EQ(speaker.numFinalizedSpeechFrames(), 5);
    EXPECT_EQ(speaker.numTentativeSpeechFrames(), 3);
    EXPECT_FLOAT_EQ(speaker.speechDuration(), 4.0f);
    EXPECT_FLOAT_EQ(speaker.finalizedSpeechDuration(), 2.5f);
    EXPECT_FLOAT_EQ(speaker.tentativeSpeechDuration(), 1.5f);
    // A tentative segment counts as the last one when there is any.
    EXPECT_EQ(speaker.lastSegment()->startFrame, 9);
    speaker.rename("Alice");
    EXPECT_EQ(speaker.description(), "Alice");
    // Without a name the description falls back to the index, so it follows the reassign to 3.
    speaker.rename(std::nullopt);
    speaker.reassign(3);
    EXPECT_EQ(speaker.description(), "Speaker 3");
}

// append sorts by the segment's flag. appendTentative and appendFinalized override it and leave
// the flag as it is, so a list may hold segments whose flag says otherwise.
TEST(DiarizerSpeakerObject, AppendsFollowTheChosenListOrTheSegmentsFlag) {
    DiarizerSpeaker speaker(platform::text::UUID::random(), 0);
    speaker.appendTentative(segment(0, 1, true));
    speaker.appendFinalized(segment(1, 2, false));
    speaker.append(segment(2, 3, false));
    speaker.append(segment(3, 4, true));
    const auto finalized = speaker.finalizedSegments();
    const auto tentative = speaker.tentativeSegments();
    ASSERT_EQ(finalized.size(), 2u);
    ASSERT_EQ(tentative.size(), 2u);
    EXPECT_EQ(finalized[0].startFrame, 1);
    EXPECT_FALSE(finalized[0].isFinalized);
    EXPECT_EQ(finalized[1].startFrame, 3);
    EXPECT_EQ(tentative[0].startFrame, 0);
    EXPECT_TRUE(tentative[0].isFinalized);
    EXPECT_EQ(tentative[1].startFrame, 2);
}

// popLast takes from the end of the tentative list and turns to the finalized one when that is
// empty. Each call below changes what the next one finds.
TEST(DiarizerSpeakerObject, PopsTakeTentativeFirst) {
    DiarizerSpeaker speaker(platform::text::UUID::random(), 0);
    EXPECT_FALSE(speaker.popLast().has_value());
    speaker.append(segment(0, 2, true));
    speaker.append(segment(3, 5, true));
    EXPECT_EQ(speaker.popLast()->startFrame, 3);  // only finalized ones: the last of them
    speaker.append(segment(6, 8, false));
    speaker.append(segment(9, 10, false));
    // With true the tentative segments at 6 and 9 are passed over, and the finalized one at 0 is
    // taken.
    EXPECT_EQ(speaker.popLast(true)->startFrame, 0);
    EXPECT_FALSE(speaker.popLastFinalized().has_value());
    EXPECT_EQ(speaker.popLast()->startFrame, 9);
    EXPECT_EQ(speaker.popLastTentative()->startFrame, 6);
    // Both lists are empty by now, and the answer is an empty optional, not an error.
    EXPECT_FALSE(speaker.popLast(false).has_value());
}

// The predicate sees one candidate, the segment popLast would take. If it is rejected, nothing is
// removed and no earlier segment is tried.
TEST(DiarizerSpeakerObject, PopLastIfRemovesOnlyWhatThePredicateAccepts) {
    DiarizerSpeaker speaker(platform::text::UUID::random(), 0);
    speaker.append(segment(0, 2, true));
    speaker.append(segment(5, 8, false));
    auto startsAtFive = [](const DiarizerSegment& s) { return s.startFrame >= 5; };
    EXPECT_EQ(speaker.popLastIf(startsAtFive)->startFrame, 5);
    // With the tentative segment gone, the candidate is the finalized one at 0, which fails the
    // test of 5 or more and stays.
    EXPECT_FALSE(speaker.popLastIf(startsAtFive).has_value());
    EXPECT_EQ(speaker.segmentCount(), 1);
    // An exception from the predicate reaches the caller and must leave the list whole. The calls
    // after it check that the speaker still works.
    EXPECT_THROW(speaker.popLastIf([](const DiarizerSegment&) -> bool { throw std::runtime_error("no"); }),
                 std::runtime_error);
    EXPECT_EQ(speaker.segmentCount(), 1);
    EXPECT_EQ(speaker.popLastIf([](const DiarizerSegment&) { return true; })->startFrame, 0);
    EXPECT_FALSE(speaker.popLastIf([](const DiarizerSegment&) { return true; }).has_value());
}

// The tentative segments are added behind the finalized ones in their order. Their flags stay
// false, so after finalize the list a segment is in tells its state, not the flag.
TEST(DiarizerSpeakerObject, FinalizeMovesTentativeSegmentsUnchanged) {
    DiarizerSpeaker speaker(platform::text::UUID::random(), 0);
    speaker.append(segment(0, 2, true));
    speaker.append(segment(3, 4, false));
    speaker.append(segment(5, 6, false));
    speaker.finalize();
    EXPECT_EQ(speaker.tentativeSegmentCount(), 0);
    const auto finalized = speaker.finalizedSegments();
    ASSERT_EQ(finalized.size(), 3u);
    EXPECT_EQ(finalized[1].startFrame, 3);
    EXPECT_FALSE(finalized[1].isFinalized);
    EXPECT_FALSE(finalized[2].isFinalized);
}

// A snapshot holds name, index and both lists as they were when it was taken, so the later rename,
// reassign and reset do not reach it.
TEST(DiarizerSpeakerObject, SnapshotRollbackResetAndModify) {
    DiarizerSpeaker speaker(platform::text::UUID::random(), 1, "Bea");
    speaker.append(segment(0, 2, true));
    speaker.append(segment(4, 6, false));
    const DiarizerSpeaker::Snapshot saved = speaker.takeSnapshot();
    EXPECT_EQ(saved.name, "Bea");
    EXPECT_EQ(saved.index, 1);

    speaker.rename("Cleo");
    speaker.reassign(3);
    // reset removes the segments and leaves the name.
    speaker.reset();
    EXPECT_FALSE(speaker.hasSegments());
    EXPECT_EQ(speaker.description(), "Cleo");

    // The second argument decides about the name: true keeps the current one, false restores the
    // saved one. Index and segments are restored here in both cases.
    speaker.rollback(saved, true);
    EXPECT_EQ(speaker.name(), "Cleo");
    EXPECT_EQ(speaker.index(), 1);
    EXPECT_EQ(speaker.segmentCount(), 2);
    speaker.rollback(saved, false);
    EXPECT_EQ(speaker.name(), "Bea");

    // A speaker built from a snapshot is a new one with its own id and the saved content.
    const DiarizerSpeaker copy(saved);
    EXPECT_NE(copy.id(), speaker.id());
    EXPECT_EQ(copy.description(), "Bea");
    // This compares slots and frames, as segment equality ignores the other fields.
    EXPECT_EQ(copy.finalizedSegments(), saved.finalizedSegments);

    // The callback gets the speaker's own list by reference, so the change of the end from 2 to 3
    // is there on the next read.
    speaker.modifyFinalizedSegments([](std::vector<DiarizerSegment>& list) { list.front().endFrame = 3; });
    EXPECT_EQ(speaker.finalizedSegments().front().endFrame, 3);
    speaker.modifyTentativeSegments([](std::vector<DiarizerSegment>& list) { list.clear(); });
    EXPECT_EQ(speaker.tentativeSegmentCount(), 0);
    speaker.setTentativeSegments({segment(7, 9, false)});
    speaker.clearTentative(false);
    EXPECT_EQ(speaker.tentativeSegmentCount(), 0);
}

// The texts are compared in full, so a change of wording has to be made here too. The first number
// is the count that was given and the second the one it is held against: slots for misaligned
// values, and frames for a mismatched count.
TEST(DiarizerTimelineErrorTexts, NameBothCounts) {
    EXPECT_STREQ(DiarizerTimelineError::misalignedFinalizedPredictions(10, 4).what(),
                 "The number of finalized predictions (10) isn't a multiple of the speaker count (4).");
    EXPECT_STREQ(DiarizerTimelineError::misalignedTentativePredictions(6, 4).what(),
                 "The number of tentative predictions (6) isn't a multiple of the speaker count (4).");
    // The numbers can also be read without parsing the text.
    const auto error = DiarizerTimelineError::misalignedTentativePredictions(6, 4);
    EXPECT_EQ(error.kind(), DiarizerTimelineError::Kind::misalignedTentativePredictions);
    EXPECT_EQ(error.count(), 6);
    EXPECT_EQ(error.speakers(), 4);
    EXPECT_STREQ(DiarizerTimelineError::mismatchedFinalizedFrameCount(5, 3).what(),
                 "The finalized frame count (5) doesn't match the 3 frames of its predictions.");
    EXPECT_STREQ(DiarizerTimelineError::snapshotSpeakerCountMismatch(2, 4).what(),
                 "The snapshot holds 2 speaker slots but the timeline has 4.");
}

}  // namespace
