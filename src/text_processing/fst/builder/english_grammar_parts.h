// The parts the English grammar is built from, shared by its files: byte
// classes, the unit, month and currency tables, and the classes and readers
// one file builds and another uses.
#pragma once

#include "text_processing/fst/builder/number_grammar.h"
#include "text_processing/fst/builder/token_classifier.h"

#include <string>
#include <utility>
#include <vector>

namespace text_processing::fst::builder::english {

// These range tests cover ASCII only, so no byte of a multi-byte UTF-8 character such as "é" or
// "°" passes any of them. Words built from them through byte_class are therefore unaccented.
inline bool english_nonzero(int byte) { return byte >= '1' && byte <= '9'; }
inline bool is_space_byte(int byte) { return byte == ' '; }
inline bool is_upper_letter(int byte) { return byte >= 'A' && byte <= 'Z'; }
inline bool is_lower_letter(int byte) { return byte >= 'a' && byte <= 'z'; }
inline bool is_letter(int byte) { return is_upper_letter(byte) || is_lower_letter(byte); }

inline Fst digit() { return byte_class(is_ascii_digit); }
inline Fst nonzero_digit() { return byte_class(english_nonzero); }
// Both ends are included: digit_range('0', '2') accepts 0, 1 and 2 and writes each back unchanged.
// `high` must be below the largest char value, or the loop could not end.
inline Fst digit_range(char low, char high) {
    StringPairs pairs;
    for (char c = low; c <= high; ++c) pairs.emplace_back(std::string(1, c), std::string(1, c));
    return string_map(pairs);
}
inline Fst spaces() { return star(byte_class(is_space_byte, false)); }
// Takes one or more spaces, whatever the name suggests: the first is required and spaces() takes
// any others. Use spaces() alone where the gap may be missing.
inline Fst one_space() { return concat({remove(" "), spaces()}); }

// Only the last letter decides: "century" gives "centuries", "box" gives "boxes", "hour" gives
// "hours". An empty string gives just "s".
inline std::string pluralised(const std::string& words) {
    if (!words.empty() && words.back() == 'y') return words.substr(0, words.size() - 1) + "ies";
    if (!words.empty() && words.back() == 'x') return words + "es";
    return words + "s";
}

// Owns its strings, because english_units() composes some written forms at run time, such as
// "cm3"; a UnitRow only points at literals.
struct Unit {
    std::string written;
    std::string singular;
    std::string plural;
};

struct UnitRow {
    const char* written;
    const char* singular;
    const char* plural;
};

// Written units and their words; single letters only after a space. "in" is
// left out: "5 in the box" is no length. Each squared or cubed unit is
// written with a plain figure too ("m2", "cm3"): english_units() adds it.
inline const UnitRow english_unit_rows[] = {
    {"mm", "millimeter", "millimeters"}, {"cm", "centimeter", "centimeters"}, {"m", "meter", "meters"},
    {"km", "kilometer", "kilometers"}, {"ft", "foot", "feet"}, {"yd", "yard", "yards"}, {"mi", "mile", "miles"},
    {"mg", "milligram", "milligrams"}, {"g", "gram", "grams"}, {"kg", "kilogram", "kilograms"},
    {"lb", "pound", "pounds"}, {"lbs", "pound", "pounds"}, {"oz", "ounce", "ounces"}, {"t", "ton", "tons"},
    {"ml", "milliliter", "milliliters"}, {"l", "liter", "liters"}, {"L", "liter", "liters"},
    {"gal", "gallon", "gallons"}, {"mm\xC2\xB3", "cubic millimeter", "cubic millimeters"},
    {"cm\xC2\xB3", "cubic centimeter", "cubic centimeters"}, {"m\xC2\xB3", "cubic meter", "cubic meters"},
    {"km\xC2\xB3", "cubic kilometer", "cubic kilometers"}, {"sq ft", "square foot", "square feet"},
    // Squared and cubed units.
    {"mm\xC2\xB2", "square millimeter", "square millimeters"}, {"cm\xC2\xB2", "square centimeter", "square centimeters"},
    {"m\xC2\xB2", "square meter", "square meters"}, {"km\xC2\xB2", "square kilometer", "square kilometers"},
    {"ft\xC2\xB2", "square foot", "square feet"}, {"ft\xC2\xB3", "cubic foot", "cubic feet"},
    {"in\xC2\xB2", "square inch", "square inches"}, {"in\xC2\xB3", "cubic inch", "cubic inches"},
    {"yd\xC2\xB2", "square yard", "square yards"}, {"mi\xC2\xB2", "square mile", "square miles"},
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

// The units of english_unit_rows, each raised figure ("m\xC2\xB2") also
// written plain ("m2") right after it.
inline const std::vector<Unit>& english_units() {
    // Built once, on the first call, and kept for the life of the program, so callers may hold the
    // returned reference.
    static const std::vector<Unit> units = [] {
        const std::string squared = "\xC2\xB2";
        const std::string cubed = "\xC2\xB3";
        std::vector<Unit> list;
        for (const UnitRow& row : english_unit_rows) {
            list.push_back({row.written, row.singular, row.plural});
            const std::string written = row.written;
            for (const auto& [raised, plain] : {std::pair{squared, "2"}, std::pair{cubed, "3"}}) {
                // For a written form shorter than the raised figure this unsigned subtraction
                // wraps to a huge value. The size test on the next line must therefore stay ahead
                // of compare(), which would throw on such a position.
                const std::size_t stem = written.size() - raised.size();
                if (written.size() > raised.size() && written.compare(stem, raised.size(), raised) == 0) {
                    // For "cm\xC2\xB3" the size is 4 and the raised figure takes 2 bytes, so the
                    // stem is 2 and "cm" + "3" gives "cm3". The words stay those of the raised
                    // row.
                    list.push_back({written.substr(0, stem) + plain, row.singular, row.plural});
                    break;
                }
            }
        }
        return list;
    }();
    return units;
}

struct Month {
    const char* name;
    std::vector<std::string> written;
};

inline const std::vector<Month>& english_months() {
    // Keep calendar order: month_number() finds a month by its position, so "3" and "03" both take
    // entry 2, March. A form ending in a point is what month_ending_a_date() looks for when the
    // point is also a full stop; "May" has none and so never matches there.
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

// Holds both numbers of the major and the minor unit, since the amount picks between them: "$1.05"
// takes "dollar" and "cents". money_class() also fills one for each currency code, with the code
// standing in `symbol`.
struct Currency {
    const char* symbol;
    const char* major_one;
    const char* major_many;
    const char* minor_one;
    const char* minor_many;
};

// The money classes loop over this table, so a new row gets symbol amounts, ranges and amounts
// before nouns without further code. Symbols are UTF-8 bytes and must match the text exactly.
inline const Currency english_currencies[] = {
    {"$", "dollar", "dollars", "cent", "cents"},
    {"\xE2\x82\xAC", "euro", "euros", "cent", "cents"},
    {"\xC2\xA3", "pound", "pounds", "penny", "pence"},
};


// What an amount is paid per ("$25/hr", "$1,800/month").
inline const StringPairs& english_rate_units() {
    // The words are singular because they follow "per". unit_writer() uses the same map after a
    // slash, so a change here alters measures as well as money.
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

// Where an abbreviation with a point (a.m., Jan.) stands in its sentence: its
// point may be the sentence's full stop too, before the end of the text or
// before the capitalised word that starts the next sentence. Then the point
// is written after the spoken words (and the word after it kept), so the
// stop is not lost.
enum class SentenceStop { inside, ending_the_text, before_a_sentence };

// abbreviation_classes() turns each row into forms with the point, and into a bare form only if
// `alone` is set. With no `spoken`, abbreviation_words() looks up the written form plus "." in the
// shared whitelist and throws std::logic_error if it is missing, so such a row needs an entry
// there first.
struct Abbreviation {
    const char* written;  // without its point
    const char* spoken;   // none: as the written sentence path's table reads it with its point
    bool alone;           // also read without a point
};

// Days, months and street words: "on Tue. at noon", "Fifth Ave. now". With
// its point before a lower-case word the point is the abbreviation's; before
// anything else it also ends the sentence and is kept. A short form the
// written sentence path reads too takes its reading from that path's table.
inline const Abbreviation english_abbreviations[] = {
    {"Mon", nullptr, true},     {"Tue", nullptr, true},      {"Tues", nullptr, true},    {"Wed", nullptr, true},
    {"Thu", nullptr, true},     {"Thur", nullptr, false},    {"Thurs", nullptr, true},   {"Fri", nullptr, true},
    {"Sat", nullptr, false},    {"Sun", nullptr, false},     {"Jan", nullptr, false},    {"Feb", nullptr, false},
    {"Mar", nullptr, false},    {"Apr", nullptr, false},     {"Jun", nullptr, false},    {"Jul", nullptr, false},
    {"Aug", nullptr, false},    {"Sep", nullptr, false},     {"Sept", nullptr, false},   {"Oct", nullptr, false},
    {"Nov", nullptr, false},    {"Dec", nullptr, false},     {"Ave", nullptr, false},    {"Blvd", nullptr, false},
    {"etc", nullptr, false},
    // Receipts, invoices, recipes and calendars.
    {"incl", nullptr, true},      {"approx", nullptr, true},       {"appt", nullptr, true},
    {"dept", nullptr, true},      {"Dept", nullptr, false},        {"ext", nullptr, false},
    {"Ext", nullptr, false},      {"est", "estimated", false},     {"vs", nullptr, true},
    {"Approx", nullptr, true},    {"Incl", nullptr, true},         {"wk", "week", false},
    {"Tel", "telephone", false},  {"tel", "telephone", false},     {"Qty", "quantity", true},
    {"qty", "quantity", false},   {"wt", "weight", false},         {"Est", "Estimated", false},
    {"conf", "conference", false}, {"Pls", "Please", true},        {"pls", "please", true},
    {"pp", nullptr, false},       {"Fig", "Figure", false},        {"fig", "figure", false},
    {"Vol", "Volume", false},     {"vol", "volume", false},        {"Rm", "Room", true},
    {"Bldg", "Building", true},   {"Ste", "Suite", false},       {"inc", "including", false},
    {"ca", "circa", false},
    // Firms, a father or son after a name, an appointment or a flat; letters said as capitals.
    {"Inc", nullptr, false},      {"Corp", nullptr, false},        {"Ltd", nullptr, false},
    {"Co", nullptr, false},       {"Jr", nullptr, false},          {"Sr", nullptr, false},
    {"Appt", nullptr, false},     {"Apt", nullptr, false},         {"tv", "TV", true},
    {"ssn", "SSN", true},
};

// Written forms, the classifier side (english_written_classes.cpp).
Fst any_integer();
// Leaving out 1 lets callers handle it on a path of its own with singular words, as
// measure_class() does for "1 kg" against "2 kg".
Fst integer_not_one();
Fst english_negative_writer();
Fst cardinal_class();
// Needs a zero and at least one more digit, so "007" keeps all its digits in `digits` while a lone
// "0" does not match.
Fst leading_zero_class();
// Digits are required on both sides of the point, so ".5" does not match. Trailing zeros are kept:
// "3.140" gives integer_part 3 and fractional_part 140.
Fst decimal_class();
// `lower` must be two lower-case ASCII letters. The two bits of a mask choose which letters to
// capitalise, so "th" also removes "Th", "tH" and "TH".
Fst suffix(const char* lower);
// Each last digit is tried alone, after a tens digit other than 1, and after a 1, where the suffix
// must be "th". "21st" takes the second way and "111th" the third; "21th" fits none.
Fst ordinal_written();
Fst ordinal_class();
Fst year_digits();
Fst year_class();
// Four digits must end in 0, and only the two-digit form may have an apostrophe: "1990s" gives
// 1990, "'90s" and "90s" give 90.
Fst decade_class();
// Inside a sentence or at the text's end this is just the point. Before a sentence it also reads
// the next capitalised word, unless that word is one that carries the sentence on: "p.m. Then"
// ends a sentence, "p.m. Monday" does not.
Fst full_stop(SentenceStop stop);
// Inside a sentence "am", "a.m" and "a.m." all give "a m". For the other two stops the first point
// is required and the last is left to full_stop(), which writes it back: "a.m." gives "a m."
// there.
Fst meridiem_writer(SentenceStop stop = SentenceStop::inside);
// Hours run from 1 to 12 without a leading zero. The suffix is required, which is what tells
// "9.30am" from the decimal 9.30.
Fst time_class(SentenceStop stop = SentenceStop::inside);
Fst name_token(Fst value);
// A leading zero of the hour is dropped: "09:05" gives hours 9 but minutes 05.
Fst plain_time_class();
// Hours 00 to 09 match as well as 13 to 23, so "07:30 pm" also keeps its written form.
Fst impossible_meridiem_time();
// A local number counts as round when both groups end in 0: "555-1234" becomes "555 1234", while
// "500-1000" fits neither local form and is left to the ranges.
Fst telephone_class();
// Each title in the shared list needs a reading in the whitelist, or title_words() throws
// std::logic_error while the grammar is being built.
std::vector<TokenClass> title_classes();
// The house number has one to five digits and no leading zero. "221 Baker St." gives number 221
// and street "Baker Street".
Fst address_class(const NumberTables& tables, bool then_space);
// Takes whole amounts other than 1, or scaled ones: "$150 fee" gives 150, "dollar" and "fee". An
// amount with cents is not matched here.
Fst money_before_noun_class();
// The determiner is part of the match and is kept in `before`: "the $12 dessert" gives "the", 12,
// "dollar", "dessert". For the text's end only words in -s are described, and "a" and "an" are
// left out.
Fst money_after_determiner_class(bool ending_the_text = false);
// Amounts with cents drop a leading zero and pad a single digit: "$1.05" gives 1 dollar and 5
// cents, "$2.5" gives 2 dollars and 50 cents. A whole amount before a code comes from
// whole_amount_then_code() instead.
Fst money_class();
Fst month_writer();
// Accepts 1 to 31 whatever the month, and drops one leading zero: "05" gives 5.
Fst day_digits();
// The suffix is dropped without being compared with the number, unlike in ordinal_written().
Fst day_with_suffix();
Fst month_number();
Fst month_ending_a_date(SentenceStop stop);
Fst day_month_with_stop(SentenceStop stop);
// Dates with slashes are read month first, so "3/4/2024" is March 4; dates with hyphens are year,
// month, day. Fields are written in the order of the text.
Fst date_class();
// "One letter" is measured in bytes: "g" has one and needs a space, but the degree sign has two
// and may touch its number. A rate goes into the same quoted field as the unit.
Fst unit_writer(bool singular);
// Only a whole 1, with or without a minus, takes the singular. Every number with a point takes the
// plural, even "1.0 kg".
Fst measure_class();
// One-byte units and those with a percent sign are left out: "20-min" matches, "5-m" does not.
Fst hyphenated_measure_class();
// The number 1 is left out because measure_class() already gives it a singular unit.
Fst measure_before_noun_class();
// Pass false where the words after the number are fixed in the plural, as in a money range:
// "$1-$5" must not give "1 dollars".
Fst range_integer(bool with_one);
Fst range_dash();
Fst spaced_dash();
// `stop` applies only to the second time, as the first cannot end the sentence. With a stop the
// 24-hour form is dropped, since it has no a.m. or p.m. whose point could be the full stop.
Fst time_range_class(SentenceStop stop = SentenceStop::inside);
// The weights settle overlaps, the lower one winning: "2010-2014" fits both years (1.02) and plain
// numbers (1.05) and is read as years.
std::vector<TokenClass> range_classes();
const StringPairs& english_denominators();
// Numerator 1 has its own field, and a mixed half has another: "1 1/2" gives whole 1,
// numerator_one 1 and half 2. without_two() takes 2 out of the general form, so a mixed half has
// only one reading.
Fst fraction_class();
Fst round_the_clock();
Fst hour_time_class(SentenceStop stop = SentenceStop::inside);
// Feet are a single digit from 1 to 9 and inches stop at 11.
Fst feet_and_inches_class();
Fst international_telephone_class();
// From 20 up the tens come from cardinal_words(): 42 is "forty" plus "second", and 40 drops the
// "y" of "forty" and adds "ieth".
std::string english_ordinal_words(const NumberTables& tables, int value);
std::string capitalised_words(std::string words);
// "Chapter IV" fits both the heading class (1.0) and the name class (1.1), and the cheaper heading
// gives "Chapter four". "Give IV" fits the name class too, but the list of non-names wins at 1.05.
std::vector<TokenClass> roman_classes(const NumberTables& tables);
std::string abbreviation_words(const Abbreviation& abbreviation);
Fst lower_word();
// A street name costs 0.95 against 1.0 for a plain abbreviation, so "Fifth Ave." is read as a
// whole. Where the point is dropped, the next word is part of the match, because that word shows
// the sentence goes on.
std::vector<TokenClass> abbreviation_classes();
Fst apartment_class();

// Everyday documents: codes, addresses, abbreviations, web addresses
// (english_document_classes.cpp).
Fst small_cardinal(const NumberTables& tables, int limit = 1000);
Fst code_digits(const NumberTables& tables, int longest, bool with_short);
Fst letter_digit_code(const NumberTables& tables);
Fst place_code(const NumberTables& tables);
Fst room_number(const NumberTables& tables);
Fst travel_code(const NumberTables& tables);
Fst spoken_code(const NumberTables& tables);
Fst hyphenated_code(const NumberTables& tables);
Fst mixed_code(const NumberTables& tables);
Fst number_plate(const NumberTables& tables);
Fst cued_code(const NumberTables& tables);
Fst numbered(const NumberTables& tables);
Fst state_and_zip(const NumberTables& tables);
Fst british_postcode(const NumberTables& tables);
Fst time_zone();
Fst weekday_range();
Fst dated_day_range(const NumberTables& tables, SentenceStop stop = SentenceStop::inside);
Fst drawn_score(const NumberTables& tables);
Fst score_after_result(const NumberTables& tables);
Fst stones_and_pounds(const NumberTables& tables);
Fst blood_pressure(const NumberTables& tables);
Fst hours_minutes_seconds(const NumberTables& tables);
Fst time_taken(const NumberTables& tables);
Fst age_group(const NumberTables& tables);
Fst decimal_pence_class();
Fst per_unit();
Fst retirement_plan();
Fst short_year(const NumberTables& tables);
Fst between_range(const NumberTables& tables, SentenceStop stop = SentenceStop::inside);
Fst card_expiry(const NumberTables& tables);
Fst hyphenated_word();
Fst contracted_word();
Fst note_short_form();
Fst spoon_word();
Fst electronic_address(const NumberTables& tables);
Fst fraction_sign_alone();
Fst mixed_fraction_sign_class();
Fst scaled_number_class();
Fst rating_class();
Fst duration_class();
Fst feet_inches_words_class();
Fst dotted_unit_class();
Fst dimension_class();
Fst cued_date_class();
Fst day_first_date_class();
Fst month_year_class();
Fst date_range_class();
Fst ordinal_range_class();
std::vector<TokenClass> words_before_numbers();

// Spoken forms, the verbaliser side (english_grammar.cpp).
std::string cardinal_words(const NumberTables& tables, int value);
std::string year_words(const NumberTables& tables, int year);

}  // namespace text_processing::fst::builder::english
