// Line splitting and trimming with the newline and blank rules the text
// front ends and word-list files share. Invalid UTF-8 reads as U+FFFD; every
// result is valid UTF-8.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform::text {

enum class LineBreaks {
    // LF, VT, FF, CR, CR LF (one break), NEL, LS and PS.
    anyNewline,
    // U+000A only: "a\r\nb" gives "a\r" and "b".
    lineFeedOnly,
};

// The lines between breaks, in order and without the breaks. Every break
// ends a line, so n breaks give n + 1 lines (empty ones included: "a\n" gives
// "a" and ""), and an empty text is one empty line.
std::vector<std::string> splitLines(std::string_view utf8, LineBreaks breaks = LineBreaks::anyNewline);

enum class TrimSet {
    // Every scalar with the White_Space property, line breaks included.
    whitespaceAndNewlines,
    // Space separators (Zs) and the tab; line breaks stay.
    spaceSeparatorsAndTab,
};

// The text without the set's scalars at either end.
std::string trimming(std::string_view utf8, TrimSet set = TrimSet::whitespaceAndNewlines);

}  // namespace platform::text
