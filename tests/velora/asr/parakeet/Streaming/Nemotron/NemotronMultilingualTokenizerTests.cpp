#include "velora/asr/parakeet/Streaming/Nemotron/NemotronMultilingualTokenizer.h"

#include "platform/error/FileError.h"
#include "support/coreml_bundles/BundleWriter.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace {

using velora::NemotronMultilingualDecoded;
using velora::NemotronMultilingualTokenizer;

const std::string multilingualMark = "\xE2\x96\x81";  // U+2581, the word mark

class NemotronMultilingualTokenizerTest : public ::testing::Test {
protected:
    std::filesystem::path write(const std::string& text) {
        const auto path = folder_.path() / "tokenizer.json";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        return path;
    }

    // 5 ▁hello, 6 ▁world, 7 <en>, 8 <de>, 9 ▁, 11 xx (a tag without brackets),
    // 12 <> and 13 <en> again; tag 10 has no piece.
    NemotronMultilingualTokenizer tokenizer(std::set<std::int64_t> tags = {7, 8, 10}) {
        const nlohmann::json vocabulary = {{"5", multilingualMark + "hello"}, {"6", multilingualMark + "world"},
                                           {"7", "<en>"}, {"8", "<de>"}, {"9", multilingualMark}, {"11", "xx"},
                                           {"12", "<>"}, {"13", "<en>"}};
        return NemotronMultilingualTokenizer(write(vocabulary.dump()), std::move(tags));
    }

    coreml::testing::TemporaryFolder folder_;
};

TEST_F(NemotronMultilingualTokenizerTest, TagsNameTheLanguageAndNeverBecomeText) {
    const auto plain = tokenizer();
    const struct {
        std::vector<std::int64_t> ids;
        NemotronMultilingualDecoded decoded;
    } cases[] = {
        {{8, 5, 9, 9, 6, 7}, {"hello world", "de"}},  // later tags change nothing; the marker run is one space
        {{7, 5, 6}, {"hello world", "en"}},
        {{10, 8, 5, 7}, {"hello", "de"}},              // a tag without a piece is passed over
        {{10, 5}, {"hello", std::nullopt}},
        {{5, 9, 9, 9, 6}, {"hello world", std::nullopt}},
        {{5, 42}, {"hello", std::nullopt}},            // ids without a piece are skipped
        {{9, 5, 9}, {"hello", std::nullopt}},
        {{}, {"", std::nullopt}},
    };
    for (const auto& c : cases) EXPECT_EQ(plain.decode(c.ids), c.decoded) << ::testing::PrintToString(c.ids);

    // A tag piece without brackets is taken whole; the brackets alone name the empty language.
    const auto odd = tokenizer({11, 12});
    EXPECT_EQ(odd.decode({11, 5}), (NemotronMultilingualDecoded{"hello", "xx"}));
    EXPECT_EQ(odd.decode({12, 11, 6}), (NemotronMultilingualDecoded{"world", ""}));
    // An id that is not in the tag set is text, whatever its piece looks like.
    EXPECT_EQ(odd.decode({7, 5}), (NemotronMultilingualDecoded{"<en> hello", std::nullopt}));
}

TEST_F(NemotronMultilingualTokenizerTest, LooksUpRawPiecesAndTagIds) {
    const auto plain = tokenizer({7, 8, 10, 13});
    EXPECT_EQ(plain.rawToken(5), multilingualMark + "hello");
    EXPECT_EQ(plain.rawToken(7), "<en>");
    EXPECT_EQ(plain.rawToken(42), std::nullopt);
    // Two tags with one piece: always the lowest id.
    EXPECT_EQ(plain.langTagTokenId("en"), 7);
    EXPECT_EQ(plain.langTagTokenId("de"), 8);
    for (const char* language : {"EN", "fr", "<en>", "", "en "}) EXPECT_EQ(plain.langTagTokenId(language), std::nullopt) << language;
    // Only ids in the tag set are tags.
    EXPECT_EQ(tokenizer({8}).langTagTokenId("en"), std::nullopt);
}

TEST(NemotronMultilingualTokenizerBrackets, StripsOnlyAWholePairOfBrackets) {
    const struct {
        const char* piece;
        const char* stripped;
    } cases[] = {
        {"<ja>", "ja"}, {"<>", ""}, {"<", "<"}, {">", ">"}, {"ja", "ja"}, {"<ja", "<ja"}, {"ja>", "ja>"},
        {"<<ja>>", "<ja>"}, {"", ""}, {"<\xE4\xB8\xAD>", "\xE4\xB8\xAD"},
    };
    for (const auto& c : cases) EXPECT_EQ(NemotronMultilingualTokenizer::stripAngleBrackets(c.piece), c.stripped) << c.piece;
}

TEST_F(NemotronMultilingualTokenizerTest, VocabularyFilesThatCannotBeReadFailLikeTheBaseTokenizer) {
    EXPECT_THROW(NemotronMultilingualTokenizer(folder_.path() / "missing.json", {}), platform::FileError);
    EXPECT_THROW(NemotronMultilingualTokenizer(write("{\"5\": "), {}), nlohmann::json::parse_error);
    EXPECT_THROW(NemotronMultilingualTokenizer(write("17"), {}), nlohmann::json::parse_error);
    for (const char* text : {R"(["a", "b"])", R"({"5": 7})"}) {
        try {
            NemotronMultilingualTokenizer(write(text), {7});
            ADD_FAILURE() << text << " was accepted";
        } catch (const velora::TokenizerError& error) {
            const velora::TokenizerError::Kind expected = text[0] == '[' ? velora::TokenizerError::Kind::notAnObject
                                                                         : velora::TokenizerError::Kind::nonStringPiece;
            EXPECT_EQ(error.kind(), expected) << text;
        }
    }
}

}  // namespace
