// The text conventions of the LuxTTS grapheme-to-phoneme converter: a
// character is an extended grapheme cluster; canonically equivalent texts are
// one key; letters, cased, upper- and lower-case characters follow the
// Unicode properties and full, locale-independent case mappings.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velora::LuxTtsText {

// The grapheme clusters of the text, in order.
std::vector<std::string> characters(std::string_view text);
// The text's canonical composition (ASCII returns as it is): equal for
// canonically equivalent texts, so it serves as map key and set member.
std::string key(std::string_view text);
std::string lower(std::string_view text);
std::string upper(std::string_view text);

// A character whose first code point is Alphabetic.
bool isLetter(std::string_view character);
// A single Cased code point, or a character its upper- or lower-case mapping changes.
bool isCased(std::string_view character);
// A single Uppercase code point, or a cased character equal to its upper-case mapping.
bool isUpper(std::string_view character);
// A single Lowercase code point, or a cased character equal to its lower-case mapping.
bool isLower(std::string_view character);

}  // namespace velora::LuxTtsText
