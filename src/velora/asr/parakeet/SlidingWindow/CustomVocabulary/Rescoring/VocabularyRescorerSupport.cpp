/*
 * Small stateless lookups and text helpers for terms and word timings. Missing optional values and
 * failed conversions turn into a fallback, a null pointer or an empty string instead of an error.
 */
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/Rescoring/VocabularyRescorerSupport.h"

#include "platform/text/Unicode.h"

#include <array>
#include <charconv>

namespace velora::rescorer_support {

std::size_t characterCount(const std::string& text) { return platform::text::graphemeClusters(text).size(); }

// The result points at the term's own ids, so it must not be used after the term is gone or
// changed.
const std::vector<int>* termTokens(const CustomVocabularyTerm& term) {
    if (term.ctcTokenIds()) return &*term.ctcTokenIds();
    if (term.tokenIds()) return &*term.tokenIds();
    return nullptr;
}

float termMinSimilarity(const CustomVocabularyTerm& term, float passMinimum) {
    return term.minSimilarity().value_or(passMinimum);
}

std::string shortestFloat(float value) {
    std::array<char, 32> buffer{};
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    if (error != std::errc()) return {};
    return std::string(buffer.data(), end);
}

// There is no bounds check: the caller must keep the whole range inside words. A count of zero or
// less gives an empty string.
std::string joinedWords(const std::vector<VocabularyRescorer::WordTiming>& words, int first, int count) {
    std::string phrase;
    for (int i = first; i < first + count; ++i) {
        if (i > first) phrase += ' ';
        phrase += words[static_cast<std::size_t>(i)].word;
    }
    return phrase;
}

}  // namespace velora::rescorer_support
