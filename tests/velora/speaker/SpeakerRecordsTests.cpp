/*
 * Pins down how speaker records are built, updated, merged, converted and written as JSON.
 * Embeddings are mostly unit vectors along a single axis, so an expected voice print can be worked
 * out by hand and compared exactly or within 1e-6. Two helpers build history entries at known
 * second offsets from one fixed instant. Some tests go through the record's own methods, which
 * also maintain the voice print; others write the public fields directly to set up states those
 * methods would not leave behind. The JSON tests start from a valid record and check both the
 * round trip and the error type raised on bad input.
 */
#include "velora/shared/DecodingError.h"
#include "velora/speaker/RawEmbedding.h"
#include "velora/speaker/SendableSpeaker.h"
#include "velora/speaker/Speaker.h"
#include "velora/speaker/SpeakerDate.h"

#include "velora/speaker/SpeakerTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

using namespace velora;
using platform::text::UUID;
using speaker_test::atDistance;
using speaker_test::basis;
using std::chrono::milliseconds;

const SpeakerDate t0 = SpeakerDate{} + std::chrono::seconds(1'780'000'000);

// Each call draws a fresh random segment id, so two entries with the same axis and time can still
// be told apart. A size other than 256 gives an entry that does not fit the usual voice print.
RawEmbedding entry(std::size_t axis, int secondsAfter = 0, std::size_t size = 256) {
    return RawEmbedding(UUID::random(), basis(axis, size), t0 + std::chrono::seconds(secondsAfter));
}

// Pushes straight into the history, so the voice print stays basis(0) whatever the entries hold.
// Entries run oldest first: 30 entries from second 100 carry offsets 100 to 129.
Speaker speakerWithHistory(const std::string& id, int entries, int firstSecond) {
    Speaker speaker(id, std::nullopt, basis(0));
    for (int i = 0; i < entries; ++i) speaker.rawEmbeddings.push_back(entry(i % 3, firstSecond + i));
    return speaker;
}

TEST(SpeakerRecord, ConstructorNormalisesAndFillsDefaults) {
    // The embedding goes in with length 4 and must come out with length 1.
    const Speaker named("7", "Ada", basis(3, 256, 4.0f), 2.5f, t0, std::nullopt, true);
    EXPECT_EQ(named.currentEmbedding, basis(3));
    EXPECT_EQ(named.name, "Ada");
    EXPECT_EQ(named.createdAt, t0);
    EXPECT_GE(named.updatedAt, t0);
    EXPECT_EQ(named.updateCount, 1);
    EXPECT_TRUE(named.rawEmbeddings.empty());
    EXPECT_TRUE(named.isPermanent);

    // Without an id a UUID is generated, and a missing name falls back to that id. With no dates
    // given, both must come from the same instant, or the equality check below would fail.
    const Speaker anonymous(std::nullopt, std::nullopt, {});
    EXPECT_TRUE(UUID::parse(anonymous.id()).has_value());
    EXPECT_EQ(anonymous.name, anonymous.id());
    EXPECT_EQ(anonymous.createdAt, anonymous.updatedAt);
    EXPECT_TRUE(anonymous.currentEmbedding.empty());
    // A zero vector has no direction to scale, so it must come back unchanged; dividing by its
    // length would give NaN, which never compares equal.
    EXPECT_EQ(Speaker(std::nullopt, std::nullopt, std::vector<float>(4, 0.0f)).currentEmbedding,
              std::vector<float>(4, 0.0f));
}

TEST(SpeakerRecord, EqualityAndHashingUseTheIdOnly) {
    Speaker first("1", "Ada", basis(0));
    Speaker second("1", "Grace", basis(1), 9.0f);
    EXPECT_EQ(first, second);
    EXPECT_NE(first, Speaker("2", "Ada", basis(0)));
    // Hash and equality have to agree on the id: if the name or embedding entered the hash, these
    // two equal speakers could both stay in the set.
    std::unordered_set<Speaker> set{first, second};
    EXPECT_EQ(set.size(), 1u);
}

TEST(SpeakerRecord, WeakEmbeddingsChangeNothingAtAll) {
    // The update time is fixed at t0 so that even a refused update that merely touched the
    // timestamp would show.
    Speaker speaker("1", std::nullopt, basis(0), 3.0f, t0, t0);
    const std::vector<float> weak = basis(1, 256, 0.09f);  // sum of squares 0.0081: not above the gate
    speaker.updateMainEmbedding(2.0f, weak, UUID::random(), 0.9f);
    speaker.addRawEmbedding(RawEmbedding(UUID::random(), std::vector<float>(256, 0.0f), t0));
    EXPECT_FLOAT_EQ(speaker.duration, 3.0f);
    EXPECT_EQ(speaker.updateCount, 1);
    EXPECT_TRUE(speaker.rawEmbeddings.empty());
    EXPECT_EQ(speaker.updatedAt, t0);
    EXPECT_EQ(speaker.currentEmbedding, basis(0));
}

TEST(SpeakerRecord, HistoryKeepsTheFiftyNewestEntries) {
    Speaker speaker("1", std::nullopt, basis(0));
    std::vector<UUID> ids;
    // One entry more than the history holds. Axis 0 receives 26 entries and axis 1 receives 25;
    // dropping the oldest, on axis 0, leaves 25 each. Had it stayed in the mean, the first
    // component would be about 0.721 instead of 0.707.
    for (int i = 0; i < 51; ++i) {
        RawEmbedding raw = entry(i % 2, i);
        ids.push_back(raw.segmentId());
        speaker.addRawEmbedding(raw);
    }
    ASSERT_EQ(speaker.rawEmbeddings.size(), 50u);
    EXPECT_EQ(speaker.rawEmbeddings.front().segmentId(), ids[1]);
    EXPECT_EQ(speaker.rawEmbeddings.back().segmentId(), ids[50]);
    // 25 entries on each axis: the mean points between them.
    EXPECT_NEAR(speaker.currentEmbedding[0], std::sqrt(0.5f), 1e-6);
    EXPECT_NEAR(speaker.currentEmbedding[1], std::sqrt(0.5f), 1e-6);
}

TEST(SpeakerRecord, RecalculationSkipsEntriesOfAnotherLength) {
    Speaker speaker("1", std::nullopt, basis(5));
    // Assigning the field does not recompute anything, hence the explicit call below. The
    // 192-value entry must be left out of the mean, so only the two axis 0 entries count.
    speaker.rawEmbeddings = {entry(0), entry(1, 0, 192), entry(0)};
    speaker.recalculateMainEmbedding();
    EXPECT_EQ(speaker.currentEmbedding, basis(0));
}

TEST(SpeakerRecord, RemovingTheLastEntryKeepsTheVoicePrint) {
    Speaker speaker("1", std::nullopt, basis(0));
    const RawEmbedding first = entry(1);
    const RawEmbedding second = entry(2);
    speaker.addRawEmbedding(first);
    speaker.addRawEmbedding(second);
    EXPECT_EQ(speaker.removeRawEmbedding(first.segmentId()), first);
    // Removal recomputes the voice print from what remains, here the second entry alone.
    EXPECT_EQ(speaker.currentEmbedding, basis(2));
    EXPECT_FALSE(speaker.removeRawEmbedding(first.segmentId()).has_value());
    EXPECT_EQ(speaker.removeRawEmbedding(second.segmentId()), second);
    EXPECT_TRUE(speaker.rawEmbeddings.empty());
    // With no entries left there is nothing to average, so the last voice print is kept rather
    // than cleared.
    EXPECT_EQ(speaker.currentEmbedding, basis(2));
}

TEST(SpeakerRecord, UpdateBlendsTheNewEmbeddingIntoTheHistoryMean) {
    Speaker speaker("1", std::nullopt, basis(0), 1.0f, t0, t0);
    speaker.addRawEmbedding(entry(0));
    const UUID segment = UUID::random();
    // The new embedding is normalised and joins the history before the mean is taken, so it counts
    // twice: once in the mean and once in the blend. The 0.9 is the weight of the history mean.
    speaker.updateMainEmbedding(2.0f, basis(1, 256, 3.0f), segment, 0.9f);
    // History mean normalise(e0 + e1) blended 0.9 / 0.1 with e1, then normalised.
    const float half = std::sqrt(0.5f);
    // In numbers, x is about 0.636 and y about 0.736 with length 0.973, which gives components of
    // roughly 0.654 and 0.757.
    const float x = 0.9f * half;
    const float y = 0.9f * half + 0.1f;
    const float length = std::sqrt(x * x + y * y);
    EXPECT_NEAR(speaker.currentEmbedding[0], x / length, 1e-6);
    EXPECT_NEAR(speaker.currentEmbedding[1], y / length, 1e-6);
    EXPECT_FLOAT_EQ(speaker.duration, 3.0f);
    EXPECT_EQ(speaker.updateCount, 2);
    ASSERT_EQ(speaker.rawEmbeddings.size(), 2u);
    EXPECT_EQ(speaker.rawEmbeddings.back().segmentId(), segment);
    EXPECT_EQ(speaker.rawEmbeddings.back().embedding(), basis(1));
    EXPECT_GT(speaker.updatedAt, t0);
}

TEST(SpeakerRecord, MergeKeepsTheNewestFiftyOrEverythingInOrder) {
    Speaker older = speakerWithHistory("1", 30, 0);
    const Speaker newer = speakerWithHistory("2", 30, 100);
    older.updateCount = 4;
    // Together 60 entries, over the limit of 50, so they are ordered newest first and cut: offsets
    // 129 down to 100, then 29 down to 10.
    older.mergeWith(newer);
    ASSERT_EQ(older.rawEmbeddings.size(), 50u);
    EXPECT_EQ(older.rawEmbeddings.front().timestamp(), t0 + std::chrono::seconds(129));
    EXPECT_EQ(older.rawEmbeddings.back().timestamp(), t0 + std::chrono::seconds(10));
    EXPECT_EQ(older.updateCount, 5);
    EXPECT_EQ(older.name, "1");

    Speaker small = speakerWithHistory("3", 20, 500);
    const Speaker other = speakerWithHistory("4", 20, 0);
    small.duration = 1.5f;
    Speaker otherWithTime = other;
    otherWithTime.duration = 2.0f;
    otherWithTime.isPermanent = true;
    // Only 40 entries, so nothing is sorted or dropped: the receiver's own come first and the
    // other's follow, although these are older. Durations add up, while the id and the permanent
    // flag stay the receiver's.
    small.mergeWith(otherWithTime, "Merged");
    ASSERT_EQ(small.rawEmbeddings.size(), 40u);
    EXPECT_EQ(small.rawEmbeddings.front().timestamp(), t0 + std::chrono::seconds(500));
    EXPECT_EQ(small.rawEmbeddings[19].timestamp(), t0 + std::chrono::seconds(519));
    EXPECT_EQ(small.rawEmbeddings[20].timestamp(), t0);
    EXPECT_FLOAT_EQ(small.duration, 3.5f);
    EXPECT_EQ(small.name, "Merged");
    EXPECT_EQ(small.id(), "3");
    EXPECT_FALSE(small.isPermanent);
}

TEST(SendableSpeakerRecord, IdsConvertFromDecimalTextOrHash) {
    struct Case {
        std::string id;
        std::optional<int64_t> expected;  // none: a non-negative hash
    };
    // The whole text must be one decimal number that fits 64 bits. A single leading plus is
    // accepted, but "+-3" must not slip through as -3, and twenty nines overflow and take the hash
    // path.
    const std::vector<Case> cases = {{"42", 42},  {"-7", -7},        {"+5", 5},       {"abc", std::nullopt},
                                     {"4 2", {}}, {"+-3", {}},       {"", {}},        {"99999999999999999999", {}},
                                     {"-", {}},   {"9223372036854775807", INT64_MAX}};
    for (const Case& c : cases) {
        const SendableSpeaker sendable(Speaker(c.id, "n", basis(0)));
        if (c.expected) {
            EXPECT_EQ(sendable.id(), *c.expected) << c.id;
        } else {
            EXPECT_GE(sendable.id(), 0) << c.id;
        }
    }
}

TEST(SendableSpeakerRecord, CopiesTheSpeakerAndLabelsEmptyNames) {
    // An explicitly empty name stays empty, unlike a missing one; the label then supplies a text
    // built from the id.
    Speaker speaker("42", "", basis(2), 6.5f, t0, t0 + milliseconds(5));
    const SendableSpeaker sendable = speaker.toSendable();
    EXPECT_EQ(sendable.label(), "Speaker #42");
    EXPECT_EQ(sendable.mainEmbedding(), basis(2));
    EXPECT_FLOAT_EQ(sendable.duration(), 6.5f);
    EXPECT_EQ(sendable.createdAt(), t0);
    EXPECT_EQ(sendable.updatedAt(), t0 + milliseconds(5));
    EXPECT_EQ(SendableSpeaker(1, "Ada", 0, {}, t0, t0).label(), "Ada");
    // Equality here looks at the name as well as the id, unlike Speaker, but ignores duration and
    // embedding.
    EXPECT_EQ(SendableSpeaker(1, "Ada", 0, {}, t0, t0), SendableSpeaker(1, "Ada", 5, {1}, t0, t0));
    EXPECT_NE(SendableSpeaker(1, "Ada", 0, {}, t0, t0), SendableSpeaker(1, "Bob", 0, {}, t0, t0));
}

TEST(SpeakerDates, WriteAndReadIso8601WithMilliseconds) {
    const SpeakerDate date = SpeakerDate{} + std::chrono::seconds(1'780'000'000) + milliseconds(250);
    EXPECT_EQ(iso8601Text(date), "2026-05-28T20:26:40.250Z");
    EXPECT_EQ(iso8601Text(SpeakerDate{}), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(parseIso8601("2026-05-28T20:26:40.250Z"), date);
    // Digits after the dot are a decimal fraction, so ".25" means 250 milliseconds, not 25.
    EXPECT_EQ(parseIso8601("2026-05-28T20:26:40.25Z"), date);
    EXPECT_EQ(parseIso8601("2026-05-28T20:26:40Z"), date - milliseconds(250));
    // Refused in turn: a space for the T, a day that does not exist, no zone, a dot without
    // digits, hour 24, an offset instead of Z, and empty text.
    for (const char* bad : {"2026-05-28 20:26:40Z", "2026-02-30T00:00:00Z", "2026-05-28T20:26:40", "2026-05-28T20:26:40.Z",
                            "2026-05-28T24:00:00Z", "2026-05-28T20:26:40.250+01:00", ""}) {
        EXPECT_FALSE(parseIso8601(bad).has_value()) << bad;
    }
}

TEST(SpeakerJson, RoundTripsEveryFieldWithoutRenormalising) {
    Speaker speaker("3", "Ada", basis(0), 12.5f, t0 + milliseconds(1), t0 + milliseconds(999), true);
    speaker.currentEmbedding = {0.5f, 0.25f};  // set directly: not a unit vector
    speaker.updateCount = 7;
    // Length 5 is kept as it is. If decoding went through the normalising path, these values would
    // return as 0.6 and 0.8 and the history comparison would fail.
    speaker.rawEmbeddings.push_back(RawEmbedding::unnormalized(UUID::random(), {3.0f, 4.0f}, t0 + milliseconds(42)));
    const nlohmann::json json = speaker;
    EXPECT_EQ(json.at("createdAt"), iso8601Text(t0 + milliseconds(1)));
    EXPECT_EQ(json.at("rawEmbeddings").at(0).at("segmentId"), speaker.rawEmbeddings[0].segmentId().uuidString());
    const Speaker decoded = nlohmann::json::parse(json.dump()).get<Speaker>();
    EXPECT_EQ(decoded.id(), "3");
    EXPECT_EQ(decoded.name, "Ada");
    EXPECT_EQ(decoded.currentEmbedding, speaker.currentEmbedding);
    EXPECT_FLOAT_EQ(decoded.duration, 12.5f);
    EXPECT_EQ(decoded.createdAt, speaker.createdAt);
    EXPECT_EQ(decoded.updatedAt, speaker.updatedAt);
    EXPECT_EQ(decoded.updateCount, 7);
    EXPECT_EQ(decoded.rawEmbeddings, speaker.rawEmbeddings);
    EXPECT_TRUE(decoded.isPermanent);
}

TEST(SpeakerJson, DecodingRefusesMissingOrMistypedKeys) {
    Speaker speaker("3", "Ada", basis(0), 1.0f, t0, t0);
    speaker.rawEmbeddings.push_back(entry(1));
    // Each case below alters its own copy of this valid document, so a failure points at one key.
    const nlohmann::json good = speaker;
    for (const char* key : {"id", "name", "currentEmbedding", "duration", "createdAt", "updatedAt", "updateCount",
                            "rawEmbeddings", "isPermanent"}) {
        nlohmann::json missing = good;
        missing.erase(key);
        EXPECT_THROW(missing.get<Speaker>(), DecodingError) << key;
    }
    struct Case {
        const char* key;
        nlohmann::json value;
    };
    // Values must not be coerced: 1 is not a boolean and 1.5 must not be truncated to 1. An empty
    // object is not accepted as an empty history either.
    const std::vector<Case> mistyped = {{"isPermanent", 1},          {"updateCount", 1.5},
                                        {"createdAt", "yesterday"},  {"currentEmbedding", "0.5"},
                                        {"rawEmbeddings", nlohmann::json::object()}};
    for (const Case& c : mistyped) {
        nlohmann::json bad = good;
        bad[c.key] = c.value;
        EXPECT_THROW(bad.get<Speaker>(), DecodingError) << c.key;
    }
    // Errors inside a history entry must surface as the same exception type as those at the top
    // level.
    nlohmann::json badSegment = good;
    badSegment["rawEmbeddings"][0]["segmentId"] = "not-a-uuid";
    EXPECT_THROW(badSegment.get<Speaker>(), DecodingError);
    nlohmann::json noTimestamp = good;
    noTimestamp["rawEmbeddings"][0].erase("timestamp");
    EXPECT_THROW(noTimestamp.get<Speaker>(), DecodingError);
}

TEST(SpeakerJson, EncodingRefusesNonFiniteValues) {
    Speaker speaker("3", "Ada", basis(0));
    // The JSON library writes NaN as null, which would lose the value without notice, so encoding
    // has to fail before any text is produced.
    speaker.currentEmbedding[4] = std::numeric_limits<float>::quiet_NaN();
    nlohmann::json json;
    EXPECT_THROW(to_json(json, speaker), EncodingError);
}

}  // namespace
