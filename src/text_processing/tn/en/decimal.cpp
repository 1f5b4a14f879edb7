/*
 * Reads a decimal or scaled number in two steps: the scale is split off the end of the text, then
 * the number before it is put into words. A number with a point has its whole part read as a
 * number and its fraction digit by digit; one without a point is accepted only with a scale. The
 * scale goes after the reading, so "1.5 million" becomes "one point five" plus "million". Text
 * that doesn't fit gives nullopt, not a partial reading.
 */
#include "text_processing/tn/en/decimal.h"

#include "text_processing/text_utils.h"
#include "text_processing/tn/en/number_words.h"
#include "text_processing/tn/en/written_number.h"

#include <array>

namespace text_processing::tn::en::decimal {

namespace {

constexpr std::array<std::string_view, 6> DECIMAL_SCALE_WORDS = {
    "billion", "million", "trillion", "quadrillion", "quintillion", "thousand",
};

// Unlike the glued suffixes, these are read back as the letter written, so "2.5 K" ends in "K".
constexpr std::string_view DECIMAL_SCALE_LETTERS = "KMBGT";

// Drops trailing white space but keeps any in front. The pointer difference relies on trim
// returning a view into the same buffer, which is why the empty case leaves early.
std::string_view trim_end(std::string_view text) {
    const std::string_view trimmed = trim(text);
    if (trimmed.empty()) return trimmed;
    return text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size());
}

struct ScaledNumber {
    std::string_view number;
    std::string_view scale;
};

// The digits of a number with at most one point, the point dropped; ""
// for anything else.
std::string without_point(std::string_view number) {
    std::string digits;
    bool point = false;
    for (const char c : number) {
        // A point counts only after a digit, so ".5" falls through to the digit test and gives an
        // empty string, as does a second point.
        if (c == '.' && !point && !digits.empty()) {
            point = true;
            continue;
        }
        if (c < '0' || c > '9') return {};
        digits.push_back(c);
    }
    return digits;
}

// "1.5M", "3.4bn", "2bn", "2.5B": the scale written against the number. A
// whole number before a lone M or B is more often a name (3M, a 2B pencil).
std::optional<ScaledNumber> split_glued_scale(std::string_view text) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> GLUED = {{
        {"bn", "billion"}, {"mn", "million"}, {"tn", "trillion"}, {"M", "million"}, {"B", "billion"}}};
    for (const auto& [suffix, word] : GLUED) {
        if (text.size() <= suffix.size() || !text.ends_with(suffix)) continue;
        const std::string_view head = text.substr(0, text.size() - suffix.size());
        const bool pointed = head.find('.') != std::string_view::npos;
        // "3M" stops here because its head "3" has no point, while "3bn" passes, as two-letter
        // suffixes need none.
        if (!all_ascii_digits(without_point(head)) || (suffix.size() == 1 && !pointed)) return std::nullopt;
        return ScaledNumber{head, word};
    }
    return std::nullopt;
}

ScaledNumber split_scale(std::string_view text) {
    for (std::string_view word : DECIMAL_SCALE_WORDS) {
        if (text.size() < word.size() || !text.ends_with(word)) continue;
        const std::string_view head = trim_end(text.substr(0, text.size() - word.size()));
        // A scale word on its own leaves an empty head and isn't split off.
        if (!head.empty()) return {head, word};
    }
    if (const auto glued = split_glued_scale(text)) return *glued;
    // back() needs text that isn't empty; parse has already turned empty text away.
    const char last = text.back();
    if (text.size() > 1 && DECIMAL_SCALE_LETTERS.find(last) != std::string_view::npos &&
        text[text.size() - 2] == ' ') {
        const std::string_view head = trim_end(text.substr(0, text.size() - 1));
        if (!head.empty()) return {head, text.substr(text.size() - 1)};
    }
    return {text, {}};
}

std::optional<std::string> read_whole(std::string_view number) {
    const bool negative = !number.empty() && number.front() == '-';
    if (negative) number.remove_prefix(1);
    const auto value = parse_digits_i64(number);
    if (!value) return std::nullopt;
    return (negative ? "minus " : "") + number_to_words(*value);
}

// `point` is the index of the first '.', so a second one lands in the fraction and fails the digit
// test. For "-.5" the whole part is just "-"; with the sign removed it is empty, and the reading
// is "minus point five".
std::optional<std::string> read_pointed(std::string_view number, std::size_t point) {
    std::string_view whole = number.substr(0, point);
    const std::string_view fraction = number.substr(point + 1);
    const bool negative = point > 0 && whole.front() == '-';
    if (negative) whole.remove_prefix(1);
    if (!all_ascii_digits(fraction)) return std::nullopt;
    if (!whole.empty() && !all_ascii_digits(whole)) return std::nullopt;
    std::string reading = negative ? "minus " : "";
    if (whole.empty()) {
        reading += "point ";
    } else {
        const auto value = parse_digits_i64(whole);
        if (!value) return std::nullopt;
        reading += number_to_words(*value) + " point ";
    }
    return reading + spell_digits(fraction);
}

}  // namespace

std::optional<std::string> parse(std::string_view text) {
    const std::string_view body = trim(text);
    if (body.empty()) return std::nullopt;
    const ScaledNumber scaled = split_scale(body);
    const std::size_t point = scaled.number.find('.');
    std::optional<std::string> reading;
    if (point == std::string_view::npos) {
        if (scaled.scale.empty()) return std::nullopt;
        reading = read_whole(scaled.number);
    } else {
        reading = read_pointed(scaled.number, point);
    }
    if (!reading) return std::nullopt;
    if (scaled.scale.empty()) return reading;
    return *reading + " " + std::string(scaled.scale);
}

}  // namespace text_processing::tn::en::decimal
