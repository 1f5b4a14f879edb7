#include "text_processing/fst/builder/english_grammar.h"

#include "text_processing/fst/builder/number_grammar.h"
#include "text_processing/fst/builder/token_classifier.h"

#include <algorithm>

namespace text_processing::fst::builder {
namespace {

bool english_nonzero(int byte) { return byte >= '1' && byte <= '9'; }
bool is_space_byte(int byte) { return byte == ' '; }

Fst digit() { return byte_class(is_ascii_digit); }
Fst nonzero_digit() { return byte_class(english_nonzero); }
Fst digit_range(char low, char high) {
    StringPairs pairs;
    for (char c = low; c <= high; ++c) pairs.emplace_back(std::string(1, c), std::string(1, c));
    return string_map(pairs);
}
Fst spaces() { return star(byte_class(is_space_byte, false)); }
Fst one_space() { return concat({remove(" "), spaces()}); }

std::string pluralised(const std::string& words) {
    if (!words.empty() && words.back() == 'y') return words.substr(0, words.size() - 1) + "ies";
    return words + "s";
}

struct Unit {
    const char* written;
    const char* singular;
    const char* plural;
};

// Written units and their words; single letters only after a space. "in" is
// left out: "5 in the box" is no length.
const Unit english_units[] = {
    {"mm", "millimeter", "millimeters"}, {"cm", "centimeter", "centimeters"}, {"m", "meter", "meters"},
    {"km", "kilometer", "kilometers"}, {"ft", "foot", "feet"}, {"yd", "yard", "yards"}, {"mi", "mile", "miles"},
    {"mg", "milligram", "milligrams"}, {"g", "gram", "grams"}, {"kg", "kilogram", "kilograms"},
    {"lb", "pound", "pounds"}, {"lbs", "pound", "pounds"}, {"oz", "ounce", "ounces"}, {"t", "ton", "tons"},
    {"ml", "milliliter", "milliliters"}, {"l", "liter", "liters"}, {"L", "liter", "liters"},
    {"gal", "gallon", "gallons"}, {"mm\xC2\xB3", "cubic millimeter", "cubic millimeters"},
    {"cm\xC2\xB3", "cubic centimeter", "cubic centimeters"}, {"m\xC2\xB3", "cubic meter", "cubic meters"},
    {"km\xC2\xB3", "cubic kilometer", "cubic kilometers"}, {"sq ft", "square foot", "square feet"},
    {"sq m", "square meter", "square meters"}, {"sq km", "square kilometer", "square kilometers"},
    {"km/h", "kilometer per hour", "kilometers per hour"}, {"kmh", "kilometer per hour", "kilometers per hour"},
    {"kph", "kilometer per hour", "kilometers per hour"}, {"mph", "mile per hour", "miles per hour"},
    {"m/s", "meter per second", "meters per second"}, {"mbps", "megabit per second", "megabits per second"},
    {"gbps", "gigabit per second", "gigabits per second"}, {"kbps", "kilobit per second", "kilobits per second"},
    {"s", "second", "seconds"}, {"sec", "second", "seconds"}, {"min", "minute", "minutes"},
    {"h", "hour", "hours"}, {"hr", "hour", "hours"}, {"hrs", "hour", "hours"},
    {"\xC2\xB0" "C", "degree celsius", "degrees celsius"}, {"C", "degree celsius", "degrees celsius"},
    {"\xC2\xB0" "F", "degree fahrenheit", "degrees fahrenheit"}, {"F", "degree fahrenheit", "degrees fahrenheit"},
    {"\xC2\xB0K", "kelvin", "kelvin"}, {"KB", "kilobyte", "kilobytes"}, {"MB", "megabyte", "megabytes"},
    {"GB", "gigabyte", "gigabytes"}, {"TB", "terabyte", "terabytes"}, {"Hz", "hertz", "hertz"},
    {"kHz", "kilohertz", "kilohertz"}, {"MHz", "megahertz", "megahertz"}, {"GHz", "gigahertz", "gigahertz"},
    {"psi", "p s i", "p s i"}, {"atm", "atmosphere", "atmospheres"}, {"%", "percent", "percent"},
};

struct Month {
    const char* name;
    std::vector<std::string> written;
};

const std::vector<Month>& english_months() {
    static const std::vector<Month> months = {
        {"january", {"January", "Jan", "Jan."}},   {"february", {"February", "Feb", "Feb."}},
        {"march", {"March", "Mar", "Mar."}},       {"april", {"April", "Apr", "Apr."}},
        {"may", {"May"}},                          {"june", {"June", "Jun", "Jun."}},
        {"july", {"July", "Jul", "Jul."}},         {"august", {"August", "Aug", "Aug."}},
        {"september", {"September", "Sep", "Sep.", "Sept", "Sept."}},
        {"october", {"October", "Oct", "Oct."}},   {"november", {"November", "Nov", "Nov."}},
        {"december", {"December", "Dec", "Dec."}},
    };
    return months;
}

struct Currency {
    const char* symbol;
    const char* major_one;
    const char* major_many;
    const char* minor_one;
    const char* minor_many;
};

const Currency english_currencies[] = {
    {"$", "dollar", "dollars", "cent", "cents"},
    {"\xE2\x82\xAC", "euro", "euros", "cent", "cents"},
    {"\xC2\xA3", "pound", "pounds", "penny", "pence"},
};

// ---- written forms (classifier side) ----

// English numbers reach 999,999,999,999,999 (five groups of three digits).
constexpr int english_groups = 5;

Fst any_integer() { return written_integer({","}, true, english_groups); }

// A whole number other than exactly 1.
Fst integer_not_one() { return written_integer({","}, false, english_groups); }

Fst remove_any(const std::vector<std::string>& texts) {
    StringPairs pairs;
    for (const auto& text : texts) pairs.emplace_back(text, "");
    return string_map(pairs);
}

Fst english_negative_writer() { return optional(cross("-", "negative: \"-\" ")); }

Fst cardinal_class() { return class_writer("cardinal", {english_negative_writer(), field_writer("integer", any_integer())}); }

Fst leading_zero_class() {
    return class_writer("cardinal", {field_writer("digits", concat({accept("0"), plus(digit())}))});
}

Fst decimal_class() {
    return class_writer("decimal", {english_negative_writer(), field_writer("integer_part", any_integer()), remove("."),
                                    field_writer("fractional_part", plus(digit()))});
}

Fst suffix(const char* lower) {
    std::vector<std::string> forms;
    const std::string text = lower;
    for (int mask = 0; mask < 4; ++mask) {
        std::string form = text;
        for (std::size_t i = 0; i < 2; ++i) {
            if (mask & (1 << i)) form[i] = static_cast<char>(form[i] - 'a' + 'A');
        }
        forms.push_back(form);
    }
    return remove_any(forms);
}

// The ordinal suffix must fit the number: 1st, 2nd, 3rd, 4th, 11th, 12th,
// 13th, 21st, 111th.
Fst ordinal_written() {
    const char* suffixes[] = {"th", "st", "nd", "rd", "th", "th", "th", "th", "th", "th"};
    const Fst leading = concat({nonzero_digit(), star(digit())});
    const Fst tens_not_one = unite({digit_range('2', '9'), concat({leading, unite({digit_range('0', '0'), digit_range('2', '9')})})});
    std::vector<Fst> forms;
    for (int last = 0; last <= 9; ++last) {
        const std::string l(1, static_cast<char>('0' + last));
        if (last != 0) forms.push_back(concat({accept(l), suffix(suffixes[last])}));
        forms.push_back(concat({tens_not_one, accept(l), suffix(suffixes[last])}));
        forms.push_back(concat({optional(leading), accept("1"), accept(l), suffix("th")}));
    }
    return unite(std::move(forms));
}

Fst ordinal_class() { return class_writer("ordinal", {field_writer("integer", ordinal_written())}); }

// 1000 to 2099 as four digits.
Fst year_digits() {
    return unite({concat({accept("1"), digit(), digit(), digit()}), concat({accept("20"), digit(), digit()})});
}

Fst year_class() { return class_writer("date", {field_writer("year", year_digits())}); }

Fst decade_class() {
    const Fst four = concat({nonzero_digit(), digit(), digit(), accept("0")});
    const Fst two = concat({optional(remove("'")), nonzero_digit(), accept("0")});
    return class_writer("date", {field_writer("decade", unite({four, two})), remove("s")});
}

Fst time_class() {
    const Fst hour = unite({concat({accept("1"), digit_range('0', '2')}), nonzero_digit()});
    const Fst minute = concat({digit_range('0', '5'), digit()});
    auto meridiem = [](char lower, const char* spoken) {
        const std::string l(1, lower);
        const std::string u(1, static_cast<char>(lower - 'a' + 'A'));
        const Fst letter = remove_any({l, u});
        const Fst m = remove_any({"m", "M"});
        const Fst dotted = concat({remove("."), m, optional(remove("."))});
        return concat({letter, unite({dotted, m}), insert(spoken)});
    };
    return class_writer("time", {field_writer("hours", hour), remove(":"), field_writer("minutes", minute), spaces(),
                                 field_writer("suffix", unite({meridiem('a', "a m"), meridiem('p', "p m")}))});
}

bool is_upper_letter(int byte) { return byte >= 'A' && byte <= 'Z'; }
bool is_lower_letter(int byte) { return byte >= 'a' && byte <= 'z'; }
bool is_letter(int byte) { return is_upper_letter(byte) || is_lower_letter(byte); }

Fst name_token(Fst value) { return concat({insert("name: \""), std::move(value), insert("\"")}); }

// A clock time without a.m. or p.m. ("10:30", "9:05", "18:45"): hours 0 to
// 23, minutes as two digits.
Fst plain_time_class() {
    const Fst hour = unite({concat({accept("1"), digit()}), concat({accept("2"), digit_range('0', '3')}),
                            nonzero_digit(), concat({remove("0"), digit()})});
    const Fst minute = concat({digit_range('0', '5'), digit()});
    return class_writer("time", {field_writer("hours", hour), remove(":"), field_writer("minutes", minute)});
}

// "13:00 pm" names no time: kept as written rather than read as a 24-hour
// time followed by the word "pm".
Fst impossible_meridiem_time() {
    const Fst hour = unite({concat({accept("1"), digit_range('3', '9')}), concat({accept("2"), digit_range('0', '3')}),
                            concat({accept("0"), digit()})});
    const Fst meridiem =
        concat({byte_class([](int b) { return b == 'a' || b == 'A' || b == 'p' || b == 'P'; }), optional(accept(".")),
                byte_class([](int b) { return b == 'm' || b == 'M'; }), optional(accept("."))});
    return name_token(concat({hour, accept(":"), digit_range('0', '5'), digit(), star(accept(" ")), meridiem}));
}

// North American telephone numbers: 555-1234, 555-123-4567, 555.123.4567,
// (555) 123-4567, each also after 1 or +1. Area and exchange codes start
// with 2 to 9; two round numbers (500-1000) are a range, not a number. The
// groups are written as digits with one space between groups.
Fst telephone_class() {
    const Fst d = digit();
    const Fst from_two = digit_range('2', '9');
    const Fst to_space = unite({cross("-", " "), cross(".", " ")});
    const Fst dash = cross("-", " ");
    const Fst area = concat({from_two, d, d});
    const Fst exchange = concat({d, d, d});
    const Fst line = concat({d, d, d, d});
    // 555-1234: the exchange and line are not both round.
    const Fst local = unite({concat({from_two, d, digit_range('1', '9'), dash, line}),
                             concat({from_two, d, accept("0"), dash, d, d, d, digit_range('1', '9')})});
    const Fst separated = concat({area, to_space, exchange, to_space, line});
    const Fst bracketed = concat({remove("("), area, cross(")", " "), optional(remove(" ")), exchange, dash, line});
    const Fst national = unite({separated, bracketed});
    const Fst code =
        unite({concat({field_writer("country_code", accept("+1")), unite({remove(" "), remove("-"), remove(".")})}),
               concat({field_writer("country_code", accept("+1")), insert("")}),
               concat({field_writer("country_code", accept("1")), unite({remove(" "), remove("-"), remove(".")})})});
    return unite({class_writer("telephone", {field_writer("number_part", local)}),
                  class_writer("telephone", {field_writer("number_part", national)}),
                  class_writer("telephone", {code, field_writer("number_part", national)})});
}

Fst capitalised_word() { return concat({byte_class(is_upper_letter), star(byte_class(is_letter))}); }
Fst word_space() { return concat({accept(" "), star(remove(" "))}); }
Fst up_to_four_digits() { return unite({insert(""), digit(), concat({digit(), digit()}), concat({digit(), digit(), digit()}),
                                        concat({digit(), digit(), digit(), digit()})}); }

// "Dr." and "St." before a capitalised name are titles ("Dr. Smith", "St.
// Patrick").
std::vector<TokenClass> title_classes() {
    const Fst title = unite({cross("Dr.", "Doctor"), cross("St.", "Saint")});
    return {{name_token(concat({title, word_space(), capitalised_word()})), 1.0f, "title"}};
}

// After a house number and a capitalised street name they are the street:
// "221 Baker St.", "12 Oak Dr.". `then_space`: the abbreviation's point and
// the space after it are read (the sentence goes on); otherwise the point
// is left to the sentence.
Fst address_class(bool then_space) {
    const Fst number = field_writer("number", concat({nonzero_digit(), up_to_four_digits()}));
    const Fst name = concat({capitalised_word(), optional(concat({accept(" "), capitalised_word()}))});
    const Fst street = unite({cross("Dr", "Drive"), cross("St", "Street")});
    std::vector<Fst> parts{number, remove(" "), field_writer("street", concat({name, accept(" "), street}))};
    if (then_space) parts.push_back(concat({remove("."), remove(" ")}));
    return class_writer("address", std::move(parts));
}

// The amount in the major unit, singular after exactly 1.
Fst major_amount(const Currency& currency, bool with_zero) {
    const Fst one = concat({field_writer("integer_part", accept("1")), field_writer("currency", insert(currency.major_one))});
    Fst others = written_integer({","}, false, english_groups);
    if (!with_zero) {
        others = unite({byte_class([](int b) { return b >= '2' && b <= '9'; }), concat({nonzero_digit(), plus(digit())}),
                        concat({nonzero_digit(), optional(digit()), optional(digit()), plus(concat({remove(","), digit(), digit(), digit()}))})});
    }
    return unite({one, concat({field_writer("integer_part", std::move(others)), field_writer("currency", insert(currency.major_many))})});
}

// Two digits of cents, spoken as a number ("05" as five); "00" is none.
Fst minor_amount(const Currency& currency) {
    const Fst one = concat({field_writer("fractional_part", concat({remove("0"), accept("1")})), field_writer("minor", insert(currency.minor_one))});
    const Fst many = field_writer("fractional_part", unite({concat({remove("0"), digit_range('2', '9')}), concat({nonzero_digit(), digit()})}));
    return unite({one, concat({many, field_writer("minor", insert(currency.minor_many))})});
}

Fst money_class() {
    std::vector<Fst> forms;
    for (const auto& currency : english_currencies) {
        const Fst symbol = remove(currency.symbol);
        forms.push_back(class_writer("money", {symbol, major_amount(currency, true), optional(remove(".00"))}));
        forms.push_back(class_writer("money", {symbol, major_amount(currency, false), remove("."), minor_amount(currency)}));
        forms.push_back(class_writer("money", {symbol, remove("0."), minor_amount(currency)}));
        // "$5 million", "$2.5 billion": the scale word before the currency.
        const Fst quantity = field_writer("quantity", concat({one_space(), any_of({"thousand", "million", "billion", "trillion"})}));
        const Fst currency_words = field_writer("currency", insert(currency.major_many));
        forms.push_back(class_writer("money", {symbol, field_writer("integer_part", any_integer()), quantity, currency_words}));
        forms.push_back(class_writer("money", {symbol, field_writer("integer_part", any_integer()), remove("."),
                                               field_writer("decimal_part", plus(digit())), quantity, currency_words}));
    }
    return unite(std::move(forms));
}

Fst month_writer() {
    StringPairs pairs;
    for (const auto& month : english_months()) {
        for (const auto& written : month.written) pairs.emplace_back(written, month.name);
    }
    return string_map(pairs);
}

Fst day_digits() {
    return unite({concat({optional(remove("0")), nonzero_digit()}), concat({digit_range('1', '2'), digit()}),
                  concat({accept("3"), digit_range('0', '1')})});
}

Fst day_with_suffix() {
    return concat({day_digits(), optional(remove_any({"st", "nd", "rd", "th"}))});
}

Fst month_number() {
    StringPairs pairs;
    const auto& months = english_months();
    for (int m = 1; m <= 12; ++m) {
        pairs.emplace_back(std::to_string(m), months[static_cast<std::size_t>(m - 1)].name);
        if (m < 10) pairs.emplace_back("0" + std::to_string(m), months[static_cast<std::size_t>(m - 1)].name);
    }
    return string_map(pairs);
}

Fst date_class() {
    const Fst month = field_writer("month", month_writer());
    const Fst day = field_writer("day", day_with_suffix());
    const Fst year = field_writer("year", year_digits());
    const Fst comma_space = concat({optional(remove(",")), one_space()});
    return unite({
        class_writer("date", {month, one_space(), day}),
        class_writer("date", {month, one_space(), day, comma_space, year}),
        class_writer("date", {day, one_space(), month}),
        class_writer("date", {day, one_space(), month, comma_space, year}),
        class_writer("date", {month, one_space(), year}),
        class_writer("date", {field_writer("month", month_number()), remove("/"), field_writer("day", day_digits()), remove("/"), year}),
        class_writer("date", {field_writer("year", year_digits()), remove("-"), field_writer("month", month_number()), remove("-"),
                              field_writer("day", day_digits())}),
    });
}

// A unit letter alone ("5 m") needs a space before it; longer units may
// touch the number ("5km", "5%").
Fst unit_writer(bool singular) {
    StringPairs letters;
    StringPairs others;
    for (const auto& unit : english_units) {
        const std::string written = unit.written;
        const std::string field = std::string("units: \"") + (singular ? unit.singular : unit.plural) + "\" ";
        (written.size() == 1 && written != "%" ? letters : others).emplace_back(written, field);
    }
    return unite({concat({one_space(), string_map(letters)}), concat({spaces(), string_map(others)})});
}

Fst measure_class() {
    const Fst number_one = concat({english_negative_writer(), field_writer("integer", accept("1"))});
    const Fst number_many = unite({concat({english_negative_writer(), field_writer("integer", integer_not_one())}),
                                   concat({english_negative_writer(), field_writer("integer_part", any_integer()), remove("."),
                                           field_writer("fractional_part", plus(digit()))})});
    return unite({class_writer("measure", {number_one, unit_writer(true)}), class_writer("measure", {number_many, unit_writer(false)})});
}

// ---- spoken forms (verbaliser side) ----

std::string cardinal_words(const NumberTables& tables, int value) { return tables.words(static_cast<std::uint64_t>(value)); }

std::string year_words(const NumberTables& tables, int year) {
    const int high = year / 100;
    const int low = year % 100;
    if (low == 0) return year == 2000 ? "two thousand" : cardinal_words(tables, high) + " hundred";
    if (year > 2000 && year < 2010) return "two thousand " + cardinal_words(tables, low);
    if (low >= 10) return cardinal_words(tables, high) + " " + cardinal_words(tables, low);
    return cardinal_words(tables, high) + " oh " + cardinal_words(tables, low);
}

Fst year_reader(const NumberTables& tables) {
    StringPairs pairs;
    for (int year = 1000; year <= 2099; ++year) pairs.emplace_back(std::to_string(year), year_words(tables, year));
    return string_map(pairs);
}

Fst decade_reader(const NumberTables& tables) {
    StringPairs pairs;
    for (int decade = 1000; decade <= 9990; decade += 10) pairs.emplace_back(std::to_string(decade), pluralised(year_words(tables, decade)));
    for (int decade = 10; decade <= 90; decade += 10) pairs.emplace_back(std::to_string(decade), pluralised(cardinal_words(tables, decade)));
    return string_map(pairs);
}

Fst minute_reader(const NumberTables& tables) {
    StringPairs pairs{{"00", " o'clock"}};
    for (int minute = 1; minute <= 59; ++minute) {
        pairs.emplace_back(padded(static_cast<std::uint64_t>(minute), 2),
                           (minute < 10 ? " oh " : " ") + cardinal_words(tables, minute));
    }
    return string_map(pairs);
}

Fst copy_text() {
    return star(byte_class([](int b) { return b != '"'; }));
}

// Each digit by its word, `count` digits.
Fst spelled_digits(const NumberTables& tables, int count) {
    std::vector<Fst> parts;
    for (int i = 0; i < count; ++i) {
        if (i > 0) parts.push_back(insert(" "));
        parts.push_back(digit_reader(tables));
    }
    return concat(std::move(parts));
}

// Groups read digit by digit, a comma between groups; the toll-free area
// code 800 is said "eight hundred".
Fst telephone_reader(const NumberTables& tables) {
    const Fst next = cross(" ", ", ");
    StringPairs area_pairs;
    for (int code = 0; code <= 999; ++code) {
        const std::string digits = padded(static_cast<std::uint64_t>(code), 3);
        std::string words;
        for (char c : digits) words += (words.empty() ? "" : " ") + tables.words(static_cast<std::uint64_t>(c - '0'));
        area_pairs.emplace_back(digits, code == 800 ? tables.words(800) : words);
    }
    const Fst area_code = string_map(area_pairs);
    const Fst local = concat({spelled_digits(tables, 3), next, spelled_digits(tables, 4)});
    const Fst national = concat({area_code, next, spelled_digits(tables, 3), next, spelled_digits(tables, 4)});
    const Fst code = field_reader(
        "country_code", unite({cross("+1", "plus " + tables.words(1) + ", "), cross("1", tables.words(1) + " ")}));
    return unite({class_reader("telephone", {field_reader("number_part", local)}),
                  class_reader("telephone", {field_reader("number_part", national)}),
                  class_reader("telephone", {code, field_reader("number_part", national)})});
}

Fst english_negative_reader(const NumberTables& tables) {
    return optional(concat({remove("negative: \"-\" "), insert(tables.decimal_word("minus"))}));
}

}  // namespace

std::string english_style(std::string words) {
    std::replace(words.begin(), words.end(), '-', ' ');
    return words;
}

Fst english_classifier(const NumberTables&) {
    std::vector<TokenClass> classes{
        {cardinal_class(), 1.0f},
        {leading_zero_class(), 1.0f},
        {decimal_class(), 1.0f},
        {ordinal_class(), 1.0f},
        {year_class(), 0.9f},
        {decade_class(), 1.0f},
        {time_class(), 1.0f},
        {money_class(), 1.0f},
        {date_class(), 1.0f},
        {measure_class(), 1.0f},
        {plain_time_class(), 1.0f},
        {telephone_class(), 1.0f},
        {impossible_meridiem_time(), 1.0f},
        {address_class(false), 1.0f},
    };
    ClassifierExtras extras;
    extras.word_classes = title_classes();
    extras.classes_ending_in_space = {{address_class(true), 1.0f}};
    extras.keep_unread_runs = true;
    return token_classifier(classes, false, extras);
}

Fst english_verbaliser(const NumberTables& tables) {
    const Fst cardinal = number_reader(tables, false);
    const Fst ordinal = number_reader(tables, true);
    const Fst digits = digits_reader(tables, " ");
    const Fst decimal = concat({field_reader("integer_part", cardinal), insert(" point "), field_reader("fractional_part", digits)});
    const Fst units = concat({insert(" "), field_reader("units", copy_text())});
    const Fst month = field_reader("month", copy_text());
    const Fst day = field_reader("day", ordinal);
    const Fst year = field_reader("year", year_reader(tables));
    const Fst major = concat({field_reader("integer_part", cardinal), insert(" "), field_reader("currency", copy_text())});
    const Fst minor = concat({field_reader("fractional_part", cardinal), insert(" "), field_reader("minor", copy_text())});
    std::vector<Fst> readers{
        class_reader("cardinal", {english_negative_reader(tables), field_reader("integer", cardinal)}),
        class_reader("cardinal", {field_reader("digits", digits)}),
        class_reader("decimal", {english_negative_reader(tables), decimal}),
        class_reader("ordinal", {field_reader("integer", ordinal)}),
        class_reader("date", {year}),
        class_reader("date", {field_reader("decade", decade_reader(tables))}),
        class_reader("date", {month, insert(" "), day}),
        class_reader("date", {month, insert(" "), day, insert(" "), year}),
        class_reader("date", {insert("the "), day, insert(" of "), month}),
        class_reader("date", {insert("the "), day, insert(" of "), month, insert(" "), year}),
        class_reader("date", {month, insert(" "), year}),
        class_reader("time", {field_reader("hours", cardinal), field_reader("minutes", minute_reader(tables)),
                              insert(" "), field_reader("suffix", copy_text())}),
        class_reader("time", {field_reader("hours", cardinal), field_reader("minutes", minute_reader(tables))}),
        telephone_reader(tables),
        class_reader("address", {field_reader("number", cardinal), insert(" "), field_reader("street", copy_text())}),
        class_reader("money", {major}),
        class_reader("money", {major, insert(" "), minor}),
        class_reader("money", {minor}),
        class_reader("money",
                     {field_reader("integer_part", cardinal), insert(" "), field_reader("quantity", copy_text()),
                      insert(" "), field_reader("currency", copy_text())}),
        class_reader("money", {field_reader("integer_part", cardinal), insert(" point "),
                               field_reader("decimal_part", digits), insert(" "), field_reader("quantity", copy_text()),
                               insert(" "), field_reader("currency", copy_text())}),
        class_reader("measure", {english_negative_reader(tables), field_reader("integer", cardinal), units}),
        class_reader("measure", {english_negative_reader(tables), decimal, units}),
    };
    return token_verbaliser(std::move(readers));
}

}  // namespace text_processing::fst::builder
