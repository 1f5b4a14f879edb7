/*
 * Turns short written text into English words according to a keyword. The entry point lower-cases
 * and trims the keyword, trims the content and hands it to one rule. The rules filter or split the
 * text, parse integers from it and build words from a few shared readings: cardinals from the
 * spell-out formatter, ordinals made by changing a cardinal's ending, and years read in two
 * halves. A rule that cannot read its input mostly returns the text it was given, and helpers
 * signal failure with an empty string or nullopt so that their callers can do so. Nothing is kept
 * between calls except constant tables and patterns built once.
 */
#include "velora/tts/shared/SayAsInterpreter.h"

#include "platform/text/RegularExpression.h"
#include "platform/text/SpellOutFormatter.h"
#include "platform/text/Unicode.h"
#include "velora/tts/shared/FrontEndText.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace velora {

namespace {

namespace ft = frontend_text;

// Indexed by the number itself; slot 0 is a filler that ordinalWord never reads, as it only looks
// up 1 to 19.
const std::array<const char*, 20> sayAsOrdinalWords = {
    "",          "first",      "second",     "third",      "fourth",      "fifth",    "sixth",
    "seventh",   "eighth",     "ninth",      "tenth",      "eleventh",    "twelfth",  "thirteenth",
    "fourteenth", "fifteenth", "sixteenth",  "seventeenth", "eighteenth", "nineteenth"};

// Indexed by month number, so slot 0 is a filler; sayAsMonth keeps callers away from it.
const std::array<const char*, 13> sayAsMonthNames = {
    "", "January", "February", "March", "April", "May", "June", "July", "August", "September", "October",
    "November", "December"};

const std::array<const char*, 10> sayAsDigitWords = {"zero", "one", "two",   "three", "four",
                                                     "five", "six", "seven", "eight", "nine"};

// The pattern is built on first use and then shared; initialisation of a local static is
// thread-safe. The same holds for the two patterns below.
const platform::text::RegularExpression& sayAsDigitPattern() {
    static const platform::text::RegularExpression pattern("\\d+");
    return pattern;
}

// A run of digits directly before an apostrophe, as in 5' for five minutes; group 1 is the number
// without the mark.
const platform::text::RegularExpression& sayAsMinutePattern() {
    static const platform::text::RegularExpression pattern("(\\d+)'");
    return pattern;
}

const platform::text::RegularExpression& sayAsSecondPattern() {
    static const platform::text::RegularExpression pattern("(\\d+)\"");
    return pattern;
}

// Keeps the minus sign as well, so negative cardinals survive the filtering; the ordinal, year and
// telephone rules filter without it.
bool sayAsKeepsForCardinal(std::string_view character) {
    return character == "-" || ft::isNumberCharacter(character);
}

// The size test comes first because the subtraction would wrap around for a suffix longer than the
// text.
bool sayAsEndsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string sayAsJoined(const std::vector<std::string>& words) {
    std::string joined;
    for (const std::string& word : words) {
        if (!joined.empty()) joined += ' ';
        joined += word;
    }
    return joined;
}

// The range check protects the table access and also turns 0 into nullopt instead of the empty
// filler.
std::optional<std::string> sayAsMonth(std::int64_t index) {
    if (index < 1 || index > 12) return std::nullopt;
    return std::string(sayAsMonthNames[static_cast<std::size_t>(index)]);
}

// Group 1 of the first match, as an integer; 0 when absent or unreadable.
std::int64_t sayAsFirstCount(const platform::text::RegularExpression& pattern, std::string_view text) {
    const auto match = pattern.firstMatch(text);
    if (!match) return 0;
    return ft::parseInteger(match->group(1)).value_or(0);
}

}  // namespace

std::string SayAsInterpreter::interpret(std::string_view content, std::string_view interpretAs,
                                        std::optional<std::string_view> format) {
    // Copied into an owned string because the lower-cased temporary is gone after this statement.
    const std::string keyword(ft::trimmingBlanks(platform::text::lowercased(interpretAs)));
    const std::string_view text = ft::trimmingBlanks(content);
    if (keyword == "characters" || keyword == "spell-out") return interpretCharacters(text);
    if (keyword == "cardinal" || keyword == "number") return interpretCardinal(text);
    if (keyword == "ordinal") return interpretOrdinal(text);
    if (keyword == "year") {
        // Only number characters are kept, so a minus sign is dropped. The fallback is the
        // untrimmed content, unlike in the rules that receive `text`.
        const auto value = ft::parseInteger(ft::keepingCharacters(text, ft::isNumberCharacter));
        return value ? interpretYear(*value) : std::string(content);
    }
    if (keyword == "digits") return interpretDigits(text);
    if (keyword == "date") return interpretDate(text, format);
    if (keyword == "time") return interpretTime(text);
    if (keyword == "telephone") return interpretTelephone(text);
    if (keyword == "fraction") return interpretFraction(text);
    return std::string(content);
}

// Splits by user-perceived characters, so a letter stays together with its combining accents:
// "abc" gives "a b c". White space inside the text counts as a character too.
std::string SayAsInterpreter::interpretCharacters(std::string_view text) {
    return sayAsJoined(platform::text::graphemeClusters(text));
}

std::string SayAsInterpreter::interpretCardinal(std::string_view text) {
    const auto value = ft::parseInteger(ft::keepingCharacters(text, sayAsKeepsForCardinal));
    if (!value) return std::string(text);
    // An empty result means the formatter has no words for the value; the text is then returned as
    // written.
    std::string words = platform::text::SpellOutFormatter::english().format(*value);
    return words.empty() ? std::string(text) : words;
}

// Filtering to number characters lets "3rd" be read as 3 and give "third"; a minus sign is lost
// the same way.
std::string SayAsInterpreter::interpretOrdinal(std::string_view text) {
    const auto value = ft::parseInteger(ft::keepingCharacters(text, ft::isNumberCharacter));
    return value ? ordinalWord(*value) : std::string(text);
}

// Reads one character at a time and silently skips whatever is not a single digit, so "a1b2" gives
// "one two". The range check keeps the table index valid.
std::string SayAsInterpreter::interpretDigits(std::string_view text) {
    std::vector<std::string> words;
    for (const std::string& character : platform::text::graphemeClusters(text)) {
        const auto digit = ft::parseInteger(character);
        if (digit && *digit >= 0 && *digit <= 9) words.emplace_back(sayAsDigitWords[static_cast<std::size_t>(*digit)]);
    }
    return sayAsJoined(words);
}

std::string SayAsInterpreter::interpretTelephone(std::string_view text) {
    return interpretDigits(ft::keepingCharacters(text, ft::isNumberCharacter));
}

// Goes through the text rule so that numbers and written cardinals share one fallback: without
// words, the plain digits come back.
std::string SayAsInterpreter::cardinal(std::int64_t number) {
    return interpretCardinal(std::to_string(number));
}

// Four-digit years are read as two pairs: 1999 splits into 19 and 99, "nineteen ninety-nine";
// others are read as plain cardinals. The order of the tests matters: 1900 must leave as "nineteen
// hundred" before the pairs are joined, and 2005 must become "two thousand five" before the "oh"
// form, which is meant for years like 1905, "nineteen oh five".
std::string SayAsInterpreter::interpretYear(std::int64_t year) {
    if (year < 1000 || year > 9999) return cardinal(year);
    const std::int64_t high = year / 100;
    const std::int64_t low = year % 100;
    if (low == 0) return year == 2000 ? "two thousand" : cardinal(high) + " hundred";
    if (year >= 2001 && year <= 2009) return "two thousand " + cardinal(low);
    if (low >= 10) return cardinal(high) + " " + cardinal(low);
    return cardinal(high) + " oh " + cardinal(low);
}

// 1 to 19 come from the table; larger numbers, zero and negatives are spelled as cardinals and
// then get an ordinal ending.
std::string SayAsInterpreter::ordinalWord(std::int64_t number) {
    if (number >= 1 && number <= 19) return sayAsOrdinalWords[static_cast<std::size_t>(number)];
    std::string words = platform::text::SpellOutFormatter::english().format(number);
    if (words.empty()) return std::to_string(number) + "th";
    return addOrdinalSuffix(std::move(words), number);
}

// Changes only the end of the last word, so `words` must be the cardinal spelling of `number`. The
// magnitude is computed in unsigned arithmetic because negating the smallest 64-bit integer would
// overflow.
std::string SayAsInterpreter::addOrdinalSuffix(std::string words, std::int64_t number) {
    // The remainders of a negative number would be negative; the digits are what count.
    const std::uint64_t magnitude = number < 0 ? 0 - static_cast<std::uint64_t>(number) : static_cast<std::uint64_t>(number);
    struct Ending {
        const char* word;
        const char* ordinal;
    };
    static constexpr std::array<Ending, 3> teens = {{{"eleven", "eleventh"}, {"twelve", "twelfth"}, {"thirteen", "thirteenth"}}};
    const std::uint64_t lastTwo = magnitude % 100;
    // Teens are tried before the last digit. For 112 the last two digits are 12, so "twelve" is
    // cut off and "one hundred twelfth" results; by its last digit 2 it would match nothing and
    // end in "twelveth".
    if (lastTwo >= 11 && lastTwo <= 13) {
        const Ending& teen = teens[lastTwo - 11];
        if (sayAsEndsWith(words, teen.word)) {
            words.resize(words.size() - std::string_view(teen.word).size());
            return words + teen.ordinal;
        }
    }
    // Indexed by the last digit. Row 0 serves the tens, "twenty" to "twentieth"; the null rows 4,
    // 6 and 7 need no change of spelling and take a plain "th".
    static constexpr std::array<Ending, 10> units = {{{"y", "ieth"},
                                                      {"one", "first"},
                                                      {"two", "second"},
                                                      {"three", "third"},
                                                      {nullptr, nullptr},
                                                      {"five", "fifth"},
                                                      {nullptr, nullptr},
                                                      {nullptr, nullptr},
                                                      {"eight", "eighth"},
                                                      {"nine", "ninth"}}};
    const Ending& unit = units[magnitude % 10];
    // The digit alone does not decide, the spelling must match too: 100 ends in 0 but "hundred"
    // has no final "y", so it becomes "hundredth", while 125 ends in "five" and becomes "one
    // hundred twenty-fifth".
    if (unit.word != nullptr && sayAsEndsWith(words, unit.word)) {
        words.resize(words.size() - std::string_view(unit.word).size());
        return words + unit.ordinal;
    }
    return words + "th";
}

// Collects the runs of digits in written order whatever separates them: "2023-12-25" gives 2023,
// 12, 25. A run that does not parse is left out, so later values move up one place.
std::vector<std::int64_t> SayAsInterpreter::extractDateComponents(std::string_view text) {
    std::vector<std::int64_t> components;
    for (const auto& match : sayAsDigitPattern().allMatches(text)) {
        if (const auto value = ft::parseInteger(match.text())) components.push_back(*value);
    }
    return components;
}

// Pairs the components with the layout's fields by position. Returns the empty string when there
// are too few components or a month is outside 1 to 12; surplus components are ignored and days
// are not range-checked.
std::string SayAsInterpreter::formatDate(const std::vector<std::int64_t>& components, std::string_view format) {
    enum class Field { month, ordinal, year };
    struct Layout {
        std::string_view name;
        std::vector<Field> fields;
    };
    static const std::vector<Layout> layouts = {
        {"mdy", {Field::month, Field::ordinal, Field::year}}, {"dmy", {Field::ordinal, Field::month, Field::year}},
        {"ymd", {Field::year, Field::month, Field::ordinal}}, {"md", {Field::month, Field::ordinal}},
        {"dm", {Field::ordinal, Field::month}},               {"y", {Field::year}},
        {"m", {Field::month}},                                {"d", {Field::ordinal}}};
    const auto found = std::find_if(layouts.begin(), layouts.end(), [&](const Layout& l) { return l.name == format; });
    // An unknown format falls back to the first row, so "mdy" has to stay at the front.
    const Layout& layout = found != layouts.end() ? *found : layouts.front();
    if (components.size() < layout.fields.size()) return "";
    std::vector<std::string> words;
    for (std::size_t i = 0; i < layout.fields.size(); ++i) {
        const std::int64_t value = components[i];
        switch (layout.fields[i]) {
            case Field::month: {
                const auto month = sayAsMonth(value);
                if (!month) return "";
                words.push_back(*month);
                break;
            }
            case Field::ordinal: words.push_back(ordinalWord(value)); break;
            case Field::year: words.push_back(interpretYear(value)); break;
        }
    }
    return sayAsJoined(words);
}

std::string SayAsInterpreter::interpretDate(std::string_view text, std::optional<std::string_view> format) {
    const auto components = extractDateComponents(text);
    if (components.empty()) return std::string(text);
    const std::string layout = format ? platform::text::lowercased(*format) : std::string("mdy");
    std::string words = formatDate(components, layout);
    // "12/25" without a format has two components where "mdy" needs three, so formatDate gives
    // nothing and the text comes back as written.
    return words.empty() ? std::string(text) : words;
}

// Quote marks are tested before the colon, so text holding both is read as a duration.
std::string SayAsInterpreter::interpretTime(std::string_view text) {
    if (text.find('\'') != std::string_view::npos || text.find('"') != std::string_view::npos) {
        return interpretDuration(text);
    }
    if (text.find(':') != std::string_view::npos) return interpretClockTime(text);
    return std::string(text);
}

// Reads the first two numbers as hour and minute and ignores the rest: "10:30:15" gives "ten
// thirty". Pieces that do not parse are skipped, and values are not checked against a clock's
// range.
std::string SayAsInterpreter::interpretClockTime(std::string_view text) {
    std::vector<std::int64_t> numbers;
    for (std::string_view piece : ft::splittingDroppingEmpty(text, ':')) {
        if (const auto value = ft::parseInteger(ft::trimmingBlanks(piece))) numbers.push_back(*value);
    }
    if (numbers.size() < 2) return std::string(text);
    const std::int64_t hour = numbers[0];
    const std::int64_t minute = numbers[1];
    if (minute == 0) return cardinal(hour) + " o'clock";
    // A single-digit minute needs the "oh": 9:05 becomes "nine oh five".
    if (minute >= 1 && minute <= 9) return cardinal(hour) + " oh " + cardinal(minute);
    return cardinal(hour) + " " + cardinal(minute);
}

// Both marks are searched for independently, and a count of zero is left out: 5'30" gives "five
// minutes thirty seconds". When neither count is at least 1, the text comes back.
std::string SayAsInterpreter::interpretDuration(std::string_view text) {
    const std::int64_t minutes = sayAsFirstCount(sayAsMinutePattern(), text);
    const std::int64_t seconds = sayAsFirstCount(sayAsSecondPattern(), text);
    std::vector<std::string> parts;
    if (minutes >= 1) parts.push_back(cardinal(minutes) + (minutes == 1 ? " minute" : " minutes"));
    if (seconds >= 1) parts.push_back(cardinal(seconds) + (seconds == 1 ? " second" : " seconds"));
    return parts.empty() ? std::string(text) : sayAsJoined(parts);
}

std::string SayAsInterpreter::interpretFraction(std::string_view text) {
    std::string spaced(text);
    // Makes "2+1/3" and "2 1/3" the same two pieces, a whole number and a fraction.
    std::replace(spaced.begin(), spaced.end(), '+', ' ');
    const auto pieces = ft::splittingDroppingEmpty(spaced, ' ');
    if (pieces.size() == 2) {
        const auto whole = ft::parseInteger(pieces[0]);
        if (whole) {
            if (auto part = parseFractionPart(pieces[1])) return cardinal(*whole) + " and " + *part;
        }
    }
    // Retries with the whole text, which catches blanks around the slash: "1 /2" also splits into
    // two pieces, but "/2" is no fraction, so only this line reads it as "one half".
    if (auto part = parseFractionPart(text)) return *part;
    return std::string(text);
}

// Needs exactly two non-empty pieces around slashes, so "1/2/3" is refused, as is a denominator
// below 1.
std::optional<std::string> SayAsInterpreter::parseFractionPart(std::string_view text) {
    const auto pieces = ft::splittingDroppingEmpty(text, '/');
    if (pieces.size() != 2) return std::nullopt;
    const auto numerator = ft::parseInteger(ft::trimmingBlanks(pieces[0]));
    const auto denominator = ft::parseInteger(ft::trimmingBlanks(pieces[1]));
    if (!numerator || !denominator || *denominator < 1) return std::nullopt;
    return spellFraction(*numerator, *denominator);
}

// Quarters and halves are handled first because the ordinals would give "fourth" and "second".
// Other denominators use the ordinal, with an "s" unless the numerator is 1: 2/3 gives "two
// thirds".
std::string SayAsInterpreter::spellFraction(std::int64_t numerator, std::int64_t denominator) {
    if (denominator == 4) return numerator == 1 ? "one quarter" : cardinal(numerator) + " quarters";
    if (denominator == 2) return numerator == 1 ? "one half" : cardinal(numerator) + " halves";
    std::string word = ordinalWord(denominator);
    if (numerator != 1) word += 's';
    return cardinal(numerator) + " " + word;
}

}  // namespace velora
