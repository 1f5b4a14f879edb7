/*
 * Checks findCandidateTermsForWord, which takes a word and the words after it and returns
 * vocabulary terms that resemble the word, its joins with its followers, or the spaced phrase.
 * Without a tree in the CandidateSource it compares with the whole vocabulary; with one it
 * searches within a radius derived from the threshold, so the two ways can give different lists.
 * summary() keeps the order of the matches, which makes ranking part of what the tests check.
 */
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/Rescoring/CandidateTerms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace velora {
namespace {

using CandidateTerms::CandidateMatch;
using CandidateTerms::CandidateSource;
using CandidateTerms::findCandidateTermsForWord;

// What a test expects of one match: the term's original text, its similarity and the number of
// transcript words it covers.
struct Found {
    std::string term;
    float similarity;
    int span;

    bool operator==(const Found& other) const {
        // Similarities come out of divisions and square roots, so they are compared within 1e-5;
        // text and span must be equal.
        return term == other.term && std::fabs(similarity - other.similarity) < 1e-5f && span == other.span;
    }
    // Lets GoogleTest print readable values when an expectation fails.
    friend std::ostream& operator<<(std::ostream& out, const Found& found) {
        return out << "(" << found.term << ", " << found.similarity << ", span " << found.span << ")";
    }
};

std::vector<Found> summary(const std::vector<CandidateMatch>& matches) {
    std::vector<Found> found;
    for (const auto& match : matches) found.push_back({match.term.text(), match.similarity, match.spanLength});
    return found;
}

// Leaves the other optional fields unset; only the term's own threshold matters to these tests.
CustomVocabularyTerm term(const std::string& text, std::optional<float> minSimilarity = std::nullopt) {
    return CustomVocabularyTerm(text, std::nullopt, std::nullopt, std::nullopt, std::nullopt, minSimilarity);
}

struct Case {
    const char* name;
    std::vector<CustomVocabularyTerm> vocabulary;
    std::string word;
    std::vector<std::string> following;
    float minSimilarity;
    std::vector<Found> expected;
};

TEST(CandidateTermsLinearScan, comparesWordsJoinsAndPhrasesWithEachTerm) {
    // "abcd" against "ab" is two edits in four, 0.5, and a join is further scaled by the root of
    // the length ratio, 2 / 4. The result, about 0.354, just clears the 0.3 of its row.
    const float joinedOfAbAndAbcd = 0.5f * std::sqrt(0.5f);
    // Matches are ranked by similarity, then by longer span, then by the order found. A threshold
    // is met by equality: "kuber" is five edits in ten from "Kubernetes" and is kept at 0.5. An
    // empty following word stays in the phrase as an extra space, so "ab", "" and "cd" read "ab
    // cd", one edit in six from the term. For a term's own threshold, three edits in twenty give
    // 0.85, which fails 0.9 but passes the argument's 0.5.
    const Case cases[] = {
        {"a split word joins into the term",
         {term("Kubernetes")}, "kuber", {"netes"}, 0.5f,
         {{"Kubernetes", 1.0f, 2}, {"Kubernetes", 0.5f, 1}}},
        {"no following word: the word alone",
         {term("Kubernetes")}, "kubernetis", {}, 0.5f,
         {{"Kubernetes", 0.9f, 1}}},
        // "cubernetis" against "kubernetes": two edits in ten.
        {"the issue's split: a two-word join",
         {term("Kubernetes"), term("Postgres")}, "cuber", {"netis", "today"}, 0.75f,
         {{"Kubernetes", 0.8f, 2}}},
        {"a phrase term is never compared with the word alone",
         {term("Visual Studio")}, "visual", {}, 0.0f,
         {}},
        {"a one-word term is never compared with a spaced phrase",
         {term("abcd")}, "ab", {"cd"}, 0.0f,
         {{"abcd", 1.0f, 2}, {"abcd", 0.5f, 1}}},
        {"phrases reach four words at most",
         {term("New York City Hall")}, "new", {"york", "city", "hall", "today"}, 0.3f,
         {{"New York City Hall", 1.0f, 4}, {"New York City Hall", 1.0f - 5.0f / 18.0f, 3},
          {"New York City Hall", 1.0f - 10.0f / 18.0f, 2}}},
        {"a three-piece join of five characters is not tried",
         {term("abcd")}, "ab", {"c", "d"}, 0.4f,
         {{"abcd", 0.75f * std::sqrt(0.75f), 2}, {"abcd", 0.5f, 1}}},
        {"a three-piece join of six characters is",
         {term("abcdef")}, "abc", {"de", "f"}, 0.8f,
         {{"abcdef", 1.0f, 3}}},
        {"an empty following word stops the joins but not the phrases",
         {term("ab"), term("ab cd")}, "ab", {"", "cd"}, 0.3f,
         {{"ab", 1.0f, 1}, {"ab cd", 1.0f - 1.0f / 6.0f, 3}, {"ab cd", 1.0f - 2.0f / 5.0f, 2}}},
        {"equal similarity: the longer span first, then the order found",
         {term("ab"), term("ab cd"), term("AB")}, "ab", {"cd"}, 0.3f,
         {{"ab cd", 1.0f, 2}, {"ab", 1.0f, 1}, {"AB", 1.0f, 1}, {"ab", joinedOfAbAndAbcd, 2},
          {"AB", joinedOfAbAndAbcd, 2}}},
        {"a term's own threshold wins over the argument",
         {term("abcdefghijklmnopqrst", 0.9f), term("ABCDEFGHIJKLMNOPQRST")}, "abcdefghijklmnopqxyz", {}, 0.5f,
         {{"ABCDEFGHIJKLMNOPQRST", 0.85f, 1}}},
        {"terms that normalise to nothing are skipped",
         {term("?!"), term("Kube")}, "kube", {}, 0.0f,
         {{"Kube", 1.0f, 1}}},
        {"an empty word has no candidates",
         {term("Kubernetes")}, "", {"kubernetes"}, 0.0f,
         {}},
    };
    for (const auto& c : cases) {
        // The null tree selects the linear scan, so the 3 limits nothing in these rows.
        const CandidateSource source{c.vocabulary, nullptr, 3};
        EXPECT_EQ(summary(findCandidateTermsForWord(source, c.word, c.following, c.minSimilarity, std::nullopt)),
                  c.expected)
            << c.name;
    }
}

TEST(CandidateTermsTree, searchesTheTreeWithinARadiusFromTheThreshold) {
    const std::vector<CustomVocabularyTerm> vocabulary{term("Kubernetes"), term("Postgres"), term("Grafana")};
    const BKTree tree(vocabulary);
    const CandidateSource source{vocabulary, &tree, 3};
    // "kuber" is five edits away, beyond the radius of min(3, 0.5 × 5); the
    // joined and the spaced query both find the term.
    EXPECT_EQ(summary(findCandidateTermsForWord(source, "kuber", {"netes"}, 0.5f, std::nullopt)),
              (std::vector<Found>{{"Kubernetes", 1.0f, 2}, {"Kubernetes", 1.0f - 1.0f / 11.0f, 2}}));
    // One edit in nine: the longer of the two texts, here the query, is the divisor.
    EXPECT_EQ(summary(findCandidateTermsForWord(source, "postgress", {}, 0.5f, std::nullopt)),
              (std::vector<Found>{{"Postgres", 1.0f - 1.0f / 9.0f, 1}}));
    EXPECT_TRUE(findCandidateTermsForWord(source, "", {"kubernetes"}, 0.0f, std::nullopt).empty());
    // An empty tree is still a tree: the search does not fall back to the vocabulary, although
    // "kubernetes" is in it word for word.
    const BKTree empty({});
    EXPECT_TRUE(findCandidateTermsForWord({vocabulary, &empty, 3}, "kubernetes", {}, 0.0f, std::nullopt).empty());
}

TEST(CandidateTermsTree, searchFloorAndNonFiniteThresholdsWidenTheSearch) {
    // "kuberne" is three edits from the term, which accepts it by its own threshold.
    const std::vector<CustomVocabularyTerm> vocabulary{term("Kubernetes", 0.6f)};
    const BKTree tree(vocabulary);
    const CandidateSource source{vocabulary, &tree, 3};
    // Three edits in ten give 0.7, above the term's own 0.6. Whether it is listed depends only on
    // the search reaching distance 3.
    const std::vector<Found> found{{"Kubernetes", 0.7f, 1}};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The radius is (1 - threshold) times the query's seven characters, rounded down and capped at
    // 3. A floor can only lower the threshold used for it: 0.7 alone gives 2, while a floor of 0.5
    // gives 3. At 1e9 the radius turns negative and nothing is searched, but NaN counts as no
    // limit and takes the maximum.
    const struct {
        const char* name;
        float minSimilarity;
        std::optional<float> searchFloor;
        std::vector<Found> expected;
    } cases[] = {
        {"radius ⌊0.3 × 7⌋ = 2 misses it", 0.7f, std::nullopt, {}},
        {"a lower floor widens the radius to 3", 0.7f, 0.5f, found},
        {"a higher floor does not narrow it", 0.5f, 0.9f, found},
        {"a radius capped at the tree's maximum", 0.0f, std::nullopt, found},
        {"a non-finite threshold searches at the maximum", nan, std::nullopt, found},
        {"a non-finite floor searches at the maximum", 0.7f, nan, found},
        {"a threshold far above 1 searches nothing", 1e9f, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(summary(findCandidateTermsForWord(source, "kuberne", {}, c.minSimilarity, c.searchFloor)), c.expected)
            << c.name;
    }
    // Linear scanning ignores the floor: it compares every term.
    EXPECT_EQ(summary(findCandidateTermsForWord({vocabulary, nullptr, 3}, "kuberne", {}, 0.7f, std::nullopt)), found);
}

TEST(CandidateTermsTree, spacedPhrasesGetOneMoreEditThanSingleQueries) {
    const std::vector<CustomVocabularyTerm> vocabulary{term("New York")};
    const BKTree tree(vocabulary);
    // "new yorkk" is one edit away from "new york"; "newyorkk" two.
    const auto matches = findCandidateTermsForWord({vocabulary, &tree, 3}, "new", {"yorkk"}, 0.5f, std::nullopt);
    // The spaced phrase is one edit in nine away, about 0.89, and ranks first. The join is two
    // edits in eight, 0.75, scaled by 1 because both texts have eight characters.
    EXPECT_EQ(summary(matches), (std::vector<Found>{{"New York", 1.0f - 1.0f / 9.0f, 2},
                                                    {"New York", (1.0f - 2.0f / 8.0f) * 1.0f, 2}}));
    // With a radius of zero only the spaced phrase, allowed one edit, is found.
    const auto tight = findCandidateTermsForWord({vocabulary, &tree, 0}, "new", {"yorkk"}, 0.5f, std::nullopt);
    // The join would need two edits and is gone at radius zero, so one match is left.
    EXPECT_EQ(summary(tight), (std::vector<Found>{{"New York", 1.0f - 1.0f / 9.0f, 2}}));
}

}  // namespace
}  // namespace velora
