/*
 * Copies a term, strips it if it holds control or format characters, then inspects the stripped
 * text for diacritics, digits and unusual characters. Each check adds a warning but rejects
 * nothing, so the caller always gets a text back.
 */
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/VocabularyTermSanitizer.h"

#include "platform/text/Unicode.h"
#include "platform/text/UnicodeProperties.h"

#include <algorithm>

namespace velora {

namespace text = platform::text;

namespace {

bool anyScalar(std::u32string_view scalars, bool (*test)(char32_t) noexcept) {
    return std::any_of(scalars.begin(), scalars.end(), test);
}

// A user-perceived character counts as whitespace by its first scalar.
bool isWhitespaceCharacter(std::string_view character) {
    const auto scalars = text::unicodeScalars(character);
    if (scalars.empty()) return false;
    return text::isWhiteSpace(scalars.front()) || isVocabularyLineBreak(scalars.front());
}

// Only the plain space survives among the whitespace characters.
std::string removingWhitespaceButSpaces(std::string_view utf8) {
    std::string kept;
    kept.reserve(utf8.size());
    for (const auto& character : text::graphemeClusters(utf8)) {
        // Whole clusters are kept or dropped, so CR LF goes as one. Nothing takes the place of a
        // dropped character: "a", tab, "b" becomes "ab".
        if (character == " " || !isWhitespaceCharacter(character)) kept += character;
    }
    return kept;
}

// Digits are not in this set, so "B2" earns both the number warning and the unusual character
// warning.
bool isUsualScalar(char32_t scalar) noexcept {
    return text::isLetterOrMark(scalar) || text::isSpaceSeparator(scalar) || scalar == U'\t' || scalar == U'-' ||
           scalar == U'\'';
}

}  // namespace

bool isVocabularyLineBreak(char32_t scalar) noexcept {
    return (scalar >= U'\n' && scalar <= U'\r') || scalar == U'\u0085' || scalar == U'\u2028' || scalar == U'\u2029';
}

SanitizedVocabularyTerm sanitizeVocabularyTerm(std::string_view input) {
    SanitizedVocabularyTerm result{std::string(input), {}};
    if (anyScalar(text::unicodeScalars(input), text::isControlOrFormat)) {
        result.warnings.emplace_back("contains control characters");
        result.sanitized = removingWhitespaceButSpaces(input);
    }
    // Canonical comparison ignores mere differences in composition: an unaccented text that
    // folding only re-encodes raises no warning.
    if (!text::canonicallyEqual(text::foldingDiacritics(result.sanitized), result.sanitized)) {
        result.warnings.emplace_back("contains diacritics - consider adding ASCII alias");
    }
    const auto scalars = text::unicodeScalars(result.sanitized);
    if (anyScalar(scalars, text::isDecimalDigit)) result.warnings.emplace_back("contains numbers");
    // An empty text passes, since all_of holds for an empty range.
    if (!std::all_of(scalars.begin(), scalars.end(), isUsualScalar)) {
        result.warnings.emplace_back("contains unusual characters");
    }
    return result;
}

}  // namespace velora
