/*
 * Writes small vocabulary files and checks how the tokenizer loads them and turns ids back into
 * text. Loading keeps two views: all members by name, and the pieces whose names parse as ids.
 * Decoding joins the pieces in the order of the ids, turns word marks into spaces and trims the
 * ends of the result. The last test separates three kinds of failure: a wrong shape, text that
 * does not parse and a file that can't be read.
 */
#include "velora/asr/parakeet/Streaming/StreamingAsrUtils.h"
#include "velora/asr/parakeet/Streaming/Tokenizer.h"

#include "platform/error/FileError.h"
#include "support/coreml_bundles/BundleWriter.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace {

using velora::Tokenizer;
using velora::TokenizerError;

const std::string mark = "\xE2\x96\x81";  // U+2581, the word mark

class TokenizerTest : public ::testing::Test {
protected:
    std::filesystem::path write(const std::string& text, const std::string& name = "vocab.json") {
        const auto path = folder_.path() / name;
        // Binary mode keeps line breaks and broken UTF-8 byte for byte. The temporary stream
        // closes at the end of this statement, so the text is on disk before the path is returned.
        // A second call with the same name overwrites the first file.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    coreml::testing::TemporaryFolder folder_;
};

TEST_F(TokenizerTest, DecodesPiecesWithWordMarksAsSpaces) {
    const Tokenizer tokenizer(
        write(R"({"0": ")" + mark + R"(", "5": ")" + mark + R"(hello", "6": ")" + mark + R"(world", "-3": "x", "abc": "y"})"));
    // The pieces join to " hello", " " and " world"; only the leading space is trimmed, so two
    // spaces remain between the words.
    EXPECT_EQ(tokenizer.decode({5, 0, 6}), "hello  world");  // inner runs of spaces stay
    EXPECT_EQ(tokenizer.decode({0, 5, 0}), "hello");         // marks at the ends are trimmed
    EXPECT_EQ(tokenizer.piece(-3), "x");                     // negative ids are ids
    EXPECT_EQ(tokenizer.piece(5), mark + "hello");           // pieces as written, marks kept
    EXPECT_EQ(tokenizer.rawToken(5), mark + "hello");
    EXPECT_EQ(tokenizer.piece(7), std::nullopt);
    EXPECT_EQ(tokenizer.vocabulary().size(), 4u);            // "abc" is no id...
    EXPECT_EQ(tokenizer.vocab().size(), 5u);                 // ...but stays among the members
    EXPECT_EQ(tokenizer.vocab().at("abc"), "y");
    // The order comes from the ids, not from the vocabulary: 6 before 5 gives "world hello".
    EXPECT_EQ(velora::StreamingAsrUtils::decodeTokens({6, 5}, tokenizer), "world hello");
}

TEST_F(TokenizerTest, TrimsHorizontalSpaceButNeverLineBreaks) {
    const std::string nbsp = "\xC2\xA0", ideographic = "\xE3\x80\x80";
    // Pieces 3, 4, 6 and 7 carry separators of two or three bytes, so trimming has to compare
    // whole characters. Removing single bytes would damage the text or leave stray ones.
    nlohmann::json vocabulary = {{"1", "a\n"},        {"2", mark + "b"},      {"3", "\t" + nbsp + "c"},
                                 {"4", ideographic},  {"5", "\n" + mark},     {"6", "d" + nbsp + "e"},
                                 {"7", "\xC3\xA9" + ideographic},             {"8", "\xF0\x9F\x98\x80"}};
    const Tokenizer tokenizer(write(vocabulary.dump()));
    const struct {
        std::vector<std::int64_t> ids;
        std::string text;
    } cases[] = {
        {{2, 1}, "ba\n"},                 // a line break at the end stays
        {{5, 2}, "\n  b"},                // ... and at the start, with the spaces after it
        {{3, 4}, "c"},                    // tabs and Unicode space separators go
        {{6}, "d" + nbsp + "e"},          // inner separators stay
        {{4, 4}, ""},
        {{4, 7}, "\xC3\xA9"},                         // multi-byte characters at the ends stay whole
        {{4, 8, 4, 8, 4}, "\xF0\x9F\x98\x80" + ideographic + "\xF0\x9F\x98\x80"},
        {{100, -100, 9}, ""},             // ids without pieces are skipped
        {{}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(tokenizer.decode(c.ids), c.text) << ::testing::PrintToString(c.ids);
}

TEST_F(TokenizerTest, MemberNamesBecomeIdsOnlyWhenTheyAreSignedDecimalsInRange) {
    // "+7" and "007" share the id 7, and "-0" is 0. The names ending in 808 and -809 lie just one
    // beyond the 64-bit limits, so they show that the range check is exact.
    const Tokenizer tokenizer(write(R"({
        "+7": "plus", "007": "padded", "-0": "zero", "9223372036854775807": "max",
        "-9223372036854775808": "min", "9223372036854775808": "over", "-9223372036854775809": "under",
        "99999999999999999999": "far", "1.5": "f", "": "e", "+": "s", "-": "m", " 8": "l", "8 ": "t",
        "0x9": "h", "+-9": "d", "\u0661": "arabic one"
    })"));
    const auto seven = tokenizer.piece(7);
    ASSERT_TRUE(seven.has_value());
    EXPECT_TRUE(*seven == "plus" || *seven == "padded") << *seven;  // either may win
    EXPECT_EQ(tokenizer.piece(0), "zero");
    EXPECT_EQ(tokenizer.piece(std::numeric_limits<std::int64_t>::max()), "max");
    EXPECT_EQ(tokenizer.piece(std::numeric_limits<std::int64_t>::min()), "min");
    EXPECT_EQ(tokenizer.vocabulary().size(), 4u);  // 7, 0, max and min; every other name is skipped
    // The view by name keeps all 17 members, also those that gave no id.
    EXPECT_EQ(tokenizer.vocab().size(), 17u);

    const struct {
        const char* key;
        std::optional<std::int64_t> id;
    } keys[] = {{"12", 12},   {"-12", -12},   {"+0012", 12}, {"18446744073709551616", std::nullopt},
                {"1e3", std::nullopt}, {"１", std::nullopt}};  // the last: a full-width digit
    for (const auto& k : keys) EXPECT_EQ(Tokenizer::tokenId(k.key), k.id) << k.key;
}

TEST_F(TokenizerTest, FilesThatAreNoVocabularyFailWithoutAborting) {
    const struct {
        const char* text;
        TokenizerError::Kind kind;
        const char* detail;
    } shapes[] = {
        {R"(["a", "b"])", TokenizerError::Kind::notAnObject, "does not hold a JSON object"},
        {R"({"1": "a", "2": 3})", TokenizerError::Kind::nonStringPiece, "non-string piece for key \"2\""},
        {R"({"1": null})", TokenizerError::Kind::nonStringPiece, "key \"1\""},
        {R"({"1": ["a"]})", TokenizerError::Kind::nonStringPiece, "key \"1\""},
    };
    for (const auto& shape : shapes) {
        const auto path = write(shape.text);
        try {
            Tokenizer tokenizer(path);
            // Reached only when loading succeeds. It records a failure without throwing, so the
            // remaining shapes are still tried.
            ADD_FAILURE() << "no error for " << shape.text;
        } catch (const TokenizerError& error) {
            EXPECT_EQ(error.kind(), shape.kind) << shape.text;
            const std::string what = error.what();
            EXPECT_NE(what.find(path.string()), std::string::npos) << what;   // names the file
            EXPECT_NE(what.find(shape.detail), std::string::npos) << what;    // and what is wrong
        }
    }
    // Cut-off text, empty text and bare values all end in a parse error, while the well-formed
    // array above is reported as not being an object.
    EXPECT_THROW(Tokenizer(write(R"({"1": "a",)")), nlohmann::json::parse_error);
    EXPECT_THROW(Tokenizer(write("")), nlohmann::json::parse_error);
    EXPECT_THROW(Tokenizer(write("42")), nlohmann::json::parse_error);       // a bare value is no document
    EXPECT_THROW(Tokenizer(write("\"a\"")), nlohmann::json::parse_error);
    EXPECT_THROW(Tokenizer(write("{\"1\": \"\xE2\x96\"}")), nlohmann::json::parse_error);  // half a word mark
    // A file that can't be opened has its own error type, so a caller can tell it from a file with
    // bad content.
    EXPECT_THROW(Tokenizer(folder_.path() / "missing.json"), platform::FileError);
}

}  // namespace
