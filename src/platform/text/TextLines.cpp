/*
 * Splits text into lines and trims its ends, both by Unicode scalar rather than by byte. Splitting
 * decodes the whole text to UTF-32 first, while trimming walks the UTF-8 inward from each end and
 * cuts out the middle.
 */
#include "platform/text/TextLines.h"

#include "platform/text/Unicode.h"
#include "platform/text/UnicodeProperties.h"

#include <unicode/utf8.h>

#include <cstdint>

namespace platform::text {

namespace {

bool isLineBreak(char32_t scalar) {
    return (scalar >= U'\n' && scalar <= U'\r') || scalar == U'\u0085' || scalar == U'\u2028' || scalar == U'\u2029';
}

bool inTrimSet(char32_t scalar, TrimSet set) {
    return set == TrimSet::whitespaceAndNewlines ? isWhiteSpace(scalar) : (scalar == U'\t' || isSpaceSeparator(scalar));
}

}  // namespace

std::vector<std::string> splitLines(std::string_view utf8, LineBreaks breaks) {
    const std::u32string scalars = unicodeScalars(utf8);
    std::vector<std::string> lines;
    std::size_t lineStart = 0;
    for (std::size_t index = 0; index < scalars.size(); ++index) {
        const char32_t scalar = scalars[index];
        const bool isBreak = breaks == LineBreaks::lineFeedOnly ? scalar == U'\n' : isLineBreak(scalar);
        if (!isBreak) continue;
        lines.push_back(utf8FromScalars(std::u32string_view(scalars).substr(lineStart, index - lineStart)));
        // CR has already ended the line, so the LF after it is skipped; otherwise "a\r\nb" would
        // give an extra empty line. Here the break is at index 1, index moves to 2 and the next
        // line starts at 3.
        if (breaks == LineBreaks::anyNewline && scalar == U'\r' && index + 1 < scalars.size() && scalars[index + 1] == U'\n') {
            ++index;
        }
        lineStart = index + 1;
    }
    // After a final break lineStart equals the size, which substr accepts and answers with an
    // empty last line.
    lines.push_back(utf8FromScalars(std::u32string_view(scalars).substr(lineStart)));
    return lines;
}

std::string trimming(std::string_view utf8, TrimSet set) {
    // Only the scalars at the ends are decoded, so a long text is not copied
    // as UTF-32 to lose a space.
    const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
    const auto length = static_cast<int32_t>(utf8.size());
    int32_t begin = 0;
    for (int32_t next = 0; next < length;) {
        UChar32 scalar;
        U8_NEXT_OR_FFFD(bytes, next, length, scalar);
        if (!inTrimSet(static_cast<char32_t>(scalar), set)) break;
        // U8_NEXT_OR_FFFD has already moved next past the scalar, so begin advances over trimmed
        // scalars only.
        begin = next;
    }
    int32_t end = length;
    // Stops at begin, so a text made up wholly of trimmed scalars skips this loop and leaves an
    // empty range.
    for (int32_t previous = length; previous > begin;) {
        UChar32 scalar;
        U8_PREV_OR_FFFD(bytes, begin, previous, scalar);
        if (!inTrimSet(static_cast<char32_t>(scalar), set)) break;
        end = previous;
    }
    const std::string_view kept = utf8.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
    // Valid bytes are copied as they are; others are decoded and encoded again, which puts U+FFFD
    // in place of bad sequences.
    return isValidUTF8(kept) ? std::string(kept) : utf8FromScalars(unicodeScalars(kept));
}

}  // namespace platform::text
