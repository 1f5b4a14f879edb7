// Character tests and trimming shared by the English synthesis front end
// (say-as readings, the front-end normaliser, the SSML pre-pass), so they all
// read "blank", "number character" and "integer" the same way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velora::frontend_text {

// Blanks and tabs: Unicode space separators (Zs) and U+0009, not line breaks.
bool isBlank(char32_t scalar) noexcept;
// The text without leading and trailing blanks and tabs.
std::string_view trimmingBlanks(std::string_view text) noexcept;
// A character (one grapheme cluster) whose first scalar has a Unicode numeric
// type: decimal digits of any script, vulgar fractions, superscripts, Roman
// numeral signs...
bool isNumberCharacter(std::string_view character);
// Whether any scalar of the text has a numeric type.
bool containsNumericCharacter(std::string_view text);
// The grapheme clusters of the text whose first scalar passes `keep`.
std::string keepingCharacters(std::string_view text, bool (*keep)(std::string_view character));
// A signed 64-bit decimal integer: an optional "+" or "-" then ASCII digits
// and nothing else; none for anything else or a value that does not fit.
std::optional<std::int64_t> parseInteger(std::string_view text);
// Pieces of the text between separators, empty pieces dropped.
std::vector<std::string_view> splittingDroppingEmpty(std::string_view text, char separator);
// Every "-" replaced by a blank.
std::string dehyphenated(std::string text);

}  // namespace velora::frontend_text
