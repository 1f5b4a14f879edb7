// The rescorer's view of the shared text operations: its vocabulary supplies
// the terms, its index ranges stand for byte ranges.
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/Rescoring/VocabularyRescorer.h"

namespace velora {

std::optional<std::string> VocabularyRescorer::substring(std::string_view text, IndexRange utf8Range) {
    return RescoringText::substring(text, UTF8Range{utf8Range.lowerBound, utf8Range.upperBound});
}

// The result has one slot for each entry the shared call returns, in the same order, so a position
// means the same word in both lists.
std::vector<std::optional<VocabularyRescorer::IndexRange>> VocabularyRescorer::alignBaseWordsToUTF8Ranges(
    std::string_view baseText, const std::vector<std::string>& baseWords) {
    std::vector<std::optional<IndexRange>> ranges;
    for (const auto& range : RescoringText::alignBaseWordsToUTF8Ranges(baseText, baseWords)) {
        if (range) {
            ranges.push_back(IndexRange{range->lowerBound, range->upperBound});
        } else {
            // A word without a range still takes its slot; dropping it would shift the ranges of
            // the words behind it onto the wrong words.
            ranges.push_back(std::nullopt);
        }
    }
    return ranges;
}

std::vector<VocabularyRescorer::NormalizedForm> VocabularyRescorer::buildNormalizedForms(
    const CustomVocabularyTerm& term) const {
    return RescoringText::buildNormalizedForms(term, vocabulary_.terms);
}

std::unordered_set<std::string> VocabularyRescorer::buildVocabularyNormalizedSet() const {
    return RescoringText::buildVocabularyNormalizedSet(vocabulary_.terms);
}

std::vector<VocabularyRescorer::CandidateMatch> VocabularyRescorer::findCandidateTermsForWord(
    const std::string& normalizedWord, const std::vector<std::string>& adjacentNormalized, float minSimilarity,
    std::optional<float> searchFloor) const {
    // The flag decides before the tree does: a held tree is ignored while useBKTree_ is off, and
    // with the flag on but no tree held the pointer is null as well. The raw pointer is only lent
    // for this call, as bkTree_ keeps the ownership.
    const BKTree* tree = useBKTree_ ? bkTree_.get() : nullptr;
    return CandidateTerms::findCandidateTermsForWord({vocabulary_.terms, tree, bkTreeMaxDistance_}, normalizedWord,
                                                     adjacentNormalized, minSimilarity, searchFloor);
}

}  // namespace velora
