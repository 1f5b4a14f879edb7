/*
 * Exercises the speaker memory: matching embeddings to stored speakers, creating new ones,
 * seeding, upserting, merging, removing and moving history entries. Most tests build a fresh
 * memory, put speakers on separate axes so that their voices do not match by accident, and then
 * check the stored state and the log text. Three concerns recur throughout: how the counter for
 * created ids moves, what permanence protects, and whether an embedding is stored normalised or
 * exactly as given. The counter is observed by creating a speaker, so that check changes the
 * memory and its place in a test matters.
 */
#include "velora/speaker/SpeakerManager.h"

#include "velora/speaker/SpeakerUtilities.h"
#include "velora/speaker/SpeakerVectors.h"

#include "velora/speaker/SpeakerTestSupport.h"
#include "velora/shared/VDSPOperations.h"

#include <gtest/gtest.h>

#include <algorithm>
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
using Mode = SpeakerInitializationMode;

// Serves both as a bad embedding value and as the distance that a lookup reports when nothing
// matches.
constexpr float inf = std::numeric_limits<float>::infinity();

// With these settings a voice joins a speaker below distance 0.65, refines its embedding only when
// clearly closer (0.2 does, 0.55 does not), and needs at least 1 s of speech to create a speaker.
SpeakerManager makeMemory() { return SpeakerManager(0.65f, 0.45f, 1.0f, 2.0f); }

// Builds a speaker with 5 s of speech and one history entry on the same axis as its embedding.
// Merge and reassign tests count on these values, for example 5 + 5 = 10 s after a merge.
Speaker known(const std::string& id, std::size_t axis, bool permanent = false) {
    Speaker speaker(id, "Known " + id, basis(axis), 5.0f, std::nullopt, std::nullopt, permanent);
    speaker.rawEmbeddings.emplace_back(UUID::random(), basis(axis), std::chrono::system_clock::now());
    return speaker;
}

// The id the memory gives the next speaker it creates.
std::string nextCreatedId(SpeakerManager& memory) {
    // This is not a mere peek: it stores a speaker and uses up the id. Repeated calls with this
    // same voice still create new speakers, which the test expecting 21, 22 and 23 depends on.
    const auto created = memory.assignSpeaker(basis(255), 10.0f, 1.0f, 0.0f);
    return created ? created->id() : "none";
}

TEST(SpeakerMemoryAssignment, FirstLongEnoughEmbeddingCreatesSpeakerOne) {
    speaker_test::LogCapture log;
    SpeakerManager memory = makeMemory();
    // Just under the 1 s minimum, so nothing is stored. The refused call uses up no number either,
    // as the next creation still gets id 1.
    EXPECT_FALSE(memory.assignSpeaker(basis(0), 0.99f).has_value());
    EXPECT_TRUE(log.hasAt(Level::debug, "Audio segment too short (0.99s) to create new speaker"));
    EXPECT_EQ(memory.speakerCount(), 0u);

    // Exactly 1 s is enough. The input has length 3, yet the stored embedding equals the unit
    // vector, so creation normalises it.
    const auto created = memory.assignSpeaker(basis(0, 256, 3.0f), 1.0f);
    ASSERT_TRUE(created.has_value());
    EXPECT_EQ(created->id(), "1");
    EXPECT_EQ(created->name, "Speaker 1");
    EXPECT_EQ(created->currentEmbedding, basis(0));
    EXPECT_FLOAT_EQ(created->duration, 1.0f);
    EXPECT_EQ(created->updateCount, 1);
    EXPECT_EQ(created->rawEmbeddings.size(), 1u);
    // With no stored speaker to compare against, the closest distance is reported as infinity.
    EXPECT_TRUE(log.hasAt(Level::info, "Created new speaker 1 (distance to closest: inf)"));
    EXPECT_EQ(memory.assignSpeaker(basis(1), 1.0f)->id(), "2");
}

TEST(SpeakerMemoryAssignment, ThresholdIsStrictForAssignmentAndInclusiveForLookup) {
    SpeakerManager memory = makeMemory();
    memory.assignSpeaker(basis(0), 2.0f);
    // Normalised up front so that the distance measured here comes out identical to the one the
    // memory computes. The threshold then sits exactly on the boundary, which is why the floats
    // can be compared with EXPECT_EQ.
    const std::vector<float> probe = VDSPOperations::l2Normalize(atDistance(0.5f));
    const float distance = SpeakerUtilities::cosineDistance(probe, basis(0));
    memory.setSpeakerThreshold(distance);

    const SpeakerManager::SpeakerMatch found = memory.findSpeaker(probe);
    EXPECT_EQ(found.id, "1");
    EXPECT_EQ(found.distance, distance);
    // At a distance equal to the threshold, lookup still finds speaker 1, but assignment demands a
    // smaller distance and creates speaker 2.
    EXPECT_EQ(memory.assignSpeaker(probe, 2.0f)->id(), "2");
    // A voice out of reach yields no id and infinity, not the distance to the nearest speaker.
    EXPECT_EQ(memory.findSpeaker(basis(7)), (SpeakerManager::SpeakerMatch{std::nullopt, inf}));
}

TEST(SpeakerMemoryAssignment, CloseMatchesRefineAndLooserMatchesOnlyAddTime) {
    struct Case {
        float distance;
        int64_t updateCount;
        std::size_t history;
        bool embeddingMoves;
    };
    // Both distances are below 0.65, so both join speaker 1 and bring the duration to 2 + 3 = 5 s.
    // Only 0.2 is close enough to add a history entry, raise the update count and move the
    // embedding; 0.55 adds time alone.
    const std::vector<Case> cases = {{0.2f, 2, 2, true}, {0.55f, 1, 1, false}};
    for (const Case& c : cases) {
        SpeakerManager memory = makeMemory();
        memory.assignSpeaker(basis(0), 2.0f);
        const auto joined = memory.assignSpeaker(atDistance(c.distance), 3.0f);
        ASSERT_TRUE(joined.has_value()) << c.distance;
        EXPECT_EQ(joined->id(), "1");
        EXPECT_FLOAT_EQ(joined->duration, 5.0f);
        EXPECT_EQ(joined->updateCount, c.updateCount) << c.distance;
        EXPECT_EQ(joined->rawEmbeddings.size(), c.history) << c.distance;
        EXPECT_EQ(joined->currentEmbedding != basis(0), c.embeddingMoves) << c.distance;
        EXPECT_EQ(memory.speakerCount(), 1u);
    }
}

TEST(SpeakerMemoryAssignment, RefusesBadEmbeddingsAndLeavesTheMemoryAsItWas) {
    speaker_test::LogCapture log;
    SpeakerManager memory = makeMemory();
    memory.assignSpeaker(basis(0), 2.0f);
    // A copy taken before the bad calls, so that the later comparison is against the old state and
    // not the live speaker.
    const Speaker before = *memory.getSpeaker("1");
    std::vector<float> withNaN = basis(0);
    withNaN[9] = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> withInfinity = basis(0);
    withInfinity[0] = inf;
    struct Case {
        const char* name;
        std::vector<float> embedding;
        float duration;
        const char* message;
    };
    // Sizes one below and one above 256 show that the length must match exactly. A NaN duration is
    // false in every ordered comparison, so a check against the minimum duration cannot be relied
    // on to catch it, and it has a message of its own.
    const std::vector<Case> cases = {
        {"short", basis(0, 255), 2.0f, "Invalid embedding size: 255"},
        {"long", basis(0, 257), 2.0f, "Invalid embedding size: 257"},
        {"nan", withNaN, 2.0f, "Invalid embedding: contains NaN or Inf"},
        {"infinite", withInfinity, 2.0f, "Invalid embedding: contains NaN or Inf"},
        {"nan duration", basis(0), std::numeric_limits<float>::quiet_NaN(), "Invalid speech duration: nan"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(memory.assignSpeaker(c.embedding, c.duration).has_value()) << c.name;
        EXPECT_TRUE(log.hasAt(Level::error, c.message)) << c.name;
    }
    const Speaker after = *memory.getSpeaker("1");
    EXPECT_EQ(memory.speakerCount(), 1u);
    EXPECT_FLOAT_EQ(after.duration, before.duration);
    EXPECT_EQ(after.updateCount, before.updateCount);
    EXPECT_EQ(after.rawEmbeddings, before.rawEmbeddings);
    EXPECT_EQ(after.updatedAt, before.updatedAt);
    // The refused calls consumed no number: after speaker 1 the next one is still 2.
    EXPECT_EQ(nextCreatedId(memory), "2");
}

// A zero vector has no direction, so no cosine distance can match it, not even against an
// identical zero vector. Two such inputs therefore create two speakers, and the first is shown to
// start without a history entry.
TEST(SpeakerMemoryAssignment, ZeroVectorsNeverMatchButCreateWhenLongEnough) {
    SpeakerManager memory = makeMemory();
    const auto first = memory.assignSpeaker(std::vector<float>(256, 0.0f), 2.0f);
    const auto second = memory.assignSpeaker(std::vector<float>(256, 0.0f), 2.0f);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->id(), second->id());
    EXPECT_TRUE(first->rawEmbeddings.empty());
}

TEST(SpeakerMemoryLookup, MatchingSpeakersComeClosestFirst) {
    SpeakerManager memory = makeMemory();
    // Inserted farthest first, so the closest-first result must come from sorting and not from
    // insertion order.
    memory.upsertSpeaker(Speaker("far", std::nullopt, atDistance(0.6f)));
    memory.upsertSpeaker(Speaker("near", std::nullopt, atDistance(0.1f)));
    memory.upsertSpeaker(Speaker("out", std::nullopt, atDistance(0.9f)));
    const auto matches = memory.findMatchingSpeakers(basis(0));
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(matches[0].id, "near");
    EXPECT_EQ(matches[1].id, "far");
    EXPECT_NEAR(matches[1].distance, 0.6f, 1e-5);
    // An explicit threshold replaces the default for this call: 1.0 also admits the speaker at
    // 0.9, which 0.65 kept out.
    EXPECT_EQ(memory.findMatchingSpeakers(basis(0), 1.0f).size(), 3u);
    auto ids = memory.findSpeakers([](const Speaker& speaker) { return speaker.id().size() == 3; });
    // Sorted here so that the test does not depend on the order in which ids are returned.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"far", "out"}));
}

TEST(SpeakerMemorySeeding, NextCreatedIdFollowsTheHighestNumericId) {
    struct Case {
        const char* name;
        std::vector<std::string> ids;
        std::string expectedNext;
    };
    // The next id is one above the highest numeric id and at least 1. A leading plus is accepted,
    // so "+12" leads to 13, while text and negative numbers leave the counter at 1.
    const std::vector<Case> cases = {
        {"three and seven", {"3", "7"}, "8"},
        {"not a number", {"abc"}, "1"},
        {"signed", {"+12", "-40"}, "13"},
        {"only negative", {"-5"}, "1"},
        {"nothing", {}, "1"},
    };
    for (const Case& c : cases) {
        SpeakerManager memory = makeMemory();
        std::vector<Speaker> speakers;
        // Starts at axis 1 and gives each speaker its own axis, so their voices are distinct.
        for (std::size_t i = 0; i < c.ids.size(); ++i) speakers.push_back(known(c.ids[i], i + 1));
        memory.initializeKnownSpeakers(speakers, Mode::skip, true);
        EXPECT_EQ(memory.speakerCount(), c.ids.size()) << c.name;
        EXPECT_EQ(nextCreatedId(memory), c.expectedNext) << c.name;
    }
}

TEST(SpeakerMemorySeeding, StoresSeededSpeakersUnchangedAndSkipsBadOnes) {
    speaker_test::LogCapture log;
    SpeakerManager memory = makeMemory();
    Speaker unnormalised = known("2", 1);
    // Assigned after construction so that the length of 3 reaches the memory as written. Seeding
    // must keep it, unlike creation, which normalises.
    unnormalised.currentEmbedding = basis(1, 256, 3.0f);
    unnormalised.updateCount = 9;
    Speaker tooShort("3", std::nullopt, basis(0, 192));
    Speaker notFinite("4", std::nullopt, basis(0));
    notFinite.currentEmbedding[3] = std::numeric_limits<float>::quiet_NaN();
    memory.initializeKnownSpeakers({unnormalised, tooShort, notFinite}, Mode::skip, true);
    EXPECT_EQ(memory.speakerIds(), (std::vector<std::string>{"2"}));
    EXPECT_EQ(memory.getSpeaker("2")->currentEmbedding, basis(1, 256, 3.0f));
    EXPECT_EQ(memory.getSpeaker("2")->updateCount, 9);
    EXPECT_TRUE(log.hasAt(Level::warning, "Skipping speaker 3 - invalid embedding size: 192"));
    EXPECT_TRUE(log.hasAt(Level::warning, "Skipping speaker 4 - embedding contains NaN or Inf"));
    EXPECT_TRUE(log.hasAt(Level::info, "Initialized known speaker: 2 with 1 raw embeddings"));
    // The next id is 3, derived from stored speaker 2 alone; the skipped speakers 3 and 4 do not
    // move the counter.
    EXPECT_TRUE(log.hasAt(Level::info, "Initialized with 1 known speakers, next ID will be: 3"));
}

TEST(SpeakerMemorySeeding, CollidingIdsFollowTheModeAndPermanence) {
    struct Case {
        const char* name;
        Mode mode;
        bool storedPermanent;
        bool preserve;
        std::string expectedName;
        std::size_t expectedHistory;
        const char* message;
    };
    // What happens depends on the mode, but a permanent stored speaker wins over merge, overwrite
    // and reset as long as the preserve flag is set. Merging takes the incoming name and keeps
    // both history entries, hence 2; overwriting leaves just the incoming one. With the flag off,
    // even a permanent speaker is merged.
    const std::vector<Case> cases = {
        {"skip", Mode::skip, false, true, "Known 5", 1, "Speaker 5 is already initialized. Skipping new speaker."},
        {"merge", Mode::merge, false, true, "Incoming", 2, "Speaker 5 is already initialized. Merging with old speaker."},
        {"merge into permanent", Mode::merge, true, true, "Known 5", 1,
         "Failed to merge Speaker 5 into Speaker 5 because the existing speaker is permanent. Skipping"},
        {"merge permanent unprotected", Mode::merge, true, false, "Incoming", 2,
         "Speaker 5 is already initialized. Merging with old speaker."},
        {"overwrite", Mode::overwrite, false, true, "Incoming", 1,
         "Speaker 5 is already initialized. Overwriting old speaker."},
        {"overwrite permanent", Mode::overwrite, true, true, "Known 5", 1,
         "Failed to overwrite Speaker 5 because it is permanent. Skipping"},
        {"reset keeps permanent", Mode::reset, true, true, "Known 5", 1,
         "Failed to overwrite Speaker 5 because it is permanent. Skipping"},
    };
    for (const Case& c : cases) {
        speaker_test::LogCapture log;
        SpeakerManager memory = makeMemory();
        memory.initializeKnownSpeakers({known("5", 1, c.storedPermanent)}, Mode::skip, true);
        // Same id but a different axis, so the collision is decided by the id and not by how alike
        // the voices are.
        Speaker incoming = known("5", 2);
        incoming.name = "Incoming";
        memory.initializeKnownSpeakers({incoming}, c.mode, c.preserve);
        const Speaker stored = *memory.getSpeaker("5");
        EXPECT_EQ(stored.name, c.expectedName) << c.name;
        EXPECT_EQ(stored.rawEmbeddings.size(), c.expectedHistory) << c.name;
        EXPECT_TRUE(log.hasAt(Level::warning, c.message)) << c.name;
        EXPECT_EQ(nextCreatedId(memory), "6") << c.name;
    }
}

TEST(SpeakerMemoryReset, KeepsPermanentSpeakersAndRecomputesTheCounter) {
    speaker_test::LogCapture log;
    SpeakerManager memory = makeMemory();
    memory.initializeKnownSpeakers({known("4", 1, true), known("9", 2)}, Mode::skip, true);
    // Drops speaker 9 and derives the counter from what remains, so the next id is 5 and not 10.
    // This differs from removal, which does not lower the counter.
    memory.reset(true);
    EXPECT_EQ(memory.speakerIds(), (std::vector<std::string>{"4"}));
    EXPECT_TRUE(log.hasAt(Level::info, "Speaker database reset"));
    EXPECT_EQ(nextCreatedId(memory), "5");
    // Without the protection speaker 4 goes as well, and numbering starts again at 1.
    memory.reset(false);
    EXPECT_EQ(memory.speakerCount(), 0u);
    EXPECT_EQ(nextCreatedId(memory), "1");
}

TEST(SpeakerMemoryUpsert, InsertsRaisesTheCounterAndUpdatesInPlace) {
    speaker_test::LogCapture log;
    SpeakerManager memory = makeMemory();
    const SpeakerDate created = std::chrono::system_clock::now() - std::chrono::hours(2);
    // An insert without a name falls back to the id, and the embedding of length 2 is stored
    // normalised.
    memory.upsertSpeaker("12", std::nullopt, basis(3, 256, 2.0f), 4.0f, {}, 6, created, std::nullopt, true);
    EXPECT_TRUE(log.hasAt(Level::info, "Inserted new speaker: 12"));
    Speaker inserted = *memory.getSpeaker("12");
    EXPECT_EQ(inserted.name, "12");
    EXPECT_EQ(inserted.currentEmbedding, basis(3));
    EXPECT_EQ(inserted.updateCount, 6);
    EXPECT_EQ(inserted.createdAt, created);
    EXPECT_TRUE(inserted.isPermanent);

    const std::vector<RawEmbedding> history = {RawEmbedding(UUID::random(), basis(4), created)};
    // An update replaces name, duration, history and update count, and stores the embedding as
    // given, with its length of 2. Two things survive: the creation time, because none is passed,
    // and the permanent flag, which passing false does not clear.
    memory.upsertSpeaker("12", "Ada", basis(4, 256, 2.0f), 8.0f, history, 2, std::nullopt, std::nullopt, false);
    EXPECT_TRUE(log.hasAt(Level::info, "Updated existing speaker: 12"));
    const Speaker updated = *memory.getSpeaker("12");
    EXPECT_EQ(updated.name, "Ada");
    EXPECT_EQ(updated.currentEmbedding, basis(4, 256, 2.0f));
    EXPECT_FLOAT_EQ(updated.duration, 8.0f);
    EXPECT_EQ(updated.rawEmbeddings, history);
    EXPECT_EQ(updated.updateCount, 2);
    EXPECT_EQ(updated.createdAt, created);
    EXPECT_TRUE(updated.isPermanent);
    EXPECT_EQ(nextCreatedId(memory), "13");

    // The size is checked before anything is written, so the speaker keeps its previous embedding.
    memory.upsertSpeaker("12", std::nullopt, basis(4, 100), 1.0f, {}, 1, std::nullopt, std::nullopt, false);
    EXPECT_TRUE(log.hasAt(Level::error, "Failed to upsert speaker 12 - invalid embedding size: 100"));
    EXPECT_EQ(memory.getSpeaker("12")->currentEmbedding, basis(4, 256, 2.0f));
}

TEST(SpeakerMemoryPermanence, FlagsAreSetRevokedAndReported) {
    speaker_test::LogCapture log;
    SpeakerManager memory = makeMemory();
    memory.initializeKnownSpeakers({known("1", 1), known("2", 2)}, Mode::skip, true);
    // Marked in the order 2, 1, while the ids are expected back as 1, 2, so the list is sorted.
    // Unknown ids only log a warning.
    memory.makeSpeakerPermanent("2");
    memory.makeSpeakerPermanent("1");
    memory.makeSpeakerPermanent("x");
    EXPECT_EQ(memory.permanentSpeakerIds(), (std::vector<std::string>{"1", "2"}));
    memory.revokePermanence("1");
    memory.revokePermanence("y");
    EXPECT_EQ(memory.permanentSpeakerIds(), (std::vector<std::string>{"2"}));
    EXPECT_TRUE(log.hasAt(Level::info, "Marking speaker 2 as permanent."));
    EXPECT_TRUE(log.hasAt(Level::warning, "Failed to mark speaker x as permanent (speaker not found)."));
    EXPECT_TRUE(log.hasAt(Level::info, "Revoking permanence from speaker 1."));
    EXPECT_TRUE(log.hasAt(Level::warning, "Failed to revoke permanence from speaker y (speaker not found)."));
    memory.resetPermanentFlags();
    EXPECT_TRUE(memory.permanentSpeakerIds().empty());
}

TEST(SpeakerMemoryMerging, MergesOnlyWhenBothExistAndTheSourceMayGo) {
    struct Case {
        const char* name;
        std::string source, destination;
        bool sourcePermanent, stopIfPermanent;
        bool merged;
    };
    // A merge needs two different, existing speakers, and a permanent source blocks it unless the
    // caller lifts the check. The rejected rows must leave both speakers and the destination's
    // name untouched.
    const std::vector<Case> cases = {
        {"plain", "1", "2", false, true, true},
        {"permanent source stopped", "1", "2", true, true, false},
        {"permanent source allowed", "1", "2", true, false, true},
        {"missing destination", "1", "9", false, true, false},
        {"missing source", "9", "2", false, true, false},
        {"itself", "1", "1", false, true, false},
    };
    for (const Case& c : cases) {
        SpeakerManager memory = makeMemory();
        memory.initializeKnownSpeakers({known("1", 1, c.sourcePermanent), known("2", 2)}, Mode::skip, true);
        memory.mergeSpeaker(c.source, c.destination, "Merged", c.stopIfPermanent);
        if (c.merged) {
            EXPECT_EQ(memory.speakerIds(), (std::vector<std::string>{"2"})) << c.name;
            const Speaker destination = *memory.getSpeaker("2");
            EXPECT_EQ(destination.name, "Merged");
            // One history entry from each speaker makes 2, and 5 + 5 s makes 10.
            EXPECT_EQ(destination.rawEmbeddings.size(), 2u);
            EXPECT_FLOAT_EQ(destination.duration, 10.0f);
            EXPECT_EQ(destination.updateCount, 2);
        } else {
            EXPECT_EQ(memory.speakerIds(), (std::vector<std::string>{"1", "2"})) << c.name;
            EXPECT_EQ(memory.getSpeaker("2")->name, "Known 2") << c.name;
        }
        // Both ids had been seeded, so the counter stays at 3 whether or not speaker 1 was merged
        // away.
        EXPECT_EQ(nextCreatedId(memory), "3") << c.name;
    }
}

TEST(SpeakerMemoryMerging, MergeablePairsPointAtThePermanentSpeaker) {
    speaker_test::LogCapture log;
    SpeakerManager memory = makeMemory();
    memory.upsertSpeaker(Speaker("a", std::nullopt, basis(0)));
    memory.upsertSpeaker(Speaker("b", std::nullopt, atDistance(0.1f)));
    memory.upsertSpeaker(Speaker("far", std::nullopt, basis(9)));
    memory.makeSpeakerPermanent("a");
    auto pairs = memory.findMergeablePairs(0.3f, true);
    ASSERT_EQ(pairs.size(), 1u);
    // Only a and b lie within 0.3 of each other. As a is permanent, b is the one to be merged and
    // a the destination.
    EXPECT_EQ(pairs[0], (SpeakerManager::MergeablePair{"b", "a"}));
    memory.makeSpeakerPermanent("b");
    // Neither of two permanent speakers may disappear, so the pair is left out and the reason
    // logged. Passing false below lists it regardless.
    EXPECT_TRUE(memory.findMergeablePairs(0.3f, true).empty());
    EXPECT_TRUE(log.has("as both are permanent"));
    EXPECT_EQ(memory.findMergeablePairs(0.3f, false).size(), 1u);
    memory.resetPermanentFlags();
    pairs = memory.findMergeablePairs(0.3f, true);
    ASSERT_EQ(pairs.size(), 1u);
    // With no permanent speaker the direction is left open, so the test only asks for two
    // different ids.
    EXPECT_NE(pairs[0].speakerToMerge, pairs[0].destination);
    // Looking for pairs only suggests merges; the stored speakers stay as they were.
    EXPECT_EQ(memory.speakerCount(), 3u);
}

TEST(SpeakerMemoryRemoval, HonoursPermanenceAndNeverLowersTheCounter) {
    speaker_test::LogCapture log;
    SpeakerManager memory = makeMemory();
    memory.initializeKnownSpeakers({known("1", 1, true), known("2", 2), known("3", 3)}, Mode::skip, true);
    memory.removeSpeaker("1", true);
    EXPECT_TRUE(log.hasAt(Level::warning, "Failed to remove speaker: 1 (Speaker is permanent)"));
    memory.removeSpeaker("7", true);
    EXPECT_TRUE(log.hasAt(Level::warning, "Failed to remove speaker: 7 (Speaker not found)"));
    memory.removeSpeaker("3", true);
    EXPECT_TRUE(log.hasAt(Level::info, "Removing speaker: 3"));
    EXPECT_EQ(memory.speakerIds(), (std::vector<std::string>{"1", "2"}));

    // The predicate picks everyone and no flag is passed, so the surviving speaker 1 shows that
    // permanent speakers are kept by default.
    memory.removeSpeakers([](const Speaker&) { return true; });
    EXPECT_EQ(memory.speakerIds(), (std::vector<std::string>{"1"}));
    EXPECT_TRUE(log.hasAt(Level::info, "Removing speaker 2 based on predicate"));
    // Speaker 3 is gone, but its number is not handed out again, so an id that a caller still
    // holds cannot come to mean another voice.
    EXPECT_EQ(nextCreatedId(memory), "4");
    // Passing false lets the predicate remove a permanent speaker too.
    memory.removeSpeakers([](const Speaker& speaker) { return speaker.id() == "1"; }, false);
    EXPECT_FALSE(memory.hasSpeaker("1"));
}

// A caller's predicate may read and change the memory it is asked about.
TEST(SpeakerMemoryPredicates, MayUseTheMemoryItself) {
    SpeakerManager memory = makeMemory();
    memory.initializeKnownSpeakers({known("1", 1, true), known("2", 2), known("3", 3)}, Mode::skip, true);
    // The predicate calls back into the memory, so it must not run while a non-recursive lock is
    // held, or these calls would deadlock.
    auto found = memory.findSpeakers([&](const Speaker& speaker) {
        return memory.speakerCount() == 3 && memory.getSpeaker(speaker.id())->isPermanent == false;
    });
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"2", "3"}));

    // The predicate removes "3" itself and picks everything: "1" is permanent.
    memory.removeSpeakers([&](const Speaker& speaker) {
        // Speaker 3 disappears while the removal is still choosing, and the predicate then picks
        // it anyway. The removal has to tolerate an id that is already gone.
        memory.removeSpeaker("3");
        return memory.hasSpeaker(speaker.id()) || speaker.id() == "3";
    });
    EXPECT_EQ(memory.speakerIds(), (std::vector<std::string>{"1"}));

    // A speaker made permanent while the predicate runs is kept.
    memory.upsertSpeaker(known("4", 4));
    // The cutoff lies an hour in the future, so every stored speaker counts as inactive. Speaker 4
    // goes, and speaker 1 stays only because it is permanent.
    memory.removeSpeakersInactive(std::chrono::system_clock::now() + std::chrono::hours(1), true);
    EXPECT_EQ(memory.speakerIds(), (std::vector<std::string>{"1"}));
    memory.upsertSpeaker(known("5", 5));
    // The predicate marks speaker 5 permanent and then selects it. It survives only if permanence
    // is checked after the predicate has run, not from a state read beforehand.
    memory.removeSpeakers([&](const Speaker& speaker) {
        memory.makeSpeakerPermanent("5");
        return speaker.id() == "5";
    });
    EXPECT_EQ(memory.speakerIds(), (std::vector<std::string>{"1", "5"}));
}

TEST(SpeakerMemoryRemoval, InactiveSpeakersGoByTheirLastUpdate) {
    speaker_test::LogCapture log;
    SpeakerManager memory = makeMemory();
    const SpeakerDate now = std::chrono::system_clock::now();
    const auto hour = std::chrono::hours(1);
    memory.upsertSpeaker("old", std::nullopt, basis(1), 1, {}, 1, now - 3 * hour, now - 3 * hour, false);
    memory.upsertSpeaker("oldKept", std::nullopt, basis(2), 1, {}, 1, now - 3 * hour, now - 3 * hour, true);
    memory.upsertSpeaker("fresh", std::nullopt, basis(3), 1, {}, 1, now, now, false);
    // The cutoff is one hour ago. Both old speakers were last updated three hours ago, but the
    // permanent one is spared.
    memory.removeSpeakersInactive(now - hour, true);
    EXPECT_EQ(memory.speakerIds(), (std::vector<std::string>{"fresh", "oldKept"}));
    EXPECT_TRUE(log.hasAt(Level::info, "Removing speaker old due to inactivity"));
    // This overload takes an idle time in seconds instead of a point in time: 3600 is the same
    // one-hour limit. With protection off, the permanent speaker goes too.
    memory.removeSpeakersInactive(3600.0, false);
    EXPECT_EQ(memory.speakerIds(), (std::vector<std::string>{"fresh"}));
}

TEST(SpeakerMemoryReassign, MovesExactlyOneEntryAndKeepsVoicePrints) {
    speaker_test::LogCapture log;
    SpeakerManager memory = makeMemory();
    Speaker from = known("1", 1);
    // A second entry on an axis of its own, so that the moved entry can be told apart from the one
    // that must stay.
    from.rawEmbeddings.emplace_back(UUID::random(), basis(5), std::chrono::system_clock::now());
    memory.initializeKnownSpeakers({from, known("2", 2)}, Mode::skip, true);
    const UUID moved = from.rawEmbeddings[1].segmentId();

    EXPECT_TRUE(memory.reassignSegment(moved, "1", "2"));
    EXPECT_TRUE(log.hasAt(Level::info, "Reassigned segment " + moved.uuidString() + " from 1 to 2"));
    const Speaker source = *memory.getSpeaker("1");
    const Speaker target = *memory.getSpeaker("2");
    EXPECT_EQ(source.rawEmbeddings, std::vector<RawEmbedding>{from.rawEmbeddings[0]});
    ASSERT_EQ(target.rawEmbeddings.size(), 2u);
    EXPECT_EQ(target.rawEmbeddings[1].segmentId(), moved);
    // Moving an entry does not recompute the voice prints, although both histories changed. The
    // target's duration also stays at 5 s.
    EXPECT_EQ(source.currentEmbedding, basis(1));
    EXPECT_EQ(target.currentEmbedding, basis(2));
    EXPECT_FLOAT_EQ(target.duration, 5.0f);

    // The entry has already left speaker 1, so repeating the same call fails and changes nothing.
    EXPECT_FALSE(memory.reassignSegment(moved, "1", "2"));
    EXPECT_TRUE(log.hasAt(Level::warning, "Segment " + moved.uuidString() + " not found in speaker 1"));
    EXPECT_FALSE(memory.reassignSegment(moved, "2", "9"));
    EXPECT_TRUE(log.hasAt(Level::warning, "One or both speakers not found: from=2, to=9"));
    // Source and target are the same here. The call succeeds, and the history must still hold two
    // entries, neither losing nor doubling the moved one.
    EXPECT_TRUE(memory.reassignSegment(moved, "2", "2"));
    EXPECT_EQ(memory.getSpeaker("2")->rawEmbeddings.size(), 2u) << "moving within one speaker duplicates nothing";
}

TEST(SpeakerMemoryStats, SummarisesAndCapsTheConfidence) {
    speaker_test::LogCapture log;
    SpeakerManager memory = makeMemory();
    // An empty memory returns default stats and logs nothing.
    EXPECT_EQ(memory.getGlobalSpeakerStats(), SpeakerManager::GlobalSpeakerStats{});
    EXPECT_TRUE(log.messages().empty());
    memory.upsertSpeaker("1", std::nullopt, basis(1), 2.25f, {}, 15, std::nullopt, std::nullopt, false);
    memory.upsertSpeaker(known("2", 2));
    // Updates speaker 2 in place, replacing its 5 s with 1 s and setting the update count to 35.
    // The total is then 2.25 + 1 = 3.25 s.
    memory.upsertSpeaker("2", std::nullopt, basis(2), 1.0f, known("2", 2).rawEmbeddings, 35, std::nullopt,
                         std::nullopt, false);
    const auto stats = memory.getGlobalSpeakerStats();
    EXPECT_EQ(stats.totalSpeakers, 2);
    EXPECT_FLOAT_EQ(stats.totalDuration, 3.25f);
    // The update counts 15 and 35 average 25, and the logged confidence of 2.50 is a tenth of
    // that. The returned value is capped at 1, while the log shows it uncapped.
    EXPECT_FLOAT_EQ(stats.averageConfidence, 1.0f);
    // Speaker 1 was inserted with an empty history, so only speaker 2 counts.
    EXPECT_EQ(stats.speakersWithHistory, 1);
    // 3.25 is exactly representable and halfway between two one-decimal values; it is rounded to
    // the even digit, giving 3.2.
    EXPECT_TRUE(log.hasAt(Level::info, "Global stats - Speakers: 2, Duration: 3.2s, Avg confidence: 2.50, With history: 1"));
}

TEST(SpeakerMemoryIds, SortAsPlainStrings) {
    SpeakerManager memory = makeMemory();
    memory.initializeKnownSpeakers({known("2", 1), known("10", 2), known("1", 3)}, Mode::skip, true);
    // Ids are compared as text, so "10" comes before "2".
    EXPECT_EQ(memory.speakerIds(), (std::vector<std::string>{"1", "10", "2"}));
    // Despite its name, this call returns the ids and not display names such as "Known 1".
    EXPECT_EQ(memory.getCurrentSpeakerNames(), memory.speakerIds());
    EXPECT_EQ(memory.getSpeakerList().size(), 3u);
    EXPECT_EQ(memory.getAllSpeakers().at("10").currentEmbedding, basis(2));
    EXPECT_FALSE(memory.getSpeaker("3").has_value());
}

TEST(SpeakerMemoryCopies, AreIndependentSnapshots) {
    SpeakerManager memory = makeMemory();
    memory.assignSpeaker(basis(0), 2.0f);
    // The copy takes speakers, settings and counter with it. The speaker and threshold given to
    // the copy afterwards must not show up in the original.
    SpeakerManager copy = memory;
    copy.assignSpeaker(basis(1), 2.0f);
    copy.setSpeakerThreshold(0.1f);
    EXPECT_EQ(memory.speakerCount(), 1u);
    EXPECT_EQ(copy.speakerCount(), 2u);
    EXPECT_FLOAT_EQ(memory.speakerThreshold(), 0.65f);
    EXPECT_EQ(nextCreatedId(memory), "2");
    // Assignment carries the counter over too: the copy holds speakers 1 and 2, so the next id is
    // 3.
    memory = copy;
    EXPECT_EQ(nextCreatedId(memory), "3");
}

// The created id never replaces a stored speaker, whatever sequence of seeding,
// upserting, merging, removing and resetting came before.
TEST(SpeakerMemoryIds, CreatedSpeakersNeverReplaceStoredOnes) {
    SpeakerManager memory = makeMemory();
    memory.upsertSpeaker(known("5", 1));
    memory.initializeKnownSpeakers({known("3", 2)}, Mode::merge, true);  // recomputed from "3" and "5"
    // Read as the number 20, which raises the counter to 21. Neither the removal nor the merge
    // below brings it back down.
    memory.upsertSpeaker(known("+20", 3));
    memory.removeSpeaker("+20", false);
    memory.mergeSpeaker("5", "3");
    std::size_t count = memory.speakerCount();
    for (const char* expected : {"21", "22", "23"}) {
        EXPECT_EQ(nextCreatedId(memory), expected);
        // Each creation must raise the count by one. Had a new speaker replaced a stored one, the
        // count would have stood still.
        EXPECT_EQ(memory.speakerCount(), ++count) << expected;
    }
    // A stored id at the top of the 64-bit range leaves no number to create.
    memory.upsertSpeaker(known("9223372036854775807", 5));
    speaker_test::LogCapture log;
    // The stored id is the largest signed 64-bit value, so no higher number exists. Creation has
    // to fail rather than overflow or replace that speaker.
    EXPECT_EQ(nextCreatedId(memory), "none");
    EXPECT_TRUE(log.has("is already taken"));
    // The one extra speaker is the upserted one; the failed creation added nothing.
    EXPECT_EQ(memory.speakerCount(), count + 1);
}

}  // namespace
