/*
 * Reads quantities aloud by trying a chain of readers, each of which returns nothing when the text
 * is not of its shape, so the first match wins. parse holds the basic chain, and parse_everyday
 * adds further readers that run after parse has failed. Units come from the table behind UNITS()
 * and from a second list of squared and cubed spellings. Numbers are handled as digit strings and
 * integers rather than floating point, so the digits after a point are spoken as written.
 */
#include "text_processing/tn/en/measure.h"

#include "text_processing/text_utils.h"
#include "text_processing/tn/en/fraction.h"
#include "text_processing/tn/en/number_words.h"
#include "text_processing/tn/en/written_number.h"

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

namespace text_processing::tn::en::measure {

namespace {

// Only views are stored here and in the map built from these rows; they stay valid because they
// point to string literals.
struct UnitRow {
    std::string_view key;
    UnitInfo info;
};

// Keep the array size in step with the rows: a larger size would leave rows with an empty key, and
// every text ends with an empty key. The degree sign is a literal of its own because a hex escape
// takes in all hex digits after it, and C and F are hex digits.
constexpr std::array<UnitRow, 64> UNIT_ROWS = {{
    {"mm", {"millimeter", "millimeters"}},
    {"cm", {"centimeter", "centimeters"}},
    {"m", {"meter", "meters"}},
    {"km", {"kilometer", "kilometers"}},
    {"in", {"inch", "inches"}},
    {"ft", {"foot", "feet"}},
    {"yd", {"yard", "yards"}},
    {"mi", {"mile", "miles"}},
    {"mg", {"milligram", "milligrams"}},
    {"g", {"gram", "grams"}},
    {"kg", {"kilogram", "kilograms"}},
    {"lb", {"pound", "pounds"}},
    {"lbs", {"pound", "pounds"}},
    {"oz", {"ounce", "ounces"}},
    {"t", {"ton", "tons"}},
    {"ml", {"milliliter", "milliliters"}},
    {"l", {"liter", "liters"}},
    {"L", {"liter", "liters"}},
    {"gal", {"gallon", "gallons"}},
    {"mm\xC2\xB3", {"cubic millimeter", "cubic millimeters"}},
    {"cm\xC2\xB3", {"cubic centimeter", "cubic centimeters"}},
    {"m\xC2\xB3", {"cubic meter", "cubic meters"}},
    {"km\xC2\xB3", {"cubic kilometer", "cubic kilometers"}},
    {"sq ft", {"square foot", "square feet"}},
    {"sq m", {"square meter", "square meters"}},
    {"sq km", {"square kilometer", "square kilometers"}},
    {"km/h", {"kilometer per hour", "kilometers per hour"}},
    {"kmh", {"kilometer per hour", "kilometers per hour"}},
    {"kph", {"kilometer per hour", "kilometers per hour"}},
    {"mph", {"mile per hour", "miles per hour"}},
    {"m/s", {"meter per second", "meters per second"}},
    {"mbps", {"megabit per second", "megabits per second"}},
    {"gbps", {"gigabit per second", "gigabits per second"}},
    {"kbps", {"kilobit per second", "kilobits per second"}},
    {"Mbps", {"megabit per second", "megabits per second"}},
    {"Gbps", {"gigabit per second", "gigabits per second"}},
    {"Kbps", {"kilobit per second", "kilobits per second"}},
    {"MB/s", {"megabyte per second", "megabytes per second"}},
    {"s", {"second", "seconds"}},
    {"sec", {"second", "seconds"}},
    {"min", {"minute", "minutes"}},
    {"mins", {"minute", "minutes"}},
    {"h", {"hour", "hours"}},
    {"hr", {"hour", "hours"}},
    {"hrs", {"hour", "hours"}},
    {"\xC2\xB0" "C", {"degree Celsius", "degrees Celsius"}},
    {"C", {"degree Celsius", "degrees Celsius"}},
    {"\xC2\xB0" "F", {"degree Fahrenheit", "degrees Fahrenheit"}},
    {"F", {"degree Fahrenheit", "degrees Fahrenheit"}},
    {"\xC2\xB0" "K", {"kelvin", "kelvin"}},
    {"KB", {"kilobyte", "kilobytes"}},
    {"MB", {"megabyte", "megabytes"}},
    {"GB", {"gigabyte", "gigabytes"}},
    {"TB", {"terabyte", "terabytes"}},
    {"Hz", {"hertz", "hertz"}},
    {"kHz", {"kilohertz", "kilohertz"}},
    {"MHz", {"megahertz", "megahertz"}},
    {"GHz", {"gigahertz", "gigahertz"}},
    {"psi", {"p s i", "p s i"}},
    {"atm", {"atmosphere", "atmospheres"}},
    {"%", {"percent", "percent"}},
    {"tbsp", {"tablespoon", "tablespoons"}},
    {"Tbsp", {"tablespoon", "tablespoons"}},
    {"tsp", {"teaspoon", "teaspoons"}},
}};

struct PowerUnit {
    std::string_view written;
    std::string_view words;
};

// Both users compare a whole unit with these spellings, not the end of a text, so m2 is not found
// inside km2 and the order of the rows is free.
constexpr std::array<PowerUnit, 13> POWER_UNITS = {{
    {"m2", "square meters"},
    {"m\xC2\xB2", "square meters"},
    {"m3", "cubic meters"},
    {"m\xC2\xB3", "cubic meters"},
    {"km2", "square kilometers"},
    {"km\xC2\xB2", "square kilometers"},
    {"cm2", "square centimeters"},
    {"cm\xC2\xB2", "square centimeters"},
    {"mm2", "square millimeters"},
    {"mm\xC2\xB2", "square millimeters"},
    {"ft2", "square feet"},
    {"km3", "cubic kilometers"},
    {"km\xC2\xB3", "cubic kilometers"},
}};

// Compared with the last word of a number after lowercasing, so "5 Million km" matches as well.
constexpr std::array<std::string_view, 4> MEASURE_SCALE_WORDS = {"thousand", "million", "billion", "trillion"};

// Digits only (no sign, comma or point) with words: nothing when the value
// does not fit 128 bits or has no words (2×10^21 and above).
const uint128 measure_words_limit = static_cast<uint128>(2'000'000'000'000'000'000ULL) * 1000;

// Most callers strip commas first, but parse_dimension passes its sides as written, so 1,000x20 m
// is refused here.
std::optional<std::string> whole_words(std::string_view digits) {
    if (!all_ascii_digits(digits)) return std::nullopt;
    const auto value = parse_decimal_unsigned(digits);
    if (!value || *value >= measure_words_limit) return std::nullopt;
    return number_to_words_and(*value);
}

// Commas go wherever they stand, with no check for groups of three: 1,200 and 12,00 both become
// 1200.
std::string measure_without_commas(std::string_view text) {
    std::string result;
    for (char c : text) {
        if (c != ',') result.push_back(c);
    }
    return result;
}

// A plain range test takes any char, while std::isalpha is undefined for negative values, which
// the bytes of UTF-8 signs can be.
bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_ascii_space_or_digit(char c) { return c == ' ' || (c >= '0' && c <= '9'); }

// 3.5-inch, 2.5x.
std::optional<std::string> parse_decimal_with_word(std::string_view text) {
    std::string_view number;
    std::string word;
    // The cut is at the first hyphen, so a leading minus, as in -3.5-inch, leaves an empty number
    // that has no point and is refused below.
    const std::size_t hyphen = text.find('-');
    if (hyphen != std::string_view::npos) {
        number = text.substr(0, hyphen);
        word = text.substr(hyphen + 1);
        if (word.empty()) return std::nullopt;
    } else if (!text.empty() && (text.back() == 'x' || text.back() == 'X')) {
        number = text.substr(0, text.size() - 1);
        word = "x";
    } else {
        return std::nullopt;
    }
    if (!std::all_of(word.begin(), word.end(), is_ascii_alpha)) return std::nullopt;
    // The point is required: 3-inch and 2x are not read here.
    const std::size_t point = number.find('.');
    if (point == std::string_view::npos) return std::nullopt;
    const std::string_view fraction = number.substr(point + 1);
    // The number is cut at its first point, so a second one, as in 1.2.3x, lands in this part and
    // fails the digit test.
    if (!all_ascii_digits(fraction)) return std::nullopt;
    const auto whole = whole_words(measure_without_commas(number.substr(0, point)));
    if (!whole) return std::nullopt;
    return *whole + " point " + spell_digits(fraction) + " " + word;
}

// A unit letter alone needs a space before it ("5 s", not the "s" of
// "1990s"), except "m", which a race or a height glues to its number
// ("400m").
bool key_may_end(std::string_view text, std::string_view key) {
    if (!text.ends_with(key)) return false;
    // The text is a bare unit; both loops over the candidates skip it for want of a number. This
    // return also keeps the index below from going before the start of the text.
    if (key.size() == text.size()) return true;
    const char before = text[text.size() - key.size() - 1];
    if (key.size() == 1 && is_ascii_alpha(key[0]) && key != "m") return before == ' ';
    // Any other character means the key is only the tail of something longer: "5 km" also ends in
    // "m", but the k before it rules that unit out.
    return is_ascii_space_or_digit(before);
}

// A height in feet and inches, 5'11" or 6' 2": read "five foot eleven";
// 6'0" is "six foot".
std::optional<std::string> parse_feet_and_inches(std::string_view text) {
    const std::size_t foot_mark = text.find('\'');
    if (foot_mark == std::string_view::npos || !text.ends_with('"')) return std::nullopt;
    const std::string_view feet = text.substr(0, foot_mark);
    // The text ends in a double quote, which can't be the foot mark itself and so lies after it;
    // that keeps this length from going below zero. The trim allows the space of 6' 2".
    const std::string_view inches = trim(text.substr(foot_mark + 1, text.size() - foot_mark - 2));
    // One digit of feet is the limit, so 12'6" is refused, and the dereference below relies on
    // this check.
    if (feet.empty() || feet.size() > 1 || !all_ascii_digits(feet)) return std::nullopt;
    if (inches.empty() || inches.size() > 2 || !all_ascii_digits(inches)) return std::nullopt;
    const auto inch_count = parse_decimal_unsigned(inches);
    // Twelve inches would make another foot, so 5'12" is not taken as a height.
    if (!inch_count || *inch_count > 11) return std::nullopt;
    const std::string foot = number_to_words_and(*parse_decimal_unsigned(feet)) + " foot";
    return *inch_count == 0 ? foot : foot + " " + number_to_words_and(*inch_count);
}

// Collects the table units that may end the text, longest key first, so "5 sq ft" is tried as "sq
// ft" before "ft". The map has no fixed order, but two different keys of equal length can't both
// end one text, so the sorted result is the same each time. The pointers lead into the static map
// of UNITS() and stay valid after the return.
std::vector<std::pair<std::string_view, const UnitInfo*>> unit_candidates(std::string_view text) {
    std::vector<std::pair<std::string_view, const UnitInfo*>> candidates;
    for (const auto& [key, info] : UNITS()) {
        if (key_may_end(text, key)) candidates.emplace_back(key, &info);
    }
    std::sort(candidates.begin(), candidates.end(),
              [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    return candidates;
}

// 5 million km: a scale word at the end of the number.
std::optional<std::string> read_scaled_number(std::string_view number, const UnitInfo& unit) {
    // Looks for the last whitespace, so that "5 million" splits into the count 5 and the scale
    // word.
    std::size_t last_space = std::string_view::npos;
    for (std::size_t i = 0; i < number.size(); ++i) {
        if (number[i] == ' ' || number[i] == '\t' || number[i] == '\n' || number[i] == '\r') last_space = i;
    }
    if (last_space == std::string_view::npos) return std::nullopt;
    const std::string scale = lowercase(number.substr(last_space + 1));
    if (std::find(MEASURE_SCALE_WORDS.begin(), MEASURE_SCALE_WORDS.end(), scale) == MEASURE_SCALE_WORDS.end()) {
        return std::nullopt;
    }
    // The count must be whole: for "1.5 million km" this gives nothing, and the letters then make
    // read_number_with_unit refuse the text too.
    const auto head = whole_words(measure_without_commas(number.substr(0, last_space)));
    if (!head) return std::nullopt;
    // The unit is plural even for a count of one: "one million kilometers".
    return *head + " " + scale + " " + std::string(unit.plural);
}

std::optional<std::string> read_number_with_unit(std::string_view number, std::string_view key,
                                                 const UnitInfo& unit) {
    // Four digits ending in 0 before "s" look like a decade, so "1990 s" is refused, while "1985
    // s" is still read as seconds.
    if (key == "s" && number.size() == 4 && all_ascii_digits(number) && (number[3] == '0')) return std::nullopt;
    // This has to come before the digit test below, which would refuse the letters of the scale
    // word.
    if (auto scaled = read_scaled_number(number, unit)) return scaled;
    // front() needs a number that is not empty; parse_number_and_unit skips empty ones before it
    // calls this method.
    const bool negative = number.front() == '-';
    if (negative) number = trim(number.substr(1));
    const std::string plain = measure_without_commas(number);
    if (plain.empty() || !std::all_of(plain.begin(), plain.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); })) {
        return std::nullopt;
    }
    const std::string sign = negative ? "minus " : "";
    const std::size_t point = plain.find('.');
    if (point == std::string::npos) {
        const auto value = parse_decimal_unsigned(plain);
        if (!value || *value >= measure_words_limit) return std::nullopt;
        // The sign is kept apart from the value, so both 1 km and -1 km take the singular, while 0
        // km and 2 km take the plural.
        return sign + number_to_words_and(*value) + " " + std::string(*value == 1 ? unit.singular : unit.plural);
    }
    // Both parts are views into plain, which must stay alive until the reading is built.
    const std::string_view whole = std::string_view(plain).substr(0, point);
    const std::string_view fraction = std::string_view(plain).substr(point + 1);
    if (!all_ascii_digits(fraction)) return std::nullopt;  // also a second point
    std::uint64_t whole_value = 0;
    // Digits before the point may be missing: .5 km leaves the whole part at zero and is read as
    // if it were 0.5 km.
    if (!whole.empty()) {
        // The whole part of a decimal goes through the signed 64-bit parse, a tighter limit than
        // the 128 bits allowed to a number without a point.
        const auto value = parse_digits_i64(whole);
        if (!value) return std::nullopt;
        whole_value = static_cast<std::uint64_t>(*value);
    }
    // A decimal takes the plural whatever its value, 1.0 included, because only an integer can be
    // exactly one in the branch above.
    return sign + number_to_words_and(whole_value) + " point " + spell_digits(fraction) + " " +
           std::string(unit.plural);
}

// "1/2 tsp", "1 1/2 cups": a fraction up to one takes the singular unit.
std::optional<std::string> read_fraction_with_unit(std::string_view number, const UnitInfo& unit) {
    const std::size_t slash = number.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const auto reading = fraction::parse(number);
    if (!reading) return std::nullopt;
    const bool whole_part = number.find(' ') != std::string_view::npos;
    const auto numerator = parse_decimal_unsigned(trim(number.substr(0, slash)));
    const auto denominator = parse_decimal_unsigned(trim(number.substr(slash + 1)));
    // 3/4 compares 3 with 4 and takes the singular, and 5/4 takes the plural. 1 1/2 has a space,
    // which marks a whole part, so it takes the plural without any comparison.
    const bool at_most_one = !whole_part && numerator && denominator && *numerator <= *denominator;
    return *reading + " " + std::string(at_most_one ? unit.singular : unit.plural);
}

// The longest unit whose number can be read wins; when one fails, the loop goes on to a shorter
// unit instead of giving up.
std::optional<std::string> parse_number_and_unit(std::string_view text) {
    for (const auto& [key, unit] : unit_candidates(text)) {
        const std::string_view number = trim(text.substr(0, text.size() - key.size()));
        if (number.empty()) continue;
        if (auto reading = read_number_with_unit(number, key, *unit)) return reading;
    }
    return std::nullopt;
}

// "1/2 tsp", "1 1/2 cups" with a unit of the table.
std::optional<std::string> parse_fraction_and_unit(std::string_view text) {
    // This is just an early exit. The slash may still belong to the unit, as in "5 km/h", so
    // read_fraction_with_unit looks for one in the number itself.
    if (text.find('/') == std::string_view::npos) return std::nullopt;
    for (const auto& [key, unit] : unit_candidates(text)) {
        const std::string_view number = trim(text.substr(0, text.size() - key.size()));
        if (number.empty()) continue;
        if (auto reading = read_fraction_with_unit(number, *unit)) return reading;
    }
    return std::nullopt;
}

// "85 m²", "12 ft2": a squared or cubed unit after one number.
std::optional<std::string> parse_power_unit(std::string_view text) {
    // The last space has to part the number from the unit, so 85m2, written together, is not read
    // here.
    const std::size_t space = text.rfind(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const std::string_view unit = text.substr(space + 1);
    const auto power = std::find_if(POWER_UNITS.begin(), POWER_UNITS.end(),
                                    [&](const PowerUnit& p) { return p.written == unit; });
    if (power == POWER_UNITS.end()) return std::nullopt;
    const std::string_view number = trim(text.substr(0, space));
    const std::string plain = measure_without_commas(number);
    // Only digits and points may remain once the commas are gone, so a minus sign or a scale word
    // refuses the text.
    if (plain.empty() || !std::all_of(plain.begin(), plain.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); })) {
        return std::nullopt;
    }
    const std::size_t point = plain.find('.');
    if (point == std::string::npos) {
        const auto words = whole_words(plain);
        if (!words) return std::nullopt;
        return *words + " " + std::string(power->words);
    }
    const auto whole = whole_words(plain.substr(0, point));
    const std::string_view fraction = std::string_view(plain).substr(point + 1);
    if (!whole || !all_ascii_digits(fraction)) return std::nullopt;
    return *whole + " point " + spell_digits(fraction) + " " + std::string(power->words);
}

// A height in feet and inches written with the unit abbreviations: "5 ft 10
// in" as "five feet ten inches".
std::optional<std::string> parse_feet_then_inches(std::string_view text) {
    // Most texts hold no feet: they go at once.
    if (text.find(" ft") == std::string_view::npos) return std::nullopt;
    std::string plain;
    for (const char c : text) {
        if (c != '.') plain.push_back(c);
    }
    // These words are views into plain, so plain must not change while they are in use.
    const std::vector<std::string_view> words = split_words(plain);
    if (words.size() != 4 || words[1] != "ft" || words[3] != "in") return std::nullopt;
    if (!all_ascii_digits(words[0]) || !all_ascii_digits(words[2]) || words[2].size() > 2) return std::nullopt;
    // Each half is read as a short text of its own, so singular and plural are chosen for each: "6
    // ft 1 in" gives "six feet one inch".
    const auto feet = parse_number_and_unit(std::string(words[0]) + " ft");
    const auto inches = parse_number_and_unit(std::string(words[2]) + " in");
    if (!feet || !inches) return std::nullopt;
    return *feet + " " + *inches;
}

std::optional<std::string> parse_per_unit(std::string_view text) {
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    // Everything after the first slash must be one table key, so a second slash works only inside
    // a key such as m/s.
    const auto unit = UNITS().find(trim(text.substr(slash + 1)));
    if (unit == UNITS().end()) return std::nullopt;
    const std::string_view numerator = trim(text.substr(0, slash));
    // The left side may be a measure itself: "5 km/hr" reads "5 km" first and gives "five
    // kilometers per hour". A bare count such as the 60 of 60/hr has no unit, so parse refuses it
    // and the next line reads it. The cut is at the first slash, so the inner call finds no
    // further rate and the recursion ends.
    auto reading = parse(numerator);
    if (!reading) reading = whole_words(measure_without_commas(numerator));
    if (!reading) return std::nullopt;
    return *reading + " per " + std::string(unit->second.singular);
}

}  // namespace

const std::unordered_map<std::string_view, UnitInfo>& UNITS() {
    static const std::unordered_map<std::string_view, UnitInfo> units = [] {
        std::unordered_map<std::string_view, UnitInfo> map;
        // emplace keeps the first of two rows with the same key, so a repeated key lower in the
        // table would have no effect.
        for (const UnitRow& row : UNIT_ROWS) map.emplace(row.key, row.info);
        return map;
    }();
    return units;
}

std::optional<std::string> parse_dimension(std::string_view text) {
    const bool has_times_sign = text.find_first_of("xX") != std::string_view::npos ||
                                text.find("\xC3\x97") != std::string_view::npos;
    if (!has_times_sign) return std::nullopt;
    // "2 x 3 m": the sides may stand apart from their "x".
    const std::vector<std::string_view> words = split_words(text);
    if (words.size() == 4 && (words[1] == "x" || words[1] == "X" || words[1] == "\xC3\x97")) {
        // "2 x 3 m" is joined to "2x3 m" and read again; only two words are left, so this branch
        // is not taken twice. Joining also puts a plain x in place of a multiplication sign, which
        // is what the search for the sides expects.
        return parse_dimension(std::string(words[0]) + "x" + std::string(words[2]) + " " + std::string(words[3]));
    }
    // The cut is at the first space, so a unit that has a space of its own, as in "10x20 sq ft",
    // stays whole.
    const std::size_t space = text.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const std::string_view unit = text.substr(space + 1);
    const auto power = std::find_if(POWER_UNITS.begin(), POWER_UNITS.end(),
                                    [&](const PowerUnit& p) { return p.written == unit; });
    std::string_view unit_words;
    if (power != POWER_UNITS.end()) {
        unit_words = power->words;
    } else if (const auto plain = UNITS().find(unit); plain != UNITS().end() && unit != "%") {
        unit_words = plain->second.plural;
    } else {
        return std::nullopt;
    }
    const std::string_view sides = text.substr(0, space);
    const std::size_t x = sides.find_first_of("xX");
    if (x == std::string_view::npos) return std::nullopt;
    const auto first = whole_words(sides.substr(0, x));
    // The cut is at the first x, so for 2x3x4 this part is 3x4, which is not all digits, and the
    // text is refused.
    const auto second = whole_words(sides.substr(x + 1));
    if (!first || !second) return std::nullopt;
    return *first + " by " + *second + " " + std::string(unit_words);
}

std::optional<std::string> parse_everyday(std::string_view text) {
    const std::string_view body = trim(text);
    // parse goes first, so whatever it can read sounds the same through both entries. "5 ft 10 in"
    // gets past it because the part before "in" is "5 ft 10", which is not a plain number.
    if (auto reading = parse(body)) return reading;
    if (body.empty()) return std::nullopt;
    if (auto reading = parse_feet_then_inches(body)) return reading;
    if (auto reading = parse_power_unit(body)) return reading;
    return parse_fraction_and_unit(body);
}

std::optional<std::string> parse(std::string_view text) {
    const std::string_view body = trim(text);
    if (body.empty()) return std::nullopt;
    if (auto reading = parse_feet_and_inches(body)) return reading;
    if (auto reading = parse_decimal_with_word(body)) return reading;
    if (auto reading = parse_dimension(body)) return reading;
    // This must run before the reader of rates: km/h and m/s are whole keys of the table, and "5
    // km/h" is matched here before anything splits it at the slash.
    if (auto reading = parse_number_and_unit(body)) return reading;
    return parse_per_unit(body);
}

}  // namespace text_processing::tn::en::measure
