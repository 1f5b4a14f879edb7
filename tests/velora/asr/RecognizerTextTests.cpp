#include "velora/asr/RecognizerText.h"

#include "velora/asr/ArrayText.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

namespace text = velora::RecognizerText;

TEST(RecognizerText, BlanksAreSpaceSeparatorsAndTabsAtEitherEnd) {
    const struct {
        std::string text;
        std::string trimmed;
    } cases[] = {
        {" \t\u3000a b\u00A0 ", "a b"},  // ideographic and no-break spaces count, the inner space stays
        {"\na\n", "\na\n"},              // line breaks stay
        {"\u2003", ""},
        {"", ""},
        {"\u2581x\u2581", "\u2581x\u2581"},  // the word mark is not a blank
        {"\xE3\x80 a", "\xE3\x80 a"},        // a malformed sequence is never blank
        {"a\xC2", "a\xC2"},
    };
    for (const auto& c : cases) EXPECT_EQ(text::trimmedBlanks(c.text), c.trimmed) << c.text;
}

TEST(RecognizerText, EveryWordMarkBecomesOneSpace) {
    const struct {
        std::string text;
        std::string spaced;
    } cases[] = {
        {"\u2581hello\u2581world", " hello world"},
        {"\u2581\u2581", "  "},
        {"no mark", "no mark"},
        {"", ""},
        {"\xE2\x96", "\xE2\x96"},  // a cut-off mark stays as it is
    };
    for (const auto& c : cases) EXPECT_EQ(text::wordMarksAsSpaces(c.text), c.spaced) << c.text;
}

TEST(RecognizerText, SpecialTagsAreFoundLeftmostFirstAndRemoved) {
    const struct {
        std::string text;
        std::vector<std::string> contents;
        std::string without;
    } cases[] = {
        {"<|en|><|pnc|>hello", {"en", "pnc"}, "hello"},
        {"a<|x|>b<|y|>", {"x", "y"}, "ab"},
        {"<|a|b|>c", {}, "<|a|b|>c"},       // a "|" inside is no tag
        {"<|<|en|>", {"en"}, "<|"},          // an unclosed opener stays text
        {"<||>", {""}, ""},
        {"<|open", {}, "<|open"},
        {"x|>", {}, "x|>"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> contents;
        for (const auto& tag : text::specialTags(c.text)) contents.push_back(tag.content);
        EXPECT_EQ(contents, c.contents) << c.text;
        EXPECT_EQ(text::withoutSpecialTags(c.text), c.without) << c.text;
    }
}

TEST(RecognizerText, VocabularyKeysAreSignedDecimalIdsThatFitAnInt) {
    const struct {
        const char* key;
        std::optional<int> id;
    } cases[] = {
        {"5", 5},           {"+7", 7},          {"-3", -3},          {"007", 7},
        {"2147483647", 2147483647},             {"-2147483648", -2147483647 - 1},
        {"2147483648", std::nullopt},           {"", std::nullopt},  {"+", std::nullopt},
        {"-", std::nullopt}, {"+-1", std::nullopt}, {"++1", std::nullopt}, {" 1", std::nullopt},
        {"1 ", std::nullopt}, {"1.0", std::nullopt}, {"0x10", std::nullopt}, {"abc", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(text::tokenIdFromKey(c.key), c.id) << '"' << c.key << '"';
}

TEST(RecognizerText, ShapesAndElementTypesInErrorTexts) {
    EXPECT_EQ(velora::array_text::shapeList({1, 1024, 188}), "[1, 1024, 188]");
    EXPECT_EQ(velora::array_text::shapeList({}), "[]");
    EXPECT_EQ(velora::array_text::dimensions({1, 640, 2}), "1x640x2");
    EXPECT_EQ(velora::array_text::dataType(coreml::MLMultiArrayDataType::float16), "65552");
}

}  // namespace
