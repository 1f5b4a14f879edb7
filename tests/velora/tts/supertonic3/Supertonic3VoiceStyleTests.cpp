/*
 * Checks loading of voice style files, from JSON on disk to the flattened float arrays of
 * Supertonic3VoiceStyle. The fixture helpers write a valid file or one with a chosen defect into a
 * temporary folder; load() then either gives a style or throws a Supertonic3Error, which
 * loadError() catches and hands back for checking. Three kinds of failure are told apart by kind
 * or text: wrong dims, JSON that cannot be decoded, and files that cannot be read. The last test
 * covers the nested data form and its way back to JSON.
 */
#include "velora/tts/supertonic3/Supertonic3Error.h"
#include "velora/tts/supertonic3/Supertonic3VoiceStyle.h"
#include "velora/tts/supertonic3/Supertonic3VoiceStyleData.h"

#include "velora/tts/supertonic3/Supertonic3Fixtures.h"

#include <gtest/gtest.h>

namespace velora {
namespace {

namespace fx = supertonic3_fixtures;

class Supertonic3VoiceStyleTest : public ::testing::Test {
protected:
    // The error of loading `file`; fails the test when it loads.
    static Supertonic3Error loadError(const std::filesystem::path& file) {
        try {
            Supertonic3VoiceStyle::load(file);
        } catch (const Supertonic3Error& error) {
            return error;
        }
        ADD_FAILURE() << file << " loaded";
        return Supertonic3Error::emptyText();
    }

    // gtest builds a new fixture object for each test, so no test sees the files of another.
    fx::TemporaryFolder folder_;
};

TEST_F(Supertonic3VoiceStyleTest, LoadsAContractFileFlattenedRowMajor) {
    const auto style = Supertonic3VoiceStyle::load(fx::writeVoiceStyle(folder_.path(), "M1"));
    EXPECT_EQ(style.name, "M1");
    EXPECT_EQ(style.ttlDims, (std::vector<std::int64_t>{1, 50, 256}));
    EXPECT_EQ(style.dpDims, (std::vector<std::int64_t>{1, 8, 16}));
    // 1 * 50 * 256 = 12800 values for ttl and 1 * 8 * 16 = 128 for dp.
    ASSERT_EQ(style.ttlValues.size(), 12800u);
    ASSERT_EQ(style.dpValues.size(), 128u);
    for (std::size_t k = 0; k < style.ttlValues.size(); ++k) {
        // The file holds a rising ramp, so each value tells its own position: in row-major order
        // data[0][1][0] must land at index 256. The comparison is exact, with no tolerance for
        // rounding on the way through JSON.
        ASSERT_EQ(style.ttlValues[k], static_cast<float>(k) * (1.0f / 12800.0f)) << k;
    }
    for (std::size_t k = 0; k < style.dpValues.size(); ++k) {
        ASSERT_EQ(style.dpValues[k], -1.0f + static_cast<float>(k) * (1.0f / 128.0f)) << k;
    }
}

// One file with wrong dims in one or both components; `message` is the complete error text.
struct Supertonic3StyleShapeCase {
    const char* name;
    fx::StyleComponent ttl;
    fx::StyleComponent dp;
    const char* message;
};

TEST_F(Supertonic3VoiceStyleTest, ShapeChecksRejectWrongDimsTtlFirst) {
    auto ttl = fx::contractTtl();
    auto dp = fx::contractDp();
    // The rank counts as well as the size: [8, 16] describes as many values as [1, 8, 16] and is
    // still refused. With both components wrong the message names style_ttl, which shows that it
    // is checked first.
    const Supertonic3StyleShapeCase cases[] = {
        {"dp without batch", ttl, {{8, 16}}, "Supertonic3 voice style style_dp shape mismatch: expected [1, 8, 16], got [8, 16]"},
        {"ttl one short", {{1, 50, 255}}, dp,
         "Supertonic3 voice style style_ttl shape mismatch: expected [1, 50, 256], got [1, 50, 255]"},
        {"both wrong", {{50, 256}}, {{8, 16}},
         "Supertonic3 voice style style_ttl shape mismatch: expected [1, 50, 256], got [50, 256]"},
        {"ttl of rank 4", {{1, 1, 50, 256}, 0}, dp,
         "Supertonic3 voice style style_ttl shape mismatch: expected [1, 50, 256], got [1, 1, 50, 256]"},
    };
    for (const auto& c : cases) {
        const auto error = loadError(fx::writeVoiceStyle(folder_.path(), c.name, c.ttl, c.dp));
        EXPECT_EQ(error.kind(), Supertonic3Error::Kind::voiceStyleShapeMismatch) << c.name;
        EXPECT_STREQ(error.what(), c.message) << c.name;
    }
}

TEST_F(Supertonic3VoiceStyleTest, FewerValuesThanTheDimsStillLoad) {
    auto ttl = fx::contractTtl();
    // Only the dims are checked against the expected shape, not the number of values. The file
    // still claims 1 * 50 * 256, so code that reads ttlValues cannot rely on finding 12800 of
    // them.
    ttl.valueCount = 1000;
    auto dp = fx::contractDp();
    // The type text must be present but its content is not checked.
    dp.type = "anything";
    const auto style = Supertonic3VoiceStyle::load(fx::writeVoiceStyle(folder_.path(), "F2", ttl, dp));
    EXPECT_EQ(style.name, "F2");
    EXPECT_EQ(style.ttlValues.size(), 1000u);
    EXPECT_EQ(style.ttlValues[999], 999.0f / 12800.0f);
    EXPECT_EQ(style.dpValues.size(), 128u);
}

TEST_F(Supertonic3VoiceStyleTest, MalformedFilesAreLoadFailuresNamingPathAndReason) {
    const auto path = [&](const char* name) { return folder_.path() / name; };
    auto flatTtl = fx::contractTtl();
    // Valid data has three levels. With two, a number stands where data[0][0] should be an array;
    // with four, an array stands where data[0][0][0] should be a number.
    flatTtl.nesting = 2;
    auto deepDp = fx::contractDp();
    deepDp.nesting = 4;
    auto ttlJSON = fx::voiceStyleJSON();
    // Each variant is a copy of the valid document with one spot changed, so the reason reported
    // can be traced to that spot.
    auto noType = ttlJSON;
    noType["style_dp"].erase("type");
    auto textValue = ttlJSON;
    textValue["style_ttl"]["data"][0][3][7] = "0.5";
    auto fractionalDim = ttlJSON;
    fractionalDim["style_dp"]["dims"][1] = 8.5;
    const std::pair<const char*, std::string> cases[] = {
        {"two levels", fx::voiceStyleJSON(flatTtl).dump()},
        {"four levels", fx::voiceStyleJSON(fx::contractTtl(), deepDp).dump()},
        {"no type", noType.dump()},
        {"text value", textValue.dump()},
        {"fractional dim", fractionalDim.dump()},
        {"not an object", "[1, 2, 3]"},
        {"truncated", ttlJSON.dump().substr(0, 500)},
        {"empty", ""},
    };
    // Matched to `cases` by position: a case added or moved there needs the same change here.
    const char* reasons[] = {
        "'style_ttl.data[0][0]' must be an array, found number",
        "'style_dp.data[0][0][0]' must be a number, found array",
        "missing key 'type' in 'style_dp'",
        "'style_ttl.data[0][3][7]' must be a number, found string",
        "'style_dp.dims[1]' must be an integer, found number 8.5",
        "the document must be an object, found array",
        "parse error",
        "parse error",
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& [name, json] = cases[i];
        fx::writeText(path(name), json);
        const auto error = loadError(path(name));
        EXPECT_EQ(error.kind(), Supertonic3Error::Kind::voiceStyleLoadFailed) << name;
        // The path and "decode: " are compared as a fixed start, the reason only as a part of what
        // follows, since the JSON library adds its own detail to a parse error.
        const std::string prefix = "Supertonic3 voice style load failed at " + path(name).string() + ": decode: ";
        EXPECT_EQ(std::string(error.what()).substr(0, prefix.size()), prefix) << error.what();
        EXPECT_NE(std::string(error.what()).find(reasons[i]), std::string::npos) << name << ": " << error.what();
    }
}

TEST_F(Supertonic3VoiceStyleTest, UnreadableFilesCarryTheFileError) {
    // Neither the folder nor the file exists. The system's error text follows the path directly,
    // without the "decode: " that marks bad content.
    const auto missing = folder_.path() / "voice_styles" / "F9.json";
    EXPECT_STREQ(loadError(missing).what(),
                 ("Supertonic3 voice style load failed at " + missing.string() + ": No such file or directory").c_str());
    // A folder given as the file is reported as such, not as an empty document.
    EXPECT_STREQ(loadError(folder_.path()).what(),
                 ("Supertonic3 voice style load failed at " + folder_.path().string() + ": Is a directory").c_str());
}

TEST_F(Supertonic3VoiceStyleTest, DataRoundTripsThroughJSON) {
    const auto data = Supertonic3VoiceStyleData::fromJSON(fx::voiceStyleJSON());
    EXPECT_EQ(data.styleTtl.type, "float32");
    // Unlike the loaded style, this form keeps the nesting of the file, here 1 * 8 * 16.
    EXPECT_EQ(data.styleDp.data.size(), 1u);
    EXPECT_EQ(data.styleDp.data[0].size(), 8u);
    EXPECT_EQ(data.styleDp.data[0][0].size(), 16u);
    EXPECT_EQ(Supertonic3VoiceStyleData::fromJSON(data.toJSON()), data);
}

}  // namespace
}  // namespace velora
