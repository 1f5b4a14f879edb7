#include "text_processing/tn/en/roman.h"

#include "text_processing/text_utils.h"
#include "text_processing/tn/en/number_words.h"
#include "text_processing/tn/en/ordinal.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <utility>

namespace text_processing::tn::en::roman {

namespace {

// After these words a numeral counts ("Chapter IV", "World War II", "Act III",
// "Apollo XI").
constexpr std::array<std::string_view, 25> HEADING_WORDS = {
    "part",  "class", "chapter", "article", "section", "paragraph", "war",    "volume", "vol",
    "act",   "scene", "book",    "phase",   "stage",   "level",     "type",   "appendix", "episode",
    "season", "game", "round",   "grade",   "tier",    "apollo",    "bowl"};

// Kings, queens and popes are numbered well below forty; a larger or
// non-canonical numeral after a name ("Washington DC", "Version MIX") is no
// regnal number.
constexpr std::int64_t REGNAL_LIMIT = 40;

std::int64_t roman_digit(char c) {
    switch (c) {
        case 'I': return 1;
        case 'V': return 5;
        case 'X': return 10;
        case 'L': return 50;
        case 'C': return 100;
        case 'D': return 500;
        case 'M': return 1000;
        default: return 0;
    }
}

// Non-canonical numerals read too (IIII is 4, IM 999); a numeral too long for
// 64 bits has no value.
std::optional<std::int64_t> roman_value(std::string_view numeral) {
    std::int64_t total = 0;
    std::int64_t largest = 0;
    for (auto it = numeral.rbegin(); it != numeral.rend(); ++it) {
        const char upper = (*it >= 'a' && *it <= 'z') ? static_cast<char>(*it - 'a' + 'A') : *it;
        const std::int64_t digit = roman_digit(upper);
        if (digit == 0) return std::nullopt;
        if (digit < largest) {
            total -= digit;
        } else {
            if (total > std::numeric_limits<std::int64_t>::max() - digit) return std::nullopt;
            total += digit;
            largest = digit;
        }
    }
    return total;
}

std::string canonical_roman(std::int64_t value) {
    static constexpr std::array<std::pair<std::int64_t, std::string_view>, 13> STEPS = {{
        {1000, "M"}, {900, "CM"}, {500, "D"}, {400, "CD"}, {100, "C"}, {90, "XC"}, {50, "L"},
        {40, "XL"}, {10, "X"}, {9, "IX"}, {5, "V"}, {4, "IV"}, {1, "I"}}};
    std::string numeral;
    for (const auto& [step, letters] : STEPS) {
        for (; value >= step; value -= step) numeral.append(letters);
    }
    return numeral;
}

// "Henry the Eighth": the ordinal of a regnal number is part of the name.
std::string regnal_words(std::int64_t value) {
    std::string words = number_to_ordinal_words(value);
    bool word_start = true;
    for (char& c : words) {
        if (word_start && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        word_start = c == ' ';
    }
    return "the " + words;
}

// Words that start a sentence capitalised but name no one: before them a
// numeral is an abbreviation ("Give IV fluids", "The XL size").
bool is_common_word(std::string_view word) {
    static constexpr std::array<std::string_view, 56> WORDS = {
        "The",   "A",     "An",     "This",  "That",   "These", "Those",  "My",     "Your",  "Our",   "Their",
        "His",   "Her",   "Its",    "No",    "Any",    "Some",  "Each",   "Every",  "All",   "Give",  "Take",
        "Get",   "Use",   "Add",    "Start", "Stop",   "Begin", "Need",   "Needs",  "Order", "Send",  "Buy",
        "Try",   "Run",   "Apply",  "Check", "Keep",   "Put",   "Set",    "Make",   "Have",  "Has",   "Had",
        "Hang",  "Insert", "Remove", "Place", "Pass",  "With",  "Without", "For",   "From",  "If",    "When",
        "Via"};
    return std::find(WORDS.begin(), WORDS.end(), word) != WORDS.end();
}

bool is_capitalised_name(std::string_view word) {
    if (word.size() < 2 || word.front() < 'A' || word.front() > 'Z' || is_common_word(word)) return false;
    for (char c : word.substr(1)) {
        if (c < 'a' || c > 'z') return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> parse(std::string_view text) {
    const std::string_view body = trim(text);
    const std::size_t space = body.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const std::string_view word = body.substr(0, space);
    const std::string_view numeral = trim(body.substr(space + 1));
    if (numeral.empty()) return std::nullopt;
    const auto value = roman_value(numeral);
    if (!value) return std::nullopt;
    const std::string lowered = lowercase(word);
    for (std::string_view heading : HEADING_WORDS) {
        if (lowered == heading) return std::string(word) + " " + number_to_words(*value);
    }
    if (numeral.size() > 1 && is_capitalised_name(word) && *value < REGNAL_LIMIT &&
        canonical_roman(*value) == numeral) {
        return std::string(word) + " " + regnal_words(*value);
    }
    return std::nullopt;
}

}  // namespace text_processing::tn::en::roman
