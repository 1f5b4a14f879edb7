#include "platform/text/TextLines.h"

#include "platform/text/Unicode.h"
#include "platform/text/UnicodeProperties.h"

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
        if (breaks == LineBreaks::anyNewline && scalar == U'\r' && index + 1 < scalars.size() && scalars[index + 1] == U'\n') {
            ++index;
        }
        lineStart = index + 1;
    }
    lines.push_back(utf8FromScalars(std::u32string_view(scalars).substr(lineStart)));
    return lines;
}

std::string trimming(std::string_view utf8, TrimSet set) {
    const std::u32string scalars = unicodeScalars(utf8);
    std::size_t begin = 0;
    std::size_t end = scalars.size();
    while (begin < end && inTrimSet(scalars[begin], set)) ++begin;
    while (end > begin && inTrimSet(scalars[end - 1], set)) --end;
    return utf8FromScalars(std::u32string_view(scalars).substr(begin, end - begin));
}

}  // namespace platform::text
