/*
 * Reads one token aloud by cutting it into runs of letters, runs of digits and single symbols,
 * then joining the pieces with spaces. The cutting also records which kinds of character it met,
 * and parse uses those flags to refuse tokens that need no such reading. A character without a
 * reading refuses the whole token, so nothing is dropped silently.
 */
#include "text_processing/tn/en/word.h"

#include "text_processing/text_utils.h"
#include "text_processing/tn/en/number_words.h"

#include <array>
#include <utility>
#include <vector>

namespace text_processing::tn::en::word {

namespace {

// The hyphen and the point have no row, so a token holding either gets no reading here.
constexpr std::array<std::pair<char32_t, std::string_view>, 23> SYMBOL_WORDS = {{
    {U'#', "hash"},        {U'$', "dollar"},      {U'%', "percent"},   {U'&', "and"},
    {U'*', "asterisk"},    {U'+', "plus"},        {U'/', "slash"},     {U'=', "equal sign"},
    {U'@', "at"},          {U'^', "circumflex"},  {U'_', "underscore"}, {U'|', "vertical bar"},
    {U'~', "tilde"},       {U'\u00A3', "pound"},  {U'\u00A5', "yen"},  {U'\u00A7', "section"},
    {U'\u00A9', "copyright"}, {U'\u00AE', "registered trademark"}, {U'\u00B0', "degree"},
    {U'\u00BA', "degree"}, {U'\u20A9', "won"},    {U'\u20AC', "euro"}, {U'\u2122', "trademark"},
}};

std::string_view symbol_word(char32_t scalar) {
    for (const auto& [symbol, word] : SYMBOL_WORDS) {
        if (symbol == scalar) return word;
    }
    return {};
}

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

struct WordPieces {
    std::vector<std::string> pieces;
    bool has_symbol = false;
    bool has_letter = false;
    bool has_digit = false;
    bool has_lower = false;
};

// Letter runs are copied as written and digit runs spelled digit by digit: mp3 gives "mp" and
// "three". The result is empty as soon as one character has no word.
std::optional<WordPieces> cut_pieces(std::string_view text) {
    WordPieces result;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        if (is_letter(text[pos])) {
            while (pos < text.size() && is_letter(text[pos])) {
                if (text[pos] >= 'a' && text[pos] <= 'z') result.has_lower = true;
                ++pos;
            }
            result.pieces.emplace_back(text.substr(start, pos - start));
            result.has_letter = true;
        } else if (is_digit(text[pos])) {
            while (pos < text.size() && is_digit(text[pos])) ++pos;
            result.pieces.push_back(spell_digits(text.substr(start, pos - start)));
            result.has_digit = true;
        } else {
            // decode_utf8 moves `pos` past the character it reads, which is what carries the loop
            // forward on this branch.
            const std::string_view word = symbol_word(decode_utf8(text, pos));
            if (word.empty()) return std::nullopt;
            result.pieces.emplace_back(word);
            result.has_symbol = true;
        }
    }
    return result;
}

}  // namespace

std::optional<std::string> parse(std::string_view text) {
    const std::string_view body = trim(text);
    if (body.empty()) return std::nullopt;
    for (std::size_t pos = 0; pos < body.size();) {
        // The loop has no step of its own and relies on decode_utf8 to advance. Blanks inside mean
        // more than one token.
        if (is_white_space(decode_utf8(body, pos))) return std::nullopt;
    }
    // Would otherwise be read as "and slash or".
    if (equals_ignoring_ascii_case(body, "and/or")) return std::nullopt;
    const auto cut = cut_pieces(body);
    if (!cut) return std::nullopt;
    // A symbol is enough on its own, as in C#. Without one the token needs a letter, a digit and a
    // lower-case letter, so mp3 is read while MP3, plain words and plain numbers are refused.
    if (!cut->has_symbol && !(cut->has_letter && cut->has_digit && cut->has_lower)) return std::nullopt;
    std::string result;
    for (const std::string& piece : cut->pieces) {
        if (!result.empty()) result.push_back(' ');
        result += piece;
    }
    if (result == body) return std::nullopt;
    return result;
}

}  // namespace text_processing::tn::en::word
