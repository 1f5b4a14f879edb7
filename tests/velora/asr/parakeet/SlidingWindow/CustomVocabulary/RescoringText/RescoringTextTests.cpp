#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/Rescoring/RescoringText.h"

#include "platform/text/Unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace velora {
namespace {

using namespace RescoringText;

TEST(RescoringNormalization, keepsWordCharactersAndCollapsesSeparators) {
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {"  Hello,   World!  ", "hello world"},
        {"A+B", "ab"},
        {"a.b", "ab"},
        {"Dr. O'Neil-Smith,", "dr o'neil-smith"},
        {"rock'n'roll", "rock'n'roll"},
        {"?!.,;", ""},
        {"", ""},
        // Dropped punctuation between separators neither adds nor removes a space.
        {"a , b", "a b"},
        {"a\t\n b", "a b"},
        // A carriage return and a no-break space are not separators.
        {"a\rb", "ab"},
        {"a\u00A0b", "ab"},
        // Marks and numbers of any script stay; the case mapping is Unicode's.
        {"\u00C9COLE 42", "\u00E9cole 42"},
        {"Cafe\u0301", "cafe\u0301"},
        {"\u0661\u0662 \u0417\u0410", "\u0661\u0662 \u0437\u0430"},
        // A malformed byte reads as a replacement character, a symbol: dropped.
        {"a\xFF" "b", "ab"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalizeForSimilarity(c.text), c.expected) << c.text;
}

TEST(RescoringSimilarity, isOneMinusGraphemeDistanceOverTheLongerLength) {
    const struct {
        std::string a;
        std::string b;
        float expected;
    } cases[] = {
        {"flaw", "lawn", 0.5f},
        {"", "", 1.0f},
        {"abc", "ABC", 1.0f},
        {"", "abc", 0.0f},
        {"kuber", "kubernetes", 0.5f},
        {"kitten", "sitting", 1.0f - 3.0f / 7.0f},
        // One user-perceived character each: a flag, an accented letter in two
        // scalars, and CR LF.
        {"\U0001F1E9\U0001F1EA", "x", 0.0f},
        {"e\u0301tude", "etude", 0.8f},
        {"a\r\nb", "a b", 2.0f / 3.0f},
        // Canonically equivalent characters are equal; case is ignored beyond ASCII.
        {"\u00E9", "e\u0301", 1.0f},
        {"\u00C9COLE", "\u00E9cole", 1.0f},
        {"a\xFF", "ax", 0.5f},
    };
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(stringSimilarity(c.a, c.b), c.expected) << c.a << " / " << c.b;
        EXPECT_FLOAT_EQ(stringSimilarity(c.b, c.a), c.expected) << c.b << " / " << c.a;
    }
}

TEST(RescoringSimilarity, distanceAndCountAgreeBetweenASCIIAndUnicodePaths) {
    // The same edits with and without a multi-byte character in the text.
    EXPECT_EQ(characterDistance("kubernetes", "cubernetis"), 2);
    EXPECT_EQ(characterDistance("k\u00FCbernetes", "c\u00FCbernetis"), 2);
    EXPECT_EQ(characterCount("k\u00FCbernetes"), 10);
    EXPECT_EQ(characterCount("a\r\nb"), 3);
    EXPECT_EQ(characterDistance("ab", "ba"), 2);
}

TEST(RescoringNormalizedForms, canonicalFirstThenDistinctAliases) {
    const std::vector<NormalizedForm> forms = normalizedForms("Kube", {"kube", "KUBE!", "k8s"});
    const std::vector<NormalizedForm> expected{{"kube", 1, std::nullopt}, {"k8s", 1, "k8s"}};
    EXPECT_EQ(forms, expected);
}

TEST(RescoringNormalizedForms, emptyFormsAreSkippedAndWordsCounted) {
    const std::vector<NormalizedForm> forms = normalizedForms("!!", {"", "Visual  Studio Code", "??"});
    const std::vector<NormalizedForm> expected{{"visual studio code", 3, "Visual  Studio Code"}};
    EXPECT_EQ(forms, expected);
    EXPECT_EQ(wordCount(""), 0);
    EXPECT_EQ(wordCount("a  b "), 2);
}

TEST(RescoringNormalizedForms, termFormsGatherAliasesOfTermsWithTheSameText) {
    const std::vector<CustomVocabularyTerm> vocabulary{
        CustomVocabularyTerm("Postgres", std::nullopt, std::vector<std::string>{"pg"}),
        CustomVocabularyTerm("Kubernetes", std::nullopt, std::vector<std::string>{"k8s"}),
        CustomVocabularyTerm("kubernetes", std::nullopt, std::vector<std::string>{"kube"}),
        CustomVocabularyTerm("KUBERNETES"),
    };
    const std::vector<NormalizedForm> expected{
        {"kubernetes", 1, std::nullopt}, {"k8s", 1, "k8s"}, {"kube", 1, "kube"}};
    // The term's own aliases come again after the shared ones; the repeat is dropped.
    EXPECT_EQ(buildNormalizedForms(vocabulary[2], vocabulary), expected);
    EXPECT_EQ(buildNormalizedForms(vocabulary[3], vocabulary), expected);
    const std::vector<NormalizedForm> postgres{{"postgres", 1, std::nullopt}, {"pg", 1, "pg"}};
    EXPECT_EQ(buildNormalizedForms(vocabulary[0], vocabulary), postgres);
}

TEST(RescoringNormalizedForms, hashAgreesWithEquality) {
    std::unordered_set<NormalizedForm, NormalizedFormHash> set;
    set.insert({"kube", 1, std::nullopt});
    set.insert({"kube", 1, std::nullopt});
    set.insert({"kube", 1, "kube"});
    set.insert({"kube", 2, std::nullopt});
    EXPECT_EQ(set.size(), 3u);
}

TEST(RescoringNormalizedForms, vocabularySetHoldsEveryTermAndAlias) {
    const std::vector<CustomVocabularyTerm> vocabulary{
        CustomVocabularyTerm("Kubernetes", std::nullopt, std::vector<std::string>{"K8s!", "..."}),
        CustomVocabularyTerm("--"),
        CustomVocabularyTerm("?!"),
        CustomVocabularyTerm("Visual Studio"),
    };
    const std::unordered_set<std::string> expected{"kubernetes", "k8s", "--", "visual studio"};
    EXPECT_EQ(buildVocabularyNormalizedSet(vocabulary), expected);
}

TEST(RescoringCapitalization, upperCasesTheReplacementOnlyForAnUpperCaseOriginal) {
    const struct {
        std::string original;
        std::string replacement;
        std::string expected;
    } cases[] = {
        {"Apple", "iphone", "Iphone"},
        {"apple", "iphone", "iphone"},
        {"Apple", "iPhone", "IPhone"},
        {"Apple", "1phone", "1phone"},
        {"Apple", "Iphone", "Iphone"},
        {"", "iphone", "iphone"},
        {"Apple", "", ""},
        {"1pple", "iphone", "iphone"},
        // Beyond ASCII: the full mapping of one character may be longer.
        {"\u00C9cole", "\u00E9cole", "\u00C9cole"},
        {"Stra\u00DFe", "\u00DFtra", "SStra"},
        // A decomposed accented capital is one upper-case character.
        {"E\u0301cole", "ecole", "Ecole"},
        // A title-case letter is neither upper nor lower case.
        {"\u01C5ungla", "dzungla", "dzungla"},
        {"Apple", "\u01C6ungla", "\u01C4ungla"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(preserveCapitalization(c.original, c.replacement), c.expected) << c.original << " / " << c.replacement;
    }
}

TEST(RescoringSubstring, returnsWholeCharactersWithinTheText) {
    // "«" and "é" take two bytes each; "e\u0301" is one character of three bytes.
    const std::string text = "\u00ABcaf\u00E9\u00BB e\u0301!";
    const struct {
        int lowerBound;
        int upperBound;
        std::optional<std::string> expected;
    } cases[] = {
        {0, 0, ""},
        {2, 7, "caf\u00E9"},
        {0, static_cast<int>(text.size()), text},
        {10, 13, "e\u0301"},
        {1, 7, std::nullopt},   // splits "«"
        {2, 6, std::nullopt},   // splits "é"
        {10, 11, std::nullopt}, // splits the decomposed "é"
        {2, 15, std::nullopt},  // past the end
        {-1, 2, std::nullopt},
        {7, 2, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(substring(text, UTF8Range{c.lowerBound, c.upperBound}), c.expected)
            << c.lowerBound << "..<" << c.upperBound;
    }
}

TEST(RescoringAlignment, placesWordsUniquelyAndTrimsThemToTheirLexicalCore) {
    using Ranges = std::vector<std::optional<UTF8Range>>;
    const struct {
        std::string text;
        std::vector<std::string> words;
        Ranges expected;
    } cases[] = {
        {"\u00ABHello\u00BB, world.", {"\u00ABHello\u00BB,", "world."}, {UTF8Range{2, 7}, UTF8Range{11, 16}}},
        // Case-sensitive, and letters may not be skipped.
        {"\u00ABHello\u00BB, world.", {"hello", "world"}, {std::nullopt, std::nullopt}},
        {"the the", {"the"}, {std::nullopt}},
        {"the the", {"the", "the"}, {UTF8Range{0, 3}, UTF8Range{4, 7}}},
        // Two placements: ambiguous.
        {"--", {"-"}, {std::nullopt}},
        // Only marks: placed, but no lexical core.
        {"\u00BB.", {"\u00BB."}, {std::nullopt}},
        {"ok \u00BB. go", {"ok", "\u00BB.", "go"}, {UTF8Range{0, 2}, std::nullopt, UTF8Range{7, 9}}},
        {"", {}, {}},
        {"a b", {"a", ""}, {std::nullopt, std::nullopt}},
        {"x the", {"the"}, {std::nullopt}},
        {"the end x", {"the", "end"}, {std::nullopt, std::nullopt}},
        // Punctuation the words leave out may be skipped before, between and after them.
        {"(we) deploy... today!", {"we", "deploy", "today"}, {UTF8Range{1, 3}, UTF8Range{5, 11}, UTF8Range{15, 20}}},
        {"\u201Cquoted\u201D", {"\u201Cquoted\u201D"}, {UTF8Range{3, 9}}},
        // Technical marks, math and currency symbols are safe ends; "!" and "?" are not.
        {"C++ $5 x=y", {"C++", "$5", "x=y"}, {UTF8Range{0, 3}, UTF8Range{4, 6}, UTF8Range{7, 10}}},
        {"node.js @home 50%", {"node.js", "@home", "50%"}, {UTF8Range{0, 7}, UTF8Range{8, 13}, UTF8Range{14, 17}}},
        {"wow! why?", {"wow!", "why?"}, {std::nullopt, std::nullopt}},
        // A word may not end inside a character: "e" of a decomposed "é".
        {"e\u0301", {"e"}, {std::nullopt}},
        {"caf\u00E9 \u00E9t\u00E9", {"caf\u00E9", "\u00E9t\u00E9"}, {UTF8Range{0, 5}, UTF8Range{6, 11}}},
        // A malformed byte is one character and no safe end of a word.
        {"ok \xFF go", {"ok", "\xFF", "go"}, {UTF8Range{0, 2}, std::nullopt, UTF8Range{5, 7}}},
    };
    for (const auto& c : cases) EXPECT_EQ(alignBaseWordsToUTF8Ranges(c.text, c.words), c.expected) << c.text;
}

TEST(RescoringAlignment, aWordOfTheTextCanBeReadBackThroughItsRange) {
    const std::string text = "We deploy \u00ABKubernetes\u00BB today, 5\u20AC each.";
    const std::vector<std::string> words{"We", "deploy", "\u00ABKubernetes\u00BB", "today,", "5\u20AC", "each."};
    const auto ranges = alignBaseWordsToUTF8Ranges(text, words);
    const std::vector<std::string> expected{"We", "deploy", "Kubernetes", "today", "5\u20AC", "each"};
    ASSERT_EQ(ranges.size(), expected.size());
    for (std::size_t index = 0; index < ranges.size(); ++index) {
        ASSERT_TRUE(ranges[index].has_value()) << index;
        EXPECT_EQ(substring(text, *ranges[index]), expected[index]);
    }
}

TEST(RescoringAlignment, interchangeableWordsAreSearchedOncePerState) {
    // Thirty "-" words fit the sixty dashes in about 1e17 ways; without the
    // remembered dead states the search for the missing last word never ends.
    const std::string text = std::string(60, '-') + "x";
    std::vector<std::string> words(30, "-");
    words.push_back("y");
    const auto impossible = alignBaseWordsToUTF8Ranges(text, words);
    EXPECT_EQ(impossible, std::vector<std::optional<UTF8Range>>(words.size()));

    // One word per dash has exactly one placement, which the search must still prove.
    std::vector<std::string> every(60, "-");
    every.push_back("x");
    const auto placed = alignBaseWordsToUTF8Ranges(text, every);
    ASSERT_EQ(placed.size(), every.size());
    for (int index = 0; index <= 60; ++index) {
        EXPECT_EQ(placed[static_cast<std::size_t>(index)], (UTF8Range{index, index + 1})) << index;
    }
}

TEST(RescoringLexicalBoundary, classifiesCharacters) {
    const struct {
        std::string character;
        bool safe;
    } cases[] = {
        {"a", true},  {"\u00E9", true}, {"7", true},      {"\u2167", true}, {"\u00BD", true}, {"#", true},
        {"\u2019", true}, {"^", true},  {"+", true},      {"=", true},      {"$", true},      {"\u20AC", true},
        {"+\u0301", true}, {"!", false}, {"?", false},    {"\u0301", false}, {" ", false},    {"(", false},
        {"\u00BB", false}, {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isSafeLexicalBoundary(c.character), c.safe) << c.character;
}

TEST(RescoringTokenPieces, recogniseAndStripTheWordMark) {
    const struct {
        std::string token;
        bool boundary;
        std::string stripped;
    } cases[] = {
        {"\u2581hel", true, "hel"}, {" lo", true, "lo"}, {"lo", false, "lo"},
        {"\u2581", true, ""},       {"", false, ""},     {"\u2581\u2581x", true, "\u2581x"},
        {"x\u2581", false, "x\u2581"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isWordBoundary(c.token), c.boundary) << c.token;
        EXPECT_EQ(stripWordBoundaryPrefix(c.token), c.stripped) << c.token;
    }
}

TEST(RescoringConcurrency, firstUseFromSeveralThreadsGivesOneAnswer) {
    // The character sets are built on first use; every thread must see them
    // whole. ICU loads its break rules on this thread first: the library is
    // prebuilt, so ThreadSanitizer cannot see its own once-only loading.
    ASSERT_EQ(platform::text::graphemeClusters("\u00ABHi").size(), 3u);
    std::vector<std::vector<std::optional<UTF8Range>>> results(4);
    std::vector<std::thread> threads;
    for (auto& result : results) {
        threads.emplace_back([&result] { result = alignBaseWordsToUTF8Ranges("\u00ABHi\u00BB, you.", {"\u00ABHi\u00BB,", "you."}); });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& result : results) {
        EXPECT_EQ(result, (std::vector<std::optional<UTF8Range>>{UTF8Range{2, 4}, UTF8Range{8, 11}}));
    }
}

}  // namespace
}  // namespace velora
