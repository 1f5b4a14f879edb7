#include "text_processing/fst/builder/english_grammar.h"

#include "text_processing/fst/builder/number_grammar.h"
#include "text_processing/fst/builder/token_classifier.h"

#include <algorithm>

namespace text_processing::fst::builder {
namespace {

bool english_nonzero(int byte) { return byte >= '1' && byte <= '9'; }
bool is_space_byte(int byte) { return byte == ' '; }
bool is_upper_letter(int byte) { return byte >= 'A' && byte <= 'Z'; }
bool is_lower_letter(int byte) { return byte >= 'a' && byte <= 'z'; }
bool is_letter(int byte) { return is_upper_letter(byte) || is_lower_letter(byte); }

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
    if (!words.empty() && words.back() == 'x') return words + "es";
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
    // Squared and cubed units, with the raised figure or a plain one ("m2").
    {"mm\xC2\xB2", "square millimeter", "square millimeters"}, {"cm\xC2\xB2", "square centimeter", "square centimeters"},
    {"m\xC2\xB2", "square meter", "square meters"}, {"km\xC2\xB2", "square kilometer", "square kilometers"},
    {"ft\xC2\xB2", "square foot", "square feet"}, {"ft\xC2\xB3", "cubic foot", "cubic feet"},
    {"in\xC2\xB2", "square inch", "square inches"}, {"in\xC2\xB3", "cubic inch", "cubic inches"},
    {"yd\xC2\xB2", "square yard", "square yards"}, {"mi\xC2\xB2", "square mile", "square miles"},
    {"mm2", "square millimeter", "square millimeters"}, {"cm2", "square centimeter", "square centimeters"},
    {"m2", "square meter", "square meters"}, {"km2", "square kilometer", "square kilometers"},
    {"ft2", "square foot", "square feet"}, {"m3", "cubic meter", "cubic meters"}, {"km3", "cubic kilometer", "cubic kilometers"},
    {"sq. ft", "square foot", "square feet"}, {"sq mi", "square mile", "square miles"},
    {"sq in", "square inch", "square inches"}, {"sq yd", "square yard", "square yards"},
    {"cu ft", "cubic foot", "cubic feet"}, {"cu m", "cubic meter", "cubic meters"},
    {"sq m", "square meter", "square meters"}, {"sq km", "square kilometer", "square kilometers"},
    {"km/h", "kilometer per hour", "kilometers per hour"}, {"kmh", "kilometer per hour", "kilometers per hour"},
    {"kph", "kilometer per hour", "kilometers per hour"}, {"mph", "mile per hour", "miles per hour"},
    {"m/s", "meter per second", "meters per second"}, {"mbps", "megabit per second", "megabits per second"},
    {"Mbps", "megabit per second", "megabits per second"}, {"Gbps", "gigabit per second", "gigabits per second"},
    {"Kbps", "kilobit per second", "kilobits per second"},
    {"gbps", "gigabit per second", "gigabits per second"}, {"kbps", "kilobit per second", "kilobits per second"},
    {"s", "second", "seconds"}, {"sec", "second", "seconds"}, {"min", "minute", "minutes"},
    {"h", "hour", "hours"}, {"hr", "hour", "hours"}, {"hrs", "hour", "hours"},
    {"\xC2\xB0" "C", "degree Celsius", "degrees Celsius"}, {"C", "degree Celsius", "degrees Celsius"},
    {"\xC2\xB0" "F", "degree Fahrenheit", "degrees Fahrenheit"}, {"F", "degree Fahrenheit", "degrees Fahrenheit"},
    {"\xC2\xB0K", "kelvin", "kelvin"}, {"KB", "kilobyte", "kilobytes"}, {"MB", "megabyte", "megabytes"},
    {"GB", "gigabyte", "gigabytes"}, {"TB", "terabyte", "terabytes"}, {"Hz", "hertz", "hertz"},
    {"kHz", "kilohertz", "kilohertz"}, {"MHz", "megahertz", "megahertz"}, {"GHz", "gigahertz", "gigahertz"},
    {"tsp", "teaspoon", "teaspoons"}, {"tbsp", "tablespoon", "tablespoons"}, {"Tbsp", "tablespoon", "tablespoons"},
    {"mins", "minute", "minutes"}, {"secs", "second", "seconds"}, {"x", "times", "times"},
    {"yr", "year", "years"}, {"yrs", "year", "years"}, {"wk", "week", "weeks"}, {"wks", "week", "weeks"},
    {"\xC2\xA2", "cent", "cents"}, {"mo", "month", "months"}, {"mos", "month", "months"}, {"\xC2\xB0", "degree", "degrees"},
    {"psi", "p s i", "p s i"}, {"atm", "atmosphere", "atmospheres"}, {"%", "percent", "percent"},
    {"kWh", "kilowatt hour", "kilowatt hours"}, {"kW", "kilowatt", "kilowatts"}, {"MW", "megawatt", "megawatts"},
    {"mpg", "mile per gallon", "miles per gallon"}, {"bpm", "beat per minute", "beats per minute"},
    {"kcal", "kilocalorie", "kilocalories"}, {"ms", "millisecond", "milliseconds"},
};

struct Month {
    const char* name;
    std::vector<std::string> written;
};

const std::vector<Month>& english_months() {
    static const std::vector<Month> months = {
        {"January", {"January", "Jan", "Jan."}},   {"February", {"February", "Feb", "Feb."}},
        {"March", {"March", "Mar", "Mar."}},       {"April", {"April", "Apr", "Apr."}},
        {"May", {"May"}},                          {"June", {"June", "Jun", "Jun."}},
        {"July", {"July", "Jul", "Jul."}},         {"August", {"August", "Aug", "Aug."}},
        {"September", {"September", "Sep", "Sep.", "Sept", "Sept."}},
        {"October", {"October", "Oct", "Oct."}},   {"November", {"November", "Nov", "Nov."}},
        {"December", {"December", "Dec", "Dec."}},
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

// ISO codes, written before or after the amount with a space ("USD 1,200",
// "200 GBP"), read as the currency's words.
const Currency english_currency_codes[] = {
    {"USD", "dollar", "dollars", "cent", "cents"},
    {"EUR", "euro", "euros", "cent", "cents"},
    {"GBP", "pound", "pounds", "penny", "pence"},
};

// What an amount is paid per ("$25/hr", "$1,800/month").
const StringPairs& english_rate_units() {
    static const StringPairs units = {
        {"hr", "hour"},   {"hour", "hour"}, {"h", "hour"},     {"d", "day"},       {"day", "day"},
        {"wk", "week"},   {"week", "week"}, {"mo", "month"},   {"month", "month"}, {"yr", "year"},
        {"year", "year"}, {"night", "night"}, {"person", "person"}, {"kg", "kilogram"}, {"min", "minute"},
        {"lb", "pound"},  {"oz", "ounce"},  {"g", "gram"},     {"100g", "hundred grams"}, {"l", "liter"}, {"L", "liter"},
        {"gal", "gallon"}, {"km", "kilometer"}, {"mi", "mile"}, {"ft", "foot"}, {"sq ft", "square foot"}, {"m", "meter"},
        {"unit", "unit"}, {"item", "item"}, {"head", "head"}, {"pp", "person"}, {"sqm", "square meter"},
        {"m2", "square meter"}, {"m\xC2\xB2", "square meter"}, {"kWh", "kilowatt hour"}, {"mile", "mile"},
    };
    return units;
}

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

// "1,024th", "2,000th": an ordinal with a thousands comma, its suffix fitting
// the last two digits. The commas go, as in a whole number.
Fst grouped_ordinal_written() {
    const char* suffixes[] = {"th", "st", "nd", "rd", "th", "th", "th", "th", "th", "th"};
    const Fst tens_not_one = unite({digit_range('0', '0'), digit_range('2', '9')});
    std::vector<Fst> last_groups;
    for (int last = 0; last <= 9; ++last) {
        const std::string l(1, static_cast<char>('0' + last));
        last_groups.push_back(concat({digit(), tens_not_one, accept(l), suffix(suffixes[last])}));
        last_groups.push_back(concat({digit(), accept("1"), accept(l), suffix("th")}));
    }
    const Fst group = concat({remove(","), digit(), digit(), digit()});
    return concat({nonzero_digit(), optional(digit()), optional(digit()), star(group), remove(","), unite(std::move(last_groups))});
}

// "3rd-floor office", "21st-century": the ordinal and the word it is joined
// to, said without the hyphen.
Fst ordinal_class() {
    const Fst joined = concat({remove("-"), field_writer("then", plus(byte_class([](int b) { return b >= 'a' && b <= 'z'; })))});
    return class_writer("ordinal", {field_writer("integer", unite({ordinal_written(), grouped_ordinal_written()})), optional(joined)});
}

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

// Where an abbreviation with a point (a.m., Jan.) stands in its sentence: its
// point may be the sentence's full stop too, before the end of the text or
// before the capitalised word that starts the next sentence. Then the point
// is written after the spoken words (and the word after it kept), so the
// stop is not lost.
enum class SentenceStop { inside, ending_the_text, before_a_sentence };

// Capitalised words that go on a sentence after a time or a date rather than
// start the next ("5 p.m. Monday to Friday", "7 p.m. Eastern").
std::vector<std::string> words_going_on() {
    std::vector<std::string> words = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday",
                                      "Mon", "Tue", "Tues", "Wed", "Thu", "Thur", "Thurs", "Fri", "Sat", "Sun",
                                      "Eastern", "Pacific", "Central", "Mountain", "Greenwich", "British", "Atlantic",
                                      "Local", "UK", "US", "Sharp"};
    for (const char* month : {"January", "February", "March", "April", "May", "June", "July", "August", "September",
                              "October", "November", "December", "Jan", "Feb", "Mar", "Apr", "Jun", "Jul", "Aug",
                              "Sep", "Sept", "Oct", "Nov", "Dec"}) {
        words.push_back(month);
    }
    return words;
}

Fst full_stop(SentenceStop stop) {
    if (stop != SentenceStop::before_a_sentence) return accept(".");
    const Fst lower = byte_class(is_lower_letter);
    const Fst word = but_not(concat({byte_class(is_upper_letter), star(lower)}), any_of(words_going_on()));
    return concat({accept(". "), word, optional(concat({accept("'"), plus(lower)}))});
}

Fst meridiem_writer(SentenceStop stop = SentenceStop::inside) {
    auto meridiem = [stop](char lower, const char* spoken) {
        const Fst letter = remove_any({std::string(1, lower), std::string(1, static_cast<char>(lower - 'a' + 'A'))});
        const Fst m = remove_any({"m", "M"});
        if (stop == SentenceStop::inside) {
            const Fst dotted = concat({remove("."), m, optional(remove("."))});
            return concat({letter, unite({dotted, m}), insert(spoken)});
        }
        return concat({letter, remove("."), m, insert(spoken), full_stop(stop)});
    };
    return unite({meridiem('a', "a m"), meridiem('p', "p m")});
}

Fst time_class(SentenceStop stop = SentenceStop::inside) {
    const Fst hour = unite({concat({accept("1"), digit_range('0', '2')}), nonzero_digit()});
    const Fst minute = concat({digit_range('0', '5'), digit()});
    // "9.30am": with a.m. or p.m. a point may part the hour from the minutes.
    return class_writer("time", {field_writer("hours", hour), remove_any({":", "."}), field_writer("minutes", minute), spaces(),
                                 field_writer("suffix", meridiem_writer(stop))});
}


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

// "Dr.", "St.", "Mr.", "Mrs.", "Ms." and "Prof." before a capitalised name are
// titles ("Dr. Smith", "St. Patrick", "Ms. White"); the last three also
// without their point.
std::vector<TokenClass> title_classes() {
    const Fst title = unite({cross("Dr.", "Doctor"), cross("St.", "Saint"), cross("St", "Saint"), cross("Mr.", "Mister"), cross("Mr", "Mister"),
                             cross("Mrs.", "Missus"), cross("Mrs", "Missus"), cross("Ms.", "Miz"), cross("Ms", "Miz"), cross("Prof.", "Professor"),
                             cross("Sen.", "Senator"), cross("Gov.", "Governor"), cross("Rep.", "Representative"),
                             cross("Capt.", "Captain"), cross("Sgt.", "Sergeant"), cross("Lt.", "Lieutenant")});
    // "Mr. and Mrs. Jones": a title before "and" waits for the name after it.
    const Fst paired = unite({cross("Mr.", "Mister"), cross("Mrs.", "Missus"), cross("Dr.", "Doctor"), cross("Ms.", "Miz"),
                              cross("Mr", "Mister"), cross("Mrs", "Missus")});
    // "Mrs J. Smith": initials before the name, said without their points.
    const Fst initial = concat({byte_class(is_upper_letter), remove("."), accept(" ")});
    const Fst initials = concat({optional(initial), optional(initial)});
    // "Sally St John", "Ask St Anne's": between two capitalised words "St"
    // names a saint, not the street of the word before it.
    const Fst saint_after_word =
        concat({capitalised_word(), accept(" "), cross("St", "Saint"), accept(" "), capitalised_word(), optional(accept("'s"))});
    return {{name_token(concat({title, word_space(), initials, capitalised_word(), optional(accept("'s"))})), 1.0f, "title"},
            {name_token(saint_after_word), 1.0f, "title"},
            {name_token(concat({paired, unite({accept(" and"), cross(" &", " and")})})), 1.0f, "title"}};
}

std::string english_ordinal_words(const NumberTables& tables, int value);

// "42nd" in "55 W 42nd St": numbered streets up to the 199th.
Fst street_ordinal(const NumberTables& tables) {
    StringPairs pairs;
    for (int value = 1; value < 200; ++value) {
        const int last = value % 10;
        const bool teen = value % 100 >= 11 && value % 100 <= 13;
        const char* ending = teen ? "th" : last == 1 ? "st" : last == 2 ? "nd" : last == 3 ? "rd" : "th";
        pairs.emplace_back(std::to_string(value) + ending, english_ordinal_words(tables, value));
    }
    return string_map(pairs);
}

// After a house number and a capitalised street name they are the street:
// "221 Baker St.", "12 Oak Dr.". `then_space`: the abbreviation's point and
// the space after it are read (the sentence goes on); otherwise the point
// is left to the sentence.
// A quarter of the city may come before the name ("55 W 42nd St").
Fst address_class(const NumberTables& tables, bool then_space) {
    const Fst number = field_writer("number", concat({nonzero_digit(), up_to_four_digits()}));
    const Fst compass = string_map({{"N ", "North "}, {"S ", "South "}, {"E ", "East "}, {"W ", "West "},
                                    {"N. ", "North "}, {"S. ", "South "}, {"E. ", "East "}, {"W. ", "West "}});
    // A lone capital before the name is the quarter ("4150 W Maple Ave").
    const Fst long_name = concat({byte_class(is_upper_letter), plus(byte_class(is_letter))});
    const Fst named = concat({long_name, optional(concat({accept(" "), capitalised_word()}))});
    const Fst name = unite({named, street_ordinal(tables), concat({compass, unite({capitalised_word(), street_ordinal(tables)})})});
    const Fst street = string_map({{"Dr", "Drive"}, {"St", "Street"}, {"Ave", "Avenue"}, {"Rd", "Road"}, {"Blvd", "Boulevard"},
                                   {"Ln", "Lane"}, {"Ct", "Court"}, {"Pkwy", "Parkway"}, {"Hwy", "Highway"}, {"Pl", "Place"},
                                   {"Sq", "Square"}, {"Cir", "Circle"}});
    // "100 Main St., Suite 4": before a comma the point is the street's.
    const Fst before_comma = then_space ? insert("") : optional(cross(".,", ","));
    std::vector<Fst> parts{number, remove(" "), field_writer("street", concat({name, accept(" "), street, before_comma}))};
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

// "$25/hr", "£25pp" (per person).
Fst rate_writer() {
    return optional(unite({concat({remove("/"), field_writer("per", string_map(english_rate_units()))}),
                           field_writer("per", cross("pp", "person"))}));
}

// "$5 million", "$2.5bn", "$5k": the scale before the currency.
Fst money_scale() {
    const Fst word = concat({one_space(), any_of({"thousand", "million", "billion", "trillion"})});
    const Fst letter = string_map({{"k", "thousand"}, {"K", "thousand"}, {"m", "million"}, {"M", "million"},
                                   {"bn", "billion"}, {"B", "billion"}});
    return field_writer("quantity", unite({word, letter}));
}

// Every form of an amount in `currency` after `before` and before `after`
// (the symbol or code and the space that parts it from the digits), each
// optionally paid per a unit.
void add_money_forms(std::vector<Fst>& forms, const Currency& currency, const Fst& before, const Fst& after,
                     bool with_scale) {
    const auto form = [&](std::vector<Fst> fields) {
        fields.insert(fields.begin(), before);
        fields.push_back(after);
        fields.push_back(rate_writer());
        // "orders of $50+".
        fields.push_back(optional(field_writer("more", cross("+", "plus"))));
        forms.push_back(class_writer("money", std::move(fields)));
    };
    form({major_amount(currency, true), optional(remove(".00"))});
    form({major_amount(currency, false), remove("."), minor_amount(currency)});
    form({remove("0."), minor_amount(currency)});
    if (!with_scale) return;
    const Fst currency_words = field_writer("currency", insert(currency.major_many));
    form({field_writer("integer_part", any_integer()), money_scale(), currency_words});
    form({field_writer("integer_part", any_integer()), remove("."), field_writer("decimal_part", plus(digit())),
          money_scale(), currency_words});
}

// "7p", "50p", "1p": pence glued to one or two digits. Longer numbers with
// a "p" ("720p", "1080p") are picture resolutions and stay as written.
Fst pence_class() {
    const Fst one = concat({field_writer("fractional_part", accept("1")), field_writer("minor", insert("penny"))});
    const Fst many = concat({field_writer("fractional_part", unite({digit_range('2', '9'), concat({nonzero_digit(), digit()})})),
                             field_writer("minor", insert("pence"))});
    return class_writer("money", {unite({one, many}), remove("p")});
}

// Things an amount prices: "a $150 fee", "a €20 note". There the amount is
// said as one phrase with the noun, its unit singular.
Fst priced_noun() {
    std::vector<std::string> nouns;
    for (const std::string noun :
         {"fee", "note", "bill", "voucher", "coupon", "fine", "deposit", "charge", "surcharge", "ticket", "donation",
          "discount", "tip", "budget", "credit", "refund", "rebate", "coin", "bet", "prize", "reward", "check",
          "cheque", "loan", "grant", "allowance", "payment", "increase", "raise", "cut", "purchase", "subscription",
          "membership", "fare", "toll", "jackpot"}) {
        nouns.push_back(noun);
        nouns.push_back(noun + "s");
    }
    for (const std::string noun : {"gift", "bonus", "bonuses", "penalty", "penalties", "pass", "passes", "settlement",
                                   "investment", "price"}) {
        nouns.push_back(noun);
    }
    return any_of(nouns);
}

// A whole amount with the noun it prices. It costs a little more than the
// amount alone, as a measure before its noun does.
Fst money_before_noun_class() {
    std::vector<Fst> forms;
    for (const auto& currency : english_currencies) {
        forms.push_back(class_writer("money", {remove(currency.symbol), field_writer("integer_part", integer_not_one()),
                                               field_writer("currency", insert(currency.major_one)), remove(" "),
                                               field_writer("then", priced_noun())}));
    }
    return unite(std::move(forms));
}

Fst money_class() {
    std::vector<Fst> forms;
    forms.push_back(pence_class());
    for (const auto& currency : english_currencies) add_money_forms(forms, currency, remove(currency.symbol), insert(""), true);
    for (const auto& code : english_currency_codes) {
        add_money_forms(forms, code, concat({remove(code.symbol), one_space()}), insert(""), true);
        add_money_forms(forms, code, insert(""), concat({one_space(), remove(code.symbol)}), false);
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

// A month that ends a date: inside a sentence any of its forms; where its
// short form's point is the sentence's stop too, that form and the stop.
Fst month_ending_a_date(SentenceStop stop) {
    if (stop == SentenceStop::inside) return month_writer();
    StringPairs pairs;
    for (const auto& month : english_months()) {
        for (const auto& written : month.written) {
            if (written.back() == '.') pairs.emplace_back(written.substr(0, written.size() - 1), month.name);
        }
    }
    return concat({string_map(pairs), full_stop(stop)});
}

// "due 5 Jan.": a day and its month's short form ending a sentence.
Fst day_month_with_stop(SentenceStop stop) {
    return class_writer("date", {field_writer("day", day_with_suffix()), one_space(), field_writer("month", month_ending_a_date(stop))});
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

// A unit letter alone ("5 s") needs a space before it, except "m", which a
// race or a height glues to its number ("400m"); longer units may touch the
// number ("5km", "5%"), and so may "x" ("3x a day"); "+" only touches it
// ("2,000+"): "$5 + $3" is a sum.
// "37.5 hrs/week": what a measure is counted per.
Fst per_writer() { return optional(concat({cross("/", " per "), string_map(english_rate_units())})); }

Fst unit_writer(bool singular) {
    StringPairs letters;
    StringPairs others;
    for (const auto& unit : english_units) {
        const std::string written = unit.written;
        const std::string spoken = singular ? unit.singular : unit.plural;
        (written.size() == 1 && written != "%" && written != "m" && written != "x" ? letters : others).emplace_back(written, spoken);
    }
    const Fst field_start = insert("units: \"");
    const Fst field_end = insert("\" ");
    const std::string plus_field = "units: \"plus\" ";
    return unite({concat({one_space(), field_start, string_map(letters), per_writer(), field_end}),
                  concat({spaces(), field_start, string_map(others), per_writer(), field_end}), cross("+", plus_field)});
}

// Nouns a measure commonly comes before ("a 5 km run", "2.4 m ceilings"):
// there the unit is singular, as people say it. Only listed nouns, so
// "5 km away" and "3 hours later" keep the plural.
Fst modified_noun() {
    std::vector<std::string> nouns;
    for (const std::string noun :
         {"run", "walk", "hike", "ride", "drive", "race", "swim", "trip", "journey", "commute", "flight", "trail", "track",
          "loop", "route", "radius", "stretch", "ceiling", "wall", "fence", "drop", "climb", "pipe", "cable", "rope", "bag",
          "box", "jar", "tank", "screen", "display", "card", "disk", "battery", "break", "delay", "wait", "nap", "session",
          "meeting", "call", "workout", "shift", "course", "warranty", "guarantee", "trial", "contract", "stay", "limit",
          "timer", "video", "lesson", "layover", "plot", "garden", "room", "apartment", "house", "pool", "bike", "tour",
          "door", "doorway", "window", "gap", "opening", "shelf", "table", "desk", "sofa", "bed", "step", "board", "hose",
          "pole", "beam", "tube", "strip", "sheet", "roll", "tin", "pack", "bar", "portion", "serving"}) {
        nouns.push_back(noun);
        nouns.push_back(noun.back() == 'x' || noun.back() == 'h' ? noun + "es" : noun + "s");
    }
    return any_of(nouns);
}

Fst measure_class() {
    const Fst number_one = concat({english_negative_writer(), field_writer("integer", accept("1"))});
    const Fst number_many = unite({concat({english_negative_writer(), field_writer("integer", integer_not_one())}),
                                   concat({english_negative_writer(), field_writer("integer_part", any_integer()), remove("."),
                                           field_writer("fractional_part", plus(digit()))})});
    return unite({class_writer("measure", {number_one, unit_writer(true)}), class_writer("measure", {number_many, unit_writer(false)})});
}

// "a 20-min walk", "a 5-km run": a measure joined to the word after it by a
// hyphen describes it; the unit is singular.
Fst hyphenated_measure_class() {
    StringPairs units;
    for (const auto& unit : english_units) {
        const std::string written = unit.written;
        if (written.size() > 1 && written != "in" && written.find('%') == std::string::npos) units.emplace_back(written, unit.singular);
    }
    return class_writer("measure", {field_writer("integer", any_integer()), remove("-"), field_writer("units", string_map(units))});
}

// A measure with the noun it describes. It costs a little more than a
// measure alone, so a duration ("1h 30m walk") keeps its minutes.
Fst measure_before_noun_class() {
    const Fst number_many = unite({field_writer("integer", integer_not_one()),
                                   concat({field_writer("integer_part", any_integer()), remove("."),
                                           field_writer("fractional_part", plus(digit()))})});
    return class_writer("measure", {number_many, unit_writer(true), remove(" "), field_writer("then", modified_noun())});
}

// "4-6", "10–20": a range of whole numbers, read with "to"; years as years
// ("2010–2014", "1990-95"). A telephone number of the same shape (555-1234)
// costs less and stays one.
// The ends of a range reach 999,999.
Fst range_integer(bool with_one) { return written_integer({","}, with_one, 2); }

Fst range_dash() { return unite({remove("-"), remove("\xE2\x80\x93"), remove("\xE2\x80\x94")}); }

// A dash with a space on each side between the ends of a range.
Fst spaced_dash() { return unite({remove(" - "), remove(" \xE2\x80\x93 "), remove(" \xE2\x80\x94 ")}); }

// "9am-5pm", "7-9pm", "10:30-11 a.m.": the hours of the twelve-hour clock,
// a.m. or p.m. at least after the second; "10:00-11:00" on the 24-hour clock.
Fst time_range_class(SentenceStop stop = SentenceStop::inside) {
    const Fst hour = unite({concat({accept("1"), digit_range('0', '2')}), nonzero_digit()});
    const Fst hour24 = unite({concat({accept("1"), digit()}), concat({accept("2"), digit_range('0', '3')}), nonzero_digit(),
                              concat({remove("0"), digit()})});
    const Fst minute = concat({digit_range('0', '5'), digit()});
    // On the twelve-hour clock a point may part the hour from the minutes, as
    // in "4.30-7pm"; on the 24-hour clock "1.15-2.30" stays a pair of decimals.
    const auto side = [&](const std::string& end, const Fst& hours, bool meridiem, bool minutes) {
        std::vector<Fst> fields{field_writer(end + "_hours", hours)};
        const Fst separator = minutes ? remove(":") : remove_any({":", "."});
        const Fst minute_field = concat({separator, field_writer(end + "_minutes", minute)});
        fields.push_back(minutes ? minute_field : optional(minute_field));
        const SentenceStop where = end == "to" ? stop : SentenceStop::inside;
        if (meridiem) fields.push_back(concat({spaces(), field_writer(end + "_suffix", meridiem_writer(where))}));
        return concat(std::move(fields));
    };
    // "10am - 9pm": clock times may stand apart from their dash.
    const Fst dash = unite({range_dash(), spaced_dash()});
    const Fst twelve = concat({side("from", hour, false, false), range_dash(), side("to", hour, true, false)});
    const Fst both_marked = concat({side("from", hour, true, false), dash, side("to", hour, true, false)});
    if (stop != SentenceStop::inside) return class_writer("range", {unite({twelve, both_marked})});
    const Fst day = concat({side("from", hour24, false, true), dash, side("to", hour24, false, true)});
    return class_writer("range", {unite({twelve, both_marked, day})});
}

// "$5-$10", "$5-10": whole amounts, the currency named after each.
Fst money_range_class() {
    std::vector<Fst> forms;
    for (const auto& currency : english_currencies) {
        forms.push_back(class_writer("range", {remove(currency.symbol), field_writer("from_amount", range_integer(false)),
                                               field_writer("from_currency", insert(currency.major_many)), range_dash(),
                                               optional(remove(currency.symbol)), field_writer("to_amount", range_integer(false)),
                                               field_writer("to_currency", insert(currency.major_many)), rate_writer()}));
    }
    return unite(std::move(forms));
}

// "5-10 km", "20–30%": the unit after the second number.
Fst measure_range_class() {
    return class_writer("range", {field_writer("from", range_integer(true)), range_dash(), field_writer("to", range_integer(true)),
                                  unit_writer(false)});
}

std::vector<TokenClass> range_classes() {
    const Fst two_digits = concat({digit_range('1', '9'), digit()});
    // "the 2024/25 season": a slash parts the years of a season too.
    const Fst years = class_writer("range", {field_writer("from_year", year_digits()), range_dash(),
                                             field_writer("to_year", unite({year_digits(), two_digits}))});
    const Fst season = class_writer("range", {field_writer("from_year", year_digits()), remove("/"), field_writer("to_year", two_digits)});
    const Fst numbers = class_writer("range", {field_writer("from", range_integer(true)), range_dash(), field_writer("to", range_integer(true))});
    return {{years, 1.02f, "year range"},          {season, 1.02f, "season"},          {numbers, 1.05f, "number range"}, {time_range_class(), 1.0f, "time range"},
            {money_range_class(), 1.0f, "money range"}, {measure_range_class(), 1.0f, "measure range"}};
}

// Denominators a fraction is written with in everyday text; "50/50" and
// "9/11" are no fractions.
const StringPairs& english_denominators() {
    static const StringPairs denominators = {
        {"2", "half"},          {"3", "third"},       {"4", "quarter"},        {"5", "fifth"},
        {"6", "sixth"},         {"7", "seventh"},     {"8", "eighth"},         {"9", "ninth"},
        {"10", "tenth"},        {"12", "twelfth"},    {"16", "sixteenth"},     {"32", "thirty second"},
        {"64", "sixty fourth"}, {"100", "hundredth"},
    };
    return denominators;
}

StringPairs without_two(StringPairs pairs) {
    pairs.erase(std::remove_if(pairs.begin(), pairs.end(), [](const auto& pair) { return pair.first == "2"; }), pairs.end());
    return pairs;
}

Fst fraction_class() {
    StringPairs digits;
    for (const auto& [written, spoken] : english_denominators()) digits.emplace_back(written, written);
    const Fst denominator = field_writer("denominator", string_map(digits));
    const Fst one = class_writer("fraction", {field_writer("numerator_one", accept("1")), remove("/"), denominator});
    const Fst many = class_writer("fraction", {field_writer("numerator", unite({digit_range('2', '9'), concat({nonzero_digit(), digit()})})),
                                               remove("/"), denominator});
    // "2 1/2", "1 3/4": a whole number and a fraction.
    const Fst whole = concat({field_writer("whole", unite({digit(), concat({nonzero_digit(), digit()})})), remove(" ")});
    // A unit after a mixed number is plural ("1 1/2 tsp" teaspoons).
    const Fst units = optional(unit_writer(false));
    const Fst half = class_writer("fraction", {whole, field_writer("numerator_one", accept("1")), remove("/"),
                                               field_writer("half", accept("2")), units});
    const Fst mixed_one = class_writer("fraction", {whole, field_writer("numerator_one", accept("1")), remove("/"),
                                                    field_writer("denominator", string_map(without_two(digits))), units});
    const Fst mixed_many = class_writer("fraction", {whole, field_writer("numerator", digit_range('2', '9')), remove("/"), denominator, units});
    return unite({one, many, half, mixed_one, mixed_many});
}

// "24/7", "50/50" and "9/11" are said as their numbers, no fraction or date;
// the emergency number 911 digit by digit.
Fst round_the_clock() {
    return name_token(unite({cross("24/7", "twenty four seven"), cross("50/50", "fifty fifty"), cross("9/11", "nine eleven"),
                             cross("911", "nine one one")}));
}

// "7pm", "9 a.m.", "11 PM": an hour of the twelve-hour clock without minutes.
Fst hour_time_class(SentenceStop stop = SentenceStop::inside) {
    const Fst hour = unite({concat({accept("1"), digit_range('0', '2')}), nonzero_digit()});
    return class_writer("time", {field_writer("hours", hour), spaces(), field_writer("suffix", meridiem_writer(stop))});
}

// A height in feet and inches: 5'11" or 6' 2".
Fst feet_and_inches_class() {
    const Fst inches = unite({digit(), concat({accept("1"), digit_range('0', '1')})});
    const Fst no_inches = concat({remove("0"), remove("\"")});
    return class_writer("measure", {field_writer("feet", nonzero_digit()), remove("'"), optional(remove(" ")),
                                    unite({no_inches, concat({field_writer("inches", inches), remove("\"")})})});
}

// "+44 20 7946 0958": a country code and groups of two to four digits,
// parted by single spaces, read in their groups.
Fst international_telephone_class() {
    const Fst country = concat({accept("+"), nonzero_digit(), optional(digit()), optional(digit())});
    const Fst group = concat({digit(), digit(), optional(digit()), optional(digit())});
    // "+61 2 9374 4000": an area code may be one digit.
    const Fst groups = concat({unite({digit(), group}), accept(" "), group, star(concat({accept(" "), group}))});
    // "020 7946 0958": a national number after its trunk zero, in the same
    // groups.
    const Fst trunk = concat({accept("0"), digit(), optional(digit()), optional(digit()), optional(digit())});
    const Fst national = concat({trunk, accept(" "), group, accept(" "), group, star(concat({accept(" "), group}))});
    // "07700 900123": a mobile number in two groups.
    const Fst six = concat({digit(), digit(), digit(), digit(), digit(), digit()});
    const Fst mobile = concat({accept("07"), digit(), digit(), digit(), accept(" "), six});
    return unite({class_writer("telephone", {field_writer("country", country), remove(" "), field_writer("groups", groups)}),
                  class_writer("telephone", {field_writer("groups", unite({national, mobile}))})});
}

std::string cardinal_words(const NumberTables& tables, int value);

std::string english_ordinal_words(const NumberTables& tables, int value) {
    static const char* const small[] = {"",          "first",      "second",     "third",       "fourth",
                                        "fifth",     "sixth",      "seventh",    "eighth",      "ninth",
                                        "tenth",     "eleventh",   "twelfth",    "thirteenth",  "fourteenth",
                                        "fifteenth", "sixteenth",  "seventeenth", "eighteenth", "nineteenth"};
    if (value < 20) return small[value];
    const int tens = value / 10 * 10;
    if (value % 10 != 0) return cardinal_words(tables, tens) + " " + small[value % 10];
    std::string words = cardinal_words(tables, tens);
    return words.substr(0, words.size() - 1) + "ieth";
}

std::string english_roman_numeral(int value) {
    static const std::pair<int, const char*> steps[] = {{100, "C"}, {90, "XC"}, {50, "L"}, {40, "XL"}, {10, "X"},
                                                        {9, "IX"},  {5, "V"},   {4, "IV"}, {1, "I"}};
    std::string numeral;
    for (const auto& [step, letters] : steps) {
        for (; value >= step; value -= step) numeral += letters;
    }
    return numeral;
}

std::string capitalised_words(std::string words) {
    bool start = true;
    for (char& c : words) {
        if (start && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        start = c == ' ';
    }
    return words;
}

// Capitalised words that start a sentence or an instruction and are no names.
const std::vector<std::string>& english_non_names() {
    static const std::vector<std::string> words = {
        "The", "A", "An", "In", "On", "At", "Then", "We", "I", "It", "He", "She", "They", "This", "There", "Our", "My",
        "You", "Your", "His", "Her", "Their", "If", "When", "So", "But", "After", "Before", "Turn", "Go", "Take", "Walk",
        "Meet", "Call", "See", "Its", "That", "Please", "Give", "Start", "Stop", "Add", "Use", "Get", "Put", "Need",
        "Needs", "Hang", "Insert", "Remove", "Check", "Keep", "Run", "Begin", "Continue", "Administer", "Order",
        "Send", "Bring", "Set", "Place", "Try", "Make", "Let", "No", "Any", "Some", "All", "And", "Or", "For", "With",
        "Via", "Is", "Was", "Has", "Had", "Got", "Gave", "Started", "Given", "Needed", "By", "To", "From", "Of",
    };
    return words;
}

// "Henry VIII" is Henry the Eighth (numerals from II to XXXIX after a
// capitalised name); after a heading word ("Chapter IV", "World War II") a
// numeral is a number. A lone "I" stays the pronoun.
std::vector<TokenClass> roman_classes(const NumberTables& tables) {
    StringPairs regnal;
    for (int value = 2; value < 40; ++value) {
        regnal.emplace_back(english_roman_numeral(value), "the " + capitalised_words(english_ordinal_words(tables, value)));
    }
    StringPairs counted;
    for (int value = 1; value <= 100; ++value) counted.emplace_back(english_roman_numeral(value), cardinal_words(tables, value));
    std::vector<std::string> headings;
    for (const std::string word : {"part", "class", "chapter", "article", "section", "paragraph", "war", "volume", "vol",
                                   "act", "scene", "book", "phase", "stage", "level", "type", "appendix", "episode",
                                   "season", "game", "round", "grade", "tier", "apollo", "bowl"}) {
        headings.push_back(word);
        headings.push_back(capitalised_words(word));
    }
    const Fst heading = name_token(concat({any_of(headings), accept(" "), string_map(counted)}));
    const Fst name = name_token(concat({capitalised_word(), accept(" "), string_map(regnal)}));
    // Only a name takes a regnal number: after a capitalised word that is no
    // name ("Give IV fluids") the letters stay as written, more cheaply.
    std::vector<std::string> numerals;
    for (const auto& [written, spoken] : regnal) numerals.push_back(written);
    const Fst not_a_name = name_token(concat({any_of(english_non_names()), accept(" "), any_of(numerals)}));
    return {{heading, 1.0f, "heading numeral"}, {name, 1.1f, "regnal numeral"}, {not_a_name, 1.05f, "numeral after no name"}};
}

struct Abbreviation {
    const char* written;  // without its point
    const char* spoken;
    bool alone;  // also read without a point
};

// Days, months and street words: "on Tue. at noon", "Fifth Ave. now". With
// its point before a lower-case word the point is the abbreviation's; before
// anything else it also ends the sentence and is kept.
const Abbreviation english_abbreviations[] = {
    {"Mon", "Monday", true},    {"Tue", "Tuesday", true},    {"Tues", "Tuesday", true},  {"Wed", "Wednesday", true},
    {"Thu", "Thursday", true},  {"Thur", "Thursday", false}, {"Thurs", "Thursday", true}, {"Fri", "Friday", true},
    {"Sat", "Saturday", false}, {"Sun", "Sunday", false},    {"Jan", "January", false},  {"Feb", "February", false},
    {"Mar", "March", false},    {"Apr", "April", false},     {"Jun", "June", false},     {"Jul", "July", false},
    {"Aug", "August", false},   {"Sep", "September", false}, {"Sept", "September", false}, {"Oct", "October", false},
    {"Nov", "November", false}, {"Dec", "December", false},  {"Ave", "avenue", false},   {"Blvd", "boulevard", false},
    {"etc", "et cetera", false},
    // Receipts, invoices, recipes and calendars.
    {"incl", "including", true}, {"approx", "approximately", true}, {"appt", "appointment", true},
    {"dept", "department", true}, {"Dept", "Department", false},   {"ext", "extension", false},
    {"Ext", "extension", false},  {"est", "estimated", false},       {"vs", "versus", false},
    {"Approx", "Approximately", true}, {"Incl", "Including", true}, {"wk", "week", false},
    {"Tel", "telephone", false},  {"tel", "telephone", false},     {"Qty", "quantity", true},
    {"qty", "quantity", false},   {"wt", "weight", false},         {"Est", "Estimated", false},
    {"conf", "conference", false}, {"Pls", "Please", true},        {"pls", "please", true},
    {"pp", "pages", false},       {"Fig", "Figure", false},        {"fig", "figure", false},
    {"Vol", "Volume", false},     {"vol", "volume", false},        {"Rm", "Room", true},
    {"Bldg", "Building", true},   {"Ste", "Suite", false},       {"inc", "including", false},
};

const std::vector<std::string>& english_sentence_starters() {
    static const std::vector<std::string> starters = {
        "The", "A", "An", "In", "On", "At", "Then", "We", "I", "It", "He", "She", "They", "This", "There", "Our", "My",
        "You", "Your", "His", "Her", "Their", "If", "When", "So", "But", "After", "Before", "Turn", "Go", "Take",
        "Walk", "Meet", "Call", "See", "Its", "That", "Please"};
    return starters;
}

Fst lower_word() { return plus(byte_class(is_lower_letter)); }

std::vector<TokenClass> abbreviation_classes() {
    StringPairs alone;
    StringPairs with_point;
    StringPairs before_word;
    for (const auto& abbreviation : english_abbreviations) {
        const std::string written = abbreviation.written;
        const std::string spoken = abbreviation.spoken;
        if (abbreviation.alone) alone.emplace_back(written, spoken);
        with_point.emplace_back(written + ".", spoken + ".");
        // "Wed., Jan. 15": before a comma the point is the abbreviation's.
        with_point.emplace_back(written + ".,", spoken + ",");
        before_word.emplace_back(written + ". ", spoken + " ");
    }
    // The abbreviations of documents stand inside a sentence: "incl. VAT",
    // "approx. UK prices" keep reading before a capitalised word too.
    StringPairs before_name;
    for (const std::string written : {"incl", "Incl", "inc", "approx", "Approx", "appt", "dept", "Dept", "ext", "Ext", "est", "Est",
                                      "vs", "Tel", "tel", "qty", "Qty", "wt", "conf", "pp", "Fig", "fig", "Vol", "vol", "Ste"}) {
        for (const auto& abbreviation : english_abbreviations) {
            if (written == abbreviation.written) before_name.emplace_back(written + ". ", std::string(abbreviation.spoken) + " ");
        }
    }
    // A street named without a house number: "Elm St", "Main St. near",
    // "Fifth Ave.". Cheaper than a day or street word with its point, so a
    // street's own word wins.
    const Fst street_name = concat({capitalised_word(), accept(" ")});
    const StringPairs streets = {{"St", "Street"}, {"Ave", "Avenue"}, {"Blvd", "Boulevard"}, {"Rd", "Road"},
                                 {"Ln", "Lane"},   {"Ct", "Court"},   {"Pkwy", "Parkway"},   {"Hwy", "Highway"},
                                 {"Pl", "Place"},  {"Sq", "Square"},  {"Cir", "Circle"}};
    // "Main Ave NE": the quarter of the city after the street.
    const Fst quarter = string_map({{" NE", " Northeast"}, {" NW", " Northwest"}, {" SE", " Southeast"}, {" SW", " Southwest"}});
    StringPairs streets_before_word;
    StringPairs streets_with_point;
    for (const auto& [written, spoken] : streets) {
        streets_before_word.emplace_back(written + ". ", spoken + " ");
        if (written != "St") streets_with_point.emplace_back(written + ".", spoken + ".");
        streets_with_point.emplace_back(written + ".,", spoken + ",");
    }
    return {
        {name_token(string_map(alone)), 1.0f, "abbreviation"},
        {name_token(string_map(with_point)), 1.0f, "abbreviation"},
        {name_token(concat({string_map(before_word), lower_word()})), 1.0f, "abbreviation"},
        {name_token(concat({string_map(before_name), capitalised_word()})), 1.0f, "abbreviation"},
        {name_token(concat({street_name, string_map(streets), optional(quarter)})), 0.95f, "street name"},
        {name_token(concat({street_name, string_map(streets_with_point)})), 0.95f, "street name"},
        {name_token(concat({street_name, string_map(streets_before_word), lower_word()})), 0.95f, "street name"},
        // "Elm St. Then": before a word that mostly starts a sentence the
        // point is a full stop; before another capitalised word "St." stays
        // a saint's title ("Old St. Paul").
        {name_token(concat({street_name, cross("St. ", "Street. "), any_of(english_sentence_starters())})), 0.95f,
         "street name"},
    };
}

// "Apt. 12": read before the number that follows it.
Fst apartment_class() { return name_token(cross("Apt. ", "apartment ")); }

// ---- everyday documents: codes, addresses, abbreviations, web addresses ----

Fst upper_letter() { return byte_class(is_upper_letter); }

// Capital letters said one by one ("INV" as I N V).
Fst spelled_capitals() { return concat({upper_letter(), star(concat({insert(" "), upper_letter()}))}); }

// Whole numbers below `limit`, for the fields and codes that hold no more
// (hours, inches, a fraction's parts): a table far smaller than the
// whole-number reader, which each field reading it would copy.
Fst small_cardinal(const NumberTables& tables, int limit = 1000) {
    StringPairs pairs;
    for (int value = 0; value < limit; ++value) pairs.emplace_back(std::to_string(value), cardinal_words(tables, value));
    return string_map(pairs);
}

// `count` digits or more, each said on its own.
Fst spelled_run(const NumberTables& tables, int count) {
    std::vector<Fst> parts{digit_reader(tables)};
    for (int i = 1; i < count; ++i) parts.push_back(concat({insert(" "), digit_reader(tables)}));
    parts.push_back(star(concat({insert(" "), digit_reader(tables)})));
    return concat(std::move(parts));
}

// The digits of a code: up to `longest` digits without a leading zero are
// said as a number ("B12" B twelve, "#12" number twelve); longer runs and
// runs after a zero digit by digit ("BA117", "No. 4471", "B07").
Fst code_digits(const NumberTables& tables, int longest, bool with_short) {
    StringPairs numbers;
    for (int value = with_short ? 0 : 10; value < (longest == 2 ? 100 : 1000); ++value) {
        numbers.emplace_back(std::to_string(value), cardinal_words(tables, value));
    }
    std::vector<Fst> after_zero;
    for (int more = 1; more < longest; ++more) {
        std::vector<Fst> digits{cross("0", tables.words(0))};
        for (int i = 0; i < more; ++i) digits.push_back(concat({insert(" "), digit_reader(tables)}));
        after_zero.push_back(concat(std::move(digits)));
    }
    return unite({string_map(numbers), spelled_run(tables, longest + 1), unite(std::move(after_zero))});
}

// "Q4", "BA117", "A7731-B" (one or two capitals, then digits) and "12B",
// "221B" (two digits or more, then a capital): a code, its letters said one
// by one. A lone digit with a letter ("5G", "4K") stays as written.
Fst letter_digit_code(const NumberTables& tables) {
    const Fst letters = concat({upper_letter(), optional(concat({insert(" "), upper_letter()}))});
    const Fst last_letter = concat({optional(remove("-")), insert(" "), upper_letter()});
    // "PM2.5": a code with a decimal part.
    const Fst decimal_part = concat({cross(".", " point "), spelled_run(tables, 1)});
    const Fst letters_first = concat({letters, insert(" "), code_digits(tables, 2, true), optional(unite({last_letter, decimal_part}))});
    const Fst digits_first = concat({code_digits(tables, 2, false), insert(" "), upper_letter()});
    return unite({letters_first, digits_first});
}

// "Apt. 5B", "Room 4C", "Gate 7A": after a word that names a place, a
// single digit with its letter is a code too.
Fst place_code(const NumberTables& tables) {
    const StringPairs places = {
        {"Apt. ", "apartment "}, {"Apt ", "apartment "},   {"Room ", "Room "},   {"room ", "room "},
        {"Suite ", "Suite "},    {"suite ", "suite "},     {"Flat ", "Flat "},   {"flat ", "flat "},
        {"Unit ", "Unit "},      {"unit ", "unit "},       {"Gate ", "Gate "},   {"gate ", "gate "},
        {"Seat ", "Seat "},      {"seat ", "seat "},       {"Platform ", "Platform "}, {"platform ", "platform "},
        {"Apartment ", "Apartment "}, {"apartment ", "apartment "}, {"Bus ", "Bus "}, {"bus ", "bus "},
        {"Route ", "Route "}, {"route ", "route "}, {"Terminal ", "Terminal "}, {"terminal ", "terminal "},
        {"Track ", "Track "}, {"track ", "track "}, {"Stand ", "Stand "}, {"stand ", "stand "},
        {"Line ", "Line "}, {"Row ", "Row "}, {"row ", "row "}, {"Block ", "Block "}, {"block ", "block "},
    };
    // "Room 12a", "Gate 4b": a lower-case letter is said as its capital, as in "12A".
    StringPairs lower_letters;
    for (char letter = 'a'; letter <= 'z'; ++letter) {
        lower_letters.emplace_back(std::string(1, letter), std::string(1, static_cast<char>(letter - 'a' + 'A')));
    }
    return unite({concat({string_map(places), digit_reader(tables), insert(" "), upper_letter()}),
                  concat({string_map(places), unite({digit_reader(tables), code_digits(tables, 2, false)}), insert(" "),
                          string_map(lower_letters)})});
}

// "Room 304", "Suite 410", "Unit 215": a room, suite or flat number of
// three digits is said as its first digit and then the last two as a
// number ("four ten"), a zero in the middle as "oh" ("three oh four").
// Round hundreds and other numbers after these words read as numbers.
Fst room_number(const NumberTables& tables) {
    const StringPairs rooms = {{"Room ", "Room "},   {"room ", "room "},   {"Rm ", "Room "},     {"Rm. ", "Room "},
                               {"Suite ", "Suite "}, {"suite ", "suite "}, {"Ste. ", "Suite "}, {"Ste ", "Suite "},
                               {"Unit ", "Unit "},   {"unit ", "unit "},   {"Apt. ", "apartment "},
                               {"Apt ", "apartment "}, {"Flat ", "Flat "}, {"flat ", "flat "}};
    StringPairs nonzero_pairs;
    for (int value = 1; value <= 9; ++value) nonzero_pairs.emplace_back(std::to_string(value), cardinal_words(tables, value));
    const Fst nonzero = string_map(nonzero_pairs);
    StringPairs last_two;
    for (int value = 10; value <= 99; ++value) last_two.emplace_back(std::to_string(value), cardinal_words(tables, value));
    const Fst rest = unite({concat({cross("0", " oh "), nonzero}), concat({insert(" "), string_map(last_two)})});
    return concat({string_map(rooms), nonzero, rest});
}

// "Flight AA 1234", "Train 4521", "Order 58213": after the word that names
// them, an airline's letters are said one by one and four digits or more
// digit by digit.
Fst travel_code(const NumberTables& tables) {
    const Fst carrier = string_map({{"Flight ", "Flight "}, {"flight ", "flight "}});
    const Fst numbered = string_map({{"Flight ", "Flight "}, {"flight ", "flight "}, {"Train ", "Train "}, {"train ", "train "},
                                     {"Order ", "Order "}, {"order ", "order "}, {"Account ", "Account "},
                                     {"account ", "account "}, {"Booking ", "Booking "}, {"booking ", "booking "},
                                     {"Ticket ", "Ticket "}, {"ticket ", "ticket "}});
    const Fst airline = concat({upper_letter(), insert(" "), byte_class([](int b) { return is_upper_letter(b) || is_ascii_digit(b); })});
    // "flight EZY8461": three capitals glued to the number.
    const Fst three_capitals = concat({upper_letter(), insert(" "), upper_letter(), insert(" "), upper_letter(), insert(" ")});
    return unite({concat({carrier, airline, accept(" "), spelled_run(tables, 1)}), concat({numbered, spelled_run(tables, 4)}),
                  concat({carrier, three_capitals, spelled_run(tables, 1)})});
}

// "Your code is 482 913", "PIN: 4821": the digits of a code one by one, in
// the groups they are written in.
Fst spoken_code(const NumberTables& tables) {
    const Fst word = string_map({{"code", "code"}, {"Code", "Code"}, {"PIN", "PIN"}, {"pin", "pin"}, {"OTP", "O T P"}, {"ID", "ID"}});
    const Fst joiner = unite({accept(" is "), accept(": "), accept(" ")});
    const Fst group = spelled_run(tables, 2);
    // "IBAN DE89 3704 0044": every letter and digit on its own.
    const Fst character = unite({upper_letter(), digit_reader(tables)});
    const Fst mixed_group = concat({character, star(concat({insert(" "), character}))});
    const Fst iban = concat({cross("IBAN", "I B A N"), unite({accept(" "), accept(": ")}), mixed_group,
                             star(concat({accept(" "), mixed_group}))});
    return unite({concat({word, joiner, group, star(concat({accept(" "), group}))}), iban});
}

// "INV-2024-0042", "AB-1234", "I-95", "W-2": up to three capitals said one
// by one, or a longer word kept ("COVID-19"), then parts of capitals or
// digits after hyphens, said without the hyphens.
Fst hyphenated_code(const NumberTables& tables) {
    const Fst capitals = concat({upper_letter(), optional(concat({insert(" "), upper_letter()})),
                                 optional(concat({insert(" "), upper_letter()}))});
    const Fst letter = byte_class(is_letter);
    const Fst word = concat({letter, letter, letter, plus(letter)});
    const Fst part = unite({spelled_capitals(), code_digits(tables, 2, true)});
    return concat({unite({capitals, word}), plus(concat({cross("-", " "), part}))});
}

// Capitals and digits said one by one: "XK7P2Q" X K seven P two Q.
Fst spelled_characters(const NumberTables& tables) {
    const Fst character = unite({upper_letter(), digit_reader(tables)});
    return concat({character, star(concat({insert(" "), character}))});
}

// "XK7P2Q", "1Z999AA10123456784", "AB12CD": capitals and digits that change
// from one to the other twice or more are a code (a booking reference, a
// tracking number), every character said on its own.
Fst mixed_code(const NumberTables& tables) {
    const Fst letters = spelled_capitals();
    const Fst digits = concat({digit_reader(tables), star(concat({insert(" "), digit_reader(tables)}))});
    const Fst space = insert(" ");
    const Fst rest = optional(concat({space, spelled_characters(tables)}));
    return unite({concat({letters, space, digits, space, letters, rest}), concat({digits, space, letters, space, digits, rest})});
}

// "AB12 CDE": a British number plate, every character on its own.
Fst number_plate(const NumberTables& tables) {
    const Fst letter = upper_letter();
    const Fst d = digit_reader(tables);
    const Fst space = insert(" ");
    return concat({letter, space, letter, space, d, space, d, accept(" "), letter, space, letter, space, letter});
}

// After the word that names it ("tracking number", "booking ref", "card
// ending in"), a code of four digits or more, or of capitals and digits, is
// said character by character.
Fst cued_code(const NumberTables& tables) {
    StringPairs cues;
    for (const std::string word : {"tracking", "reference", "ref", "confirmation", "customer", "policy", "member", "card",
                                   "order", "account", "booking", "invoice", "membership", "parcel", "serial", "ticket"}) {
        cues.emplace_back(word, word);
        cues.emplace_back(capitalised_words(word), capitalised_words(word));
    }
    // "Ref: 12345678", "Customer number: 9876543210".
    const Fst colon_space = concat({optional(accept(":")), accept(" ")});
    // "ext. 4421": an extension.
    cues.insert(cues.end(), {{"ext.", "extension"}, {"Ext.", "extension"}, {"ext", "extension"}, {"extension", "extension"}});
    const Fst cue = concat({string_map(cues), colon_space});
    const Fst then_word = concat({string_map({{"number", "number"}, {"no.", "number"}, {"No.", "number"}, {"code", "code"},
                                              {"ID", "ID"}, {"is", "is"}, {"reference", "reference"}, {"ref", "ref"},
                                              {"#", "number"}, {"was", "was"}}),
                                  colon_space});
    const Fst then = concat({optional(then_word), optional(then_word)});
    const Fst ending = string_map({{"ending ", "ending "}, {"ending in ", "ending in "}, {"ends in ", "ends in "}});
    const Fst with_digit = concat({optional(concat({spelled_characters(tables), insert(" ")})), digit_reader(tables),
                                   optional(concat({insert(" "), spelled_characters(tables)}))});
    const Fst with_letter = concat({optional(concat({spelled_characters(tables), insert(" ")})), upper_letter(),
                                    optional(concat({insert(" "), spelled_characters(tables)}))});
    // Both a letter and a digit, or four digits and more.
    const Fst letter_and_digit = unite({concat({with_letter, insert(" "), with_digit}), concat({with_digit, insert(" "), with_letter})});
    // "405-1234567-1234567", "QX4-77B2": parts joined by hyphens, said
    // "dash"; after a prefix of capitals ("INV-20431") the hyphen is silent.
    const Fst dashed = star(concat({cross("-", " dash "), spelled_characters(tables)}));
    const Fst parts = unite({concat({spelled_capitals(), cross("-", " "), spelled_characters(tables), dashed}),
                             concat({with_digit, cross("-", " dash "), spelled_characters(tables), dashed})});
    const Fst code = unite({spelled_run(tables, 4), letter_and_digit, parts});
    return unite({concat({cue, then, code}), concat({ending, spelled_run(tables, 4)})});
}

// "#12", "No. 4471", "#A7731-B": a number or a code after the number sign.
Fst numbered(const NumberTables& tables) {
    const Fst sign = unite({cross("#", "number "), cross("No. ", "number "), cross("No.", "number "),
                            cross("no. ", "number "), cross("Nos. ", "numbers ")});
    // "No. 2024-0117": digit groups of an invoice or order number, the
    // hyphen said as "dash".
    const Fst digit_groups = concat({spelled_run(tables, 1), plus(concat({cross("-", " dash "), spelled_run(tables, 1)}))});
    return concat({sign, unite({code_digits(tables, 3, true), digit_groups, letter_digit_code(tables), hyphenated_code(tables)})});
}

// US states before a ZIP code: "IL 62704" Illinois six two seven oh four.
const StringPairs& english_states() {
    static const StringPairs states = {
        {"AL", "Alabama"},       {"AK", "Alaska"},        {"AZ", "Arizona"},        {"AR", "Arkansas"},
        {"CA", "California"},    {"CO", "Colorado"},      {"CT", "Connecticut"},    {"DE", "Delaware"},
        {"DC", "D C"},           {"FL", "Florida"},       {"GA", "Georgia"},        {"HI", "Hawaii"},
        {"ID", "Idaho"},         {"IL", "Illinois"},      {"IN", "Indiana"},        {"IA", "Iowa"},
        {"KS", "Kansas"},        {"KY", "Kentucky"},      {"LA", "Louisiana"},      {"ME", "Maine"},
        {"MD", "Maryland"},      {"MA", "Massachusetts"}, {"MI", "Michigan"},       {"MN", "Minnesota"},
        {"MS", "Mississippi"},   {"MO", "Missouri"},      {"MT", "Montana"},        {"NE", "Nebraska"},
        {"NV", "Nevada"},        {"NH", "New Hampshire"}, {"NJ", "New Jersey"},     {"NM", "New Mexico"},
        {"NY", "New York"},      {"NC", "North Carolina"}, {"ND", "North Dakota"},  {"OH", "Ohio"},
        {"OK", "Oklahoma"},      {"OR", "Oregon"},        {"PA", "Pennsylvania"},   {"RI", "Rhode Island"},
        {"SC", "South Carolina"}, {"SD", "South Dakota"}, {"TN", "Tennessee"},      {"TX", "Texas"},
        {"UT", "Utah"},          {"VT", "Vermont"},       {"VA", "Virginia"},       {"WA", "Washington"},
        {"WV", "West Virginia"}, {"WI", "Wisconsin"},     {"WY", "Wyoming"},
    };
    return states;
}

Fst state_and_zip(const NumberTables& tables) {
    std::vector<Fst> zip{digit_reader(tables)};
    for (int i = 1; i < 5; ++i) zip.push_back(concat({insert(" "), digit_reader(tables)}));
    zip.push_back(optional(concat({cross("-", " "), spelled_run(tables, 4)})));
    return concat({string_map(english_states()), accept(" "), concat(std::move(zip))});
}

// "SW1A 2AA", "M1 1AE": a British postcode, every letter and digit on its own.
Fst british_postcode(const NumberTables& tables) {
    const Fst letter = upper_letter();
    const Fst d = digit_reader(tables);
    const Fst space = insert(" ");
    const Fst area = concat({letter, optional(concat({space, letter}))});
    const Fst district = concat({d, optional(concat({space, unite({letter, d})}))});
    return concat({area, space, district, accept(" "), d, space, letter, space, letter});
}

// Time zones after a clock time are said letter by letter.
Fst time_zone() {
    StringPairs zones;
    for (const std::string zone : {"GMT", "UTC", "BST", "CET", "CEST", "EST", "EDT", "CST", "CDT", "MST", "MDT", "PST",
                                   "PDT", "AEST", "IST", "HST", "AKST", "ET", "PT"}) {
        std::string spoken;
        for (char c : zone) spoken += (spoken.empty() ? "" : " ") + std::string(1, c);
        zones.emplace_back(zone, spoken);
    }
    return string_map(zones);
}

const StringPairs& english_weekdays() {
    static const StringPairs days = {
        {"Mon", "Monday"},   {"Tue", "Tuesday"},   {"Tues", "Tuesday"}, {"Wed", "Wednesday"}, {"Thu", "Thursday"},
        {"Thur", "Thursday"}, {"Thurs", "Thursday"}, {"Fri", "Friday"},  {"Sat", "Saturday"},  {"Sun", "Sunday"},
        {"Monday", "Monday"}, {"Tuesday", "Tuesday"}, {"Wednesday", "Wednesday"}, {"Thursday", "Thursday"},
        {"Friday", "Friday"}, {"Saturday", "Saturday"}, {"Sunday", "Sunday"},
    };
    return days;
}

Fst weekday_writer() { return concat({string_map(english_weekdays()), optional(remove("."))}); }

// "Mon–Fri", "Tue-Sun", "Mon. - Fri", "M-F": from one day to another. A point after
// the second day is left to the sentence.
Fst weekday_range() {
    const Fst dash = unite({range_dash(), spaced_dash()});
    // "Mon.–Fri., 8–6": before a comma the point is the day's.
    return unite({concat({weekday_writer(), dash, insert(" to "), string_map(english_weekdays()), optional(cross(".,", ","))}),
                  concat({cross("M", "Monday"), dash, insert(" to "), cross("F", "Friday")})});
}

// "Tue, Jun 4 – Thu, Jun 6", "Mon 3 June - Wed 5 June": from one day of
// the week with its date to another, the dash read as "to".
std::string year_words(const NumberTables& tables, int year);

Fst dated_day_range(const NumberTables& tables, SentenceStop stop = SentenceStop::inside) {
    StringPairs days;
    for (int value = 1; value <= 31; ++value) {
        const std::string words = english_ordinal_words(tables, value);
        const std::string number = std::to_string(value);
        const int last = value % 10;
        const bool teen = value >= 11 && value <= 13;
        days.emplace_back(number, words);
        days.emplace_back(number + (teen ? "th" : last == 1 ? "st" : last == 2 ? "nd" : last == 3 ? "rd" : "th"), words);
        if (value < 10) days.emplace_back("0" + number, words);
    }
    const Fst day = string_map(days);
    const Fst weekday = concat({weekday_writer(), optional(accept(","))});
    const Fst month_first = concat({weekday, accept(" "), month_writer(), accept(" "), day});
    const auto day_first = [&](const Fst& month) {
        return concat({weekday, accept(" "), insert("the "), day, cross(" ", " of "), month});
    };
    const Fst dash = concat({unite({range_dash(), spaced_dash()}), insert(" to ")});
    const Fst last_month = month_ending_a_date(stop);
    // "4–6 June": days of one month, the month named once.
    const Fst days_of_month = concat({insert("the "), day, dash, insert("the "), day, cross(" ", " of "), last_month});
    const auto bare_day_first = [&](const Fst& month) { return concat({insert("the "), day, cross(" ", " of "), month}); };
    if (stop != SentenceStop::inside) {
        return unite({concat({day_first(month_writer()), dash, day_first(last_month)}), days_of_month,
                      concat({bare_day_first(month_writer()), dash, bare_day_first(last_month)})});
    }
    // "6 Jan – 28 Mar 2025", "Jun 4, 2024 – Jul 6, 2024": dates without
    // their weekdays, each perhaps with its year.
    StringPairs years;
    for (int value = 1900; value <= 2099; ++value) years.emplace_back(std::to_string(value), year_words(tables, value));
    const Fst year = optional(concat({optional(accept(",")), accept(" "), string_map(years)}));
    const Fst plain_day_first = concat({bare_day_first(month_writer()), year});
    const Fst plain_month_first = concat({month_writer(), accept(" "), day, year});
    return unite({concat({month_first, year, dash, month_first, year}),
                  concat({day_first(month_writer()), year, dash, day_first(month_writer()), year}), days_of_month,
                  concat({plain_day_first, dash, plain_day_first}), concat({plain_month_first, dash, plain_month_first})});
}

// "Leeds drew 1-1", "a 2-2 draw": a drawn score is said "one all".
Fst drawn_score(const NumberTables& tables) {
    StringPairs scores;
    for (int goals = 0; goals <= 20; ++goals) {
        const std::string written = std::to_string(goals);
        scores.emplace_back(written + "-" + written, (goals == 0 ? std::string("nil") : cardinal_words(tables, goals)) + " all");
        scores.emplace_back(written + "\xE2\x80\x93" + written, (goals == 0 ? std::string("nil") : cardinal_words(tables, goals)) + " all");
    }
    const Fst score = string_map(scores);
    const Fst before = concat({any_of({"drew", "draw", "drawn", "tied", "level at", "Drew", "Tied"}), accept(" "), score});
    const Fst after = concat({score, accept(" "), any_of({"draw", "draws", "tie"})});
    return unite({before, after});
}

// "1st 4lb", "12 st 3 lbs": a body weight in stones and pounds.
Fst stones_and_pounds(const NumberTables& tables) {
    StringPairs stones;
    for (int value = 1; value <= 40; ++value) stones.emplace_back(std::to_string(value), cardinal_words(tables, value) + " stone");
    StringPairs pounds;
    for (int value = 0; value <= 13; ++value) {
        pounds.emplace_back(std::to_string(value), cardinal_words(tables, value) + (value == 1 ? " pound" : " pounds"));
    }
    const Fst space = optional(remove(" "));
    return concat({string_map(stones), space, remove("st"), accept(" "), string_map(pounds), space, remove_any({"lb", "lbs"})});
}

// The first number of a blood pressure as nurses say it: 128 "one twenty
// eight", 105 "one oh five", 90 "ninety".
std::string pressure_words(const NumberTables& tables, int value) {
    if (value < 100 || value % 100 == 0) return cardinal_words(tables, value);
    const int rest = value % 100;
    return cardinal_words(tables, value / 100) + " " + (rest < 10 ? "oh " : "") + cardinal_words(tables, rest);
}

// "Blood pressure 128/82", "BP: 140/90": the two pressures, "over" between.
Fst blood_pressure(const NumberTables& tables) {
    StringPairs upper;
    StringPairs lower;
    for (int value = 60; value <= 260; ++value) upper.emplace_back(std::to_string(value), pressure_words(tables, value));
    for (int value = 30; value <= 160; ++value) lower.emplace_back(std::to_string(value), cardinal_words(tables, value));
    const Fst cue = any_of({"pressure ", "pressure: ", "pressure of ", "pressure is ", "pressure was ", "BP ", "BP: ", "BP of ",
                            "BP is ", "BP was "});
    return concat({cue, string_map(upper), cross("/", " over "), string_map(lower)});
}

// "3:42:17", "1:05:00": hours, minutes and seconds of a time taken, each
// named; a part that is zero is left out.
Fst hours_minutes_seconds(const NumberTables& tables) {
    const auto counted = [&](int value, const char* one, const char* many) {
        return value == 0 ? std::string() : cardinal_words(tables, value) + " " + (value == 1 ? one : many) + " ";
    };
    StringPairs hours;
    for (int value = 0; value <= 23; ++value) {
        hours.emplace_back(std::to_string(value), counted(value, "hour", "hours"));
        if (value < 10) hours.emplace_back("0" + std::to_string(value), counted(value, "hour", "hours"));
    }
    StringPairs minutes;
    StringPairs seconds;
    for (int value = 0; value <= 59; ++value) {
        const std::string written = padded(static_cast<std::uint64_t>(value), 2);
        minutes.emplace_back(written, counted(value, "minute", "minutes"));
        seconds.emplace_back(written, counted(value, "second", "seconds"));
    }
    return concat({string_map(hours), remove(":"), string_map(minutes), remove(":"), string_map(seconds)});
}

// "under-18s", "over-65s": the age groups, the number said as a plural.
Fst age_group(const NumberTables& tables) {
    StringPairs ages;
    for (int value = 1; value <= 99; ++value) ages.emplace_back(std::to_string(value) + "s", pluralised(cardinal_words(tables, value)));
    return concat({any_of({"under-", "over-", "Under-", "Over-"}), string_map(ages)});
}

// "24.5p", "142.9p": a price in pence with tenths.
Fst decimal_pence_class() {
    const Fst whole = unite({digit(), concat({nonzero_digit(), digit()}), concat({nonzero_digit(), digit(), digit()})});
    return class_writer("measure", {field_writer("integer_part", whole), remove("."), field_writer("fractional_part", plus(digit())),
                                    remove("p"), field_writer("units", insert("pence"))});
}

// "per kWh", "per sq ft": a unit after "per" is named, singular.
Fst per_unit() {
    StringPairs units;
    for (const auto& unit : english_units) {
        const std::string written = unit.written;
        if (written.size() > 1 && written != "mo" && written != "in") units.emplace_back(written, unit.singular);
    }
    return concat({any_of({"per ", "Per "}), string_map(units)});
}

// Retirement plans named after their section of the tax code.
Fst retirement_plan() {
    return string_map({{"401(k)", "four oh one k"}, {"401k", "four oh one k"}, {"403(b)", "four oh three b"},
                       {"457(b)", "four five seven b"}});
}

// "moved in '95", "the class of '08": a year by its last two digits.
Fst short_year(const NumberTables& tables) {
    StringPairs years;
    for (int value = 0; value <= 99; ++value) {
        years.emplace_back("'" + padded(static_cast<std::uint64_t>(value), 2),
                           value < 10 ? "oh " + cardinal_words(tables, value) : cardinal_words(tables, value));
    }
    return string_map(years);
}

// "between 1-2pm", "between 5-10 people": after "between" the dash of a
// range is said "and".
Fst between_range(const NumberTables& tables, SentenceStop stop = SentenceStop::inside) {
    // Hours and everyday counts; a table of every number below a thousand
    // would more than double the grammar.
    StringPairs numbers;
    for (int value = 0; value <= 100; ++value) numbers.emplace_back(std::to_string(value), cardinal_words(tables, value));
    const Fst number = string_map(numbers);
    const Fst dash = unite({cross("-", " and "), cross("\xE2\x80\x93", " and ")});
    const Fst meridiem = concat({spaces(), insert(" "), meridiem_writer(stop)});
    if (stop != SentenceStop::inside) return concat({any_of({"between ", "Between "}), number, dash, number, meridiem});
    return concat({any_of({"between ", "Between "}), number, dash, number, optional(meridiem)});
}

// "expiry 09/27", "Exp 12/26": a card's month and year.
Fst card_expiry(const NumberTables& tables) {
    StringPairs months;
    for (int m = 1; m <= 12; ++m) months.emplace_back(padded(static_cast<std::uint64_t>(m), 2), english_months()[static_cast<std::size_t>(m - 1)].name);
    StringPairs years;
    for (int value = 0; value <= 99; ++value) {
        years.emplace_back(padded(static_cast<std::uint64_t>(value), 2),
                           "twenty " + (value < 10 ? "oh " + cardinal_words(tables, value) : cardinal_words(tables, value)));
    }
    const Fst cue = concat({any_of({"expiry", "Expiry", "expires", "Expires", "exp", "Exp", "exp.", "Exp.", "expiry date",
                                    "Expiry date", "valid thru", "valid until", "Valid thru", "Valid until"}),
                            optional(accept(":")), accept(" ")});
    return concat({cue, string_map(months), cross("/", " "), string_map(years)});
}

// "half-time", "check-in": one word, so its hyphen keeps its place when a
// range elsewhere in the line drops another hyphen.
Fst hyphenated_word() {
    const Fst letters = plus(byte_class(is_letter));
    return concat({letters, plus(concat({accept("-"), letters}))});
}

// "I'm", "don't", "Mary's": one word, so that its apostrophe keeps its place
// when a height (5'7") elsewhere in the line reads another.
Fst contracted_word() {
    const Fst letters = plus(byte_class(is_letter));
    return concat({letters, accept("'"), letters});
}

// Short forms of notes and lists: "w/ cheese", "w/o ice", "e.g. a pen".
Fst note_short_form() {
    return string_map({{"w/", "with"}, {"w/o", "without"}, {"W/", "With"}, {"W/O", "Without"}, {"e.g.", "for example"},
                       {"i.e.", "that is"}, {"vs.", "versus"}, {"c/o", "care of"}, {"a/c", "account"}, {"b/c", "because"},
                       {"p.a.", "per annum"}, {"y/y", "year on year"}});
}

// Recipe spoons after a fraction ("3/4 tsp salt").
Fst spoon_word() { return string_map({{"tsp", "teaspoon"}, {"tbsp", "tablespoon"}, {"Tbsp", "tablespoon"}}); }

// Letters and digits of a web or e-mail address: letters as written, each
// digit by its word ("user123" user one two three).
Fst address_part(const NumberTables& tables) {
    const Fst letters = plus(byte_class(is_letter));
    const Fst digits = concat({digit_reader(tables), star(concat({insert(" "), digit_reader(tables)}))});
    const Fst from_letters = concat({letters, star(concat({insert(" "), digits, insert(" "), letters})),
                                     optional(concat({insert(" "), digits}))});
    const Fst from_digits = concat({digits, star(concat({insert(" "), letters, insert(" "), digits})),
                                    optional(concat({insert(" "), letters}))});
    return unite({from_letters, from_digits});
}

// "jane.doe@example.com", "www.cityparks.org", "https://example.com/menu":
// read with dot, at, slash, dash and underscore. An address without www or a
// scheme needs a known ending, so "end.The" stays two words.
Fst electronic_address(const NumberTables& tables) {
    const Fst part = address_part(tables);
    const Fst dot = cross(".", " dot ");
    const Fst joiner = unite({dot, cross("-", " dash "), cross("_", " underscore ")});
    const Fst local = concat({part, star(concat({unite({joiner, cross("+", " plus ")}), part}))});
    const Fst host = concat({part, star(concat({unite({dot, cross("-", " dash ")}), part}))});
    // A country's ending ("co.uk", ".de") is said letter by letter.
    StringPairs countries;
    for (const std::string code : {"de", "fr", "it", "uk", "us", "ca", "au", "jp", "cn", "ru", "es", "nl", "se", "no", "fi",
                                   "dk", "pl", "br", "in", "mx", "kr", "ch", "at", "be", "pt", "gr", "ie", "cz", "hu", "ro",
                                   "tr", "za", "nz", "sg", "hk"}) {
        countries.emplace_back(code, std::string(1, static_cast<char>(code[0] - 'a' + 'A')) + " " +
                                         std::string(1, static_cast<char>(code[1] - 'a' + 'A')));
    }
    const Fst country = string_map(countries);
    const Fst last_label = unite({country, costing(plus(byte_class(is_letter)), 0.01f)});
    const Fst email = concat({local, cross("@", " at "), host, dot, last_label});
    const Fst ending = unite({country, any_of({"com", "org", "net", "edu", "gov", "io", "co", "info", "biz", "app", "dev", "me",
                                               "tv", "ly", "ai", "eu"})});
    const Fst scheme = unite({cross("https://", "h t t p s colon slash slash "), cross("http://", "h t t p colon slash slash ")});
    const Fst www = unite({cross("www.", "w w w dot "), cross("WWW.", "w w w dot ")});
    const Fst path = concat({star(concat({cross("/", " slash "), local})), optional(cross("/", " slash"))});
    // After a scheme, "www." is read as w w w rather than as a word of the
    // host: the reading without it costs a little more.
    const Fst rest = concat({host, dot, last_label, path});
    const Fst with_prefix = unite({concat({scheme, www, rest}), costing(concat({scheme, rest}), 0.01f), concat({www, rest})});
    // Dearer than the same address read with its "www." or scheme.
    const Fst bare = costing(concat({host, dot, ending, path}), 0.02f);
    return unite({email, with_prefix, bare});
}

// ½, ¼, ¾ and the thirds and eighths: alone and after a whole number.
struct FractionSign {
    const char* written;
    const char* alone;
    const char* after_number;
};

const FractionSign english_fraction_signs[] = {
    {"\xC2\xBD", "one half", "a half"},          {"\xC2\xBC", "one quarter", "a quarter"},
    {"\xC2\xBE", "three quarters", "three quarters"}, {"\xE2\x85\x93", "one third", "a third"},
    {"\xE2\x85\x94", "two thirds", "two thirds"},  {"\xE2\x85\x9B", "one eighth", "an eighth"},
    {"\xE2\x85\x9C", "three eighths", "three eighths"},
};

Fst fraction_sign_alone() {
    StringPairs pairs;
    for (const auto& sign : english_fraction_signs) pairs.emplace_back(sign.written, sign.alone);
    return string_map(pairs);
}

Fst mixed_fraction_sign_class() {
    StringPairs pairs;
    for (const auto& sign : english_fraction_signs) pairs.emplace_back(sign.written, sign.after_number);
    const Fst whole = field_writer("whole", unite({digit(), concat({nonzero_digit(), digit()})}));
    return class_writer("fraction", {whole, optional(remove(" ")), field_writer("sign", string_map(pairs)), optional(unit_writer(false))});
}

// "1.5M", "3.4bn", "20M": a number with a scale letter.
Fst scaled_number_class() {
    const Fst integer = field_writer("integer", any_integer());
    const Fst decimal = concat({field_writer("integer_part", any_integer()), remove("."), field_writer("fractional_part", plus(digit()))});
    const Fst whole_scale = string_map({{"M", "units: \"million\" "}, {"bn", "units: \"billion\" "}, {"k", "units: \"k\" "},
                                        {"K", "units: \"K\" "}});
    const Fst decimal_scale = string_map({{"M", "units: \"million\" "}, {"bn", "units: \"billion\" "}, {"B", "units: \"billion\" "}});
    return unite({class_writer("measure", {integer, whole_scale}), class_writer("measure", {decimal, decimal_scale})});
}

// "4.5/5", "9.5/10": a rating with a decimal point is out of its scale;
// "87/100" a score out of a hundred.
Fst rating_class() {
    const Fst decimal = class_writer("measure", {field_writer("integer_part", any_integer()), remove("."), field_writer("fractional_part", plus(digit())),
                                                 string_map({{"/5", "units: \"out of five\" "}, {"/10", "units: \"out of ten\" "}})});
    const Fst score = class_writer("measure", {field_writer("integer", concat({nonzero_digit(), digit()})),
                                               string_map({{"/100", "units: \"out of one hundred\" "}})});
    return unite({decimal, score});
}

// "1h 30m", "2h", "1 hr 15 min": hours, and minutes after them.
Fst duration_class() {
    const Fst count = unite({digit(), concat({nonzero_digit(), digit()})});
    const Fst hours = unite({concat({field_writer("hours", accept("1")), spaces(), remove_any({"h", "hr"}), field_writer("hour_units", insert("hour"))}),
                             concat({field_writer("hours", count), spaces(), remove_any({"h", "hr", "hrs"}), field_writer("hour_units", insert("hours"))})});
    const Fst minutes = unite({concat({field_writer("minutes", accept("1")), spaces(), remove_any({"m", "min"}),
                                       field_writer("minute_units", insert("minute"))}),
                               concat({field_writer("minutes", concat({digit_range('1', '5'), digit()})), spaces(),
                                       remove_any({"m", "min", "mins"}), field_writer("minute_units", insert("minutes"))}),
                               concat({field_writer("minutes", digit_range('2', '9')), spaces(), remove_any({"m", "min", "mins"}),
                                       field_writer("minute_units", insert("minutes"))})});
    const Fst glued_hours = unite({concat({field_writer("hours", accept("1")), remove("h"), field_writer("hour_units", insert("hour"))}),
                                   concat({field_writer("hours", count), remove("h"), field_writer("hour_units", insert("hours"))})});
    return class_writer("duration", {unite({concat({hours, one_space(), minutes}), glued_hours})});
}

// "5 ft 10 in", "5 ft. 10 in.": feet and inches said in full.
Fst feet_inches_words_class() {
    const Fst point = optional(remove("."));
    const Fst feet = unite({concat({field_writer("integer", accept("1")), field_writer("units", insert("foot"))}),
                            concat({field_writer("integer", unite({digit_range('2', '9'), concat({nonzero_digit(), digit()})})),
                                    field_writer("units", insert("feet"))})});
    const Fst inches = unite({concat({field_writer("inches", accept("1")), field_writer("inch_units", insert("inch"))}),
                              concat({field_writer("inches", unite({digit_range('2', '9'), concat({accept("1"), digit_range('0', '1')})})),
                                      field_writer("inch_units", insert("inches"))})});
    return class_writer("measure", {feet, spaces(), remove("ft"), point, one_space(), inches, spaces(), remove("in"), point});
}

// Units that are also written with a point ("6 ft. tall", "27 in.,").
const Unit english_dotted_units[] = {
    {"in", "inch", "inches"},       {"ft", "foot", "feet"},         {"oz", "ounce", "ounces"},
    {"lb", "pound", "pounds"},      {"lbs", "pound", "pounds"},     {"yd", "yard", "yards"},
    {"mi", "mile", "miles"},        {"min", "minute", "minutes"},   {"mins", "minute", "minutes"},
    {"hr", "hour", "hours"},        {"hrs", "hour", "hours"},       {"sec", "second", "seconds"},
    {"secs", "second", "seconds"},  {"tsp", "teaspoon", "teaspoons"}, {"tbsp", "tablespoon", "tablespoons"},
    {"gal", "gallon", "gallons"},   {"pt", "pint", "pints"},        {"qt", "quart", "quarts"},
};

Fst dotted_unit_writer(bool singular) {
    StringPairs pairs;
    for (const auto& unit : english_dotted_units) {
        pairs.emplace_back(std::string(unit.written) + ".", std::string("units: \"") + (singular ? unit.singular : unit.plural) + "\" ");
    }
    return concat({spaces(), string_map(pairs)});
}

// A unit written with its point: the point is the abbreviation's before a
// lower-case word or a comma, which the token keeps to read after the
// measure; before anything else it may end the sentence and stays a mark.
// "12in" glued to its number is inches too ("5 in the box" is not).
Fst dotted_unit_class() {
    const Fst then = unite({concat({one_space(), field_writer("then", lower_word())}), field_writer("then", accept(","))});
    const Fst number_one = concat({english_negative_writer(), field_writer("integer", accept("1"))});
    const Fst number_many = unite({concat({english_negative_writer(), field_writer("integer", integer_not_one())}),
                                   concat({english_negative_writer(), field_writer("integer_part", any_integer()), remove("."),
                                           field_writer("fractional_part", plus(digit()))})});
    const Fst glued_inches = string_map({{"in", "units: \"inches\" "}});
    return unite({class_writer("measure", {number_one, dotted_unit_writer(true), then}),
                  class_writer("measure", {number_many, dotted_unit_writer(false), then}),
                  class_writer("measure", {number_one, string_map({{"in", "units: \"inch\" "}})}),
                  class_writer("measure", {number_many, glued_inches})});
}

// "2560x1440", "4 x 4", "4.5 m x 3.2 m", "10 x 12 ft": dimensions, read with
// "by"; a length unit may follow either number. "3 x 500 ml" is a count.
Fst dimension_class() {
    const Fst number = concat({range_integer(true), optional(concat({accept("."), plus(digit())}))});
    const auto length = [](const std::string& key) {
        const StringPairs letters = {{"m", "meters"}};
        const StringPairs others = {{"mm", "millimeters"}, {"cm", "centimeters"}, {"km", "kilometers"}, {"ft", "feet"},
                                    {"in", "inches"}, {"yd", "yards"}, {"\"", "inches"}, {"'", "feet"}};
        const auto field = [&](const StringPairs& pairs) {
            StringPairs fields;
            for (const auto& [written, spoken] : pairs) fields.emplace_back(written, key + ": \"" + spoken + "\" ");
            return string_map(fields);
        };
        return unite({concat({spaces(), field(letters)}), concat({spaces(), field(others)})});
    };
    const Fst by = unite({remove_any({"x", "\xC3\x97"}), remove_any({" x ", " \xC3\x97 "})});
    // "12\" x 8\" x 4\"": a box's third side.
    const Fst third = optional(concat({by, field_writer("third", number), optional(length("third_units"))}));
    return class_writer("dimension", {field_writer("from", number), optional(length("from_units")), by, field_writer("to", number),
                                      optional(length("to_units")), third});
}

// A slash date needs a cue that makes it one: "on 3/14", "until 1/31",
// "Fri 3/14", "through 6/30" are month first; after "by", "from", "to",
// "due", "before", "after", "since", "ships", "ends" and the like only when
// the day is no fraction's denominator (1, 11, 13 and on: "by 1/4" is a
// quarter, "from 3/4 to 1/2 cup" are fractions). A first number above 12
// can only be a day ("on 24/03"). "14/03/2026" with its year is a date
// without a cue.
Fst cued_date_class() {
    StringPairs cues = {{"on", "on"}, {"On", "On"}, {"until", "until"}, {"Until", "Until"}, {"till", "till"},
                        {"through", "through"}, {"Through", "Through"},
                        {"thru", "through"}, {"Thru", "Through"}};
    for (const auto& [written, spoken] : english_weekdays()) {
        cues.emplace_back(written, spoken);
        cues.emplace_back(written + ".", spoken);
        cues.emplace_back(written + ",", spoken);
        cues.emplace_back(written + ".,", spoken);
    }
    const Fst cue = field_writer("cue", string_map(cues));
    const Fst by = field_writer("cue", string_map({{"by", "by"}, {"By", "By"}, {"from", "from"}, {"From", "From"}, {"to", "to"}, {"due", "due"}, {"Due", "Due"},
                                                   {"before", "before"}, {"Before", "Before"}, {"after", "after"},
                                                   {"After", "After"}, {"since", "since"}, {"Since", "Since"},
                                                   {"ships", "ships"}, {"shipped", "shipped"}, {"arrives", "arrives"},
                                                   {"expires", "expires"}, {"starts", "starts"}, {"ends", "ends"},
                                                   {"opens", "opens"}, {"closes", "closes"}, {"delivered", "delivered"},
                                                   {"Exp.", "expires"}, {"exp.", "expires"}}));
    const Fst month = field_writer("month", month_number());
    const Fst day = field_writer("day", day_digits());
    const Fst late_day = field_writer("day", unite({accept("11"), concat({accept("1"), digit_range('3', '9')}),
                                                    concat({accept("2"), digit()}), concat({accept("3"), digit_range('0', '1')})}));
    const Fst day_first = concat({late_day, remove("/"), month});
    // No fraction is written over 1 ("by 5/1").
    const Fst dated_day = unite({late_day, field_writer("day", unite({cross("01", "1"), accept("1")}))});
    // "by 7/5 at 5:00 PM", "by 3/4 at the latest": a time after the pair makes it a date.
    const Fst at_time = field_writer("then", concat({remove(" "), accept("at")}));
    return unite({class_writer("date", {cue, one_space(), month, remove("/"), day}),
                  class_writer("date", {by, one_space(), month, remove("/"), dated_day}),
                  class_writer("date", {by, one_space(), month, remove("/"), day, at_time}),
                  class_writer("cued_date", {unite({cue, by}), one_space(), day_first})});
}

// "14/03/2026": a first number above 12 is the day.
Fst day_first_date_class() {
    const Fst late_day = field_writer("day", unite({concat({accept("1"), digit_range('3', '9')}), concat({accept("2"), digit()}),
                                                    concat({accept("3"), digit_range('0', '1')})}));
    return class_writer("date", {late_day, remove("/"), field_writer("month", month_number()), remove("/"),
                                 field_writer("year", year_digits())});
}

// "12/2025" on a card or a label: a month and a year. "06/15": a month
// written with its zero is no fraction's numerator, so the pair is a date.
Fst month_year_class() {
    StringPairs zero_months;
    for (int m = 1; m <= 9; ++m) zero_months.emplace_back("0" + std::to_string(m), english_months()[static_cast<std::size_t>(m - 1)].name);
    return unite({class_writer("date", {field_writer("month", month_number()), remove("/"), field_writer("year", year_digits())}),
                  class_writer("date", {field_writer("month", string_map(zero_months)), remove("/"), field_writer("day", day_digits())})});
}

// "Dec. 24–26", "March 3-5": days of one month; "Nov 1 - Dec 15" from one
// month to another.
Fst date_range_class() {
    const Fst dash = unite({range_dash(), spaced_dash()});
    const Fst one_month = class_writer("date", {field_writer("month", month_writer()), one_space(), field_writer("day", day_with_suffix()),
                                                range_dash(), field_writer("to_day", day_with_suffix())});
    const Fst two_months = class_writer("date", {field_writer("month", month_writer()), one_space(), field_writer("day", day_with_suffix()),
                                                 dash, field_writer("to_month", month_writer()), one_space(),
                                                 field_writer("to_day", day_with_suffix())});
    // "3/22–3/25": month and day as numbers; days past the 12th, so no
    // fraction is taken for a date.
    const Fst late_day = unite({concat({accept("1"), digit_range('3', '9')}), concat({accept("2"), digit()}),
                                concat({accept("3"), digit_range('0', '1')})});
    const Fst numbered = class_writer("date", {field_writer("month", month_number()), remove("/"), field_writer("day", late_day),
                                               unite({range_dash(), spaced_dash()}), field_writer("to_month", month_number()),
                                               remove("/"), field_writer("to_day", late_day)});
    return unite({one_month, two_months, numbered});
}

// "1st–3rd", "5th-10th": a range of ordinals.
Fst ordinal_range_class() {
    return class_writer("ordinal_range", {field_writer("from", ordinal_written()), range_dash(), field_writer("to", ordinal_written())});
}

// Abbreviations read with the space after them before a number: "Tues. 2:15",
// "ext. 23", "approx. 3.14", "Sat 10-2", "+8%".
std::vector<TokenClass> words_before_numbers() {
    StringPairs pairs;
    for (const auto& abbreviation : english_abbreviations) {
        pairs.emplace_back(std::string(abbreviation.written) + ". ", std::string(abbreviation.spoken) + " ");
    }
    for (const auto& [written, spoken] : english_weekdays()) {
        if (written != spoken) pairs.emplace_back(written + " ", spoken + " ");
    }
    // "on p. 58": a page.
    pairs.emplace_back("p. ", "page ");
    // "Est. 1985": before a year the business was established.
    pairs.erase(std::remove_if(pairs.begin(), pairs.end(), [](const auto& pair) { return pair.first == "Est. "; }), pairs.end());
    pairs.emplace_back("Est. ", "Established ");
    // "+8%", "~5 min": a sign glued to the number.
    pairs.emplace_back("+", "plus ");
    pairs.emplace_back("~", "about ");
    return {{name_token(string_map(pairs)), 0.95f, "word before a number"}};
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

// "1600 Market St": a house number of round hundreds reads as hundreds
// ("sixteen hundred"), as a year does; others read as numbers.
Fst house_number_reader(const NumberTables& tables, const Fst& cardinal) {
    StringPairs round_hundreds;
    for (int value = 1100; value <= 9900; value += 100) {
        if (value % 1000 != 0) round_hundreds.emplace_back(std::to_string(value), cardinal_words(tables, value / 100) + " hundred");
    }
    return unite({string_map(round_hundreds), costing(cardinal, 0.5f)});
}

Fst decade_reader(const NumberTables& tables) {
    StringPairs pairs;
    for (int decade = 1000; decade <= 9990; decade += 10) pairs.emplace_back(std::to_string(decade), pluralised(year_words(tables, decade)));
    for (int decade = 10; decade <= 90; decade += 10) pairs.emplace_back(std::to_string(decade), pluralised(cardinal_words(tables, decade)));
    return string_map(pairs);
}

// `with_day_half`: "10:00 am" is ten a m, with no o'clock.
Fst minute_reader(const NumberTables& tables, bool with_day_half = false) {
    StringPairs pairs{{"00", with_day_half ? "" : " o'clock"}};
    for (int minute = 1; minute <= 59; ++minute) {
        pairs.emplace_back(padded(static_cast<std::uint64_t>(minute), 2),
                           (minute < 10 ? " oh " : " ") + cardinal_words(tables, minute));
    }
    return string_map(pairs);
}

// "95" in "1990-95".
Fst two_digit_reader(const NumberTables& tables) {
    StringPairs pairs;
    for (int value = 10; value <= 99; ++value) pairs.emplace_back(std::to_string(value), cardinal_words(tables, value));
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


Fst time_range_reader(const NumberTables& tables) {
    const Fst cardinal = small_cardinal(tables, 100);
    const auto side = [&](const std::string& end) {
        return concat({field_reader(end + "_hours", cardinal), optional(field_reader(end + "_minutes", minute_reader(tables))),
                       optional(concat({insert(" "), field_reader(end + "_suffix", copy_text())}))});
    };
    return class_reader("range", {side("from"), insert(" to "), side("to")});
}

// Whole numbers below a million (the ends of a range).
Fst below_a_million_reader(const NumberTables& tables) {
    StringPairs thousands;
    StringPairs rest;
    for (int value = 1; value < 1000; ++value) thousands.emplace_back(std::to_string(value), cardinal_words(tables, value) + " thousand");
    for (int value = 0; value < 1000; ++value) rest.emplace_back(padded(static_cast<std::uint64_t>(value), 3), value == 0 ? "" : " " + cardinal_words(tables, value));
    return unite({small_cardinal(tables), concat({string_map(thousands), string_map(rest)})});
}

Fst money_range_reader(const NumberTables& tables) {
    const Fst cardinal = below_a_million_reader(tables);
    return class_reader("range", {field_reader("from_amount", cardinal), insert(" "), field_reader("from_currency", copy_text()),
                                  insert(" to "), field_reader("to_amount", cardinal), insert(" "),
                                  field_reader("to_currency", copy_text()),
                                  optional(concat({insert(" per "), field_reader("per", copy_text())}))});
}


Fst english_negative_reader(const NumberTables& tables) {
    return optional(concat({remove("negative: \"-\" "), insert(tables.decimal_word("minus"))}));
}

}  // namespace

std::string english_style(std::string words) {
    std::replace(words.begin(), words.end(), '-', ' ');
    return words;
}

Fst english_classifier(const NumberTables& tables) {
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
        {measure_before_noun_class(), 1.02f},
        {money_before_noun_class(), 1.02f},
        {hyphenated_measure_class(), 1.0f},
        {plain_time_class(), 1.0f},
        {telephone_class(), 1.0f},
        {impossible_meridiem_time(), 1.0f},
        {address_class(tables, false), 1.0f},
        {fraction_class(), 1.0f},
        {round_the_clock(), 0.9f},
        {hour_time_class(), 1.0f},
        {feet_and_inches_class(), 1.0f},
        {international_telephone_class(), 1.0f},
        {mixed_fraction_sign_class(), 1.0f},
        {scaled_number_class(), 1.0f},
        {rating_class(), 1.0f},
        {duration_class(), 1.0f},
        {feet_inches_words_class(), 1.0f},
        {dotted_unit_class(), 1.0f},
        {dimension_class(), 1.0f},
        {cued_date_class(), 1.0f},
        {day_first_date_class(), 1.0f},
        {date_range_class(), 1.0f},
        {month_year_class(), 1.0f},
        {ordinal_range_class(), 1.0f},
        {decimal_pence_class(), 1.0f},
    };
    for (auto& range : range_classes()) classes.push_back(std::move(range));
    ClassifierExtras extras;
    extras.word_classes = title_classes();
    for (auto& word_class : roman_classes(tables)) extras.word_classes.push_back(std::move(word_class));
    for (auto& word_class : abbreviation_classes()) extras.word_classes.push_back(std::move(word_class));
    extras.word_classes.push_back({name_token(letter_digit_code(tables)), 1.05f, "code"});
    extras.word_classes.push_back({name_token(place_code(tables)), 1.0f, "place code"});
    extras.word_classes.push_back({name_token(room_number(tables)), 1.0f, "room number"});
    // "see p. 12": "p." before a page's number is "page", as "pp." is "pages".
    extras.word_classes.push_back({name_token(concat({cross("p. ", "page "), small_cardinal(tables)})),
                                   1.0f, "page"});
    extras.word_classes.push_back({name_token(numbered(tables)), 1.0f, "number sign"});
    extras.word_classes.push_back({name_token(state_and_zip(tables)), 1.0f, "state and ZIP code"});
    extras.word_classes.push_back({name_token(british_postcode(tables)), 1.0f, "British postcode"});
    extras.word_classes.push_back({name_token(time_zone()), 0.9f, "time zone"});
    extras.word_classes.push_back({name_token(weekday_range()), 0.9f, "weekday range"});
    extras.word_classes.push_back({name_token(dated_day_range(tables)), 1.0f, "range of dated days"});
    extras.word_classes.push_back({name_token(drawn_score(tables)), 1.0f, "drawn score"});
    extras.word_classes.push_back({name_token(short_year(tables)), 1.0f, "year by two digits"});
    extras.word_classes.push_back({name_token(card_expiry(tables)), 1.0f, "card expiry"});
    extras.word_classes.push_back({name_token(between_range(tables)), 1.0f, "range after between"});
    extras.word_classes.push_back({name_token(stones_and_pounds(tables)), 1.0f, "stones and pounds"});
    extras.word_classes.push_back({name_token(blood_pressure(tables)), 1.0f, "blood pressure"});
    extras.word_classes.push_back({name_token(hours_minutes_seconds(tables)), 1.0f, "hours, minutes and seconds"});
    extras.word_classes.push_back({name_token(age_group(tables)), 1.0f, "age group"});
    extras.word_classes.push_back({name_token(per_unit()), 1.0f, "unit after per"});
    extras.word_classes.push_back({name_token(retirement_plan()), 1.0f, "retirement plan"});
    // "Apt 12C", "Apt 7": the flat's number or code after its short word.
    extras.word_classes.push_back({name_token(concat({cross("Apt ", "Apartment "),
                                                      unite({letter_digit_code(tables), code_digits(tables, 3, true)})})),
                                   0.9f, "apartment"});
    extras.word_classes.push_back({name_token(mixed_code(tables)), 1.0f, "code"});
    extras.word_classes.push_back({name_token(number_plate(tables)), 1.0f, "number plate"});
    extras.word_classes.push_back({name_token(cued_code(tables)), 1.0f, "code"});
    extras.word_classes.push_back({name_token(hyphenated_word()), 1.0f, "hyphenated word"});
    extras.word_classes.push_back({name_token(contracted_word()), 1.0f, "contracted word"});
    extras.word_classes.push_back({name_token(spoon_word()), 0.9f, "spoon"});
    extras.word_classes.push_back({name_token(note_short_form()), 0.9f, "short form"});
    extras.word_classes.push_back({name_token(electronic_address(tables)), 1.0f, "web or e-mail address"});
    extras.word_classes.push_back({name_token(fraction_sign_alone()), 0.9f, "fraction sign"});
    extras.word_classes.push_back({name_token(cross("@", "at")), 0.9f, "at sign"});
    extras.word_classes.push_back({name_token(cross("&", "and")), 0.9f, "ampersand"});
    extras.word_classes.push_back({name_token(cross("=", "equals")), 0.9f, "equals sign"});
    extras.word_classes.push_back({name_token(cross("+", "plus")), 0.9f, "plus sign"});
    extras.word_classes.push_back({name_token(unite({cross("x", "times"), cross("\xC3\x97", "times")})), 0.9f, "times"});
    extras.word_classes.push_back({name_token(travel_code(tables)), 1.0f, "travel code"});
    extras.word_classes.push_back({name_token(spoken_code(tables)), 1.0f, "code"});
    extras.word_classes.push_back({name_token(hyphenated_code(tables)), 1.05f, "hyphenated code"});
    extras.words_before_numbers = words_before_numbers();
    extras.classes_ending_in_space = {{address_class(tables, true), 1.0f}, {apartment_class(), 1.0f}};
    for (const auto stop : {SentenceStop::ending_the_text, SentenceStop::before_a_sentence}) {
        // At the end of the text it costs a little less than the same time
        // without the stop; before the next sentence it reads a word too.
        auto& list = stop == SentenceStop::ending_the_text ? extras.classes_ending_the_text : classes;
        const float cost = stop == SentenceStop::ending_the_text ? 0.99f : 1.0f;
        list.push_back({time_class(stop), cost, "time with a full stop"});
        list.push_back({hour_time_class(stop), cost, "time with a full stop"});
        list.push_back({time_range_class(stop), cost, "time range with a full stop"});
        list.push_back({day_month_with_stop(stop), cost, "date with a full stop"});
        list.push_back({name_token(between_range(tables, stop)), cost, "range after between with a full stop"});
        // Short forms cost 0.9; this one ends the text for less.
        list.push_back({name_token(concat({cross("p.a", "per annum"), full_stop(stop)})), cost - 0.1f, "per annum with a full stop"});
        list.push_back({name_token(dated_day_range(tables, stop)), cost, "range of dated days with a full stop"});
    }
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
    const Fst per = concat({optional(concat({insert(" per "), field_reader("per", copy_text())})),
                            optional(concat({insert(" "), field_reader("more", copy_text())}))});
    const Fst then = concat({insert(" "), field_reader("then", copy_text())});
    // The days of a month, a table far smaller than the ordinal reader.
    StringPairs days;
    for (int value = 1; value <= 31; ++value) days.emplace_back(std::to_string(value), english_ordinal_words(tables, value));
    const Fst day_ordinal = string_map(days);
    StringPairs ordinals;
    for (int value = 1; value <= 100; ++value) ordinals.emplace_back(std::to_string(value), english_ordinal_words(tables, value));
    const Fst small_ordinal = string_map(ordinals);
    const Fst day_of_month = field_reader("day", day_ordinal);
    const Fst small = small_cardinal(tables, 100);
    const Fst below_a_million = below_a_million_reader(tables);
    const Fst dimension_number = unite({below_a_million, concat({small, cross(".", " point "), digits})});
    StringPairs singular_denominators;
    StringPairs plural_denominators;
    for (const auto& [written, spoken] : english_denominators()) {
        singular_denominators.emplace_back(written, spoken);
        plural_denominators.emplace_back(written, written == "2" ? "halves" : spoken + "s");
    }
    const Fst telephone_groups = concat({digit_reader(tables), star(concat({unite({insert(" "), cross(" ", ", ")}), digit_reader(tables)}))});
    std::vector<Fst> readers{
        class_reader("cardinal", {english_negative_reader(tables), field_reader("integer", cardinal)}),
        class_reader("cardinal", {field_reader("digits", digits)}),
        class_reader("decimal", {english_negative_reader(tables), decimal}),
        class_reader("ordinal", {field_reader("integer", ordinal), optional(then)}),
        class_reader("date", {year}),
        class_reader("date", {field_reader("decade", decade_reader(tables))}),
        class_reader("date", {month, insert(" "), day}),
        class_reader("date", {month, insert(" "), day, insert(" "), year}),
        class_reader("date", {insert("the "), day, insert(" of "), month}),
        class_reader("date", {insert("the "), day, insert(" of "), month, insert(" "), year}),
        class_reader("date", {month, insert(" "), year}),
        class_reader("time", {field_reader("hours", cardinal), field_reader("minutes", minute_reader(tables, true)),
                              insert(" "), field_reader("suffix", copy_text())}),
        class_reader("time", {field_reader("hours", cardinal), field_reader("minutes", minute_reader(tables))}),
        telephone_reader(tables),
        class_reader("address", {field_reader("number", house_number_reader(tables, cardinal)), insert(" "),
                                 field_reader("street", copy_text())}),
        class_reader("money", {major, per}),
        class_reader("money", {major, then}),
        class_reader("money", {major, insert(" "), minor, per}),
        class_reader("money", {minor, per}),
        class_reader("money",
                     {field_reader("integer_part", cardinal), insert(" "), field_reader("quantity", copy_text()),
                      insert(" "), field_reader("currency", copy_text()), per}),
        class_reader("money", {field_reader("integer_part", cardinal), insert(" point "),
                               field_reader("decimal_part", digits), insert(" "), field_reader("quantity", copy_text()),
                               insert(" "), field_reader("currency", copy_text()), per}),
        class_reader("range", {field_reader("from_year", year_reader(tables)), insert(" to "),
                               field_reader("to_year", unite({year_reader(tables), two_digit_reader(tables)}))}),
        class_reader("range", {field_reader("from", below_a_million), insert(" to "), field_reader("to", below_a_million),
                               optional(units)}),
        time_range_reader(tables),
        money_range_reader(tables),
        class_reader("fraction", {field_reader("whole", small), insert(" and "), remove("numerator_one: \"1\" "),
                                  field_reader("half", cross("2", "a half")), optional(units)}),
        class_reader("fraction", {optional(concat({field_reader("whole", small), insert(" and ")})),
                                  field_reader("numerator_one", cross("1", tables.words(1))), insert(" "),
                                  field_reader("denominator", string_map(singular_denominators)), optional(units)}),
        class_reader("fraction", {optional(concat({field_reader("whole", small), insert(" and ")})),
                                  field_reader("numerator", small), insert(" "),
                                  field_reader("denominator", string_map(plural_denominators)), optional(units)}),
        class_reader("time", {field_reader("hours", small), insert(" "), field_reader("suffix", copy_text())}),
        class_reader("measure", {field_reader("feet", small), insert(" foot"),
                                 optional(concat({insert(" "), field_reader("inches", small)}))}),
        class_reader("telephone", {optional(concat({field_reader("country", concat({cross("+", "plus "), telephone_groups})),
                                                     insert(", ")})),
                                   field_reader("groups", telephone_groups)}),
        class_reader("measure", {english_negative_reader(tables), field_reader("integer", cardinal), units, optional(then)}),
        class_reader("measure", {english_negative_reader(tables), decimal, units, optional(then)}),
        class_reader("fraction", {field_reader("whole", small), insert(" and "), field_reader("sign", copy_text()), optional(units)}),
        class_reader("measure", {field_reader("integer", small), units, insert(" "), field_reader("inches", small), insert(" "),
                                 field_reader("inch_units", copy_text())}),
        class_reader("dimension", {field_reader("from", dimension_number), optional(concat({insert(" "), field_reader("from_units", copy_text())})),
                                   insert(" by "), field_reader("to", dimension_number),
                                   optional(concat({insert(" "), field_reader("to_units", copy_text())})),
                                   optional(concat({insert(" by "), field_reader("third", dimension_number),
                                                    optional(concat({insert(" "), field_reader("third_units", copy_text())}))}))}),
        class_reader("date", {field_reader("cue", copy_text()), insert(" "), month, insert(" "), day_of_month}),
        class_reader("date", {field_reader("cue", copy_text()), insert(" "), month, insert(" "), day_of_month, then}),
        class_reader("cued_date", {field_reader("cue", copy_text()), insert(" the "), day_of_month, insert(" of "), month}),
        class_reader("date", {month, insert(" "), day_of_month, insert(" to "), field_reader("to_day", day_ordinal)}),
        class_reader("date", {month, insert(" "), day_of_month, insert(" to "), field_reader("to_month", copy_text()), insert(" "),
                              field_reader("to_day", day_ordinal)}),
        class_reader("ordinal_range", {field_reader("from", small_ordinal), insert(" to "), field_reader("to", small_ordinal)}),
        class_reader("duration", {field_reader("hours", small), insert(" "), field_reader("hour_units", copy_text()),
                                  optional(concat({insert(" "), field_reader("minutes", small), insert(" "),
                                                   field_reader("minute_units", copy_text())}))}),
    };
    return token_verbaliser(std::move(readers));
}

}  // namespace text_processing::fst::builder
