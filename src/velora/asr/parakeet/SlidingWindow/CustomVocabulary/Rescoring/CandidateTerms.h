// Which vocabulary terms a transcript word could be a misrecognition of: the
// terms whose text resembles the word alone, or joined with the one, two or
// three words after it, each with its similarity and the number of transcript
// words it would replace, best first. Small vocabularies are scanned term by
// term; a BK-tree answers for large ones. Pure functions of their arguments.
//
//   auto candidates = velora::CandidateTerms::findCandidateTermsForWord(
//       {vocabulary.terms, nullptr, 3}, "kuber", {"netes"}, 0.5f, std::nullopt);
//   // (Kubernetes, 1.0, span 2), (Kubernetes, 0.5, span 1)
#pragma once

#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyTerm.h"
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/Rescoring/BKTree.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velora::CandidateTerms {

struct CandidateMatch {
    CustomVocabularyTerm term;
    // 0...1.
    float similarity = 0;
    // How many transcript words, starting with the given one, the term would replace: 1 to 4.
    int spanLength = 1;

    bool operator==(const CandidateMatch&) const = default;
};

// Where the candidates come from: the vocabulary, in order, and a tree over
// it (null for the linear scan) searched at most `bkTreeMaxDistance` edits
// wide (one more for spaced phrases).
struct CandidateSource {
    const std::vector<CustomVocabularyTerm>& vocabulary;
    const BKTree* tree = nullptr;
    int bkTreeMaxDistance = 3;
};

// `normalizedWord` is a transcript word already normalised for similarity,
// `adjacentNormalized` the normalised words after it, nearest first. A term
// is kept when its similarity reaches its own minSimilarity, or
// `minSimilarity` when it has none; `searchFloor`, when lower, widens the tree
// searches only. Sorted by similarity, then longer span first, then the order
// found; a term may appear more than once. An empty word gives nothing.
std::vector<CandidateMatch> findCandidateTermsForWord(const CandidateSource& source, std::string_view normalizedWord,
                                                      const std::vector<std::string>& adjacentNormalized,
                                                      float minSimilarity, std::optional<float> searchFloor);

// The two ways of gathering, unsorted; findCandidateTermsForWord picks one.
std::vector<CandidateMatch> linearScanCandidates(const std::vector<CustomVocabularyTerm>& vocabulary,
                                                 std::string_view normalizedWord,
                                                 const std::vector<std::string>& adjacentNormalized,
                                                 float minSimilarity);
std::vector<CandidateMatch> treeCandidates(const BKTree& tree, int bkTreeMaxDistance, std::string_view normalizedWord,
                                           const std::vector<std::string>& adjacentNormalized, float minSimilarity,
                                           std::optional<float> searchFloor);

}  // namespace velora::CandidateTerms
