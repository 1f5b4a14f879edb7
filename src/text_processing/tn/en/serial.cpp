/*
 * Reads codes that mix letters, digits and symbols by splitting at hyphens and slashes, which stay
 * in the output, and rendering the segments between them. Within a segment, letter runs are
 * copied, symbols become words, and digit runs are read as a number or digit by digit. Before
 * that, the parser turns away text with foreign characters or no digits and handles a number per
 * letter separately. The segments share one output string, whose last character decides the
 * spacing of the next token.
 */
#include "text_processing/tn/en/serial.h"

#include "text_processing/text_utils.h"
#include "text_processing/tn/en/number_words.h"
#include "text_processing/tn/en/written_number.h"

#include <algorithm>
#include <array>
#include <utility>

namespace text_processing::tn::en::serial {

namespace {

constexpr std::array<std::pair<char32_t, std::string_view>, 12> SERIAL_SYMBOLS = {{
    {U'#', "hash"}, {U'$', "dollar"}, {U'%', "percent"}, {U'&', "and"}, {U'*', "asterisk"}, {U'+', "plus"},
    {U'=', "equals"}, {U'@', "at"}, {U'\u00A3', "pound"}, {U'\u00A5', "yen"}, {U'\u20A9', "won"},
    {U'\u20AC', "euro"},
}};

// An empty result means the character has no word, and callers treat that as a refusal.
std::string_view serial_symbol_word(char32_t scalar) {
    for (const auto& [symbol, word] : SERIAL_SYMBOLS) {
        if (symbol == scalar) return word;
    }
    return {};
}

bool serial_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool serial_digit(char c) { return c >= '0' && c <= '9'; }

bool allowed_text(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const char c = text[pos];
        if (serial_letter(c) || serial_digit(c) || c == '-' || c == '/') {
            ++pos;
            continue;
        }
        // decode_utf8 moves pos past the character, so this branch needs no step of its own. A
        // space has no word here, so text with inner spaces is refused.
        if (serial_symbol_word(decode_utf8(text, pos)).empty()) return false;
    }
    return true;
}

// No space follows a kept separator: "A-12" gives "A-twelve", while "A12" gives "A twelve".
void append_token(std::string& output, std::string_view token) {
    if (!output.empty() && output.back() != '-' && output.back() != '/') output.push_back(' ');
    output.append(token);
}

// Expects a run of at least one digit. Without letters in the segment, up to four digits form a
// number. Beside letters, a longer run does so only when zeros follow its first digit: "B200"
// gives "B two hundred", "B215" gives "B two one five". A leading zero forces digit-by-digit
// reading, which keeps the zero audible.
bool reads_as_number(std::string_view run, bool segment_has_letters) {
    if (!segment_has_letters) return run.size() <= 4 && run.front() != '0';
    if (run.front() == '0') return false;
    if (run.size() <= 2) return true;
    return std::all_of(run.begin() + 1, run.end(), [](char c) { return c == '0'; });
}

// 5/d: a number per one letter.
bool is_number_per_letter(std::string_view text) {
    const std::size_t slash = text.find('/');
    // Exactly one letter must follow the first slash, and it must end the text.
    if (slash == std::string_view::npos || slash + 2 != text.size() || !serial_letter(text.back())) return false;
    return all_ascii_digits(text.substr(0, slash));
}

}  // namespace

bool render_segment(std::string_view segment, std::string& output) {
    // Letters are looked for in this segment alone, so 1234 is a number in "A-1234" but separate
    // digits in "A1234".
    const bool has_letters = std::any_of(segment.begin(), segment.end(), serial_letter);
    std::size_t pos = 0;
    while (pos < segment.size()) {
        const std::size_t start = pos;
        if (serial_letter(segment[pos])) {
            while (pos < segment.size() && serial_letter(segment[pos])) ++pos;
            append_token(output, segment.substr(start, pos - start));
        } else if (serial_digit(segment[pos])) {
            while (pos < segment.size() && serial_digit(segment[pos])) ++pos;
            const std::string_view run = segment.substr(start, pos - start);
            if (reads_as_number(run, has_letters)) {
                const auto value = parse_digits_i64(run);
                // A long run of zeros after one digit can pass the number test and still exceed 64
                // bits. On failure, output may already hold earlier tokens, so the caller must
                // discard it.
                if (!value) return false;
                append_token(output, number_to_words(*value));
            } else {
                append_token(output, spell_digits(run));
            }
        } else {
            const std::string_view word = serial_symbol_word(decode_utf8(segment, pos));
            if (word.empty()) return false;
            append_token(output, word);
        }
    }
    return true;
}

std::optional<std::string> parse(std::string_view text) {
    const std::string_view body = trim(text);
    if (body.empty() || !allowed_text(body)) return std::nullopt;
    if (std::none_of(body.begin(), body.end(), serial_digit)) return std::nullopt;
    if (body.size() > 1) {
        const std::string_view head = body.substr(0, body.size() - 1);
        const char last = body.back();
        // Capitals followed by a single final 0, 1 or 2 are declined: "AB1" gives nothing, while
        // "AB3" and "AB12" go on.
        if (std::all_of(head.begin(), head.end(), [](char c) { return c >= 'A' && c <= 'Z'; }) &&
            (last == '0' || last == '1' || last == '2')) {
            return std::nullopt;
        }
    }
    // Must come before the split, which would keep the slash: "5/d" reads "five per D" here, not
    // "five/d".
    if (is_number_per_letter(body)) {
        const auto value = parse_digits_i64(body.substr(0, body.size() - 2));
        if (!value) return std::nullopt;
        const char letter = body.back();
        const char upper = (letter >= 'a' && letter <= 'z') ? static_cast<char>(letter - 'a' + 'A') : letter;
        return number_to_words(*value) + " per " + std::string(1, upper);
    }
    std::string output;
    std::size_t start = 0;
    // The index runs one past the end so that the last segment is rendered too. Empty segments, as
    // between doubled hyphens, add nothing.
    for (std::size_t i = 0; i <= body.size(); ++i) {
        if (i < body.size() && body[i] != '-' && body[i] != '/') continue;
        if (!render_segment(body.substr(start, i - start), output)) return std::nullopt;
        // The separator is added after its segment, so append_token sees it when the next one
        // starts.
        if (i < body.size()) output.push_back(body[i]);
        start = i + 1;
    }
    if (output == body) return std::nullopt;
    return output;
}

}  // namespace text_processing::tn::en::serial
