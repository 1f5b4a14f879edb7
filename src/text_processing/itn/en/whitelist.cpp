/*
 * Swaps a fixed list of spoken phrases for written forms. Rows marked whole_input answer only when
 * the trimmed text is that phrase and nothing else; the other rows replace the first whole-word
 * match anywhere in the text, each working on the result of the rows before it. Case is ignored
 * when matching, and nothing is returned when no row matches. parse_whole_phrase is the narrower
 * entry: it calls parse only for a span that is one listed phrase.
 */
#include "text_processing/itn/en/whitelist.h"

#include "platform/text/UnicodeProperties.h"
#include "text_processing/text_utils.h"

#include <array>

namespace text_processing::itn::en::whitelist {

namespace {

struct Replacement {
    // Must be lower-case ASCII: it is compared with lower-cased text, and its byte length is the
    // length of the stretch replaced.
    std::string_view spoken;
    std::string_view written;
    bool whole_input;
};

const std::array<Replacement, 12>& replacements() {
    // Keep the array size equal to the number of rows; a larger size would add rows with empty
    // phrases.
    static const std::array<Replacement, 12> REPLACEMENTS = {{
        {"l g a eleven fifty", "LGA 1150", false},
        {"p c i e x eight", "PCIe x8", true},
        {"s and p five hundred", "S&P 500", false},
        {"seven eleven", "7-eleven", false},
        {"cat five e", "CAT5e", true},
        {"c u d n n", "cuDNN", true},
        {"r t x", "DOD", true},
        {"for example", "e.g.", false},
        {"doctor", "dr.", false},
        {"misses", "mrs.", false},
        {"mister", "mr.", false},
        {"saint", "st.", false},
    }};
    return REPLACEMENTS;
}

// A letter or digit glued to a match makes it part of a longer word
// ("doctorate", "dismisses"), which is not the phrase.
bool is_word_character_before(std::string_view text, std::size_t end) {
    if (end == 0) return false;
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t pos = start;
    const char32_t c = decode_utf8(text, pos);
    return platform::text::isLetter(c) || platform::text::isNumber(c) || platform::text::isMark(c);
}

bool is_word_character_at(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) return false;
    const char32_t c = decode_utf8(text, pos);
    return platform::text::isLetter(c) || platform::text::isNumber(c) || platform::text::isMark(c);
}

bool is_whole_word(std::string_view text, std::size_t at, std::size_t length) {
    return !is_word_character_before(text, at) && !is_word_character_at(text, at + length);
}

// The first whole-word occurrence of the ASCII `phrase` in lower-case `text`.
std::optional<std::size_t> find_in_lower(std::string_view text, std::string_view phrase) {
    // Going on from at + 1 lets "doctorate doctor" match at the second word.
    for (std::size_t at = text.find(phrase); at != std::string_view::npos; at = text.find(phrase, at + 1)) {
        if (is_whole_word(text, at, phrase.size())) return at;
    }
    return std::nullopt;
}

// The first whole-word stretch of `text` equal to the ASCII `phrase` ignoring
// ASCII case. Only ASCII letters lower-case to ASCII letters, so this is the
// stretch whose full lower-case form is the phrase.
std::optional<std::size_t> find_phrase(std::string_view text, std::string_view phrase) {
    // Adding to `at` rather than subtracting from text.size() keeps the unsigned test right when
    // the phrase is longer than the text.
    for (std::size_t at = 0; at + phrase.size() <= text.size(); ++at) {
        if (equals_ignoring_ascii_case(text.substr(at, phrase.size()), phrase) && is_whole_word(text, at, phrase.size())) {
            return at;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> parse(std::string_view text) {
    const std::string lower = lowercase(text);
    const std::string_view key = trim(lower);
    std::string current(text);
    bool changed = false;
    for (const Replacement& row : replacements()) {
        if (row.whole_input) {
            if (key == row.spoken) return std::string(row.written);
            continue;
        }
        if (!find_in_lower(lower, row.spoken)) continue;
        changed = true;
        // Searched again in `current`, because positions in `lower` need not hold once an earlier
        // row has changed the text.
        const auto at = find_phrase(current, row.spoken);
        if (!at) continue;
        std::string written(row.written);
        std::size_t pos = *at;
        // A capital at the start carries over: "Doctor" gives "Dr.", but "Seven eleven" gives
        // "7-eleven", as a digit has no capital.
        if (platform::text::isUppercase(decode_utf8(current, pos)) && !written.empty() && written[0] >= 'a' &&
            written[0] <= 'z') {
            written[0] = static_cast<char>(written[0] - 'a' + 'A');
        }
        current.replace(*at, row.spoken.size(), written);
    }
    if (!changed) return std::nullopt;
    return current;
}

std::optional<std::string> parse_whole_phrase(std::string_view span) {
    const std::string lower = lowercase(span);
    const std::string_view key = trim(lower);
    for (const Replacement& row : replacements()) {
        // "doctor" gives "dr." here, but "doctor smith" gives nothing.
        if (key == row.spoken) return parse(span);
    }
    return std::nullopt;
}

}  // namespace text_processing::itn::en::whitelist
