#include "velora/asr/RecognizerText.h"

#include "platform/text/NumberFormat.h"

#include <unicode/uchar.h>

#include <cstddef>
#include <limits>
#include <utility>

namespace velora::RecognizerText {

namespace {

bool isBlank(char32_t scalar) {
    return scalar == U'\t' || (U_MASK(u_charType(static_cast<UChar32>(scalar))) & U_GC_ZS_MASK) != 0;
}

// The scalar starting at `pos` and its length in bytes; malformed bytes count
// as one-byte scalars that are never blank.
std::pair<char32_t, std::size_t> blankScalarAt(std::string_view text, std::size_t pos) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    const std::size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || pos + length > text.size()) return {0xFFFD, 1};
    char32_t scalar = length == 1 ? byte : byte & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        const auto continuation = static_cast<unsigned char>(text[pos + i]);
        if ((continuation & 0xC0) != 0x80) return {0xFFFD, 1};
        scalar = (scalar << 6) | (continuation & 0x3F);
    }
    return {scalar, length};
}

}  // namespace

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

std::string_view trimmedBlanks(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const auto [scalar, length] = blankScalarAt(text, begin);
        if (!isBlank(scalar)) break;
        begin += length;
    }
    // Scan forward so that multi-byte scalars are decoded from their first byte.
    std::size_t end = begin;
    for (std::size_t pos = begin; pos < text.size();) {
        const auto [scalar, length] = blankScalarAt(text, pos);
        pos += length;
        if (!isBlank(scalar)) end = pos;
    }
    return text.substr(begin, end - begin);
}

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
            ++from;
        }
    }
    return tags;
}

std::string withoutSpecialTags(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    std::size_t copied = 0;
    for (const auto& tag : specialTags(text)) {
        result.append(text.substr(copied, tag.begin - copied));
        copied = tag.end;
    }
    result.append(text.substr(copied));
    return result;
}

}  // namespace velora::RecognizerText
