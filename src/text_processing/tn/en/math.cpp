/*
 * Turns a short equation into words by setting spaces around each operator, splitting on
 * whitespace and reading the pieces one by one. A single piece that can't be read refuses the
 * whole text, so no partial reading comes out.
 */
#include "text_processing/tn/en/math.h"

#include "text_processing/text_utils.h"
#include "text_processing/tn/en/number_words.h"
#include "text_processing/tn/en/written_number.h"

#include <algorithm>
#include <array>
#include <utility>

namespace text_processing::tn::en::math {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 5> OPERATOR_WORDS = {{
    {"=", "equals"}, {"+", "plus"}, {"-", "minus"}, {"*", "times"}, {"/", "divided by"},
}};

bool all_ascii_letters(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
}

std::optional<std::string> read_math_token(std::string_view token) {
    for (const auto& [op, word] : OPERATOR_WORDS) {
        if (token == op) return std::string(word);
    }
    // A token that mixes letters and digits, such as 2x, passes neither this test nor the letter
    // test and is refused.
    if (all_ascii_digits(token)) {
        const auto value = parse_digits_i64(token);
        if (!value) return std::nullopt;
        return number_to_words(*value);
    }
    if (all_ascii_letters(token)) return std::string(token);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> parse(std::string_view text) {
    const std::string_view body = trim(text);
    // Without this test, "and/or" would be read as "and divided by or".
    if (body.find('=') == std::string_view::npos) return std::nullopt;
    std::string spaced;
    for (char c : body) {
        if (c == '=' || c == '+' || c == '-' || c == '*' || c == '/') {
            // x=-5 splits into x, =, - and 5, so the sign of a negative number is read as an
            // operator of its own.
            spaced += ' ';
            spaced += c;
            spaced += ' ';
        } else {
            spaced += c;
        }
    }
    std::string result;
    for (std::string_view token : split_words(spaced)) {
        const auto reading = read_math_token(token);
        if (!reading) return std::nullopt;
        if (!result.empty()) result.push_back(' ');
        result += *reading;
    }
    return result;
}

}  // namespace text_processing::tn::en::math
