// Unicode character properties and the diacritic-insensitive fold, for code
// that classifies user text (vocabulary cleaning, text comparison). Scalars
// are Unicode code points; UTF-8 arguments read invalid bytes as U+FFFD.
#pragma once

#include <optional>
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
// General categories L* (letters), M* (marks) and N* (numbers): the scalars
// that carry words, as opposed to spaces, punctuation and symbols.
bool isLetterMarkOrNumber(char32_t scalar) noexcept;

// The 30 general categories, by their Unicode abbreviations.
enum class GeneralCategory {
    Lu, Ll, Lt, Lm, Lo,          // letters
    Mn, Mc, Me,                  // marks
    Nd, Nl, No,                  // numbers
    Pc, Pd, Ps, Pe, Pi, Pf, Po,  // punctuation
    Sm, Sc, Sk, So,              // symbols
    Zs, Zl, Zp,                  // separators
    Cc, Cf, Cs, Co, Cn,          // other (Cn: unassigned, and anything above U+10FFFF)
};

GeneralCategory generalCategory(char32_t scalar) noexcept;
bool isLetter(char32_t scalar) noexcept;       // L*
bool isMark(char32_t scalar) noexcept;         // M*
bool isNumber(char32_t scalar) noexcept;       // N*
bool isPunctuation(char32_t scalar) noexcept;  // P*
bool isSymbol(char32_t scalar) noexcept;       // S*
// Binary properties of the Unicode character database.
bool isAlphabetic(char32_t scalar) noexcept;
bool isUppercase(char32_t scalar) noexcept;
bool isLowercase(char32_t scalar) noexcept;
bool isCased(char32_t scalar) noexcept;
bool isEmoji(char32_t scalar) noexcept;
bool isEmojiPresentation(char32_t scalar) noexcept;

// The Numeric_Type property: decimal digits ("5", "５"), other digits ("²"),
// other numbers ("½", "二"), or none.
enum class NumericType { none, decimal, digit, numeric };

NumericType numericType(char32_t scalar) noexcept;
// The Numeric_Value property (0.5 for "½", 2 for "二"); none when the scalar
// has no numeric type.
std::optional<double> numericValue(char32_t scalar) noexcept;

// Whether the bytes are well-formed UTF-8.
bool isValidUTF8(std::string_view bytes) noexcept;

// Letters with diacritical marks replaced by their base letters: canonical
// decomposition, nonspacing marks (Mn) removed, canonical composition.
std::string foldingDiacritics(std::string_view utf8);

}  // namespace platform::text
