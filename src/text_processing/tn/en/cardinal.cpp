/*
 * Reads a written whole number aloud by stripping an optional minus and the commas, then choosing
 * between two readings: digit by digit, or as one number in words. The number-sign form checks its
 * "#" and hands the rest to the same parser, so both follow the same rules.
 */
#include "text_processing/tn/en/cardinal.h"

#include "text_processing/text_utils.h"
#include "text_processing/tn/en/number_words.h"

namespace text_processing::tn::en::cardinal {

namespace {

// Built by a multiplication in 128 bits, since 2×10^21 does not fit a 64-bit literal.
const uint128 spoken_limit = static_cast<uint128>(2'000'000'000'000'000'000ULL) * 1000;

}  // namespace

std::optional<std::string> parse(std::string_view text) {
    std::string_view body = trim(text);
    if (body.empty()) return std::nullopt;
    const bool negative = body.front() == '-';
    if (negative) body.remove_prefix(1);

    std::string digits;
    bool has_comma = false;
    for (char c : body) {
        if (c == ',') {
            has_comma = true;
        } else if (c >= '0' && c <= '9') {
            digits.push_back(c);
        } else {
            return std::nullopt;
        }
    }
    if (digits.empty()) return std::nullopt;

    // The length counts digits without commas: "12345" and "007" are spelled out, "12,345" and
    // "-12345" go on as numbers.
    if (!negative && !has_comma && ((digits.front() == '0' && digits.size() >= 2) || digits.size() >= 5)) {
        return spell_digits(digits);
    }
    const auto value = parse_decimal_unsigned(digits);
    if (!value || *value >= spoken_limit) return std::nullopt;
    const std::string words = number_to_words_and(*value);
    return negative ? "minus " + words : words;
}

std::optional<std::string> parse_number_sign(std::string_view text) {
    const std::string_view body = trim(text);
    if (body.size() < 2 || body.front() != '#' || body[1] == '-') return std::nullopt;
    const auto number = parse(body.substr(1));
    if (!number) return std::nullopt;
    return "number " + *number;
}

}  // namespace text_processing::tn::en::cardinal
