/*
 * Sorts one character into classes by decoding its first scalar and asking the Unicode property
 * functions about it. The upper-case test is the exception: it looks at all the scalars, because
 * marks after the first may take part in the case mapping.
 */
#include "platform/text/CharacterClasses.h"

#include "platform/text/Unicode.h"
#include "platform/text/UnicodeProperties.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace platform::text {

namespace {

// The first scalar of the text (U+FFFD for an invalid sequence); none when empty.
bool firstScalar(std::string_view text, char32_t& scalar) {
    if (text.empty()) return false;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    // A UTF-8 scalar takes at most four bytes, so the cap loses nothing and keeps the length
    // within 32 bits.
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), 4));
    std::int32_t index = 0;
    UChar32 value = 0;
    U8_NEXT_OR_FFFD(bytes, index, length, value);
    scalar = static_cast<char32_t>(value);
    return true;
}

}  // namespace

bool isLetterCharacter(std::string_view character) {
    char32_t scalar = 0;
    return firstScalar(character, scalar) && isLetter(scalar);
}

bool isNumberCharacter(std::string_view character) {
    char32_t scalar = 0;
    return firstScalar(character, scalar) && isNumber(scalar);
}

bool isWhitespaceCharacter(std::string_view character) {
    char32_t scalar = 0;
    return firstScalar(character, scalar) && isWhiteSpace(scalar);
}

bool isPunctuationCharacter(std::string_view character) {
    char32_t scalar = 0;
    return firstScalar(character, scalar) && isPunctuation(scalar);
}

bool isNewline(std::string_view character) {
    char32_t scalar = 0;
    if (!firstScalar(character, scalar)) return false;
    // The range covers LF, VT, FF and CR; a CR LF pair is recognised by its CR.
    return (scalar >= U'\n' && scalar <= U'\r') || scalar == U'\u0085' || scalar == U'\u2028' || scalar == U'\u2029';
}

bool isUppercaseCharacter(std::string_view character) {
    const std::u32string scalars = unicodeScalars(character);
    if (scalars.size() == 1 && isUppercase(scalars.front())) return true;
    // Text without case, such as "1", equals its own upper-case form and would pass the comparison
    // below.
    if (std::none_of(scalars.begin(), scalars.end(), [](char32_t scalar) { return isCased(scalar); })) return false;
    return uppercased(character) == utf8FromScalars(scalars);
}

}  // namespace platform::text
