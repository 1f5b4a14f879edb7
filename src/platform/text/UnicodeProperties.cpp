/*
 * Classifies single scalars from ICU's character data, and validates or folds whole UTF-8 strings.
 * Category tests intersect a one-bit mask of the scalar's category with the categories asked for,
 * while property tests ask ICU for a binary property. The lookups keep no state here and are
 * independent of each other. The fold instead chains the normalising and converting functions of
 * Unicode.h, so unlike the noexcept lookups it can throw.
 */
#include "platform/text/UnicodeProperties.h"

#include "platform/text/Unicode.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace platform::text {

namespace {

// A scalar has exactly one general category, so the mask has one bit set and a nonzero
// intersection means membership. "5" (Nd) passes both isDecimalDigit and isNumber; "½" (No) passes
// isNumber alone.
std::int32_t categoryMask(char32_t scalar) noexcept { return U_GET_GC_MASK(static_cast<UChar32>(scalar)); }

bool hasProperty(char32_t scalar, UProperty property) noexcept {
    return u_hasBinaryProperty(static_cast<UChar32>(scalar), property) != 0;
}

}  // namespace

bool isControlOrFormat(char32_t scalar) noexcept {
    return (categoryMask(scalar) & (U_GC_CC_MASK | U_GC_CF_MASK)) != 0;
}

bool isWhiteSpace(char32_t scalar) noexcept {
    return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_WHITE_SPACE) != 0;
}

// Narrower than isWhiteSpace: a tab is white space, but its category is Cc, so it fails here.
bool isSpaceSeparator(char32_t scalar) noexcept { return (categoryMask(scalar) & U_GC_ZS_MASK) != 0; }

bool isDecimalDigit(char32_t scalar) noexcept { return (categoryMask(scalar) & U_GC_ND_MASK) != 0; }

// Marks count so that decomposed text is treated like composed text: in "e" + U+0301 both scalars
// pass.
bool isLetterOrMark(char32_t scalar) noexcept { return (categoryMask(scalar) & (U_GC_L_MASK | U_GC_M_MASK)) != 0; }

bool isLetterMarkOrNumber(char32_t scalar) noexcept {
    return (categoryMask(scalar) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

GeneralCategory generalCategory(char32_t scalar) noexcept {
    switch (u_charType(static_cast<UChar32>(scalar))) {
        case U_UPPERCASE_LETTER: return GeneralCategory::Lu;
        case U_LOWERCASE_LETTER: return GeneralCategory::Ll;
        case U_TITLECASE_LETTER: return GeneralCategory::Lt;
        case U_MODIFIER_LETTER: return GeneralCategory::Lm;
        case U_OTHER_LETTER: return GeneralCategory::Lo;
        case U_NON_SPACING_MARK: return GeneralCategory::Mn;
        case U_COMBINING_SPACING_MARK: return GeneralCategory::Mc;
        case U_ENCLOSING_MARK: return GeneralCategory::Me;
        case U_DECIMAL_DIGIT_NUMBER: return GeneralCategory::Nd;
        case U_LETTER_NUMBER: return GeneralCategory::Nl;
        case U_OTHER_NUMBER: return GeneralCategory::No;
        case U_CONNECTOR_PUNCTUATION: return GeneralCategory::Pc;
        case U_DASH_PUNCTUATION: return GeneralCategory::Pd;
        case U_START_PUNCTUATION: return GeneralCategory::Ps;
        case U_END_PUNCTUATION: return GeneralCategory::Pe;
        case U_INITIAL_PUNCTUATION: return GeneralCategory::Pi;
        case U_FINAL_PUNCTUATION: return GeneralCategory::Pf;
        case U_OTHER_PUNCTUATION: return GeneralCategory::Po;
        case U_MATH_SYMBOL: return GeneralCategory::Sm;
        case U_CURRENCY_SYMBOL: return GeneralCategory::Sc;
        case U_MODIFIER_SYMBOL: return GeneralCategory::Sk;
        case U_OTHER_SYMBOL: return GeneralCategory::So;
        case U_SPACE_SEPARATOR: return GeneralCategory::Zs;
        case U_LINE_SEPARATOR: return GeneralCategory::Zl;
        case U_PARAGRAPH_SEPARATOR: return GeneralCategory::Zp;
        case U_CONTROL_CHAR: return GeneralCategory::Cc;
        case U_FORMAT_CHAR: return GeneralCategory::Cf;
        case U_SURROGATE: return GeneralCategory::Cs;
        case U_PRIVATE_USE_CHAR: return GeneralCategory::Co;
        // ICU reports unassigned code points and values above U+10FFFF as category 0, which lands
        // here.
        default: return GeneralCategory::Cn;
    }
}

bool isLetter(char32_t scalar) noexcept { return (categoryMask(scalar) & U_GC_L_MASK) != 0; }
bool isMark(char32_t scalar) noexcept { return (categoryMask(scalar) & U_GC_M_MASK) != 0; }
bool isNumber(char32_t scalar) noexcept { return (categoryMask(scalar) & U_GC_N_MASK) != 0; }
bool isPunctuation(char32_t scalar) noexcept { return (categoryMask(scalar) & U_GC_P_MASK) != 0; }
bool isSymbol(char32_t scalar) noexcept { return (categoryMask(scalar) & U_GC_S_MASK) != 0; }

// These properties reach beyond the categories. The Roman numeral U+2160 is Nl, so isLetter is
// false, yet it is both alphabetic and uppercase.
bool isAlphabetic(char32_t scalar) noexcept { return hasProperty(scalar, UCHAR_ALPHABETIC); }
bool isUppercase(char32_t scalar) noexcept { return hasProperty(scalar, UCHAR_UPPERCASE); }
bool isLowercase(char32_t scalar) noexcept { return hasProperty(scalar, UCHAR_LOWERCASE); }
bool isCased(char32_t scalar) noexcept { return hasProperty(scalar, UCHAR_CASED); }
// ASCII digits have this property too, since they start keycap sequences; isEmojiPresentation is
// false for them.
bool isEmoji(char32_t scalar) noexcept { return hasProperty(scalar, UCHAR_EMOJI); }
bool isEmojiPresentation(char32_t scalar) noexcept { return hasProperty(scalar, UCHAR_EMOJI_PRESENTATION); }

NumericType numericType(char32_t scalar) noexcept {
    switch (u_getIntPropertyValue(static_cast<UChar32>(scalar), UCHAR_NUMERIC_TYPE)) {
        case U_NT_DECIMAL: return NumericType::decimal;
        case U_NT_DIGIT: return NumericType::digit;
        case U_NT_NUMERIC: return NumericType::numeric;
        default: return NumericType::none;
    }
}

std::optional<double> numericValue(char32_t scalar) noexcept {
    const double value = u_getNumericValue(static_cast<UChar32>(scalar));
    // ICU returns this exact constant as its marker for no value, so comparing doubles with == is
    // sound. A scalar worth zero, such as "0", still yields 0.0.
    if (value == U_NO_NUMERIC_VALUE) return std::nullopt;
    return value;
}

// Stops at the first ill-formed sequence; empty input is valid.
bool isValidUTF8(std::string_view bytes) noexcept {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto length = static_cast<std::int32_t>(bytes.size());
    std::int32_t offset = 0;
    while (offset < length) {
        UChar32 scalar = 0;
        // U8_NEXT advances `offset` and yields a negative value for a truncated, overlong or
        // surrogate sequence, such as a lone C3. The U+FFFD variant of the macro would hide the
        // error.
        U8_NEXT(data, offset, length, scalar);
        if (scalar < 0) return false;
    }
    return true;
}

// Decomposing first is what exposes the marks: "é" is a single letter until NFD splits it into "e"
// and U+0301, and the latter is dropped. A letter without a canonical decomposition, such as "ø",
// stays as it is.
std::string foldingDiacritics(std::string_view utf8) {
    std::u32string kept;
    for (char32_t scalar : unicodeScalars(normalizeNFD(utf8))) {
        // Spacing (Mc) and enclosing (Me) marks are kept.
        if ((categoryMask(scalar) & U_GC_MN_MASK) == 0) kept.push_back(scalar);
    }
    // Recomposition restores what NFD split without involving marks, such as Hangul syllables,
    // whose parts are letters and were all kept.
    return normalizeNFC(utf8FromScalars(kept));
}

}  // namespace platform::text
