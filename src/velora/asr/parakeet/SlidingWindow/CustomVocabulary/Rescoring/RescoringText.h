// The text operations the vocabulary rescorer shares: normalisation before
// every comparison, grapheme-based similarity, the normalised forms of a term
// and its aliases, capitalisation preservation, byte-range substrings, and the
// unique alignment of the rescorer's words with the transcript text. Pure
// functions of their arguments; none throws, each returns its documented
// fallback on unusual input. Texts are UTF-8.
//
//   using namespace velora::RescoringText;
//   normalizeForSimilarity("  Hello,   World!  ");          // "hello world"
//   stringSimilarity("flaw", "lawn");                        // 0.5f
//   preserveCapitalization("Apple", "iphone");               // "Iphone"
//   alignBaseWordsToUTF8Ranges("«Hello», world.", {"«Hello»,", "world."});
//                                                            // {2..<7, 11..<16}
#pragma once

#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyTerm.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace velora {

// A half-open range of UTF-8 byte offsets, lowerBound..<upperBound.
struct UTF8Range {
    int lowerBound = 0;
    int upperBound = 0;

    bool operator==(const UTF8Range&) const = default;
};

// Token pieces of the CTC model and the recognisers: a piece that opens a
// word begins with U+2581 or a space.
bool isWordBoundary(std::string_view token);
// The token without that one leading mark or space; unchanged otherwise.
std::string_view stripWordBoundaryPrefix(std::string_view token);

namespace RescoringText {

// The normalised text of a term or of one of its aliases.
struct NormalizedForm {
    std::string normalized;
    // Non-empty pieces of `normalized` between single spaces.
    int wordCount = 0;
    // Absent for the term's own text; the alias as written for an alias.
    std::optional<std::string> matchedAlias;

    bool operator==(const NormalizedForm&) const = default;
};

struct NormalizedFormHash {
    std::size_t operator()(const NormalizedForm& form) const noexcept;
};

// Lower-cased; letters, marks, numbers, "'" and "-" kept; a run of spaces,
// tabs and line feeds becomes one space; everything else is dropped without
// separating words ("a.b" gives "ab"); trimmed.
std::string normalizeForSimilarity(std::string_view text);

// 1 - d / m over the lower-cased texts, d the edit distance in user-perceived
// characters and m the longer character count; 1.0 when both are empty.
float stringSimilarity(std::string_view a, std::string_view b);

// Number of user-perceived characters.
int characterCount(std::string_view text);
// Unit-cost Levenshtein distance in user-perceived characters; case counts.
int characterDistance(std::string_view a, std::string_view b);
// Non-empty pieces of the text between single spaces.
int wordCount(std::string_view normalized);

// The canonical form first (when not empty), then each alias's form, skipping
// empty forms and forms equal to an earlier one.
std::vector<NormalizedForm> normalizedForms(std::string_view canonicalTerm, const std::vector<std::string>& aliases);

// The forms of a term, with the aliases of every vocabulary term of the same
// lower-cased text (in vocabulary order) followed by the term's own aliases.
std::vector<NormalizedForm> buildNormalizedForms(const CustomVocabularyTerm& term,
                                                 const std::vector<CustomVocabularyTerm>& vocabulary);

// The normalised text of every term and alias of the vocabulary, empty ones left out.
std::unordered_set<std::string> buildVocabularyNormalizedSet(const std::vector<CustomVocabularyTerm>& vocabulary);

// The replacement with its first character upper-cased when the original
// starts with an upper-case character and the replacement with a lower-case
// one; otherwise the replacement unchanged.
std::string preserveCapitalization(std::string_view original, std::string_view replacement);

// The bytes lowerBound..<upperBound of the text when the range lies within
// it and both ends fall on character boundaries; otherwise nothing.
std::optional<std::string> substring(std::string_view text, UTF8Range utf8Range);

// Where each word stands in the text, provided the words can be placed in
// order in exactly one way, skipping only characters that are neither letters
// nor numbers before, between and after them. Each range is trimmed to the
// word's lexical core (quotation marks and sentence punctuation removed) and
// is absent when that core does not start and end on a safe character. An
// ambiguous or impossible placement, or an empty word, gives every word an
// absent range; no words give an empty list.
std::vector<std::optional<UTF8Range>> alignBaseWordsToUTF8Ranges(std::string_view baseText,
                                                                 const std::vector<std::string>& baseWords);

// Whether a user-perceived character may begin or end a word's lexical core:
// a letter, a number, one of the technical punctuation marks, or math and
// currency symbols (combining marks passed over).
bool isSafeLexicalBoundary(std::string_view character);

}  // namespace RescoringText

}  // namespace velora
