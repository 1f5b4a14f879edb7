/*
 * Tests, trims, filters and splits text held as UTF-8. The functions that judge characters step
 * through the bytes with ICU's macros, which work on 32-bit offsets and turn an ill-formed
 * sequence into U+FFFD, so bad input is read as an ordinary character instead of stopping a loop.
 * Splitting, hyphen replacement and the digit check work on single bytes. The trimmed text and the
 * split pieces are views into the caller's text and are valid only as long as it is.
 */
#include "velora/tts/shared/FrontEndText.h"

#include "platform/text/NumberFormat.h"
#include "platform/text/Unicode.h"
#include "platform/text/UnicodeProperties.h"

#include <unicode/utf8.h>

#include <algorithm>

namespace velora::frontend_text {

namespace {

const std::uint8_t* frontEndTextBytes(std::string_view text) {
    return reinterpret_cast<const std::uint8_t*>(text.data());
}

bool frontEndTextHasNumericType(char32_t scalar) {
    return platform::text::numericType(scalar) != platform::text::NumericType::none;
}

}  // namespace

bool isBlank(char32_t scalar) noexcept {
    return scalar == U'\t' || platform::text::isSpaceSeparator(scalar);
}

std::string_view trimmingBlanks(std::string_view text) noexcept {
    const auto* bytes = frontEndTextBytes(text);
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t start = 0;
    while (start < length) {
        std::int32_t next = start;
        UChar32 scalar = 0;
        U8_NEXT_OR_FFFD(bytes, next, length, scalar);
        if (!isBlank(static_cast<char32_t>(scalar))) break;
        start = next;
    }
    std::int32_t end = length;
    while (end > start) {
        std::int32_t previous = end;
        UChar32 scalar = 0;
        // The macro gets start as its lower bound, so stepping back never re-reads the blanks
        // already cut from the front.
        U8_PREV_OR_FFFD(bytes, start, previous, scalar);
        if (!isBlank(static_cast<char32_t>(scalar))) break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

bool isNumberCharacter(std::string_view character) {
    if (character.empty()) return false;
    const auto* bytes = frontEndTextBytes(character);
    // One scalar takes at most four bytes in UTF-8, so the rest of a long cluster need not be
    // looked at.
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(character.size(), 4));
    std::int32_t index = 0;
    UChar32 scalar = 0;
    U8_NEXT_OR_FFFD(bytes, index, length, scalar);
    return frontEndTextHasNumericType(static_cast<char32_t>(scalar));
}

bool containsNumericCharacter(std::string_view text) {
    const auto* bytes = frontEndTextBytes(text);
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t index = 0;
    while (index < length) {
        UChar32 scalar = 0;
        U8_NEXT_OR_FFFD(bytes, index, length, scalar);
        if (frontEndTextHasNumericType(static_cast<char32_t>(scalar))) return true;
    }
    return false;
}

std::string keepingCharacters(std::string_view text, bool (*keep)(std::string_view character)) {
    std::string kept;
    for (const std::string& character : platform::text::graphemeClusters(text)) {
        if (keep(character)) kept += character;
    }
    return kept;
}

std::optional<std::int64_t> parseInteger(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    // A lone sign leaves no digits and is refused here, as are blanks and digits of other scripts.
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    // The sign goes along with the digits because the range depends on it: -9223372036854775808
    // fits in 64 bits, 9223372036854775808 does not.
    return platform::text::parseInt(text);
}

std::vector<std::string_view> splittingDroppingEmpty(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        // Without a further separator the piece runs to the end of the text, and start then passes
        // the size and ends the loop. "a,,b" gives "a" from 0 to 1, nothing at 2, and "b" from 3
        // to 4.
        const std::size_t end = std::min(text.find(separator, start), text.size());
        if (end > start) pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

std::string dehyphenated(std::string text) {
    std::replace(text.begin(), text.end(), '-', ' ');
    return text;
}

}  // namespace velora::frontend_text
