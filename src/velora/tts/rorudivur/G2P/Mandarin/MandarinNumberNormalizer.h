// Digit expressions in Mandarin text (dates, clock times, money, percentages,
// fractions, decimals, integers) rewritten as Chinese number words by a fixed
// pipeline of regular-expression steps. 2 always reads 二. Stateless: the
// patterns are compiled once and shared by every thread.
#pragma once

#include "platform/text/RegularExpression.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace velora {

struct MandarinNumberNormalizer {
    // Never fails; text no step matches passes through unchanged.
    static std::string normalize(std::string_view text);

    // 1234 → 一千二百三十四; negative values read 负 and the magnitude;
    // 10^16 and above read digit by digit.
    static std::string cardinal(std::int64_t value);
    // "3.50" → 三点五: the integer part as a cardinal, the fraction digit by digit.
    static std::string decimal(std::string_view text);
    // Each digit (by its numeric value, full-width too) as its word, "-" as 负,
    // "." as 点; anything else dropped.
    static std::string digitString(std::string_view text);

    // A step's pattern compiled; one that does not compile is a programming
    // error: std::logic_error "MandarinNumberNormalizer: invalid regex <pattern>".
    static platform::text::RegularExpression compiledPattern(std::string_view pattern);

private:
    // A signed 64-bit ASCII decimal reads as a cardinal; any other run of digits (too long, or not
    // ASCII) digit by digit, so that no number is lost.
    static std::string intToHanzi(std::string_view text);
    // One group of four digits, 1 to 9999.
    static std::string fourDigitChunk(int value, bool isHighest);
};

}  // namespace velora
