#include "velora/asr/parakeet/SlidingWindow/CTC/BpeTokenizer.h"
#include "velora/asr/parakeet/SlidingWindow/CTC/TokenizerFixtures.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <utility>

namespace velora {
namespace {

using Ids = std::vector<int>;
using Symbols = std::vector<std::string>;
using Pairs = std::vector<std::pair<std::string, std::string>>;

const std::string boundary = "\u2581";

class BpeTokenizerTest : public ::testing::Test {
protected:
    std::shared_ptr<const BpeTokenizer> fixture_ = BpeTokenizer::load(testing::ctcFixtureFolder());
    coreml::testing::TemporaryFolder folder_;

    std::shared_ptr<const BpeTokenizer> loadVariant(const std::string& content) {
        return BpeTokenizer::load(testing::writeTokenizer(folder_.path(), content));
    }
};

TEST_F(BpeTokenizerTest, encodesWithTheFixtureMerges) {
    const struct {
        std::string text;
        bool boundary;
        Ids expected;
    } cases[] = {
        {"Kube", true, {8, 5}},
        {"Kube", false, {2, 7, 5}},
        {"KUBE", true, {8, 5}},
        // The boundary mark stands for the space; every occurrence of the best pair merges in one pass.
        {"kube kube", false, {2, 7, 5, 8, 5}},
        // NFKC turns the no-break space into a space first.
        {"e\u00A0k", false, {5, 6}},
        {"", false, {}},
        {"", true, {1}},
        // Unknown pieces take the added "<unk>" (98), ahead of the vocabulary's 0.
        {"\u00DF", false, {98}},
        {"\u00DF", true, {1, 98}},
        // Tabs are not spaces: no boundary mark.
        {"k\tk", false, {2, 98, 2}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fixture_->encode(c.text, false, c.boundary), c.expected) << c.text << " boundary " << c.boundary;
        EXPECT_EQ(fixture_->encode(c.text, true, c.boundary), c.expected) << "special tokens change " << c.text;
    }
}

TEST_F(BpeTokenizerTest, initialSymbolsAreUserPerceivedCharactersWithBoundaryMarks) {
    const Symbols withBoundary{boundary, "h", "e", "l", "l", "o", boundary, "w", "o", "r", "l", "d"};
    EXPECT_EQ(BpeTokenizer::initialSymbols("Hello World", true), withBoundary);
    EXPECT_EQ(BpeTokenizer::initialSymbols("Hello World", false), Symbols(withBoundary.begin() + 1, withBoundary.end()));
    // A letter with a combining accent stays one symbol; the ligature unfolds.
    EXPECT_EQ(BpeTokenizer::initialSymbols("e\u0301\uFB01", false), (Symbols{"\u00E9", "f", "i"}));
}

TEST_F(BpeTokenizerTest, mergeEntriesSplitOnceAfterLeadingSpaces) {
    const auto tokenizer = loadVariant(R"({"model":{"type":"BPE","vocab":{},
        "merges":["a b c"," a b","bad"," x","a ","a  b","x y","a b"]}})");
    EXPECT_EQ(tokenizer->merges(), (Pairs{{"a", "b c"}, {"a", "b"}, {"a", " b"}, {"x", "y"}, {"a", "b"}}));
    // The rank of a repeated pair is its first position.
    EXPECT_EQ(tokenizer->rank("a", "b"), 1);
    EXPECT_EQ(tokenizer->rank("x", "y"), 3);
    EXPECT_EQ(tokenizer->rank("b", "a"), -1);
}

TEST_F(BpeTokenizerTest, lowestRankMergesFirstAndPairsMergeLeftmostFirst) {
    const auto tokenizer = loadVariant(R"({"model":{"type":"BPE",
        "vocab":{"a":1,"aa":2,"b":3,"ab":4,"aab":5},
        "merges":["a b","a a","aa b"]}})");
    // (a, a) over "aaa" merges the left pair only.
    EXPECT_EQ(tokenizer->encode("aaa", false, false), (Ids{2, 1}));
    // "a b" ranks before "a a", so "aab" becomes a + ab, never aa + b.
    EXPECT_EQ(tokenizer->encode("aab", false, false), (Ids{1, 4}));
}

TEST_F(BpeTokenizerTest, idLookupPrefersAddedTokensThenVocabularyThenUnknown) {
    const struct {
        std::string addedTokens;
        std::string vocab;
        Ids expected;  // for "ka"
    } cases[] = {
        {R"([{"content":"k","id":50}])", R"({"k":2,"<unk>":0})", {50, 0}},
        {R"([{"content":"<unk>","id":77}])", R"({"k":2,"<unk>":3})", {2, 77}},
        {R"([])", R"({"k":2,"<unk>":3})", {2, 3}},
        {R"([])", R"({"k":2})", {2, 0}},
        // Entries lacking an id or content are skipped; a later duplicate replaces.
        {R"([{"content":"k"},{"id":5},{"content":"k","id":60},{"content":"k","id":61}])", R"({"k":2})", {61, 0}},
        // A list holding anything but objects is ignored as a whole.
        {R"([{"content":"k","id":60},"x"])", R"({"k":2})", {2, 0}},
    };
    for (const auto& c : cases) {
        const auto tokenizer = loadVariant(R"({"model":{"type":"BPE","vocab":)" + c.vocab +
                                           R"(,"merges":[]},"added_tokens":)" + c.addedTokens + "}");
        EXPECT_EQ(tokenizer->encode("ka", false, false), c.expected) << c.addedTokens << " " << c.vocab;
    }
}

TEST_F(BpeTokenizerTest, badFilesFailWithTheirFixedTexts) {
    using Kind = BpeTokenizer::Error::Kind;
    const struct {
        std::string content;
        Kind kind;
        std::string description;
    } cases[] = {
        {R"([1, 2])", Kind::invalidJSON, "Invalid JSON: Root is not a dictionary"},
        {R"({"version":"1.0"})", Kind::missingField, "Missing required field: model"},
        {R"({"model":{"vocab":{},"merges":[]}})", Kind::missingField, "Missing required field: model.type"},
        {R"({"model":{"type":"bpe","vocab":{},"merges":[]}})", Kind::unsupportedTokenizerType,
         "Unsupported tokenizer type: bpe. Only 'BPE' is supported."},
        {R"({"model":{"type":"BPE","vocab":{"a":1.5},"merges":[]}})", Kind::missingField,
         "Missing required field: model.vocab"},
        // An id no token id can hold is refused, not wrapped.
        {R"({"model":{"type":"BPE","vocab":{"a":4294967296},"merges":[]}})", Kind::missingField,
         "Missing required field: model.vocab"},
        {R"({"model":{"type":"BPE","vocab":{"a":1}}})", Kind::missingField, "Missing required field: model.merges"},
        {R"({"model":{"type":"BPE","vocab":{"a":1},"merges":[["a","b"]]}})", Kind::missingField,
         "Missing required field: model.merges"},
    };
    for (const auto& c : cases) {
        try {
            loadVariant(c.content);
            ADD_FAILURE() << "loaded " << c.content;
        } catch (const BpeTokenizer::Error& error) {
            EXPECT_EQ(error.kind(), c.kind) << c.content;
            EXPECT_STREQ(error.what(), c.description.c_str());
        }
    }
}

TEST_F(BpeTokenizerTest, missingFileAndBrokenJsonFail) {
    try {
        BpeTokenizer::load(folder_.path());
        ADD_FAILURE() << "loaded from an empty folder";
    } catch (const BpeTokenizer::Error& error) {
        EXPECT_EQ(error.kind(), BpeTokenizer::Error::Kind::fileNotFound);
        EXPECT_EQ(std::string(error.what()), "tokenizer.json not found at " + (folder_.path() / "tokenizer.json").string());
    }
    // The parser's own error passes through.
    EXPECT_THROW(loadVariant(R"({"model": )"), nlohmann::json::parse_error);
}

}  // namespace
}  // namespace velora
