/*
 * Decodes UTF-8 one scalar at a time from either end of a text, and uses that to trim transcripts;
 * the word-mark and tag functions search for ASCII or fixed byte sequences and need no decoding.
 * Malformed input never throws: it reads as U+FFFD one byte at a time, so callers always advance.
 */
#include "velora/asr/RecognizerText.h"

#include "platform/text/NumberFormat.h"

#include <unicode/uchar.h>

#include <cstddef>
#include <limits>

namespace velora::RecognizerText {

Scalar scalarAt(std::string_view text, std::size_t at) noexcept {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length =
        lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || at + length > text.size()) return {U'\uFFFD', 1};
    if (length == 1) return {lead, 1};
    // Masks off the length bits of the lead byte. For E2 96 81 the length is 3 and the mask 0x0F,
    // leaving 2; the two continuation bytes then make it 0x96 and 0x2581.
    char32_t scalar = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        const auto continuation = static_cast<unsigned char>(text[at + i]);
        if ((continuation & 0xC0) != 0x80) return {U'\uFFFD', 1};
        scalar = (scalar << 6) | (continuation & 0x3F);
    }
    return {scalar, length};
}

LastScalar lastScalar(std::string_view text) noexcept {
    // The text must not be empty, or this subtraction wraps around.
    std::size_t start = text.size() - 1;
    for (int back = 0; start > 0 && back < 3 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80; ++back) {
        --start;
    }
    const Scalar scalar = scalarAt(text, start);
    // The decoded scalar has to end exactly at the end of the text; otherwise the last byte is a
    // stray and only that byte is reported.
    if (start + scalar.length != text.size()) return {U'\uFFFD', text.size() - 1};
    return {scalar.value, start};
}

bool isBlank(char32_t scalar) noexcept {
    return scalar == U'\t' || (U_MASK(u_charType(static_cast<UChar32>(scalar))) & U_GC_ZS_MASK) != 0;
}

std::string wordMarksAsSpaces(std::string_view text) {
    std::string spaced;
    spaced.reserve(text.size());
    std::size_t at = 0;
    for (auto found = text.find(wordMark); found != std::string_view::npos; found = text.find(wordMark, at)) {
        spaced.append(text.substr(at, found - at));
        spaced.push_back(' ');
        at = found + wordMark.size();
    }
    spaced.append(text.substr(at));
    return spaced;
}

std::string_view trimmedBlanks(std::string_view text) { return trimmedScalars(text, isBlank); }

std::optional<int> tokenIdFromKey(std::string_view key) {
    const auto value = platform::text::parseInt(key);
    if (!value || *value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max()) return std::nullopt;
    return static_cast<int>(*value);
}

std::vector<SpecialTag> specialTags(std::string_view text) {
    std::vector<SpecialTag> tags;
    std::size_t from = 0;
    while ((from = text.find("<|", from)) != std::string_view::npos) {
        const std::size_t bar = text.find('|', from + 2);
        if (bar != std::string_view::npos && bar + 1 < text.size() && text[bar + 1] == '>') {
            tags.push_back({from, bar + 2, std::string(text.substr(from + 2, bar - from - 2))});
            from = bar + 2;
        } else {
            // Moves on a single byte, so a tag opening inside the failed one is still found: in
            // "<|<|en|>" the tag starts at byte 2.
            ++from;
        }
    }
    return tags;
}

std::string withoutSpecialTags(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    std::size_t copied = 0;
    // Relies on the tags being in ascending order without overlap, so that `copied` only moves
    // forward.
    for (const auto& tag : specialTags(text)) {
        result.append(text.substr(copied, tag.begin - copied));
        copied = tag.end;
    }
    result.append(text.substr(copied));
    return result;
}

}  // namespace velora::RecognizerText
