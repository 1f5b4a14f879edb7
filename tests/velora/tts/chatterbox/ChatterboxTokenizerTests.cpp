// The Chatterbox grapheme tokenizer: loading its JSON file, validation against
// the embedding rows, encoding with language tags and added tokens, and the
// punctuation clean-up before it.

#include "velora/tts/chatterbox/ChatterboxTokenizer.h"

#include "platform/error/FileError.h"
#include "velora/tts/chatterbox/ChatterboxError.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace velora {
namespace {

namespace fs = std::filesystem;
using Ids = std::vector<std::int64_t>;

// The small English tokenizer most cases use: "hello" merges to one id, "world" stays in letters.
std::string tokenizerTestsHelloJson() {
    return R"({
      "model": {
        "vocab": {"[UNK]": 1, "h": 2, "e": 3, "l": 4, "o": 5, "he": 6, "ll": 7, "hell": 8, "hello": 9,
                  "w": 10, "r": 11, "d": 12, ".": 13},
        "merges": ["h e", "l l", ["he", "ll"], "hell o"]
      },
      "added_tokens": [{"id": 20, "content": "[en]"}, {"id": 21, "content": "[SPACE]"}]
    })";
}

class ChatterboxTokenizerTests : public ::testing::Test {
protected:
    ChatterboxTokenizerTests() {
        std::string pattern = (fs::temp_directory_path() / "chatterbox-tokenizer-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
        folder_ = pattern;
    }
    ~ChatterboxTokenizerTests() override {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    fs::path write(const std::string& text) {
        const auto file = folder_ / ("tokenizer-" + std::to_string(++files_) + ".json");
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }
    ChatterboxTokenizer load(const std::string& text) { return ChatterboxTokenizer(write(text)); }

    // A tokenizer over a vocabulary, merges and added tokens given as JSON texts.
    ChatterboxTokenizer loadParts(const std::string& vocab, const std::string& merges,
                                  const std::string& added) {
        return load(R"({"model": {"vocab": )" + vocab + R"(, "merges": )" + merges + R"(}, "added_tokens": )" +
                    added + "}");
    }

    fs::path folder_;
    int files_ = 0;
};

std::string tokenizerTestsFailure(const std::function<void()>& action) {
    try {
        action();
    } catch (const ChatterboxError& error) {
        EXPECT_EQ(error.kind(), ChatterboxError::Kind::malformedAsset);
        return error.errorDescription();
    }
    return "no error";
}

TEST_F(ChatterboxTokenizerTests, EncodesHelloWorldThroughMergesAndAddedTokens) {
    const auto tokenizer = load(tokenizerTestsHelloJson());
    EXPECT_EQ(ChatterboxTokenizer::puncNorm("hello   world"), "Hello world.");
    EXPECT_EQ(tokenizer.encode(ChatterboxTokenizer::puncNorm("hello   world"), "EN"),
              (Ids{20, 9, 21, 10, 5, 11, 4, 12, 13}));
    EXPECT_EQ(tokenizer.unkId(), 1);
    EXPECT_NO_THROW(tokenizer.validate(22));
    EXPECT_EQ(tokenizerTestsFailure([&] { tokenizer.validate(21); }),
              "Chatterbox asset is malformed: tokenizer added-token id 21 for '[SPACE]' outside 0..<21");
}

TEST_F(ChatterboxTokenizerTests, EncodingCases) {
    struct Case {
        const char* name;
        std::string vocab;
        std::string merges;
        std::string added;
        std::string text;
        Ids ids;
        std::string language = "EN";
    };
    const std::string letters = R"({"[UNK]": 0, "a": 1, "b": 2, "c": 3, "ab": 4, "bc": 5, "l": 6, "ll": 7,
                                    "[": 8, "]": 9, "s": 10, "t": 11, "r": 12, "e": 13, "\u0301": 14, "f": 15,
                                    "i": 16, "!": 17, "?": 18})";
    const std::string tags = R"([{"id": 40, "content": "[en]"}, {"id": 41, "content": "[SPACE]"}])";
    const Case cases[] = {
        {"the text is lower-cased before added tokens are matched", letters, "[]",
         R"([{"id": 40, "content": "[en]"}, {"id": 50, "content": "[START]"}, {"id": 51, "content": "[start]"}])",
         "[START]", {40, 51}},
        {"an upper-case added token never matches", letters, "[]",
         R"([{"id": 40, "content": "[en]"}, {"id": 50, "content": "[STAR]"}])", "[STAR]",
         {40, 8, 10, 11, 1, 12, 9}},
        {"the longest added token is tried first", letters, "[]",
         R"([{"id": 40, "content": "[en]"}, {"id": 42, "content": "[SP]"}, {"id": 41, "content": "[SPACE]"}])",
         "a b", {40, 1, 41, 2}},
        {"a three-element merge adds no merge", letters, R"([["a", "b", "c"], ["a", 5], "b c"])", tags, "abc",
         {40, 1, 5}},
        {"the lowest rank merges first", letters, R"(["b c", "a b"])", tags, "abc", {40, 1, 5}},
        {"a later duplicate merge keeps its later rank", letters, R"(["b c", "a b", "b c"])", tags, "abc",
         {40, 4, 3}},
        {"equal ranks merge leftmost first", letters, R"(["l l"])", tags, "lll", {40, 7, 6}},
        {"symbols outside the vocabulary give the unknown id", letters, "[]", tags, "axb", {40, 1, 0, 2}},
        {"without [UNK] the unknown id is 1", R"({"a": 3})", "[]", tags, "az", {40, 3, 1}},
        {"tabs and line breaks are dropped by the split", letters, "[]", tags, "a\tb\nc", {40, 1, 2, 3}},
        {"punctuation runs split from words", letters, "[]", tags, "ab!?", {40, 1, 2, 17, 18}},
        {"compatibility decomposition after lower-casing", letters, "[]", tags, "\u00C9\uFB01",
         {40, 13, 14, 15, 16}},
        {"the language code is lower-cased into the tag", letters, "[]", tags, "", {40}},
        {"an unknown language tag is spelled out", letters, "[]", tags, "", {8, 0, 0, 9}, "xx"},
        {"an added token without the bracket is never matched", letters, "[]",
         R"([{"id": 40, "content": "[en]"}, {"id": 60, "content": "ab"}])", "ab", {40, 1, 2}},
        {"added tokens compare as text, so decomposed text matches a composed token", letters, "[]",
         R"([{"id": 40, "content": "[en]"}, {"id": 70, "content": "[\u00e9]"}])", "x[\u00C9]\r\n[", {40, 0, 70, 8}},
        {"an empty added token matches nothing", letters, "[]",
         R"([{"id": 40, "content": "[en]"}, {"id": 61, "content": ""}])", "[a", {40, 8, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto tokenizer = loadParts(c.vocab, c.merges, c.added);
        EXPECT_EQ(tokenizer.encode(c.text, c.language), c.ids);
    }
}

TEST_F(ChatterboxTokenizerTests, AddedTokensAreOrderedLongestFirstStably) {
    const auto tokenizer = loadParts(R"({"a": 1})", "[]",
                                     R"([{"id": 1, "content": "[ab]"}, {"id": 2, "content": "[abcd]"},
                                         {"id": 3, "content": "[cd]"}, {"id": 4, "content": "[\u00e9\u00e9]"}])");
    std::vector<std::int64_t> order;
    for (const auto& token : tokenizer.addedTokens()) order.push_back(token.id);
    // "[éé]" has four characters however many bytes it takes.
    EXPECT_EQ(order, (Ids{2, 1, 3, 4}));
}

TEST_F(ChatterboxTokenizerTests, ValidationReportsTheFirstIdOutsideTheRows) {
    struct Case {
        std::string vocab;
        std::string added;
        std::int64_t rows;
        std::string failure;
    };
    const Case cases[] = {
        {R"({"[UNK]": 0, "a": 10})", "[]", 10, "tokenizer vocab id 10 for 'a' outside 0..<10"},
        {R"({"[UNK]": 0, "a": -1})", "[]", 10, "tokenizer vocab id -1 for 'a' outside 0..<10"},
        {R"({"[UNK]": 0, "a": 9})", "[]", 10, ""},
        {R"({"[UNK]": 0})", R"([{"id": -2, "content": "[x]"}])", 10,
         "tokenizer added-token id -2 for '[x]' outside 0..<10"},
        {R"({"a": 0})", "[]", 1, "tokenizer [UNK] id 1 out of range"},
        {R"({"a": 0})", "[]", 2, ""},
        {R"({"[UNK]": 30})", "[]", 25, "tokenizer vocab id 30 for '[UNK]' outside 0..<25"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.vocab + " " + c.added);
        const auto tokenizer = loadParts(c.vocab, "[]", c.added);
        if (c.failure.empty()) {
            EXPECT_NO_THROW(tokenizer.validate(c.rows));
        } else {
            EXPECT_EQ(tokenizerTestsFailure([&] { tokenizer.validate(c.rows); }),
                      "Chatterbox asset is malformed: " + c.failure);
        }
    }
}

TEST_F(ChatterboxTokenizerTests, MalformedFilesAreRefused) {
    struct Case {
        std::string json;
        std::string failure;
    };
    const std::string missing = "tokenizer json missing model.vocab";
    const std::string addedEntry = "tokenizer json: malformed added_tokens entry";
    const Case cases[] = {
        {R"({"added_tokens": []})", missing},
        {R"([1, 2])", missing},
        {R"({"model": []})", missing},
        {R"({"model": {"vocab": ["a"]}})", missing},
        {R"({"model": {"vocab": {"x": "3"}}})", "tokenizer json: non-integer id for vocab entry 'x'"},
        {R"({"model": {"vocab": {"x": 1.5}}})", "tokenizer json: non-integer id for vocab entry 'x'"},
        {R"({"model": {"vocab": {"x": true}}})", "tokenizer json: non-integer id for vocab entry 'x'"},
        {R"({"model": {"vocab": {"x": 9223372036854775808}}})", "tokenizer json: non-integer id for vocab entry 'x'"},
        {R"({"model": {"vocab": {"x": 1e40}}})", "tokenizer json: non-integer id for vocab entry 'x'"},
        {R"({"model": {"vocab": {}}, "added_tokens": [{"content": "[en]"}]})", addedEntry},
        {R"({"model": {"vocab": {}}, "added_tokens": [{"id": 3}]})", addedEntry},
        {R"({"model": {"vocab": {}}, "added_tokens": [{"id": "3", "content": "[en]"}]})", addedEntry},
        {R"({"model": {"vocab": {}}, "added_tokens": [{"id": 3, "content": 4}]})", addedEntry},
        {R"({"model": {"vocab": {}}, "added_tokens": [{"id": 99999999999999999999, "content": "[en]"}]})",
         addedEntry},
        {R"({"model": {"vocab": {}}, "added_tokens": [{"id": 3, "content": "[en]"}, 7]})", addedEntry},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(tokenizerTestsFailure([&] { load(c.json); }), "Chatterbox asset is malformed: " + c.failure);
    }
}

TEST_F(ChatterboxTokenizerTests, OptionalPartsMayBeAbsent) {
    const auto tokenizer = load(R"({"model": {"vocab": {"a": 3, "[UNK]": 7}, "merges": {"a b": 1}},
                                    "added_tokens": null})");
    EXPECT_TRUE(tokenizer.addedTokens().empty());
    EXPECT_EQ(tokenizer.unkId(), 7);
    // No added tokens: the tag is spelled out symbol by symbol.
    EXPECT_EQ(tokenizer.encode("a a", "en"), (Ids{7, 7, 7, 7, 3, 7, 7, 7, 7, 7, 7, 7, 3}));
}

TEST_F(ChatterboxTokenizerTests, FileAndParserErrorsPassThrough) {
    EXPECT_THROW(ChatterboxTokenizer(folder_ / "absent.json"), platform::FileError);
    EXPECT_THROW(ChatterboxTokenizer{folder_}, platform::FileError);
    EXPECT_THROW(load(R"({"model": {"vocab": {)"), nlohmann::json::parse_error);
    EXPECT_THROW(load(""), nlohmann::json::parse_error);
}

TEST(ChatterboxPuncNormTests, Cases) {
    struct Case {
        std::string text;
        std::string normalised;
    };
    const Case cases[] = {
        {"", "You need to add some text for me to talk."},
        {"hello   world", "Hello world."},
        {"  hello", "hello."},
        {"Wait...", "Wait,"},
        {"a - b", "A, b."},
        {"x; y", "X,  y."},
        {"   ", "."},
        {"\u597D\u3002", "\u597D\u3002"},
        {"Hi!", "Hi!"},
        {"line one\r\nline\ttwo\n", "Line one line two."},
        {"\u00DFe", "SSe."},
        {"\u00E9t\u00E9", "\u00C9t\u00E9."},
        {"time: now", "Time, now."},
        {"so \u2026 then", "So,  then."},
        {"a \u2014 b \u2013 c", "A - b - c."},
        {"x , y", "X, y."},
        {"\u201Cquoted\u201D \u2018single\u2019", "\"quoted\" 'single'."},
        {"why?", "Why?"},
        {"\u4F60\u597D\uFF01", "\u4F60\u597D\uFF01"},
        {"list\u3001", "List\u3001"},
        {"1 ...", "1,"},
        {"ok ;", "Ok,"},
        {"a\xC3", "A\uFFFD."},
        {"x\r\n", "X."},
        {"e\u0301 ", "E\u0301."},
        {"\u00E9\u00E9 ok \U0001F44D\U0001F3FD", "\u00C9\u00E9 ok \U0001F44D\U0001F3FD."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ChatterboxTokenizer::puncNorm(c.text), c.normalised);
    }
}

}  // namespace
}  // namespace velora
