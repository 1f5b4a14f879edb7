// Classes of characters (extended grapheme clusters) shared by every text
// front end, so they all split words the same way. One rule for all: a
// character is judged by its first scalar (so "e" + U+0301 is a letter), with
// letter = general category L*, number = N*, whitespace = White_Space. Each
// function takes one character as UTF-8; an empty text is in no class.
#pragma once

#include <string_view>

namespace platform::text {

bool isLetterCharacter(std::string_view character);
bool isNumberCharacter(std::string_view character);
bool isWhitespaceCharacter(std::string_view character);
// Punctuation: general category Pc, Pd, Ps, Pe, Pi, Pf or Po.
bool isPunctuationCharacter(std::string_view character);
// LF, VT, FF, CR, CR LF, NEL (U+0085), LS (U+2028) and PS (U+2029).
bool isNewline(std::string_view character);
// A single scalar with the Uppercase property, or a cased character equal to
// its own full upper-case form ("E" + U+0301 is; "ǅ", "a" and "1" are not).
bool isUppercaseCharacter(std::string_view character);

}  // namespace platform::text
