// The NeuTTS tokenizer.json reader: the three required shapes, lenient
// skipping of odd entries, merge positions, the split pattern found in the
// pre_tokenizer or the default one, and encoding without added-token splitting.

#include "velora/tts/neutts/NeuTtsBpeTokenizer.h"

#include "support/coreml_bundles/BundleWriter.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace velora {
namespace {

using Ids = std::vector<std::int64_t>;
using json = nlohmann::json;

// A byte-level vocabulary: the character of byte b has id b.
json neuTokByteVocab() {
    json vocab = json::object();
    const auto& chars = ByteLevelBpe::bytesToUnicode();
    // Printable ASCII characters stand for themselves in this table, so tests can write an id as a
    // character literal: '1' is id 49. Some bytes, such as the space, map to another character and
    // must be looked up.
    for (std::size_t b = 0; b < chars.size(); ++b) vocab[chars[b]] = b;
    return vocab;
}

// Each test builds JSON, writes it to a temporary folder and constructs the tokenizer from the
// path, so reading the file is covered along with its contents.
class NeuTtsTokenizerFile : public ::testing::Test {
protected:
    NeuTtsBpeTokenizer make(const json& root) { return makeFromText(root.dump()); }
    NeuTtsBpeTokenizer makeFromText(const std::string& text) {
        // The stream is a temporary that closes at the end of this statement, which puts the text
        // on disk before the constructor below opens the file. Truncation lets a test write
        // several versions in turn.
        std::ofstream(folder_.path() / "tokenizer.json", std::ios::trunc) << text;
        return NeuTtsBpeTokenizer(folder_.path() / "tokenizer.json");
    }
    // Gives the smallest accepted root. A pre_tokenizer or added_tokens is optional and is added
    // by the test that needs it.
    static json withModel(json vocab, json merges) {
        return json{{"model", {{"vocab", std::move(vocab)}, {"merges", std::move(merges)}}}};
    }

    coreml::testing::TemporaryFolder folder_;
};

TEST_F(NeuTtsTokenizerFile, TheThreeRequiredShapes) {
    struct Row {
        std::string text, detail;
    };
    // The checks run from the outside in: root, then vocabulary, then merges. A model that is an
    // array has neither part, and the vocabulary is the one reported. A value of the wrong type
    // counts as missing.
    for (const auto& row : {Row{"[1, 2]", "root is not an object"}, Row{R"({"model": {"merges": []}})", "missing model.vocab"},
                            Row{R"({"model": []})", "missing model.vocab"},
                            Row{R"({"model": {"vocab": [], "merges": []}})", "missing model.vocab"},
                            Row{R"({"model": {"vocab": {}}})", "missing model.merges"},
                            Row{R"({"model": {"vocab": {}, "merges": {}}})", "missing model.merges"}}) {
        try {
            makeFromText(row.text);
            ADD_FAILURE() << row.text << " accepted";
        } catch (const NeuTtsBpeTokenizer::TokenizerError& error) {
            EXPECT_EQ(error.detail(), row.detail) << row.text;
            // detail() holds the bare reason and what() puts the fixed prefix before it.
            EXPECT_EQ(std::string(error.what()), "Malformed tokenizer.json: " + row.detail);
        }
    }
    // Text that is not JSON at all keeps the parser's own exception type; TokenizerError is for
    // valid JSON of the wrong shape.
    EXPECT_THROW(makeFromText("{"), json::parse_error);
    EXPECT_ANY_THROW(NeuTtsBpeTokenizer(folder_.path() / "absent.json"));
}

TEST_F(NeuTtsTokenizerFile, OddEntriesAreSkippedAndPositionsCount) {
    // An id must be a whole number, so "abc" with a text and "f" with 1.5 are dropped, leaving two
    // entries. A merge may be a string or an array of two. The 7 and the one-element array give no
    // merge but still use up positions 2 and 3, so "e f" gets rank 4. Numbering only the valid
    // merges would give it 2.
    auto root = withModel(json{{"a", 1}, {"abc", "abc"}, {"f", 1.5}, {"b", 2}},
                          json::array({"a b", json::array({"c", "d"}), 7, json::array({"x"}), json::array({"e", "f"}),
                                       json::array({"g", "h", "i"}), "j k"}));
    // Entries without an id, with a content that is not text, or that are no object at all are
    // passed over. The content "<|x|>" occurs twice and the later id, 42, replaces 40.
    root["added_tokens"] = json::array({json{{"content", "<|x|>"}, {"id", 40}}, json{{"content", "<|noid|>"}},
                                        json{{"content", 3}, {"id", 41}}, "text", json{{"content", "<|x|>"}, {"id", 42}}});
    const auto tokenizer = make(root);
    EXPECT_EQ(tokenizer.vocab().size(), 2u);
    EXPECT_EQ(tokenizer.vocab().count("abc"), 0u);
    EXPECT_EQ(tokenizer.mergeRanks().at("a b"), 0);
    EXPECT_EQ(tokenizer.mergeRanks().at("c d"), 1);
    EXPECT_EQ(tokenizer.mergeRanks().at("e f"), 4);
    // The three-element entry at position 5 names nothing; the next gets rank 6.
    EXPECT_EQ(tokenizer.mergeRanks().at("j k"), 6);
    EXPECT_EQ(tokenizer.mergeRanks().size(), 4u);
    EXPECT_EQ(tokenizer.addedTokens().size(), 1u);
    EXPECT_EQ(tokenizer.addedTokens().at("<|x|>"), 42);
    EXPECT_EQ(tokenizer.specialTokenId("<|x|>"), 42);
    // The lookup is not limited to added tokens: "b" is found in the ordinary vocabulary. A name
    // in neither gives an empty optional.
    EXPECT_EQ(tokenizer.specialTokenId("b"), 2);
    EXPECT_EQ(tokenizer.specialTokenId("<|noid|>"), std::nullopt);
}

TEST_F(NeuTtsTokenizerFile, ThePatternComesFromThePreTokenizerOrTheDefault) {
    const auto base = withModel(neuTokByteVocab(), json::array());
    const json split{{"type", "Split"}, {"pattern", {{"Regex", "\\d+|\\s+|[a-z]+"}}}, {"behavior", "Isolated"}};
    struct Row {
        const char* what;
        json pre;
        std::string pattern;
    };
    const std::string fallback(NeuTtsBpeTokenizer::defaultSplitPattern);
    // Only an entry of type "Split", in that exact case, with a "Regex" pattern is taken. A
    // sequence is searched past entries of other types, and when nothing fits the default applies
    // without an error.
    const std::vector<Row> rows = {
        {"none", nullptr, fallback},
        {"itself", split, "\\d+|\\s+|[a-z]+"},
        {"second of a sequence",
         json{{"type", "Sequence"}, {"pretokenizers", json::array({json{{"type", "ByteLevel"}}, split})}},
         "\\d+|\\s+|[a-z]+"},
        {"a String split",
         json{{"type", "Sequence"},
              {"pretokenizers", json::array({json{{"type", "Split"}, {"pattern", {{"String", " "}}}}})}},
         fallback},
        {"a split of another case", json{{"type", "split"}, {"pattern", {{"Regex", "x"}}}}, fallback},
    };
    for (const auto& row : rows) {
        auto root = base;
        // A null row leaves the key out altogether, which is how a file without a pre_tokenizer
        // looks.
        if (!row.pre.is_null()) root["pre_tokenizer"] = row.pre;
        EXPECT_EQ(make(root).splitPattern(), row.pattern) << row.what;
    }
    auto broken = base;
    broken["pre_tokenizer"] = json{{"type", "Split"}, {"pattern", {{"Regex", "(unclosed"}}}};
    // The pattern is compiled while the tokenizer is built, so a bad one fails here and not at the
    // first encode.
    EXPECT_THROW(make(broken), platform::text::RegularExpressionError);
}

TEST_F(NeuTtsTokenizerFile, TheSplitPatternDecidesTheWords) {
    auto vocab = neuTokByteVocab();
    const auto& chars = ByteLevelBpe::bytesToUnicode();
    const std::string g = chars[32];
    for (const auto& [symbol, id] : std::vector<std::pair<std::string, int>>{
             {"'s", 300}, {"'S", 301}, {"12", 302}, {g + "hi", 303}, {"hi", 304}, {"<|", 305}}) {
        vocab[symbol] = id;
    }
    // A merge listed earlier wins. For " hi", the space and h join first at rank 3, before "h i"
    // at rank 5 can apply, and rank 4 then adds the i to give 303. The half-way symbol needs no id
    // of its own, since it does not survive.
    const auto tokenizer =
        make(withModel(vocab, json::array({"' s", "' S", "1 2", g + " h", g + "h i", "h i", "< |"})));
    struct Row {
        std::string_view text;
        Ids ids;
    };
    for (const auto& row : std::vector<Row>{
             {"", {}},
             // Digits one at a time: "12" never forms.
             {"12", {'1', '2'}},
             // Contractions fold case.
             {"it's", {'i', 't', 300}},
             {"IT'S", {'I', 'T', 301}},
             // A leading non-letter joins the letters after it.
             {" hi", {303}},
             {"(hi", {'(', 304}},
             {"hi", {304}},
             // A special token in the text is ordinary text.
             {"<|speech_0|>", {305, 's', 'p', 'e', 'e', 'c', 'h', '_', '0', '|', '>'}},
         }) {
        // The empty text must give an empty list, not an error or a stray id.
        EXPECT_EQ(tokenizer.encode(row.text), row.ids) << row.text;
    }
}

}  // namespace
}  // namespace velora
