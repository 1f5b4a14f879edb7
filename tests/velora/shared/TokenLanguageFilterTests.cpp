/*
 * Pins down how the choice of a token is limited to one writing system. Language codes map to
 * scripts, a vocabulary piece is judged against a script, and the filter picks the highest-scoring
 * candidate whose piece fits. The expected probability is a softmax over the candidates
 * considered, including those that are in another script or missing from the vocabulary, so it can
 * be small even for the chosen token.
 */
#include "velora/shared/TokenLanguageFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>

namespace velora {
namespace {

using TokenLanguageFilter::filterTopK;
using TokenLanguageFilter::pieceMatchesScript;

// A piece made up of nothing but this mark fits each script, so the mark itself never decides the
// outcome in the tables below.
const std::string wordMark = "\xE2\x96\x81";

TEST(LanguageTest, CodesScriptsAndOrder) {
    const auto& languages = allLanguages();
    ASSERT_EQ(languages.size(), 28u);
    std::string codes;
    for (Language language : languages) codes += std::string(rawValue(language)) + " ";
    // One joined string fixes both the codes and their order, so inserting or moving a language
    // shows up here.
    EXPECT_EQ(codes, "en es fr de it pt ro nl da sv fi hu et lv lt mt pl cs sk sl hr bs ru uk be bg sr el ");

    std::set<std::string_view> distinct;
    for (Language language : languages) {
        distinct.insert(rawValue(language));
        EXPECT_EQ(languageFromRawValue(rawValue(language)), language);
        // Greek is tested first because the second condition relies on declaration order: whatever
        // stands at or after russian counts as Cyrillic, and that range would take in Greek as
        // well.
        const Script expected = language == Language::greek ? Script::greek
                                : language >= Language::russian ? Script::cyrillic
                                                                : Script::latin;
        EXPECT_EQ(scriptOf(language), expected) << rawValue(language);
    }
    EXPECT_EQ(distinct.size(), 28u);
    EXPECT_EQ(languageFromRawValue("sr"), Language::serbian);
    EXPECT_EQ(scriptOf(Language::serbian), Script::cyrillic);
}

TEST(LanguageTest, UnknownOrMiscasedCodesGiveNoLanguage) {
    // The match is exact, with no trimming or case folding. "gr" is refused because the code for
    // Greek is "el".
    for (std::string_view code : {"EN", "En", "", "eng", "en ", " en", "gr", "zh"}) {
        EXPECT_EQ(languageFromRawValue(code), std::nullopt) << '"' << code << '"';
    }
}

TEST(TokenLanguageFilterTest, ScriptMembershipOfPieces) {
    // Each row gives the answer for all three scripts. Every character of a piece has to fit: the
    // lone accent passes for Latin and Greek, but "e" plus that accent fails for Greek because of
    // the "e". Malformed UTF-8 fits no script, even after valid letters.
    struct Case { std::string piece; bool latin; bool cyrillic; bool greek; };
    const Case cases[] = {
        {wordMark + "привет", false, true, false},
        {wordMark + "hello", true, false, false},
        {wordMark, true, true, true},
        {wordMark + wordMark, true, true, true},
        {"", true, true, true},
        {wordMark + "123,", true, true, true},
        {"café", true, false, false},
        {"ἀγάπη", false, false, true},     // polytonic Greek, U+1F00 block
        {"καλη", false, false, true},
        {"e\xCC\x81", true, false, false},  // e + combining acute U+0301
        {"\xCE\xB1\xCC\x81", false, false, true},  // alpha + the same combining acute
        {"\xCC\x81", true, false, true},    // the accent alone: in Latin and Greek ranges only
        {"Ђ", false, true, false},
        {"[", true, true, true},           // ASCII punctuation between the letter blocks
        {"@", true, true, true},
        {"A", true, false, false},          // U+0041: the first letter after "@"
        {"z", true, false, false},
        {"\x7F", true, true, true},
        {"\t", false, false, false},        // control characters belong to no script
        {"\xC2\x85", false, false, false},  // U+0085, C1 control
        {"\xC2\xA0", true, false, false},   // no-break space
        {"ɏ", true, false, false},          // U+024F, last of Latin Extended-B
        {"ɐ", false, false, false},         // U+0250, IPA
        {"ỹ", true, false, false},          // U+1EF9, Latin Extended Additional
        {"中", false, false, false},
        {"😀", false, false, false},
        {"\xFF", false, false, false},           // not UTF-8
        {"\xD0", false, false, false},           // truncated sequence
        {"\xC0\xA0", false, false, false},       // overlong space
        {"\xED\xA0\x80", false, false, false},   // surrogate U+D800
        {"ab\xE2\x96", false, false, false},     // a word mark cut short
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.piece);
        EXPECT_EQ(pieceMatchesScript(c.piece, Script::latin), c.latin);
        EXPECT_EQ(pieceMatchesScript(c.piece, Script::cyrillic), c.cyrillic);
        EXPECT_EQ(pieceMatchesScript(c.piece, Script::greek), c.greek);
    }
}

TEST(TokenLanguageFilterTest, PicksTheBestCandidateInTheScript) {
    // Id 100 is left out so that the cases can use it as an unknown id. Id 11 is punctuation and
    // can win for any script.
    const std::unordered_map<int, std::string> vocabulary{
        {7, wordMark + "hello"}, {9, wordMark + "при"}, {4, "вет"}, {3, "мир"}, {11, "."},
    };
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<int> ids;
        std::vector<float> logits;
        Script script;
        std::optional<int> chosen;
        float probability;
    };
    // For logits 5, 4, 4 the largest is subtracted first, giving weights 1, e^-1 and e^-1. Either
    // of the lower two then gets 0.3679 / 1.7358, about 0.212.
    const float oneInThree = std::exp(-1.0f) / (1 + 2 * std::exp(-1.0f));
    // When the largest logit is infinite or one is NaN, a token is still chosen but its
    // probability is 0, not NaN. A single negative infinity merely weighs nothing, which leaves 1
    // for the other candidate. If the two lists differ in length, the shorter one sets how many
    // candidates count.
    const Case cases[] = {
        {"tie keeps the earlier", {7, 9, 4}, {5, 4, 4}, Script::cyrillic, 9, oneInThree},
        {"later strictly higher wins", {7, 9, 4}, {5, 4, 4.5f}, Script::cyrillic, 4,
         std::exp(-0.5f) / (1 + std::exp(-1.0f) + std::exp(-0.5f))},
        {"already in script", {7, 9}, {3, 3}, Script::latin, 7, 0.5f},
        {"punctuation fits any script", {7, 11}, {2, 1}, Script::greek, 11,
         std::exp(-1.0f) / (1 + std::exp(-1.0f))},
        {"unknown ids are skipped", {100, 9}, {9, 1}, Script::cyrillic, 9, std::exp(-8.0f) / (1 + std::exp(-8.0f))},
        {"only the first as many as logits", {7, 9, 4, 3}, {1, 2}, Script::cyrillic, 9,
         1 / (1 + std::exp(-1.0f))},
        {"extra logits are ignored", {7, 9}, {1, 2, 50}, Script::cyrillic, 9, 1 / (1 + std::exp(-1.0f))},
        {"positive infinity", {7, 9}, {inf, 1}, Script::cyrillic, 9, 0},
        {"all negative infinity", {7, 9}, {-inf, -inf}, Script::cyrillic, 9, 0},
        {"one negative infinity", {7, 9}, {-inf, 0}, Script::cyrillic, 9, 1},
        {"not a number", {7, 9}, {nan, 1}, Script::cyrillic, 9, 0},
        {"no candidate in script", {7, 100}, {2, 1}, Script::greek, std::nullopt, 0},
        {"no candidates", {}, {}, Script::latin, std::nullopt, 0},
        {"ids without logits", {7, 9}, {}, Script::latin, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = filterTopK(c.ids, c.logits, vocabulary, c.script);
        // Stops here on a mismatch, because the lines below dereference both optionals. When both
        // are empty there is nothing more to compare.
        ASSERT_EQ(result.has_value(), c.chosen.has_value());
        if (!result) continue;
        EXPECT_EQ(result->tokenId, *c.chosen);
        EXPECT_NEAR(result->probability, c.probability, 1e-6f);
    }
    // Checks the formula against a literal figure, since the table compares results with
    // expressions of the same form.
    EXPECT_NEAR(oneInThree, 0.2119f, 1e-4f);
}

TEST(TokenLanguageFilterTest, EmptyVocabularyGivesNoResult) {
    const std::vector<int> ids{1, 2};
    const std::vector<float> logits{1, 2};
    EXPECT_EQ(filterTopK(ids, logits, {}, Script::latin), std::nullopt);
}

} // namespace
} // namespace velora
