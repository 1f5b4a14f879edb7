/*
 * Checks the stateless helpers behind speaker matching: measuring the distance between two
 * embeddings, validating one, deciding on an assignment, and blending, averaging or merging stored
 * embeddings. Most inputs are scaled axis vectors, so expected results can be worked out by hand.
 * Refused input shows up as infinity, an empty optional or a failure value, and several tests also
 * capture the log to pin the message and its level. The history tests pass in a list of raw
 * embeddings and read the changed list from the result, together with a flag saying whether the
 * main embedding should be recalculated.
 */
#include "velora/speaker/SpeakerUtilities.h"

#include "velora/speaker/SpeakerTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace velora;
using platform::text::UUID;
using speaker_test::atDistance;
using speaker_test::basis;
using Level = AppLogger::Level;
using Config = SpeakerUtilities::AssignmentConfig;

constexpr float utilitiesInf = std::numeric_limits<float>::infinity();
// NaN compares unequal even to itself, so it can only be an input here, never an expected value in
// an equality check.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
const SpeakerDate utilitiesT0 = SpeakerDate{} + std::chrono::seconds(1'780'000'000);

// Builds entries oldest first, one second apart, each with a random id and the same unit vector on
// `axis`. The times matter to merging, which keeps entries by age.
std::vector<RawEmbedding> history(int entries, int firstSecond, std::size_t axis = 0) {
    std::vector<RawEmbedding> result;
    for (int i = 0; i < entries; ++i) {
        result.emplace_back(UUID::random(), basis(axis), utilitiesT0 + std::chrono::seconds(firstSecond + i));
    }
    return result;
}

TEST(SpeakerCosineDistance, CoversDirectionsScalesAndUnusableInput) {
    std::vector<float> opposite = basis(0);
    opposite[0] = -1;
    std::vector<float> twice = atDistance(0.3f);
    for (float& value : twice) value *= 2;
    struct Case {
        const char* name;
        std::vector<float> a, b;
        float expected;
    };
    const std::vector<Case> cases = {
        {"identical", basis(0), basis(0), 0.0f},
        {"opposite", basis(0), opposite, 2.0f},
        {"orthogonal", basis(0), basis(1), 1.0f},
        {"norm two takes the division path", basis(0, 256, 2.0f), twice, 0.3f},
        {"unit vectors", basis(0), atDistance(0.3f), 0.3f},
    };
    for (const Case& c : cases) EXPECT_NEAR(SpeakerUtilities::cosineDistance(c.a, c.b), c.expected, 1e-5) << c.name;
}

// Infinity lets unusable input lose every "closer than" comparison without a separate error path.
// Differing or zero lengths are logged as errors, a zero vector as a warning.
TEST(SpeakerCosineDistance, UnusableInputIsInfiniteWithItsLogLine) {
    speaker_test::LogCapture log;
    EXPECT_EQ(SpeakerUtilities::cosineDistance(basis(0), basis(0, 192)), utilitiesInf);
    EXPECT_TRUE(log.hasAt(Level::error, "Invalid embeddings: a.count=256, b.count=192"));
    EXPECT_EQ(SpeakerUtilities::cosineDistance({}, {}), utilitiesInf);
    EXPECT_TRUE(log.hasAt(Level::error, "Invalid embeddings: a.count=0, b.count=0"));
    // The lengths agree here, but a zero vector has no direction and dividing by its magnitude
    // would give NaN.
    EXPECT_EQ(SpeakerUtilities::cosineDistance(std::vector<float>(256, 0.0f), basis(3)), utilitiesInf);
    EXPECT_TRUE(log.hasAt(Level::warning, "Zero magnitude embedding detected"));
}

// The expected messages fix the order of the checks. An infinite component makes the magnitude
// infinite, which passes the minimum and is caught by the finiteness check. A NaN component makes
// the magnitude NaN, which must already fail the minimum, so that comparison has to be written in
// a form NaN does not pass.
TEST(SpeakerEmbeddingValidation, ChecksEmptinessMagnitudeAndFiniteness) {
    speaker_test::LogCapture log;
    std::vector<float> withInfinity = basis(0);
    withInfinity[5] = -utilitiesInf;
    std::vector<float> withNaN = basis(0);
    withNaN[5] = nan;
    struct Case {
        const char* name;
        std::vector<float> embedding;
        bool valid;
        Level level;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"good", basis(0), true, Level::info, ""},
        {"empty", {}, false, Level::error, "Empty embedding"},
        {"weak", basis(0, 256, 0.0625f), false, Level::warning, "Low magnitude embedding: 0.0625"},
        {"infinite", withInfinity, false, Level::error, "Embedding contains NaN or Inf"},
        {"nan", withNaN, false, Level::warning, "Low magnitude embedding: nan"},
    };
    for (const Case& c : cases) {
        // Without clearing, a message left by an earlier case could satisfy a later one.
        log.clear();
        EXPECT_EQ(SpeakerUtilities::validateEmbedding(c.embedding, 0.1f), c.valid) << c.name;
        if (!c.valid) {
            EXPECT_TRUE(log.hasAt(c.level, c.message)) << c.name;
        }
    }
}

// Assigning and updating are separate decisions. At distance 0.1 even half a second is assigned,
// but the embedding is updated only in the 4 second case. At 0.5 a long segment is assigned
// without an update, and a short one is refused. A NaN distance must end as too far, not slip
// through as a match.
TEST(SpeakerAssignmentPolicy, DecidesByDistanceAndDuration) {
    struct Case {
        float distance, duration;
        bool assign, update;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {0.1f, 0.5f, true, false, "Very high confidence match"},
        {0.1f, 4.0f, true, true, "Very high confidence match"},
        {0.4f, 5.0f, true, true, "Sufficient confidence and duration"},
        {0.5f, 5.0f, true, false, "Sufficient confidence and duration"},
        {0.5f, 0.5f, false, false, "Duration too short"},
        {0.7f, 5.0f, false, false, "Distance too far"},
        {1.5f, 5.0f, false, false, "Distance too far"},
        {nan, 5.0f, false, false, "Distance too far"},
    };
    for (const Case& c : cases) {
        const auto decision = SpeakerUtilities::shouldAssignSpeaker(c.distance, c.duration, Config::macOS);
        EXPECT_EQ(decision.shouldAssign, c.assign) << c.distance << " " << c.duration;
        EXPECT_EQ(decision.shouldUpdate, c.update) << c.distance << " " << c.duration;
        EXPECT_EQ(decision.reason, c.reason) << c.distance << " " << c.duration;
        // Confidence is 1 - distance without clamping, so 0.4 gives 0.6 and 1.5 gives -0.5. NaN is
        // skipped because a float equality check on it cannot hold.
        if (!std::isnan(c.distance)) {
            EXPECT_FLOAT_EQ(decision.confidence, 1 - c.distance);
        }
    }
    // Distance 0.6 lies between the limits of the two presets: iOS refuses it, while the current
    // one, equal to macOS here, accepts it.
    EXPECT_FALSE(SpeakerUtilities::shouldAssignSpeaker(0.6f, 5.0f, Config::iOS).shouldAssign);
    EXPECT_TRUE(SpeakerUtilities::shouldAssignSpeaker(0.6f, 5.0f, Config::current).shouldAssign);
    EXPECT_EQ(Config::current, Config::macOS);
}

// "b" and "c" are equally close, so "b" wins by coming first. "z" is a zero vector, whose distance
// is infinite, so it cannot win.
TEST(SpeakerClosestCandidate, StrictlyCloserWinsAndTiesKeepTheEarlier) {
    const std::vector<Speaker> candidates = {Speaker("a", std::nullopt, atDistance(0.4f)),
                                             Speaker("b", std::nullopt, atDistance(0.2f)),
                                             Speaker("c", std::nullopt, atDistance(0.2f)),
                                             Speaker("z", std::nullopt, std::vector<float>(256, 0.0f))};
    const auto [closest, distance] = SpeakerUtilities::findClosestSpeaker(basis(0), candidates);
    ASSERT_TRUE(closest.has_value());
    EXPECT_EQ(closest->id(), "b");
    EXPECT_NEAR(distance, 0.2f, 1e-5);
    // With no candidates the distance stays at infinity, which any threshold check then rejects.
    const auto [none, infinite] = SpeakerUtilities::findClosestSpeaker(basis(0), {});
    EXPECT_FALSE(none.has_value());
    EXPECT_EQ(infinite, utilitiesInf);
}

// The minimum duration is inclusive: 3.9 is refused and 4.0 passes. Validation returns either the
// parameters or a failure with its reason, while creation turns a failure into an empty optional
// and a log line.
TEST(SpeakerCreation, ValidatesDurationAndEmbedding) {
    speaker_test::LogCapture log;
    EXPECT_FALSE(SpeakerUtilities::createSpeaker("1", std::nullopt, 3.9f, basis(0), Config::macOS).has_value());
    EXPECT_TRUE(log.hasAt(Level::error, "Failed to create speaker: Duration 3.9 < minimum 4.0"));
    const auto weak = SpeakerUtilities::validateSpeakerCreation("1", std::nullopt, 5, basis(0, 256, 0.05f),
                                                                Config::macOS);
    ASSERT_TRUE(std::holds_alternative<SpeakerUtilities::CreationFailure>(weak));
    EXPECT_EQ(std::get<SpeakerUtilities::CreationFailure>(weak).reason, "Invalid embedding: failed quality checks");

    // The vector of length 3 is stored at unit length, and the missing name is filled in from the
    // id. The update count starts at 1, not 0.
    const auto speaker = SpeakerUtilities::createSpeaker("9", std::nullopt, 4.0f, basis(2, 256, 3.0f), Config::macOS);
    ASSERT_TRUE(speaker.has_value());
    EXPECT_EQ(speaker->name, "Speaker 9");
    EXPECT_EQ(speaker->currentEmbedding, basis(2));
    EXPECT_EQ(speaker->updateCount, 1);
    EXPECT_FALSE(speaker->isPermanent);
    const auto named = SpeakerUtilities::validateSpeakerCreation("9", "Ada", 4.0f, basis(2), Config::macOS);
    EXPECT_EQ(std::get<SpeakerUtilities::SpeakerCreationParams>(named).name, "Ada");
}

// Both inputs are brought to unit length before weighting, so their lengths 5 and 2 have no
// influence. The sum (0.9, 0.1) has length sqrt(0.82), about 0.9055, and is normalised again to
// about (0.994, 0.110).
TEST(SpeakerEmbeddingBlend, BlendsNormalisedVectorsOrRefuses) {
    const auto blended = SpeakerUtilities::updateEmbedding(basis(0, 256, 5.0f), basis(1, 256, 2.0f), 0.9f);
    ASSERT_TRUE(blended.has_value());
    const float length = std::sqrt(0.81f + 0.01f);
    EXPECT_NEAR((*blended)[0], 0.9f / length, 1e-6);
    EXPECT_NEAR((*blended)[1], 0.1f / length, 1e-6);
    speaker_test::LogCapture log;
    // An empty vector, differing lengths and a magnitude of 0.01 are each refused, so the caller
    // has to keep its old embedding.
    EXPECT_FALSE(SpeakerUtilities::updateEmbedding({}, basis(1), 0.9f).has_value());
    EXPECT_FALSE(SpeakerUtilities::updateEmbedding(basis(0), basis(1, 192), 0.9f).has_value());
    EXPECT_FALSE(SpeakerUtilities::updateEmbedding(basis(0), basis(1, 256, 0.01f), 0.9f).has_value());
    EXPECT_TRUE(log.hasAt(Level::error, "Invalid embeddings for update"));
}

// In these cases the flag is false for resulting lengths 1 and 2 and true from 3 on. Capacity 0
// still leaves the new entry in the list, so the result has length 1 rather than 0.
TEST(SpeakerHistoryHelpers, AddUnderCapacityAndReportRecalculation) {
    struct Case {
        int held;
        std::size_t capacity;
        std::size_t expectedLength;
        bool recalculate;
    };
    const std::vector<Case> cases = {{0, 50, 1, false}, {1, 50, 2, false}, {2, 50, 3, true},
                                     {50, 50, 50, true}, {3, 3, 3, true},   {1, 0, 1, false}};
    for (const Case& c : cases) {
        const auto before = history(c.held, 0);
        const UUID segment = UUID::random();
        const auto added = SpeakerUtilities::addRawEmbedding(before, segment, basis(1, 256, 2.0f), utilitiesT0, c.capacity);
        ASSERT_TRUE(added.has_value());
        EXPECT_EQ(added->updated.size(), c.expectedLength) << c.held;
        EXPECT_EQ(added->shouldRecalculate, c.recalculate) << c.held;
        EXPECT_EQ(added->updated.back().segmentId(), segment);
        EXPECT_EQ(added->updated.back().embedding(), basis(1));
        // With 50 held and capacity 50, the new entry pushes out index 0 and the former index 1
        // moves to the front. The test for more than one held entry keeps `before[1]` in range in
        // the capacity 0 case.
        if (c.held >= static_cast<int>(c.capacity) && c.held > 1) {
            EXPECT_EQ(added->updated.front(), before[1]) << "the oldest entry is dropped";
        }
        EXPECT_EQ(before.size(), static_cast<std::size_t>(c.held)) << "the input is not changed";
    }
    speaker_test::LogCapture log;
    const UUID segment = UUID::random();
    // A refused embedding yields no list at all, so a caller cannot mistake it for a successful
    // add.
    EXPECT_FALSE(SpeakerUtilities::addRawEmbedding(history(2, 0), segment, basis(0, 256, 0.01f), utilitiesT0).has_value());
    EXPECT_TRUE(log.hasAt(Level::warning, "Invalid embedding for segment " + segment.uuidString()));
}

// Removal keeps the order of the remaining entries and hands back the removed one.
TEST(SpeakerHistoryHelpers, RemoveTheFirstMatchingEntry) {
    auto held = history(3, 0);
    const auto removal = SpeakerUtilities::removeRawEmbedding(held, held[1].segmentId());
    ASSERT_TRUE(removal.removed.has_value());
    EXPECT_EQ(*removal.removed, held[1]);
    EXPECT_EQ(removal.updated, (std::vector<RawEmbedding>{held[0], held[2]}));
    EXPECT_TRUE(removal.shouldRecalculate);
    // An unknown id removes nothing and so asks for no recalculation.
    const auto last = SpeakerUtilities::removeRawEmbedding(history(1, 0), UUID::random());
    EXPECT_FALSE(last.removed.has_value());
    EXPECT_FALSE(last.shouldRecalculate);
    const auto one = history(1, 0);
    // Here the entry is removed, but an empty history leaves nothing to recalculate from.
    EXPECT_FALSE(SpeakerUtilities::removeRawEmbedding(one, one[0].segmentId()).shouldRecalculate);
}

// One accepted segment changes three things together: the duration grows from 3.0 to 4.5, the
// history gains a normalised third entry, and the main embedding is blended with weight 0.9 on the
// old one.
TEST(SpeakerHistoryHelpers, SegmentUpdateNeedsDurationAndQuality) {
    const auto held = history(2, 0);
    const UUID segment = UUID::random();
    const auto result = SpeakerUtilities::updateSpeakerWithSegment(basis(0), held, 3.0f, basis(1, 256, 2.0f), 1.5f,
                                                                   segment, 0.9f, 1.0f);
    ASSERT_TRUE(result.has_value());
    EXPECT_FLOAT_EQ(result->updatedDuration, 4.5f);
    EXPECT_TRUE(result->shouldRecalculate);
    ASSERT_EQ(result->updatedRawEmbeddings.size(), 3u);
    EXPECT_EQ(result->updatedRawEmbeddings.back().embedding(), basis(1));
    ASSERT_TRUE(result->updatedMainEmbedding.has_value());
    EXPECT_NEAR((*result->updatedMainEmbedding)[1], 0.1f / std::sqrt(0.82f), 1e-6);

    // The first call falls short of the 1.0 second minimum, the second has a magnitude of only
    // 0.05. Both are refused whole, without a partial update.
    EXPECT_FALSE(SpeakerUtilities::updateSpeakerWithSegment(basis(0), held, 3, basis(1), 0.9f, segment, 0.9f, 1.0f));
    EXPECT_FALSE(SpeakerUtilities::updateSpeakerWithSegment(basis(0), held, 3, basis(1, 256, 0.05f), 2, segment));
    // An empty main embedding cannot be blended, yet the segment is still accepted. Callers must
    // check the main embedding separately from the result.
    const auto noMain = SpeakerUtilities::updateSpeakerWithSegment({}, held, 3, basis(1), 2, segment);
    ASSERT_TRUE(noMain.has_value());
    EXPECT_FALSE(noMain->updatedMainEmbedding.has_value());
}

// The inputs run oldest first, but the merged list runs newest first. All 30 later entries come
// first, then the 20 newest of `first`, indices 39 down to 20, so `first[20]` is last.
TEST(SpeakerHistoryHelpers, MergeKeepsTheNewestAndAverages) {
    const auto first = history(40, 0, 0);
    const auto second = history(30, 1000, 1);
    const auto merged = SpeakerUtilities::mergeSpeakers(first, 2.0f, second, 3.0f, 50);
    ASSERT_EQ(merged.mergedRaw.size(), 50u);
    EXPECT_EQ(merged.mergedRaw.front(), second.back());
    EXPECT_EQ(merged.mergedRaw.back(), first[20]);
    EXPECT_FLOAT_EQ(merged.mergedDuration, 5.0f);
    ASSERT_TRUE(merged.newMainEmbedding.has_value());
    // The 50 kept entries sum to 20 on axis 0 and 30 on axis 1, which normalises to 20 /
    // sqrt(1300), about 0.555.
    EXPECT_NEAR((*merged.newMainEmbedding)[0], 20 / std::sqrt(20.0f * 20 + 30 * 30), 1e-6);

    const auto empty = SpeakerUtilities::mergeSpeakers({}, 1.0f, {}, 1.0f, 50);
    EXPECT_TRUE(empty.mergedRaw.empty());
    EXPECT_FALSE(empty.newMainEmbedding.has_value());
}

// The first embedding sets the length the others must match. An empty first one therefore gives no
// average, even with a usable vector after it. Below, the vector of length 3 is skipped and the
// other two average to (0.5, 0.5), or about 0.707 each once normalised.
TEST(SpeakerHistoryHelpers, AverageSkipsOtherLengths) {
    EXPECT_FALSE(SpeakerUtilities::averageEmbeddings({}).has_value());
    EXPECT_FALSE(SpeakerUtilities::averageEmbeddings({{}, basis(0)}).has_value());
    const auto average = SpeakerUtilities::averageEmbeddings({basis(0, 4), basis(1, 3), basis(1, 4)});
    ASSERT_TRUE(average.has_value());
    EXPECT_NEAR((*average)[0], std::sqrt(0.5f), 1e-6);
    EXPECT_NEAR((*average)[1], std::sqrt(0.5f), 1e-6);
}

}  // namespace
