/*
 * Classifies characters by their Unicode general category through ICU and finds or strips the
 * marker that opens a word; the whole-text tests decode the UTF-8 first and then ask the
 * per-character ones.
 */
#include "velora/asr/parakeet/PieceText.h"

#include <unicode/uchar.h>

#include <cstddef>

#include "platform/text/Unicode.h"

namespace velora::PieceText {

namespace {

// One bit per general category, so a single AND can test a whole group such as P, which covers
// several categories.
uint32_t maskOf(char32_t scalar) { return U_MASK(u_charType(static_cast<UChar32>(scalar))); }

}  // namespace

bool beginsWord(std::string_view piece) { return piece.starts_with(wordMark) || piece.starts_with(' '); }

std::string_view withoutWordStart(std::string_view piece) {
    if (piece.starts_with(wordMark)) return piece.substr(wordMark.size());
    if (piece.starts_with(' ')) return piece.substr(1);
    return piece;
}

bool isPunctuationOrSymbol(char32_t scalar) { return (maskOf(scalar) & (U_GC_P_MASK | U_GC_S_MASK)) != 0; }

bool isPunctuation(char32_t scalar) { return (maskOf(scalar) & U_GC_P_MASK) != 0; }

bool isHorizontalSpace(char32_t scalar) { return RecognizerText::isBlank(scalar); }

bool isLetter(char32_t scalar) { return (maskOf(scalar) & U_GC_L_MASK) != 0; }

bool isOnlyPunctuationOrSymbols(std::string_view text) {
    const std::u32string scalars = platform::text::unicodeScalars(text);
    if (scalars.empty()) return false;
    for (char32_t scalar : scalars) {
        if (!isPunctuationOrSymbol(scalar)) return false;
    }
    return true;
}

// A space or digit counts here, so " ." has a word character, while an empty text or a lone word
// mark, itself a symbol, has none.
bool hasWordCharacter(std::string_view text) {
    for (char32_t scalar : platform::text::unicodeScalars(text)) {
        if (!isPunctuationOrSymbol(scalar)) return true;
    }
    return false;
}

std::string lowercased(std::string_view text) { return platform::text::lowercased(text); }

}  // namespace velora::PieceText
