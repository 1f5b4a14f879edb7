/*
 * Finds vocabulary terms that resemble a word alone or run together with the words after it,
 * either by scanning the vocabulary or by querying a BKTree. Both routes form the same joins and
 * spaced phrases, score them, and pass each score to a shared list that applies the threshold. The
 * radius of a tree query only limits which terms are scored. The entry point picks the route and
 * sorts the result; one term can appear several times with different spans.
 */
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/Rescoring/CandidateTerms.h"

#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/Rescoring/RescoringText.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velora::CandidateTerms {

namespace {

// Keeps the candidates that reach their term's threshold.
class CandidateList {
public:
    explicit CandidateList(float minSimilarity) : minSimilarity_(minSimilarity) {}

    void keep(const CustomVocabularyTerm& term, float similarity, int spanLength) {
        // A term's own minimum replaces the general one, whether it is stricter or looser.
        if (similarity >= term.minSimilarity().value_or(minSimilarity_)) {
            matches_.push_back(CandidateMatch{term, similarity, spanLength});
        }
    }

    // Moves the matches out, so it is called once, as the last step.
    std::vector<CandidateMatch> take() { return std::move(matches_); }

private:
    float minSimilarity_;
    std::vector<CandidateMatch> matches_;
};

// A join of unequal lengths is worth less: √(shorter ÷ longer), in characters.
float lengthFactor(std::string_view a, std::string_view b) {
    const int left = RescoringText::characterCount(a);
    const int right = RescoringText::characterCount(b);
    const int longest = std::max(left, right);
    // Two empty texts count as equal in length, which also avoids dividing zero by zero.
    if (longest == 0) return 1.0f;
    return std::sqrt(static_cast<float>(std::min(left, right)) / static_cast<float>(longest));
}

float joinedSimilarity(std::string_view joined, std::string_view termText) {
    // A join of 4 characters against a term of 9 has its similarity multiplied by √(4/9), about
    // 0.67.
    return RescoringText::stringSimilarity(joined, termText) * lengthFactor(joined, termText);
}

// The word followed by the first `following` adjacent words, separated by single spaces.
std::string spacedPhrase(std::string_view word, const std::vector<std::string>& adjacent, std::size_t following) {
    // The caller must keep `following` within the size of `adjacent`, as the loop does not check.
    // "new" with "york", "city" and 2 gives "new york city".
    std::string phrase(word);
    for (std::size_t index = 0; index < following; ++index) {
        phrase += ' ';
        phrase += adjacent[index];
    }
    return phrase;
}

// Spans of the spaced phrases: 2 up to one more than the following words, at most 4.
int longestPhraseSpan(const std::vector<std::string>& adjacent) {
    // With five following words this is 3 + 1 = 4; with none it is 1, and loops starting at span 2
    // do not run.
    return static_cast<int>(std::min<std::size_t>(adjacent.size(), 3)) + 1;
}

// The join of the word with its next two, when both are there and it is long enough to mean something.
std::optional<std::string> threeWordJoin(std::string_view word, const std::vector<std::string>& adjacent) {
    if (adjacent.size() < 2 || adjacent[0].empty() || adjacent[1].empty()) return std::nullopt;
    std::string joined = std::string(word) + adjacent[0] + adjacent[1];
    // Six characters is the shortest join accepted: "ab", "cd", "ef" passes, while "ab", "cd", "e"
    // does not.
    if (RescoringText::characterCount(joined) <= 5) return std::nullopt;
    return joined;
}

// A one-word term is compared with the word, then with the joins of two and three words, to catch
// a term that was split: "kube" and "rnetes" join to "kubernetes". Each comparison that reaches
// the threshold adds its own match.
void scanTerm(const CustomVocabularyTerm& term, std::string_view word, const std::vector<std::string>& adjacent,
              CandidateList& candidates) {
    const std::string normalized = RescoringText::normalizeForSimilarity(term.text());
    if (normalized.empty()) return;
    if (RescoringText::wordCount(normalized) <= 1) {
        candidates.keep(term, RescoringText::stringSimilarity(word, normalized), 1);
        if (!adjacent.empty() && !adjacent[0].empty()) {
            candidates.keep(term, joinedSimilarity(std::string(word) + adjacent[0], normalized), 2);
        }
        if (const auto joined = threeWordJoin(word, adjacent)) {
            candidates.keep(term, joinedSimilarity(*joined, normalized), 3);
        }
        return;
    }
    // A phrase term is only ever compared with phrases.
    if (adjacent.empty()) return;
    // The span counts the word itself, so span 2 takes one following word.
    for (int span = 2; span <= longestPhraseSpan(adjacent); ++span) {
        const std::string phrase = spacedPhrase(word, adjacent, static_cast<std::size_t>(span - 1));
        candidates.keep(term, RescoringText::stringSimilarity(phrase, normalized), span);
    }
}

// ⌊f × length⌋ capped at `cap`; a width that is not a finite number searches as wide as allowed.
int searchRadius(float widening, int length, int cap) {
    // At a widening of 0.5, a length of 5 gives 2.5 and so radius 2; a length of 10 gives 5, which
    // a cap of 3 cuts to 3.
    const double wanted = static_cast<double>(widening) * static_cast<double>(length);
    if (!std::isfinite(wanted) || wanted >= static_cast<double>(cap)) return cap;
    if (wanted <= -1.0) return -1;  // finds nothing, as any negative radius; a huge one must not reach the int cast
    return static_cast<int>(wanted);
}

}  // namespace

std::vector<CandidateMatch> linearScanCandidates(const std::vector<CustomVocabularyTerm>& vocabulary,
                                                 std::string_view normalizedWord,
                                                 const std::vector<std::string>& adjacentNormalized,
                                                 float minSimilarity) {
    CandidateList candidates(minSimilarity);
    if (normalizedWord.empty()) return candidates.take();
    for (const CustomVocabularyTerm& term : vocabulary) scanTerm(term, normalizedWord, adjacentNormalized, candidates);
    return candidates.take();
}

// The radius follows the lower of minSimilarity and searchFloor, so a floor can only widen the
// search; matches are still held to the term's own minimum or minSimilarity. With 0.6 and a floor
// of 0.5 the widening is 0.5, and a word of six characters searches up to 3 edits, if the cap
// allows.
std::vector<CandidateMatch> treeCandidates(const BKTree& tree, int bkTreeMaxDistance, std::string_view normalizedWord,
                                           const std::vector<std::string>& adjacentNormalized, float minSimilarity,
                                           std::optional<float> searchFloor) {
    CandidateList candidates(minSimilarity);
    if (normalizedWord.empty()) return candidates.take();
    const bool finite = std::isfinite(minSimilarity) && (!searchFloor || std::isfinite(*searchFloor));
    // Infinity makes searchRadius return the cap, so a threshold that is not finite never narrows
    // the search.
    const float widening = finite ? 1.0f - std::min(minSimilarity, searchFloor.value_or(minSimilarity))
                                  : std::numeric_limits<float>::infinity();
    const auto radius = [&](std::string_view query, int cap, bool atLeastThree) {
        const int length = RescoringText::characterCount(query);
        // Short queries count as three characters so they still tolerate an edit: at a widening of
        // 0.4, two characters would give 0.8 and radius 0, while three give 1.2 and radius 1.
        return searchRadius(widening, atLeastThree ? std::max(length, 3) : length, cap);
    };
    const auto gather = [&](const std::string& query, int maxDistance, int span, bool joined) {
        for (const BKTree::SearchResult& result : tree.search(query, maxDistance)) {
            // Scores use the lower-cased text stored in the tree, whereas the linear scan compares
            // with the output of normalizeForSimilarity. One-word and phrase terms are not told
            // apart here either: each query can match both.
            const float similarity = joined ? joinedSimilarity(query, result.normalizedText)
                                            : RescoringText::stringSimilarity(query, result.normalizedText);
            candidates.keep(result.term, similarity, span);
        }
    };

    const std::string word(normalizedWord);
    gather(word, radius(word, bkTreeMaxDistance, true), 1, false);
    if (adjacentNormalized.empty()) return candidates.take();
    if (!adjacentNormalized[0].empty()) {
        const std::string joined = word + adjacentNormalized[0];
        gather(joined, radius(joined, bkTreeMaxDistance, true), 2, true);
    }
    if (const auto joined = threeWordJoin(word, adjacentNormalized)) {
        // The minimum length of three is not needed here, since threeWordJoin returns only joins
        // of more than five characters.
        gather(*joined, radius(*joined, bkTreeMaxDistance, false), 3, true);
    }
    // Spaced phrases get one more edit than single queries.
    for (int span = 2; span <= longestPhraseSpan(adjacentNormalized); ++span) {
        const std::string phrase = spacedPhrase(word, adjacentNormalized, static_cast<std::size_t>(span - 1));
        gather(phrase, radius(phrase, bkTreeMaxDistance + 1, true), span, false);
    }
    return candidates.take();
}

std::vector<CandidateMatch> findCandidateTermsForWord(const CandidateSource& source, std::string_view normalizedWord,
                                                      const std::vector<std::string>& adjacentNormalized,
                                                      float minSimilarity, std::optional<float> searchFloor) {
    // With a tree present the source's vocabulary is not consulted; without one searchFloor has no
    // effect, because the scan scores the terms without a radius.
    std::vector<CandidateMatch> candidates =
        source.tree ? treeCandidates(*source.tree, source.bkTreeMaxDistance, normalizedWord, adjacentNormalized,
                                     minSimilarity, searchFloor)
                    : linearScanCandidates(source.vocabulary, normalizedWord, adjacentNormalized, minSimilarity);
    // The best similarity comes first, and among equals the longer span, so a match covering two
    // words precedes an equal one covering one. Remaining ties keep the order in which they were
    // found, which for the scan is vocabulary order.
    std::stable_sort(candidates.begin(), candidates.end(), [](const CandidateMatch& a, const CandidateMatch& b) {
        if (a.similarity != b.similarity) return a.similarity > b.similarity;
        return a.spanLength > b.spanLength;
    });
    return candidates;
}

}  // namespace velora::CandidateTerms
