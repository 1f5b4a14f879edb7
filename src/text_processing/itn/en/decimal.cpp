/*
 * Turns number words into a decimal string by joining digits as text, never through floating
 * point, so the digits come out just as they were said. `parse` first splits off a closing scale
 * word and reads what stands before it, as a decimal or as a whole count. Without a scale word, or
 * when that number cannot be read, the whole lower-case text goes to `parse_point_decimal`.
 */
#include "text_processing/itn/en/decimal.h"

#include "text_processing/itn/en/cardinal.h"

#include <array>

namespace text_processing::itn::en::decimal {

namespace {

// The scale word the lower-case text ends with, glued or not.
std::optional<std::string_view> closing_scale(std::string_view lower) {
    const std::size_t n = lower.size();
    if (n > 7 && lower.ends_with("trillion")) return "trillion";
    if (n >= 7 && lower.ends_with("billion")) return "billion";
    if (n >= 7 && lower.ends_with("million")) return "million";
    if (n >= 8 && lower.ends_with("thousand")) return "thousand";
    return std::nullopt;
}

}  // namespace

std::optional<std::string> parse(std::string_view span) {
    const std::string_view trimmed = trim(span);
    const std::string lower = lowercase(trimmed);
    const auto scale = closing_scale(lower);
    if (!scale) return parse_point_decimal(lower);

    const std::string_view number = trim(std::string_view(lower).substr(0, lower.size() - scale->size()));
    // The scale word as the input wrote it; letters only map to ASCII ones
    // from ASCII, so these bytes are the word's own.
    std::string written(*scale);
    // Lower-casing can change byte lengths, so the tail is cut by the size of the original text,
    // and is kept only if it really spells the scale word.
    if (trimmed.size() >= scale->size()) {
        const std::string_view tail = trimmed.substr(trimmed.size() - scale->size());
        if (equals_ignoring_ascii_case(tail, *scale)) written = tail;
    }
    // A number with " point " that fails as a decimal gets no second try as a whole count; it
    // drops to the last return.
    if (number.find(" point ") != std::string_view::npos) {
        if (const auto d = parse_point_decimal(number)) return *d + " " + written;
    } else if (const auto v = cardinal::count_before_scale(number, *scale)) {
        return std::to_string(*v) + " " + written;
    }
    return parse_point_decimal(lower);
}

std::optional<std::string> parse_point_decimal(std::string_view phrase) {
    std::string_view rest = phrase;
    // The sign is held apart from the whole part: in "minus zero point five" the whole part is 0,
    // which cannot carry a sign, and the result is still -0.5.
    bool minus = false;
    if (rest.size() > 5 && rest.starts_with("minus ")) {
        rest.remove_prefix(6);
        minus = true;
    } else if (rest.size() >= 9 && rest.starts_with("negative ")) {
        rest.remove_prefix(9);
        minus = true;
    }
    std::string_view whole;
    std::string_view fraction;
    if (rest.size() > 5 && rest.starts_with("point ")) {
        fraction = rest.substr(6);
    } else {
        const std::size_t point = rest.find(" point ");
        if (point == std::string_view::npos) return std::nullopt;
        whole = rest.substr(0, point);
        fraction = rest.substr(point + 7);
    }
    std::string whole_digits;
    if (!whole.empty()) {
        const auto value = cardinal::words_to_int64(whole);
        if (!value) return std::nullopt;
        whole_digits = std::to_string(*value);
    }
    std::string digits;
    for (std::string_view word : split_words(fraction)) {
        if (const auto digit = cardinal::single_digit_char(word)) {
            digits.push_back(*digit);
        } else if (const auto value = cardinal::words_to_number(word)) {
            digits += to_decimal(*value);
        } else {
            return std::nullopt;
        }
    }
    // A point with nothing after it is no decimal, while an empty whole part is fine: "minus point
    // five" gives "-.5".
    if (digits.empty()) return std::nullopt;
    return (minus ? "-" : "") + whole_digits + "." + digits;
}

}  // namespace text_processing::itn::en::decimal
