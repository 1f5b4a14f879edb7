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
        {"a\x80 ", "a\x80"},                      // a stray continuation byte ends the trimming
        {" \xC2", "\xC2"},
        {"a\xE3\x80\x80\t", "a"},                // U+3000 found from its lead byte at the end
        {"x\x80\x80\x80\x80 ", "x\x80\x80\x80\x80"},  // more continuation bytes than a scalar holds
        {"\xE3\x80\x80\xE3\x80\x80", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(text::trimmedBlanks(c.text), c.trimmed) << c.text;
}

// Other trims read the ends the same way: each malformed byte is one U+FFFD,
// which a predicate may take or leave.
TEST(RecognizerText, ScalarsAreTrimmedByAnyRuleWithMalformedBytesAsReplacementCharacters) {
    const auto replacement = [](char32_t scalar) { return scalar == U'\uFFFD'; };
    EXPECT_EQ(text::trimmedScalars("\x80\xFF" "ab\xE3\x80", replacement), "ab");
    EXPECT_EQ(text::trimmedScalars("\xEF\xBF\xBD" "a\xEF\xBF\xBD", replacement), "a");  // U+FFFD itself
    const auto letterA = [](char32_t scalar) { return scalar == U'a'; };
    EXPECT_EQ(text::trimmedScalars("aa\xC3\xA9" "a", letterA), "\xC3\xA9");
    EXPECT_EQ(text::trimmedScalars("aaa", letterA), "");

    EXPECT_EQ(text::scalarAt("\xE2\x96\x81x", 0).value, U'\u2581');
    EXPECT_EQ(text::scalarAt("\xE2\x96\x81x", 0).length, 3u);
    EXPECT_EQ(text::scalarAt("\xE2\x96", 0).value, U'\uFFFD');  // cut short
    EXPECT_EQ(text::scalarAt("\xE2\x96", 0).length, 1u);
    EXPECT_EQ(text::lastScalar("x\xF0\x9F\x98\x80").start, 1u);
    EXPECT_EQ(text::lastScalar("x\xF0\x9F\x98\x80").value, U'\U0001F600');
    EXPECT_EQ(text::lastScalar("x\x9F\x98\x80").value, U'\uFFFD');
    EXPECT_EQ(text::lastScalar("x\x9F\x98\x80").start, 3u);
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
