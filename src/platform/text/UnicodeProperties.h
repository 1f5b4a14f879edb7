// Unicode character properties and the diacritic-insensitive fold, for code
// that classifies user text (vocabulary cleaning, text comparison). Scalars
// are Unicode code points; UTF-8 arguments read invalid bytes as U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace platform::text {

// General category Cc (control) or Cf (format).
bool isControlOrFormat(char32_t scalar) noexcept;
// The White_Space property (spaces, tab, line breaks, no-break space...).
bool isWhiteSpace(char32_t scalar) noexcept;
// General category Zs (space separator).
bool isSpaceSeparator(char32_t scalar) noexcept;
// General category Nd (decimal digit).
bool isDecimalDigit(char32_t scalar) noexcept;
// General categories L* (letters) and M* (marks).
bool isLetterOrMark(char32_t scalar) noexcept;

// Whether the bytes are well-formed UTF-8.
bool isValidUTF8(std::string_view bytes) noexcept;

// Letters with diacritical marks replaced by their base letters: canonical
// decomposition, nonspacing marks (Mn) removed, canonical composition.
std::string foldingDiacritics(std::string_view utf8);

}  // namespace platform::text
