/*
 * Checks BKTree searches against fixed answers and against a plain comparison of the query with
 * the full term list. A search returns terms with their edit distances in no fixed order, so
 * found() and everyTermWithin() both sort into (text, distance) pairs before results are compared.
 * The plain comparison is the measure of truth: it prunes nothing, so a term it finds and the tree
 * does not was lost in the search.
 */
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/Rescoring/BKTree.h"

#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/Rescoring/RescoringText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace velora {
namespace {

std::vector<CustomVocabularyTerm> termsOf(const std::vector<std::string>& texts) {
    std::vector<CustomVocabularyTerm> terms;
    for (const std::string& text : texts) terms.emplace_back(text);
    return terms;
}

// (term text, distance), sorted: search order is not defined.
std::vector<std::pair<std::string, int>> found(const std::vector<BKTree::SearchResult>& results) {
    // Built from the term's original spelling, so terms that differ only in case stay distinct and
    // duplicates remain visible.
    std::vector<std::pair<std::string, int>> pairs;
    for (const auto& result : results) pairs.emplace_back(result.term.text(), result.distance);
    std::sort(pairs.begin(), pairs.end());
    return pairs;
}

// What a search must return, by comparing the query with every term.
std::vector<std::pair<std::string, int>> everyTermWithin(const std::vector<CustomVocabularyTerm>& terms,
                                                         const std::string& query, int maxDistance) {
    std::vector<std::pair<std::string, int>> pairs;
    for (const auto& term : terms) {
        // Terms are compared in lower case but the query is taken as given, so callers must pass
        // one already in lower case. The random words are.
        const int distance = RescoringText::characterDistance(query, term.textLowercased());
        if (distance <= maxDistance) pairs.emplace_back(term.text(), distance);
    }
    std::sort(pairs.begin(), pairs.end());
    return pairs;
}

TEST(BKTree, emptyTreeFindsNothing) {
    // With no root to start from, even a radius of 100 must return nothing.
    const BKTree tree({});
    EXPECT_TRUE(tree.isEmpty());
    EXPECT_EQ(tree.count(), 0);
    EXPECT_TRUE(tree.search("", 3).empty());
    EXPECT_TRUE(tree.search("kubernetes", 100).empty());
}

TEST(BKTree, termsWithTheSameLowerCasedTextAreAllFound) {
    const BKTree tree(termsOf({"Kube", "kube", "Postgres", "KUBE"}));
    EXPECT_FALSE(tree.isEmpty());
    // Terms at distance zero from each other are all kept and counted, not merged into one.
    EXPECT_EQ(tree.count(), 4);
    // Sorting goes by bytes, which puts capitals first: "KUBE", "Kube", "kube".
    const std::vector<std::pair<std::string, int>> expected{{"KUBE", 0}, {"Kube", 0}, {"kube", 0}};
    EXPECT_EQ(found(tree.search("kube", 0)), expected);
    // The query is lower-cased before comparing.
    EXPECT_EQ(found(tree.search("KuBe", 0)), expected);
    const auto results = tree.search("KUBE", 0);
    ASSERT_FALSE(results.empty());
    for (const auto& result : results) EXPECT_EQ(result.normalizedText, "kube");
}

TEST(BKTree, searchFindsExactlyTheTermsWithinTheRadius) {
    // Random short words over a small alphabet give many equal distances and
    // deep subtrees, where a wrong pruning bound would lose terms.
    std::mt19937 random(5);
    // The seed is fixed, so a failure comes back with the same words on the next run with the same
    // library.
    std::uniform_int_distribution<int> length(1, 9);
    std::uniform_int_distribution<int> letter(0, 4);
    const auto randomWord = [&] {
        std::string word(static_cast<std::size_t>(length(random)), 'a');
        for (char& character : word) character = static_cast<char>('a' + letter(random));
        return word;
    };
    std::vector<std::string> texts;
    // 400 words from five letters may well repeat; repeats count too, which with the two words
    // added below makes 402.
    for (int index = 0; index < 400; ++index) texts.push_back(randomWord());
    texts.push_back("Caf\u00E9");
    texts.push_back("cafe");
    const auto terms = termsOf(texts);
    const BKTree tree(terms);
    EXPECT_EQ(tree.count(), 402);
    for (int query = 0; query < 60; ++query) {
        const std::string text = randomWord();
        // Radius 0 checks exact matches, and each larger one widens the band of child distances
        // that may not be pruned.
        for (int radius = 0; radius <= 4; ++radius) {
            EXPECT_EQ(found(tree.search(text, radius)), everyTermWithin(terms, text, radius)) << text << " " << radius;
        }
    }
    const std::vector<std::pair<std::string, int>> accented{{"Caf\u00E9", 0}, {"cafe", 1}};
    // Lower-casing has to reach beyond ASCII to match the first term at distance 0. The second is
    // one edit away because characters are counted, not the two UTF-8 bytes of the accented
    // letter.
    EXPECT_EQ(found(tree.search("CAF\u00C9", 1)), accented);
    // A negative radius finds nothing.
    EXPECT_TRUE(tree.search("cafe", -1).empty());
}

TEST(BKTree, aCopySearchesTheSame) {
    const auto terms = termsOf({"kubernetes", "postgres", "grafana", "prometheus", "kafka"});
    const BKTree original(terms);
    // Copy and original are both searched afterwards, so copying must leave the source usable.
    const BKTree copy = original;
    EXPECT_EQ(found(copy.search("postgress", 2)), found(original.search("postgress", 2)));
    EXPECT_EQ(found(copy.search("postgress", 2)), (std::vector<std::pair<std::string, int>>{{"postgres", 1}}));
}

}  // namespace
}  // namespace velora
