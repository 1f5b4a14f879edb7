#include "platform/text/UnicodeProperties.h"

#include "platform/text/Unicode.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace platform::text {

namespace {

std::int32_t categoryMask(char32_t scalar) noexcept { return U_GET_GC_MASK(static_cast<UChar32>(scalar)); }

}  // namespace

bool isControlOrFormat(char32_t scalar) noexcept {
    return (categoryMask(scalar) & (U_GC_CC_MASK | U_GC_CF_MASK)) != 0;
}

bool isWhiteSpace(char32_t scalar) noexcept {
    return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_WHITE_SPACE) != 0;
}

bool isSpaceSeparator(char32_t scalar) noexcept { return (categoryMask(scalar) & U_GC_ZS_MASK) != 0; }

bool isDecimalDigit(char32_t scalar) noexcept { return (categoryMask(scalar) & U_GC_ND_MASK) != 0; }

bool isLetterOrMark(char32_t scalar) noexcept { return (categoryMask(scalar) & (U_GC_L_MASK | U_GC_M_MASK)) != 0; }

bool isValidUTF8(std::string_view bytes) noexcept {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto length = static_cast<std::int32_t>(bytes.size());
    std::int32_t offset = 0;
    while (offset < length) {
        UChar32 scalar = 0;
        U8_NEXT(data, offset, length, scalar);
        if (scalar < 0) return false;
    }
    return true;
}

std::string foldingDiacritics(std::string_view utf8) {
    std::u32string kept;
    for (char32_t scalar : unicodeScalars(normalizeNFD(utf8))) {
        if ((categoryMask(scalar) & U_GC_MN_MASK) == 0) kept.push_back(scalar);
    }
    return normalizeNFC(utf8FromScalars(kept));
}

}  // namespace platform::text
