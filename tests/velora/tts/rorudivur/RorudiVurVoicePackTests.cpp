// Voice packs: the float32 file, its JSON form and the choice of style row.

#include "support/rorudivur/RorudiVurAssetWriter.h"
#include "velora/tts/rorudivur/Pipeline/RorudiVurVoicePack.h"
#include "velora/tts/rorudivur/RorudiVurError.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <numeric>

namespace velora {
namespace {

using namespace rorudivurfixtures;

// Counts up in steps of one from the given start. The largest value needed, 130559, is far below
// 2^24, so the floats are exact and can be compared with EXPECT_EQ.
std::vector<float> range(float from, std::size_t count) {
    std::vector<float> values(count);
    std::iota(values.begin(), values.end(), from);
    return values;
}

// Runs the load and hands back the error text for the caller to compare. An exception of another
// type is not caught here and fails the test by itself.
std::string invalidPackMessage(const std::function<void()>& load) {
    try {
        load();
    } catch (const RorudiVurError& error) {
        EXPECT_EQ(error.kind(), RorudiVurError::Kind::invalidVoicePack);
        return error.what();
    }
    // FAIL() would not compile here because it returns without a value; ADD_FAILURE() records the
    // failure and lets the function go on to its return.
    ADD_FAILURE() << "no error";
    return "";
}

class RorudiVurVoicePackTests : public ::testing::Test {
protected:
    std::filesystem::path writePack(const std::vector<std::byte>& bytes) {
        const auto file = folder_.path() / "voices" / "af_test.bin";
        writeBytes(file, bytes);
        return file;
    }

    TemporaryFolder folder_;
    // The slice checks rely on element i holding the value i, so the first value of a slice is
    // also its offset in the storage.
    std::vector<float> indexed_ = indexedVoicePackStorage();
};

TEST_F(RorudiVurVoicePackTests, RowForPhonemeCountIsClamped) {
    const auto file = writePack(voicePackBytes(indexed_));
    const auto pack = RorudiVurVoicePack::load(file);
    EXPECT_EQ(pack.storage(), indexed_);

    // A count of 2 picks the second row, which starts at 1 * 256 = 256. Its first 128 values are
    // the timbre half (256 to 383) and the next 128 the styleS half (384 to 511).
    const auto two = pack.slice(2);
    EXPECT_EQ(two.styleS, range(384, 128));
    EXPECT_EQ(two.styleTimbre, range(256, 128));

    struct Case {
        std::int64_t count;
        float firstTimbre;
    };
    // Counts are held to 1 ... 510 and the row starts at (count - 1) * 256: 509 gives 508 * 256 =
    // 130048, while 510 and above give 509 * 256 = 130304. The smallest 64-bit value shows that
    // clamping has to come before the subtraction, which would overflow on it.
    const Case cases[] = {
        {0, 0},        {1, 0},      {-5, 0},      {std::numeric_limits<std::int64_t>::min(), 0},
        {509, 130048}, {510, 130304}, {511, 130304}, {10000, 130304},
        {std::numeric_limits<std::int64_t>::max(), 130304},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        const auto slice = pack.slice(c.count);
        EXPECT_EQ(slice.styleTimbre, range(c.firstTimbre, 128));
        EXPECT_EQ(slice.styleS, range(c.firstTimbre + 128, 128));
    }

    // The file form is the storage's memory image, byte for byte.
    std::ifstream in(file, std::ios::binary);
    // The extra parentheses around the first iterator keep the line from being parsed as a
    // function declaration.
    const std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto data = pack.binaryData();
    // This has to be fatal, because memcmp below reads raw.size() bytes from both buffers.
    ASSERT_EQ(data.size(), raw.size());
    EXPECT_EQ(std::memcmp(data.data(), raw.data(), raw.size()), 0);
}

TEST_F(RorudiVurVoicePackTests, JsonFormLoadsToTheSameStorage) {
    auto rows = jsonVoicePackRows(indexed_);
    // Members other than "1" ... "510" are ignored.
    rows.emplace_back("0", std::vector<float>(256, -1));
    rows.emplace_back("511", std::vector<float>(256, -1));
    // A key with a leading zero is not row 37. Its three values would make the load fail if it
    // were taken for that row.
    rows.emplace_back("037", std::vector<float>(3, -1));
    const std::string json = jsonVoicePack(rows);
    const auto fromText = RorudiVurVoicePack::loadFromJSON(json);
    EXPECT_EQ(fromText.storage(), indexed_);
    // The span only views the characters of json, which therefore has to stay alive during the
    // call.
    const auto fromBytes = RorudiVurVoicePack::loadFromJSON(std::as_bytes(std::span(json.data(), json.size())));
    EXPECT_EQ(fromBytes.binaryData(), voicePackBytes(indexed_));

    // Any number (integer or fraction) is read as the nearest float.
    auto fractions = jsonVoicePackRows(indexed_);
    fractions[0].second[0] = 0.1f;
    // 0.1 has no exact binary form, so exact equality holds only if the decimal text comes back as
    // the same nearest float.
    EXPECT_EQ(RorudiVurVoicePack::loadFromJSON(jsonVoicePack(fractions)).storage()[0], 0.1f);
}

// A whole pack is 510 * 256 = 130560 floats, or 522240 bytes. The size is first tested as a
// multiple of 4 and then as an element count: 522239 fails the first test, while 522236 passes it
// and fails the second with 130559 elements. An empty file passes the first too, since 0 is a
// multiple of 4.
TEST_F(RorudiVurVoicePackTests, DamagedFilesAreRejectedWithTheirFault) {
    const auto bytes = voicePackBytes(indexed_);
    struct Case {
        std::size_t size;
        std::string message;
    };
    const Case cases[] = {
        {522239, "RorudiVur voice pack is invalid: file size 522239 is not a multiple of sizeof(Float)=4"},
        {522236, "RorudiVur voice pack is invalid: expected 130560 fp32 elements, got 130559"},
        {0, "RorudiVur voice pack is invalid: expected 130560 fp32 elements, got 0"},
        {3, "RorudiVur voice pack is invalid: file size 3 is not a multiple of sizeof(Float)=4"},
    };
    for (const auto& c : cases) {
        const auto file = writePack({bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(c.size)});
        EXPECT_EQ(invalidPackMessage([&] { RorudiVurVoicePack::load(file); }), c.message);
    }
    auto longer = bytes;
    // The four added zero bytes make one more float, 130561 in total, so surplus data is refused
    // rather than cut off.
    longer.resize(bytes.size() + 4);
    const auto file = writePack(longer);
    EXPECT_EQ(invalidPackMessage([&] { RorudiVurVoicePack::load(file); }),
              "RorudiVur voice pack is invalid: expected 130560 fp32 elements, got 130561");
    // Storage handed straight to the constructor meets the same element count check as a file.
    EXPECT_EQ(invalidPackMessage([] { RorudiVurVoicePack(std::vector<float>(5)); }),
              "RorudiVur voice pack is invalid: expected 130560 fp32 elements, got 5");

    const auto missing = folder_.path() / "voices" / "zz.bin";
    try {
        RorudiVurVoicePack::load(missing);
        FAIL() << "loaded a missing pack";
    } catch (const RorudiVurError& error) {
        // An absent file has its own message, without the "is invalid" wording of a damaged one.
        EXPECT_EQ(std::string(error.what()), "RorudiVur voice pack not found at " + missing.string() + ".");
    }
}

TEST_F(RorudiVurVoicePackTests, DamagedJsonNamesTheFirstBadRow) {
    // The cases copy these rows before damaging them, so that one case cannot affect the next.
    const auto good = jsonVoicePackRows(indexed_);
    struct Case {
        const char* fault;
        std::function<std::string()> json;
        std::string message;
    };
    const std::string prefix = "RorudiVur voice pack is invalid: ";
    const Case cases[] = {
        {"short row",
         [&] {
             auto rows = good;
             // Index 36 is the row named "37", since the names start at 1. Row 41 is damaged as
             // well, and the message has to name the lower one.
             rows[36].second.pop_back();
             rows[40].second.pop_back();
             return jsonVoicePack(rows);
         },
         prefix + "JSON voice pack row 37 missing or not 256 numbers"},
        {"long row",
         [&] {
             auto rows = good;
             rows[0].second.push_back(1);
             return jsonVoicePack(rows);
         },
         prefix + "JSON voice pack row 1 missing or not 256 numbers"},
        {"missing last row",
         [&] {
             auto rows = good;
             rows.pop_back();
             return jsonVoicePack(rows);
         },
         prefix + "JSON voice pack row 510 missing or not 256 numbers"},
        {"text in a row",
         [&] {
             auto json = jsonVoicePack(good);
             // The searched text is six characters long, so the position lies just after the
             // opening bracket. The search depends on jsonVoicePack writing one space after the
             // colon.
             const auto at = json.find("\"7\": [") + 6;
             return json.insert(at, "\"x\",");  // 257 values, the first a string
         },
         prefix + "JSON voice pack row 7 missing or not 256 numbers"},
        {"row is an object", [&] { return std::string("{\"1\": {\"0\": 1}}"); },
         prefix + "JSON voice pack row 1 missing or not 256 numbers"},
        {"array at the top", [&] { return std::string("[[1, 2]]"); }, prefix + "JSON voice pack is not an object"},
        {"number at the top", [&] { return std::string("7"); }, prefix + "JSON voice pack is not an object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        // Kept in a local so that the text outlives the load that reads it.
        const std::string json = c.json();
        EXPECT_EQ(invalidPackMessage([&] { RorudiVurVoicePack::loadFromJSON(json); }), c.message);
    }

    try {
        RorudiVurVoicePack::loadFromJSON(std::string_view("{\"1\": [1, 2"));
        FAIL() << "parsed broken JSON";
    } catch (const RorudiVurError& error) {
        // The reader's own parse error is expected to come through unchanged, so a RorudiVurError
        // here is a failure.
        FAIL() << "wrapped: " << error.what();
    } catch (const std::exception& error) {
        EXPECT_NE(std::string(error.what()).find("parse_error"), std::string::npos) << error.what();
    }
}

}  // namespace
}  // namespace velora
