/*
 * Builds the two transducers that read written English aloud. The classifier gathers weighted
 * token classes and turns raw text into tokens made of a class name and quoted fields, and the
 * verbaliser takes those tokens and rewrites the fields as words. The field names are the contract
 * between the two: a field renamed or reordered on one side no longer matches the readers on the
 * other. The smaller readers are mostly tables from digit strings to words, enumerated in loops
 * and then joined, and the verbaliser combines them class by class. Nothing is kept between calls;
 * the number tables are passed by constant reference throughout.
 */
#include "text_processing/fst/builder/english_grammar.h"

#include "text_processing/fst/builder/english_grammar_parts.h"

#include <algorithm>

namespace text_processing::fst::builder {

// The parameter is a copy, so the caller's string is left alone. Each hyphen becomes one space and
// the length stays the same: "twenty-one" gives "twenty one".
std::string english_style(std::string words) {
    std::replace(words.begin(), words.end(), '-', ' ');
    return words;
}

namespace english {

// The cast is to an unsigned type, so a negative value would wrap to a huge number. The callers
// here pass values from zero up.
std::string cardinal_words(const NumberTables& tables, int value) { return tables.words(static_cast<std::uint64_t>(value)); }

// Splits the year into its first digits and its last two and says them as a pair. It is written
// for four-digit years; decade_reader also passes it decades up to 9990.
std::string year_words(const NumberTables& tables, int year) {
    const int high = year / 100;
    const int low = year % 100;
    // Round hundreds come first, since a low part of zero would otherwise fall through to the "oh"
    // form. 1900 gives "nineteen hundred", and 2000 is the one exception; 3000, which only the
    // decades reach, gives "thirty hundred".
    if (low == 0) return year == 2000 ? "two thousand" : cardinal_words(tables, high) + " hundred";
    // 2001 to 2009 have to be caught before the last return, which would say "twenty oh five" for
    // 2005 where this gives "two thousand five". From 2010 on the pair form applies again: "twenty
    // ten".
    if (year > 2000 && year < 2010) return "two thousand " + cardinal_words(tables, low);
    if (low >= 10) return cardinal_words(tables, high) + " " + cardinal_words(tables, low);
    // Only a low part of 1 to 9 gets here, so 1905 gives "nineteen oh five".
    return cardinal_words(tables, high) + " oh " + cardinal_words(tables, low);
}

// A plain table of the 1100 years from 1000 to 2099. A year outside these bounds has no entry, so
// a date token holding one is not read by the readers built on this table.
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
        // Whole thousands are left out so that 2000 goes to the cardinal reader below rather than
        // becoming "twenty hundred".
        if (value % 1000 != 0) round_hundreds.emplace_back(std::to_string(value), cardinal_words(tables, value / 100) + " hundred");
    }
    // The cardinal can read round hundreds as well, so it carries a cost of 0.5 and the table wins
    // when both accept the number. For 1600 the free path gives "sixteen hundred"; 1650 is not in
    // the table and is read as a cardinal.
    return unite({string_map(round_hundreds), costing(cardinal, 0.5f)});
}

// The keys are the bare digits, without an s: "1990" gives the plural of "nineteen ninety" and
// "90" the plural of "ninety". The low part of a four-digit decade is 0 or at least 10, so the
// "oh" form of year_words never arises here. Three-digit decades have no entry.
Fst decade_reader(const NumberTables& tables) {
    StringPairs pairs;
    for (int decade = 1000; decade <= 9990; decade += 10) pairs.emplace_back(std::to_string(decade), pluralised(year_words(tables, decade)));
    for (int decade = 10; decade <= 90; decade += 10) pairs.emplace_back(std::to_string(decade), pluralised(cardinal_words(tables, decade)));
    return string_map(pairs);
}

// `with_day_half`: "10:00 am" is ten a m, with no o'clock. `on_the_hour`:
// whether "00" is read at all.
Fst minute_reader(const NumberTables& tables, bool with_day_half = false, bool on_the_hour = true) {
    // Every non-empty output starts with its own space, so the reader can follow an hour directly.
    // A caller that inserted another space would double it.
    StringPairs pairs;
    // When on_the_hour is false "00" has no entry at all, so the whole path fails for a time on
    // the hour and another reader must take it. That differs from with_day_half, where "00" is
    // accepted and says nothing.
    if (on_the_hour) pairs.emplace_back("00", with_day_half ? "" : " o'clock");
    for (int minute = 1; minute <= 59; ++minute) {
        // The key is padded to two digits, so 5 is stored as "05" and gives " oh five", while 15
        // gives " fifteen". A single digit "5" is not accepted.
        pairs.emplace_back(padded(static_cast<std::uint64_t>(minute), 2),
                           (minute < 10 ? " oh " : " ") + cardinal_words(tables, minute));
    }
    return string_map(pairs);
}

// The hour of a clock time on the hour: "9:00" nine o'clock, but a
// 24-hour "20:00" twenty hundred, as no one says twenty o'clock. An hour
// past any clock's ("30:00") keeps o'clock at a cost, read only when nothing
// else reads it.
Fst on_the_hour_reader(const NumberTables& tables, const Fst& cardinal) {
    StringPairs oclock, hundred;
    for (int hour = 0; hour <= 24; ++hour) {
        // This must stay a reference, or the entries would go into a copy and both tables would
        // stay empty. Hours 0 to 12 take o'clock and 13 to 24 take hundred.
        auto& pairs = hour <= 12 ? oclock : hundred;
        const std::string words = cardinal_words(tables, hour);
        pairs.emplace_back(std::to_string(hour), words);
        // Hours below ten are entered under both spellings, so "9" and "09" give the same words.
        if (hour < 10) pairs.emplace_back(padded(static_cast<std::uint64_t>(hour), 2), words);
    }
    // The cardinal in the third branch also accepts the hours of the two tables. Its cost of 1.0
    // is what keeps "20:00" at "twenty hundred" instead of tying with "twenty o'clock".
    return unite({concat({field_reader("hours", string_map(oclock)), field_reader("minutes", cross("00", " o'clock"))}),
                  concat({field_reader("hours", string_map(hundred)), field_reader("minutes", cross("00", " hundred"))}),
                  costing(concat({field_reader("hours", cardinal), field_reader("minutes", cross("00", " o'clock"))}), 1.0f)});
}

// "95" in "1990-95".
Fst two_digit_reader(const NumberTables& tables) {
    StringPairs pairs;
    // Starts at 10, so an end written with a leading zero, such as "05", has no entry.
    for (int value = 10; value <= 99; ++value) pairs.emplace_back(std::to_string(value), cardinal_words(tables, value));
    return string_map(pairs);
}

// Copies a field's text unchanged. Leaving out the double quote makes the copy stop at the quote
// that closes the field instead of running on into the next one. The text may be empty, and the
// bytes of a multi-byte character pass through one by one.
Fst copy_text() {
    return star(byte_class([](int b) { return b != '"'; }));
}

// Each digit by its word, `count` digits.
Fst spelled_digits(const NumberTables& tables, int count) {
    std::vector<Fst> parts;
    for (int i = 0; i < count; ++i) {
        // The space goes only between digits, so the result has none at either end and callers add
        // their own separators.
        if (i > 0) parts.push_back(insert(" "));
        parts.push_back(digit_reader(tables));
    }
    return concat(std::move(parts));
}

// Groups read digit by digit, a comma between groups; the toll-free area
// code 800 is said "eight hundred".
Fst telephone_reader(const NumberTables& tables) {
    // Consumes the single space between two groups and says it as a comma, so the groups must be
    // separated by exactly one space.
    const Fst next = cross(" ", ", ");
    StringPairs area_pairs;
    // All thousand codes are enumerated because one of them is an exception: "212" is spelled "two
    // one two" while "800" is said as a number. The padding keeps leading zeros, so 7 is stored as
    // "007".
    for (int code = 0; code <= 999; ++code) {
        const std::string digits = padded(static_cast<std::uint64_t>(code), 3);
        std::string words;
        for (char c : digits) words += (words.empty() ? "" : " ") + tables.words(static_cast<std::uint64_t>(c - '0'));
        area_pairs.emplace_back(digits, code == 800 ? tables.words(800) : words);
    }
    const Fst area_code = string_map(area_pairs);
    const Fst local = concat({spelled_digits(tables, 3), next, spelled_digits(tables, 4)});
    const Fst national = concat({area_code, next, spelled_digits(tables, 3), next, spelled_digits(tables, 4)});
    // Both forms bring their own separator, as nothing is inserted between this field and the
    // number: "+1" ends in a comma and a space, a bare "1" in a space only.
    const Fst code = field_reader(
        "country_code", unite({cross("+1", "plus " + tables.words(1) + ", "), cross("1", tables.words(1) + " ")}));
    // Local numbers have groups of 3 and 4 digits and national ones 3, 3 and 4. The country code
    // is accepted only before a national number.
    return unite({class_reader("telephone", {field_reader("number_part", local)}),
                  class_reader("telephone", {field_reader("number_part", national)}),
                  class_reader("telephone", {code, field_reader("number_part", national)})});
}


Fst time_range_reader(const NumberTables& tables) {
    const Fst cardinal = small_cardinal(tables, 100);
    // Builds one end of the range, with "from" or "to" as the prefix of its field names, as in
    // "from_hours". Minutes and suffix may each be missing. The minutes bring their own leading
    // space, whereas the suffix needs one inserted, and that insertion sits inside the optional
    // part so that no stray space is left without it.
    const auto side = [&](const std::string& end) {
        return concat({field_reader(end + "_hours", cardinal), optional(field_reader(end + "_minutes", minute_reader(tables))),
                       optional(concat({insert(" "), field_reader(end + "_suffix", copy_text())}))});
    };
    return class_reader("range", {side("from"), insert(" to "), side("to")});
}

// Whole numbers below a million (the ends of a range).
Fst below_a_million_reader(const NumberTables& tables) {
    // Two tables of about a thousand entries are joined instead of listing a million numbers. The
    // first reads the digits before the last three, the second exactly three digits.
    StringPairs thousands;
    StringPairs rest;
    for (int value = 1; value < 1000; ++value) thousands.emplace_back(std::to_string(value), cardinal_words(tables, value) + " thousand");
    // The entry for "000" is empty, so "12000" is just "twelve thousand". The others start with a
    // space: "4007" splits into "4" and "007" and gives "four thousand seven".
    for (int value = 0; value < 1000; ++value) rest.emplace_back(padded(static_cast<std::uint64_t>(value), 3), value == 0 ? "" : " " + cardinal_words(tables, value));
    // The joined tables need at least four digits, so shorter numbers depend on small_cardinal.
    return unite({small_cardinal(tables), concat({string_map(thousands), string_map(rest)})});
}

Fst money_range_reader(const NumberTables& tables) {
    const Fst cardinal = below_a_million_reader(tables);
    // Each end has its own amount and currency, but "per" is read once, after the second, and so
    // covers the whole range.
    return class_reader("range", {field_reader("from_amount", cardinal), insert(" "), field_reader("from_currency", copy_text()),
                                  insert(" to "), field_reader("to_amount", cardinal), insert(" "),
                                  field_reader("to_currency", copy_text()),
                                  optional(concat({insert(" per "), field_reader("per", copy_text())}))});
}


// Matches the serialised field literally, including the quotes and the trailing space, so a change
// in how the classifier writes it would stop the match. Without the field nothing is said.
Fst english_negative_reader(const NumberTables& tables) {
    return optional(concat({remove("negative: \"-\" "), insert(tables.decimal_word("minus"))}));
}

Fst classifier(const NumberTables& tables) {
    // The number beside each class is its cost, and the cheaper reading wins where several accept
    // the same text. The year class at 0.9 therefore beats the cardinal at 1.0 on a number both
    // accept, while the classes at 1.02 give way to an equal match at 1.0. A new class needs a
    // cost chosen against those it overlaps with.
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
        {money_after_determiner_class(), 1.02f},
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
    // This assignment replaces the whole list, so it has to come before the additions below.
    extras.word_classes = title_classes();
    for (auto& word_class : roman_classes(tables)) extras.word_classes.push_back(std::move(word_class));
    for (auto& word_class : abbreviation_classes()) extras.word_classes.push_back(std::move(word_class));
    // At 1.05 this general code pattern yields to the classes at 1.0 when both accept a text. The
    // label "code" is used by several entries and does not identify one.
    extras.word_classes.push_back({name_token(letter_digit_code(tables)), 1.05f, "code"});
    extras.word_classes.push_back({name_token(place_code(tables)), 1.0f, "place code"});
    extras.word_classes.push_back({name_token(room_number(tables)), 1.0f, "room number"});
    extras.word_classes.push_back({name_token(numbered(tables)), 1.0f, "number sign"});
    extras.word_classes.push_back({name_token(state_and_zip(tables)), 1.0f, "state and ZIP code"});
    extras.word_classes.push_back({name_token(british_postcode(tables)), 1.0f, "British postcode"});
    extras.word_classes.push_back({name_token(time_zone()), 0.9f, "time zone"});
    extras.word_classes.push_back({name_token(weekday_range()), 0.9f, "weekday range"});
    extras.word_classes.push_back({name_token(dated_day_range(tables)), 1.0f, "range of dated days"});
    extras.word_classes.push_back({name_token(drawn_score(tables)), 1.0f, "drawn score"});
    extras.word_classes.push_back({name_token(score_after_result(tables)), 1.0f, "score after a result"});
    extras.word_classes.push_back({name_token(short_year(tables)), 1.0f, "year by two digits"});
    extras.word_classes.push_back({name_token(card_expiry(tables)), 1.0f, "card expiry"});
    extras.word_classes.push_back({name_token(between_range(tables)), 1.0f, "range after between"});
    extras.word_classes.push_back({name_token(stones_and_pounds(tables)), 1.0f, "stones and pounds"});
    extras.word_classes.push_back({name_token(blood_pressure(tables)), 1.0f, "blood pressure"});
    extras.word_classes.push_back({name_token(hours_minutes_seconds(tables)), 1.0f, "hours, minutes and seconds"});
    extras.word_classes.push_back({name_token(time_taken(tables)), 1.0f, "time taken"});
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
    // For single signs the spoken word is already produced here, by the cross itself. At 0.9 these
    // are cheaper than the classes at 1.0.
    extras.word_classes.push_back({name_token(cross("@", "at")), 0.9f, "at sign"});
    extras.word_classes.push_back({name_token(cross("&", "and")), 0.9f, "ampersand"});
    extras.word_classes.push_back({name_token(cross("=", "equals")), 0.9f, "equals sign"});
    extras.word_classes.push_back({name_token(cross("+", "plus")), 0.9f, "plus sign"});
    // Accepts the letter x and the multiplication sign, the latter written as its two UTF-8 bytes.
    extras.word_classes.push_back({name_token(unite({cross("x", "times"), cross("\xC3\x97", "times")})), 0.9f, "times"});
    extras.word_classes.push_back({name_token(travel_code(tables)), 1.0f, "travel code"});
    extras.word_classes.push_back({name_token(spoken_code(tables)), 1.0f, "code"});
    extras.word_classes.push_back({name_token(hyphenated_code(tables)), 1.05f, "hyphenated code"});
    extras.words_before_numbers = words_before_numbers();
    // The address class is built twice, with false for the ordinary list above and with true for
    // this one.
    extras.classes_ending_in_space = {{address_class(tables, true), 1.0f}, {apartment_class(), 1.0f}};
    // One pass fills the list for the text's end and the other adds to the ordinary classes, so
    // the loop has to finish before token_classifier receives them.
    for (const auto stop : {SentenceStop::ending_the_text, SentenceStop::before_a_sentence}) {
        // At the end of the text it costs a little less than the same time
        // without the stop; before the next sentence it reads a word too.
        auto& list = stop == SentenceStop::ending_the_text ? extras.classes_ending_the_text : classes;
        // The per annum entry below subtracts 0.1 from this, giving 0.89 at the end of the text
        // and 0.9 before a sentence.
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
    // "the $5 drinks" at the text's end: the word in -s is the amount's noun.
    extras.classes_at_the_text_end.push_back({money_after_determiner_class(true), 1.02f, "money before its noun at the end"});
    extras.keep_unread_runs = true;
    return token_classifier(classes, false, extras);
}

// Builds the shared field readers first and then one reader for each shape a token can have.
// Fields whose wording is already settled by the classifier, such as currencies and units, go
// through copy_text; digits are turned into words here.
Fst verbaliser(const NumberTables& tables) {
    const Fst cardinal = number_reader(tables, false);
    const Fst ordinal = number_reader(tables, true);
    const Fst digits = digits_reader(tables, " ");
    // The whole part is read as a number and the fraction digit by digit, so fields "3" and "14"
    // give "three point one four".
    const Fst decimal = concat({field_reader("integer_part", cardinal), insert(" point "), field_reader("fractional_part", digits)});
    const Fst units = concat({insert(" "), field_reader("units", copy_text())});
    const Fst month = field_reader("month", copy_text());
    const Fst day = field_reader("day", ordinal);
    const Fst year = field_reader("year", year_reader(tables));
    const Fst major = concat({field_reader("integer_part", cardinal), insert(" "), field_reader("currency", copy_text())});
    const Fst minor = concat({field_reader("fractional_part", cardinal), insert(" "), field_reader("minor", copy_text())});
    // Both parts are optional, so this can match nothing. That is why the reader made of major and
    // per also serves a plain amount such as "five dollars", with no separate reader for it.
    const Fst per = concat({optional(concat({insert(" per "), field_reader("per", copy_text())})),
                            optional(concat({insert(" "), field_reader("more", copy_text())}))});
    // Not optional in itself: readers that can do without the following words wrap it, and the
    // money readers that use it require it.
    const Fst then = concat({insert(" "), field_reader("then", copy_text())});
    // The days of a month, a table far smaller than the ordinal reader.
    StringPairs days;
    for (int value = 1; value <= 31; ++value) days.emplace_back(std::to_string(value), english_ordinal_words(tables, value));
    const Fst day_ordinal = string_map(days);
    StringPairs ordinals;
    // Covers 1 to 100 for both ends of an ordinal range; zero and anything above 100 are not
    // accepted.
    for (int value = 1; value <= 100; ++value) ordinals.emplace_back(std::to_string(value), english_ordinal_words(tables, value));
    const Fst small_ordinal = string_map(ordinals);
    const Fst day_of_month = field_reader("day", day_ordinal);
    const Fst small = small_cardinal(tables, 100);
    const Fst below_a_million = below_a_million_reader(tables);
    // Whole sizes may go up to 999999, but the whole part of a decimal size is limited to what the
    // small cardinal reads. "2.5" gives "two point five".
    const Fst dimension_number = unite({below_a_million, concat({small, cross(".", " point "), digits})});
    StringPairs singular_denominators;
    StringPairs plural_denominators;
    for (const auto& [written, spoken] : english_denominators()) {
        singular_denominators.emplace_back(written, spoken);
        // Two is the exception because adding an s to its word would not give "halves". The
        // singular table serves a numerator of one, the plural table the other numerators.
        plural_denominators.emplace_back(written, written == "2" ? "halves" : spoken + "s");
    }
    // Groups may have any length and number. Between two digits either a space is inserted or a
    // written space becomes a comma, so "12 34" gives "one two, three four". At least one digit is
    // needed, and a doubled or trailing space does not match.
    const Fst telephone_groups = concat({digit_reader(tables), star(concat({unite({insert(" "), cross(" ", ", ")}), digit_reader(tables)}))});
    // Several readers share a class name and are told apart by their fields. The three for clock
    // times depend on each other: with a suffix "00" is silent, without one minute_reader is built
    // to refuse "00", and on_the_hour_reader takes those times. Letting the second accept "00"
    // would offer "twenty o'clock" for "20:00" at no cost. In year ranges the end may have four
    // digits or two, and the lengths keep the two tables from overlapping.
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
        class_reader("time", {field_reader("hours", cardinal), field_reader("minutes", minute_reader(tables, false, false))}),
        class_reader("time", {on_the_hour_reader(tables, cardinal)}),
        telephone_reader(tables),
        class_reader("address", {field_reader("number", house_number_reader(tables, cardinal)), insert(" "),
                                 field_reader("street", copy_text())}),
        class_reader("money", {major, per}),
        class_reader("money", {major, then}),
        class_reader("money", {field_reader("before", copy_text()), insert(" "), major, then}),
        class_reader("money", {field_reader("integer_part", cardinal), insert(" "), field_reader("quantity", copy_text()),
                               insert(" "), field_reader("currency", copy_text()), then}),
        class_reader("money", {field_reader("before", copy_text()), insert(" "), field_reader("integer_part", cardinal),
                               insert(" "), field_reader("quantity", copy_text()), insert(" "),
                               field_reader("currency", copy_text()), then}),
        class_reader("money", {optional(concat({field_reader("before", copy_text()), insert(" ")})),
                               field_reader("integer_part", cardinal), insert(" point "), field_reader("decimal_part", digits), insert(" "),
                               field_reader("quantity", copy_text()), insert(" "), field_reader("currency", copy_text()), then}),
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

}  // namespace english

Fst english_classifier(const NumberTables& tables) { return english::classifier(tables); }

Fst english_verbaliser(const NumberTables& tables) { return english::verbaliser(tables); }

}  // namespace text_processing::fst::builder
