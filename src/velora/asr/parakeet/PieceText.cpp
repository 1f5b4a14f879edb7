#include "velora/asr/parakeet/PieceText.h"

#include <unicode/uchar.h>

#include <cstddef>
#include <utility>

#include "platform/text/Unicode.h"

namespace velora::PieceText {

namespace {

uint32_t maskOf(char32_t scalar) { return U_MASK(u_charType(static_cast<UChar32>(scalar))); }

// The scalar starting at `pos` and its length in bytes; malformed bytes count
// as one-byte scalars that are never white space.
std::pair<char32_t, size_t> scalarAt(std::string_view text, size_t pos) {
    auto byte = static_cast<unsigned char>(text[pos]);
    size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || pos + length > text.size()) return {0xFFFD, 1};
    char32_t scalar = length == 1 ? byte : byte & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        auto continuation = static_cast<unsigned char>(text[pos + i]);
        if ((continuation & 0xC0) != 0x80) return {0xFFFD, 1};
        scalar = (scalar << 6) | (continuation & 0x3F);
    }
    return {scalar, length};
}

}  // namespace

bool beginsWord(std::string_view piece) { return piece.starts_with(wordMark) || piece.starts_with(' '); }

std::string_view withoutWordStart(std::string_view piece) {
    if (piece.starts_with(wordMark)) return piece.substr(wordMark.size());
    if (piece.starts_with(' ')) return piece.substr(1);
    return piece;
}

bool isPunctuationOrSymbol(char32_t scalar) { return (maskOf(scalar) & (U_GC_P_MASK | U_GC_S_MASK)) != 0; }

bool isPunctuation(char32_t scalar) { return (maskOf(scalar) & U_GC_P_MASK) != 0; }

bool isHorizontalSpace(char32_t scalar) { return scalar == U'\t' || (maskOf(scalar) & U_GC_ZS_MASK) != 0; }

bool isLetter(char32_t scalar) { return (maskOf(scalar) & U_GC_L_MASK) != 0; }

bool isOnlyPunctuationOrSymbols(std::string_view text) {
    const std::u32string scalars = platform::text::unicodeScalars(text);
    if (scalars.empty()) return false;
    for (char32_t scalar : scalars) {
        if (!isPunctuationOrSymbol(scalar)) return false;
    }
    return true;
}

bool hasWordCharacter(std::string_view text) {
    for (char32_t scalar : platform::text::unicodeScalars(text)) {
        if (!isPunctuationOrSymbol(scalar)) return true;
    }
    return false;
}

std::string lowercased(std::string_view text) { return platform::text::lowercased(text); }

}  // namespace velora::PieceText
