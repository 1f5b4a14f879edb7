/*
 * Turns a written address, or a street name alone, into spoken words, and gives nothing when the
 * text breaks the expected shape. parse goes left to right over the tokens: house number, optional
 * direction, street words up to the first street type, then whatever follows a comma. Position
 * decides which table a token is looked up in, since some abbreviations stand in two of them.
 * parse_street_name works apart from this, with its own short list of types.
 */
#include "text_processing/tn/en/address.h"

#include "text_processing/text_utils.h"
#include "text_processing/tn/en/date.h"
#include "text_processing/tn/en/number_words.h"
#include "text_processing/tn/en/ordinal.h"
#include "text_processing/tn/en/written_number.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace text_processing::tn::en::address {

namespace {

using AddressRow = std::pair<std::string_view, std::string_view>;

// Keys are lower case because parse lowers a token before looking here. "ct" is Court as the
// street type, while "CT" after the comma is Connecticut.
constexpr std::array<AddressRow, 16> SUFFIX_ROWS = {{
    {"st", "Street"}, {"ave", "Avenue"}, {"blvd", "Boulevard"}, {"rd", "Road"},
    {"dr", "Drive"}, {"ln", "Lane"}, {"ct", "Court"}, {"pl", "Place"},
    {"ter", "Terrace"}, {"cir", "Circle"}, {"way", "Way"}, {"pkwy", "Parkway"},
    {"hwy", "Highway"}, {"expy", "Expressway"}, {"sq", "Square"}, {"trl", "Trail"},
}};

// Matched in this exact case. "NE" is also Nebraska; only the token right after the house number
// is looked up here.
constexpr std::array<AddressRow, 8> DIRECTIONAL_ROWS = {{
    {"N", "North"}, {"S", "South"}, {"E", "East"}, {"W", "West"},
    {"NE", "Northeast"}, {"NW", "Northwest"}, {"SE", "Southeast"}, {"SW", "Southwest"},
}};

// Codes match in upper case only, so "in" or "or" after the comma stays a word. The size is
// written out: removing a row without lowering it would leave an entry with an empty key.
constexpr std::array<AddressRow, 50> STATE_ROWS = {{
    {"AL", "Alabama"},        {"AK", "Alaska"},        {"AZ", "Arizona"},        {"AR", "Arkansas"},
    {"CA", "California"},     {"CO", "Colorado"},      {"CT", "Connecticut"},    {"DE", "Delaware"},
    {"FL", "Florida"},        {"GA", "Georgia"},       {"HI", "Hawaii"},         {"ID", "Idaho"},
    {"IL", "Illinois"},       {"IN", "Indiana"},       {"IA", "Iowa"},           {"KS", "Kansas"},
    {"KY", "Kentucky"},       {"LA", "Louisiana"},     {"ME", "Maine"},          {"MD", "Maryland"},
    {"MA", "Massachusetts"},  {"MI", "Michigan"},      {"MN", "Minnesota"},      {"MS", "Mississippi"},
    {"MO", "Missouri"},       {"MT", "Montana"},       {"NE", "Nebraska"},       {"NV", "Nevada"},
    {"NH", "New Hampshire"},  {"NJ", "New Jersey"},    {"NM", "New Mexico"},     {"NY", "New York"},
    {"NC", "North Carolina"}, {"ND", "North Dakota"},  {"OH", "Ohio"},           {"OK", "Oklahoma"},
    {"OR", "Oregon"},         {"PA", "Pennsylvania"},  {"RI", "Rhode Island"},   {"SC", "South Carolina"},
    {"SD", "South Dakota"},   {"TN", "Tennessee"},     {"TX", "Texas"},          {"UT", "Utah"},
    {"VT", "Vermont"},        {"VA", "Virginia"},      {"WA", "Washington"},     {"WV", "West Virginia"},
    {"WI", "Wisconsin"},      {"WY", "Wyoming"},
}};

// The table holds views, not copies; that works because the rows point to string literals, which
// live as long as the program.
template <std::size_t N>
AddressTable build_table(const std::array<AddressRow, N>& rows) {
    return AddressTable(rows.begin(), rows.end());
}

std::optional<std::string_view> look_up(const AddressTable& table, std::string_view key) {
    const auto entry = table.find(key);
    if (entry == table.end()) return std::nullopt;
    return entry->second;
}

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string ascii_lower(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lowered;
}

// Makes each comma a token of its own; the extra spaces vanish in split_words. "1,000 Main St"
// thus starts with the tokens 1, comma and 000, which parse refuses.
std::string spaced_commas(std::string_view text) {
    std::string spaced;
    for (char c : text) {
        if (c == ',') {
            spaced += " , ";
        } else {
            spaced += c;
        }
    }
    return spaced;
}

// A comma joins the word before it, and the next piece gets the space: Street, then a comma, then
// Springfield gives "Street, Springfield".
void push_piece(std::string& out, std::string_view piece) {
    if (!out.empty() && piece != ",") out.push_back(' ');
    out.append(piece);
}

// The tokens after the street type: from a comma on, states and ZIP codes.
bool append_locality(std::string& out, const std::vector<std::string_view>& tokens, std::size_t from) {
    if (from == tokens.size()) return true;
    // Other words straight after the street type show that this is no address: "12 Main St was
    // closed" gives nothing.
    if (tokens[from] != ",") return false;
    for (std::size_t i = from; i < tokens.size(); ++i) {
        const std::string_view token = tokens[i];
        if (const auto state = look_up(STATE(), token)) {
            push_piece(out, *state);
        } else if (token.size() == 5 && all_ascii_digits(token)) {
            // Five digits are read one by one; a longer form such as 62704-1234 fails the test and
            // stays as written.
            push_piece(out, spell_digits(token));
        } else {
            push_piece(out, token);
        }
    }
    return true;
}

// Capitalised words at the start of a sentence that name no street ("The
// St. Louis team", "In St. Paul").
constexpr std::array<std::string_view, 14> NOT_STREET_NAMES = {
    "The", "A", "An", "In", "On", "At", "To", "From", "Of", "By", "Near", "And", "Visit", "Saint"};

// At least two ASCII letters, the first a capital, so "A", "5th" and "O'Hare" fail.
bool is_street_name_word(std::string_view word) {
    if (word.size() < 2 || word.front() < 'A' || word.front() > 'Z') return false;
    for (char c : word.substr(1)) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    }
    return std::find(NOT_STREET_NAMES.begin(), NOT_STREET_NAMES.end(), word) == NOT_STREET_NAMES.end();
}

// Words that begin a sentence far more often than they follow "St." as a
// saint's name.
constexpr std::array<std::string_view, 32> SENTENCE_STARTERS = {
    "Then", "We", "I", "It", "He", "She", "They", "This", "There", "Our", "My", "You", "Your", "His", "Her", "Their",
    "If", "When", "So", "But", "After", "Before", "Turn", "Go", "Take", "Walk", "Meet", "Call", "See", "Its", "That", "Please"};

std::optional<std::string_view> street_word(std::string_view abbreviation) {
    static constexpr std::array<AddressRow, 4> STREET_WORDS = {{
        {"St", "Street"}, {"Ave", "Avenue"}, {"Blvd", "Boulevard"}, {"Rd", "Road"},
    }};
    for (const auto& [written, spoken] : STREET_WORDS) {
        if (abbreviation == written) return spoken;
    }
    return std::nullopt;
}

bool starts_a_sentence(std::string_view word) {
    return std::find(SENTENCE_STARTERS.begin(), SENTENCE_STARTERS.end(), word) != SENTENCE_STARTERS.end();
}

}  // namespace

std::optional<std::string> parse_street_name(std::string_view text) {
    const std::vector<std::string_view> words = split_words(trim(text));
    if (words.size() < 2 || words.size() > 3 || !is_street_name_word(words[0])) return std::nullopt;
    // Only "St." can mean a saint. "Oak Ave. Then" drops to the last case, which wants a
    // lower-case word, and gives nothing.
    if (words.size() == 3 && words[1] == "St." && is_street_name_word(words[2])) {
        // "Elm St. Then": the point ends the sentence; "Old St. Paul": a saint.
        if (starts_a_sentence(words[2])) return std::string(words[0]) + " Street. " + std::string(words[2]);
        return std::string(words[0]) + " saint " + std::string(words[2]);
    }
    if (words.size() == 2) {
        const auto street = street_word(words[1]);
        if (!street) return std::nullopt;
        return std::string(words[0]) + " " + std::string(*street);
    }
    if (!words[1].ends_with('.') || !is_lower_ascii_word(words[2])) return std::nullopt;
    const auto street = street_word(words[1].substr(0, words[1].size() - 1));
    if (!street) return std::nullopt;
    return std::string(words[0]) + " " + std::string(*street) + " " + std::string(words[2]);
}

// Built on the first call; C++ runs this initialisation once even when several threads arrive
// together, and the table is const afterwards.
const AddressTable& SUFFIX() {
    static const AddressTable table = build_table(SUFFIX_ROWS);
    return table;
}

const AddressTable& DIRECTIONAL() {
    static const AddressTable table = build_table(DIRECTIONAL_ROWS);
    return table;
}

const AddressTable& STATE() {
    static const AddressTable table = build_table(STATE_ROWS);
    return table;
}

std::string read_house_number(std::uint32_t n) {
    const std::string year_words = date::verbalize_year(n);
    std::string result;
    // The words are views into year_words, which must outlive the loop.
    for (std::string_view word : split_words(year_words)) {
        if (!result.empty()) result.push_back(' ');
        result.append(word == "oh" ? "zero" : word);
    }
    return result;
}

std::optional<std::string> parse(std::string_view text) {
    const std::string_view body = trim(text);
    // A closing point or comma is refused, so "12 Main St." gives nothing.
    if (body.empty() || !is_ascii_alnum(body.back())) return std::nullopt;
    // Named because the tokens are views into it; splitting a temporary would leave them dangling.
    const std::string spaced = spaced_commas(body);
    const std::vector<std::string_view> tokens = split_words(spaced);
    if (tokens.size() < 2) return std::nullopt;
    const auto house = parse_plus_u32(tokens[0]);
    if (!house || !all_ascii_digits(tokens[0])) return std::nullopt;
    std::string out = read_house_number(*house);
    std::size_t i = 1;
    if (const auto direction = look_up(DIRECTIONAL(), tokens[1])) {
        push_piece(out, *direction);
        i = 2;
    }
    // The first street type ends the street: in "5 Park Way Ave" that is Way, and Ave, being no
    // comma, makes the whole text fail.
    for (; i < tokens.size(); ++i) {
        const std::string_view token = tokens[i];
        if (token == ",") return std::nullopt;
        if (const auto suffix = look_up(SUFFIX(), ascii_lower(token))) {
            push_piece(out, *suffix);
            if (!append_locality(out, tokens, i + 1)) return std::nullopt;
            return out;
        }
        const auto ordinal_words = ordinal::parse(token);
        // push_piece copies the text at once, so the view may point into ordinal_words, which ends
        // with this pass of the loop.
        push_piece(out, ordinal_words ? std::string_view(*ordinal_words) : token);
    }
    // No street type was found, as in "12 apples", so the words gathered so far are dropped.
    return std::nullopt;
}

}  // namespace text_processing::tn::en::address
