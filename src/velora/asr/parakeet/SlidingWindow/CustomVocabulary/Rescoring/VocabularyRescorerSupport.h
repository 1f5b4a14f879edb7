// Small helpers the rescorer's source files share; not part of its interface.
#pragma once

#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyTerm.h"
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/Rescoring/VocabularyRescorer.h"

#include <cstddef>
#include <string>
#include <vector>

namespace velora::rescorer_support {

// User-perceived characters.
std::size_t characterCount(const std::string& text);

// The CTC ids a term is scored with: its ctcTokenIds when present (even
// empty), else its tokenIds; null when it has neither.
const std::vector<int>* termTokens(const CustomVocabularyTerm& term);

// The term's own minimum similarity, else the pass's.
float termMinSimilarity(const CustomVocabularyTerm& term, float passMinimum);

// The shortest text that reads back as the same float: 0.52f gives "0.52".
std::string shortestFloat(float value);

// Words first ..< first + count as written, joined by single spaces.
std::string joinedWords(const std::vector<VocabularyRescorer::WordTiming>& words, int first, int count);

}  // namespace velora::rescorer_support
