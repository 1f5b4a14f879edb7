// The English grammar's written forms: numbers, ordinals, years, times,
// telephone numbers, addresses, money, dates, measures, ranges, fractions,
// Roman numerals, titles and abbreviations, as the classifier marks them up.
#include "text_processing/fst/builder/english_grammar_parts.h"

#include "text_processing/tn/en/amount_before_noun.h"
#include "text_processing/tn/en/currency_codes_table.h"
#include "text_processing/tn/en/whitelist_table.h"

#include <algorithm>
#include <stdexcept>

namespace text_processing::fst::builder::english {

// English numbers reach 999,999,999,999,999 (five groups of three digits).
constexpr int english_groups = 5;

Fst any_integer() { return written_integer({","}, true, english_groups); }

// A whole number other than exactly 1.
Fst integer_not_one() { return written_integer({","}, false, english_groups); }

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

Fst meridiem_writer(SentenceStop stop) {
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

Fst time_class(SentenceStop stop) {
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

// A title's reading before a name, capitalised: the shared table's, but
// "Mrs" is said "Missus" here as the grammar always has.
std::string title_words(std::string_view title) {
    if (title == "Mrs." || title == "Mrs") return "Missus";
    for (const auto& [written, spoken] : tn::en::whitelist::WHITELIST_ROWS) {
        if (written == title) return capitalised_words(std::string(spoken));
    }
    throw std::logic_error("no reading for the title " + std::string(title));
}

// The shared table's titles before a capitalised name ("Dr. Smith", "St.
// Patrick", "Gen. Smith", "Ms White"), wherever the name stands in its line.
std::vector<TokenClass> title_classes() {
    std::vector<Fst> titles;
    for (const std::string_view written : tn::en::whitelist::TITLES) titles.push_back(cross(written, title_words(written)));
    const Fst title = unite(std::move(titles));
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

// The amount in the major unit, singular after exactly 1; `then` is read
// between the digits and the currency's words.
Fst major_amount(const Currency& currency, bool with_zero, const Fst& then = insert("")) {
    const Fst one = concat({field_writer("integer_part", accept("1")), then, field_writer("currency", insert(currency.major_one))});
    Fst others = written_integer({","}, false, english_groups);
    if (!with_zero) {
        others = unite({byte_class([](int b) { return b >= '2' && b <= '9'; }), concat({nonzero_digit(), plus(digit())}),
                        concat({nonzero_digit(), optional(digit()), optional(digit()), plus(concat({remove(","), digit(), digit(), digit()}))})});
    }
    return unite({one, concat({field_writer("integer_part", std::move(others)), then, field_writer("currency", insert(currency.major_many))})});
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
// What may follow every form of an amount: the unit it is paid per and a
// plus ("orders of $50+").
void add_money_ending(std::vector<Fst>& fields) {
    fields.push_back(rate_writer());
    fields.push_back(optional(field_writer("more", cross("+", "plus"))));
}

// `code_after`: the code follows the amount ("12.50 GBP"). The whole
// amount then comes from `whole_amount_then_code`, and the currency's words
// are written only once the point is read: every number of a text may
// start an amount, and words written right after its digits would follow
// each number with every currency's words while nothing tells them apart.
void add_money_forms(std::vector<Fst>& forms, const Currency& currency, const Fst& before, const Fst& after,
                     bool with_scale, bool code_after = false) {
    const auto form = [&](std::vector<Fst> fields) {
        fields.insert(fields.begin(), before);
        fields.push_back(after);
        add_money_ending(fields);
        forms.push_back(class_writer("money", std::move(fields)));
    };
    if (!code_after) form({major_amount(currency, true), optional(remove(".00"))});
    const auto amount_and_point = [&] {
        return code_after ? major_amount(currency, false, remove(".")) : concat({major_amount(currency, false), remove(".")});
    };
    form({amount_and_point(), minor_amount(currency)});
    // "$2.5 per unit": one digit after the point is tenths of the unit, as cents.
    form({amount_and_point(),
          field_writer("fractional_part", concat({nonzero_digit(), insert("0")})), field_writer("minor", insert(currency.minor_many))});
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
    for (const std::string_view noun : tn::en::priced_nouns::PRICED_NOUNS) nouns.emplace_back(noun);
    return any_of(nouns);
}

template <typename Table>
std::vector<std::string> amount_table_words(const Table& table) {
    return std::vector<std::string>(std::begin(table), std::end(table));
}

// An amount with a scale, its number whole or with a point ("$2 million",
// "$2.5bn"), between what is read before and after it.
Fst scaled_number() {
    return concat({field_writer("integer_part", any_integer()),
                   optional(concat({remove("."), field_writer("decimal_part", plus(digit()))})), money_scale()});
}

Fst scaled_amount(Fst before, Fst after) {
    return class_writer("money", {std::move(before), scaled_number(), std::move(after)});
}

// A whole amount with the noun it prices. It costs a little more than the
// amount alone, as a measure before its noun does.
Fst money_before_noun_class() {
    std::vector<Fst> forms;
    for (const auto& currency : english_currencies) {
        forms.push_back(class_writer("money", {remove(currency.symbol), field_writer("integer_part", integer_not_one()),
                                               field_writer("currency", insert(currency.major_one)), remove(" "),
                                               field_writer("then", priced_noun())}));
        // "a $2 million budget", "a $2.5 million grant".
        forms.push_back(scaled_amount(remove(currency.symbol), concat({field_writer("currency", insert(currency.major_one)),
                                                                        remove(" "), field_writer("then", priced_noun())})));
    }
    return unite(std::move(forms));
}

// A lower-case word ending in one of `endings`.
Fst lower_word_ending_in(const std::vector<std::string>& endings) {
    return concat({star(byte_class(is_lower_letter)), any_of(endings)});
}

// Verb forms and adverbs by the tables and by their endings: the same rule
// as the written sentence path's (tn::en::priced_nouns::is_verb_or_adverb_form).
Fst verb_or_adverb_form() {
    namespace priced = tn::en::priced_nouns;
    const Fst regular = but_not(lower_word_ending_in(amount_table_words(priced::VERB_FORM_ENDINGS)),
                                unite({lower_word_ending_in(amount_table_words(priced::NOUN_ENDINGS)),
                                       any_of(amount_table_words(priced::NOT_VERB_FORMS))}));
    return unite({any_of(amount_table_words(priced::VERBS_AFTER_AMOUNT)),
                  any_of(amount_table_words(priced::IRREGULAR_VERB_FORMS)), regular});
}

// A word and the same word capitalised: "the" and "The".
std::vector<std::string> with_capitals(const std::vector<std::string>& words) {
    std::vector<std::string> both;
    for (const std::string& word : words) {
        both.push_back(word);
        std::string capitalised = word;
        capitalised[0] = static_cast<char>(capitalised[0] - 'a' + 'A');
        both.push_back(std::move(capitalised));
    }
    return both;
}

// Lower-case words that show the word in -s before them is a plural noun:
// the same as tn::en::priced_nouns::is_word_after_a_noun.
Fst word_after_a_noun() {
    namespace priced = tn::en::priced_nouns;
    std::vector<std::string> listed;
    for (const auto& table : {amount_table_words(priced::FUNCTION_WORDS_AFTER_AMOUNT), amount_table_words(priced::VERBS_AFTER_AMOUNT),
                              amount_table_words(priced::IRREGULAR_VERB_FORMS), amount_table_words(priced::VERBS_AFTER_PLURAL_NOUN),
                              amount_table_words(tn::en::word_classes::VERB_PLAIN_FORMS)}) {
        listed.insert(listed.end(), table.begin(), table.end());
    }
    const Fst by_ending = but_not(lower_word_ending_in({"ed", "ly"}),
                                  unite({lower_word_ending_in(amount_table_words(priced::NOUN_ENDINGS)),
                                         any_of(amount_table_words(priced::NOT_VERB_FORMS))}));
    const Fst opens_what_a_verb_takes =
        unite({any_of(amount_table_words(priced::DESCRIBING_DETERMINERS)), any_of(amount_table_words(priced::WORDS_AFTER_A_VERB))});
    return but_not(unite({any_of(listed), by_ending}), opens_what_a_verb_takes);
}

// Lower-case words in -s that only their ending makes verb forms: the same
// as tn::en::priced_nouns::is_plural_or_verb_in_s.
Fst plural_or_verb_in_s() {
    namespace priced = tn::en::priced_nouns;
    return but_not(lower_word_ending_in({"s"}),
                   unite({lower_word_ending_in(amount_table_words(priced::NOUN_ENDINGS)),
                          any_of(amount_table_words(priced::NOT_VERB_FORMS)), any_of(amount_table_words(priced::VERBS_AFTER_AMOUNT)),
                          any_of(amount_table_words(priced::IRREGULAR_VERB_FORMS)),
                          any_of(amount_table_words(priced::FUNCTION_WORDS_AFTER_AMOUNT))}));
}

// What may follow a word in -s that an amount after a determiner describes:
// a mark that ends the phrase or a word that follows nouns ("the $5 drinks.",
// "the $5 drinks were cheap"). The text's end is the other way: the class
// that ends the text.
Fst after_a_plural_noun() {
    std::vector<std::string> marks;
    for (const char mark : tn::en::priced_nouns::MARKS_AFTER_A_NOUN) marks.emplace_back(1, mark);
    return unite({any_of(marks), concat({accept(" "), word_after_a_noun()})});
}

// The words of a word-class table that `keep` keeps: the grammar takes a
// table's words as the written sentence path's rule does.
template <typename Table, typename Keep>
std::vector<std::string> amount_table_words_where(const Table& table, Keep keep) {
    std::vector<std::string> kept;
    for (const std::string_view word : table) {
        if (keep(word)) kept.emplace_back(word);
    }
    return kept;
}

Fst mostly_verbs_in_s() {
    return any_of(amount_table_words(tn::en::word_classes::VERB_FORMS_IN_S));
}

// Words in -s told from verbs by the word classes: the same as
// tn::en::priced_nouns::is_mostly_verb_in_s among is_plural_or_verb_in_s.
Fst mostly_verb_in_s_after_amount() {
    return any_of(amount_table_words_where(tn::en::word_classes::VERB_FORMS_IN_S, tn::en::priced_nouns::is_plural_or_verb_in_s));
}

Fst mostly_plural_noun_in_s() { return but_not(plural_or_verb_in_s(), mostly_verbs_in_s()); }

// After a word in -s that is mostly a plural noun: a mark, or any lower-case
// word but what a verb takes (tn::en::priced_nouns::leaves_a_plural_noun).
Fst after_a_mostly_plural_noun() {
    namespace priced = tn::en::priced_nouns;
    std::vector<std::string> marks;
    for (const char mark : priced::MARKS_AFTER_A_NOUN) marks.emplace_back(1, mark);
    const Fst opens_what_a_verb_takes =
        unite({any_of(amount_table_words(priced::DESCRIBING_DETERMINERS)), any_of(amount_table_words(priced::WORDS_AFTER_A_VERB))});
    return unite({any_of(marks), concat({accept(" "), but_not(lower_word(), opens_what_a_verb_takes)})});
}

// Adjectives in -ed or -ly that an amount after a determiner may describe
// (tn::en::priced_nouns::is_describing_word_in_ed_or_ly, where the rule
// reaches it).
Fst describing_word_in_ed_or_ly() {
    namespace priced = tn::en::priced_nouns;
    return any_of(amount_table_words_where(tn::en::word_classes::ADJECTIVES_IN_ED_OR_LY, [](std::string_view word) {
        return !priced::is_listed(priced::FUNCTION_WORDS_AFTER_AMOUNT, word) && priced::is_verb_or_adverb_form(word) &&
               !priced::is_plural_or_verb_in_s(word) && priced::is_describing_word_in_ed_or_ly(word);
    }));
}

// What such an adjective stands before: the same as
// tn::en::priced_nouns::may_follow_a_describing_word.
Fst after_a_describing_word() {
    namespace priced = tn::en::priced_nouns;
    const Fst excluded = unite({any_of(amount_table_words(priced::FUNCTION_WORDS_AFTER_AMOUNT)),
                                any_of(amount_table_words(priced::DESCRIBING_DETERMINERS)),
                                any_of(amount_table_words(priced::WORDS_AFTER_A_VERB)),
                                any_of(amount_table_words(tn::en::word_classes::ADVERBS)),
                                but_not(verb_or_adverb_form(), plural_or_verb_in_s())});
    return concat({accept(" "), but_not(lower_word(), excluded)});
}

// "the $12 dessert", "our $200 hotel bill", "a $50 used camera", "the new
// $80 billion fund": after an article or possessive, maybe with a word
// between, a whole amount describes the noun after it, whichever noun that
// is, and is said as one phrase with it. Right after "a" or "an" any word
// but a function word is that noun; after the others a verb form or adverb
// ("the $12 he owes", "the $45 reflects the fee", "our $5 million
// accelerated it") leaves it an amount, a word in -s is a noun or a verb by
// what follows it, taken in with it ("the $5 drinks were cheap", "the $10
// pens write well"), and so is an adjective in -ed or -ly ("the $45 fixed
// fee"). The same rule as the written sentence path's. `ending_the_text`:
// the forms for the text's end, where a word in -s is always a noun.
Fst money_after_determiner_class(bool ending_the_text) {
    namespace priced = tn::en::priced_nouns;
    const Fst function_words = any_of(amount_table_words(priced::FUNCTION_WORDS_AFTER_AMOUNT));
    const Fst determiners = unite({any_of(with_capitals(amount_table_words(priced::DESCRIBING_DETERMINERS))),
                                   any_of(amount_table_words(priced::DETERMINERS_OPENING_A_SENTENCE))});
    const Fst article = any_of(with_capitals({"a", "an"}));
    // "the $500 cash prizes", "a $20 extra charge".
    const Fst function_word_before_a_noun =
        concat({any_of(amount_table_words(priced::FUNCTION_WORDS_BEFORE_A_NOUN)), after_a_describing_word()});
    const Fst after_article = unite({but_not(lower_word(), function_words), function_word_before_a_noun});
    const Fst after_determiner =
        ending_the_text ? plural_or_verb_in_s()
                        : unite({but_not(lower_word(), unite({function_words, verb_or_adverb_form()})), function_word_before_a_noun,
                                 concat({mostly_verb_in_s_after_amount(), after_a_plural_noun()}),
                                 concat({mostly_plural_noun_in_s(), after_a_mostly_plural_noun()}),
                                 concat({describing_word_in_ed_or_ly(), after_a_describing_word()})});
    std::vector<std::pair<Fst, Fst>> leads{
        {concat({determiners, optional(concat({accept(" "), lower_word()}))}), after_determiner}};
    if (!ending_the_text) leads.emplace_back(article, after_article);
    std::vector<Fst> forms;
    for (const auto& [lead, described] : leads) {
        std::vector<Fst> amounts;
        for (const auto& currency : english_currencies) {
            const Fst before = concat({field_writer("before", lead), remove(" "), remove(currency.symbol)});
            const Fst currency_word = field_writer("currency", insert(currency.major_one));
            amounts.push_back(concat({before, field_writer("integer_part", integer_not_one()), currency_word}));
            amounts.push_back(concat({before, scaled_number(), currency_word}));
        }
        // Every amount shares one copy of the described words: their word lists are large.
        forms.push_back(class_writer("money", {unite(std::move(amounts)), remove(" "), field_writer("then", described)}));
    }
    return unite(std::move(forms));
}

// A whole amount with its code after it ("200 GBP", "1.00 USD"), read as
// each code's own form would, but the code is read before the currency's
// words are written (see `add_money_forms`).
Fst whole_amount_then_code() {
    StringPairs one;
    StringPairs many;
    for (const auto& written : tn::en::currency_codes::CURRENCY_CODES) {
        one.emplace_back(written.code, written.one);
        many.emplace_back(written.code, written.several);
    }
    const auto then_code = [](const StringPairs& words) {
        return concat({optional(remove(".00")), one_space(), field_writer("currency", string_map(words))});
    };
    std::vector<Fst> fields{unite({concat({field_writer("integer_part", accept("1")), then_code(one)}),
                                   concat({field_writer("integer_part", written_integer({","}, false, english_groups)),
                                           then_code(many)})})};
    add_money_ending(fields);
    return class_writer("money", std::move(fields));
}

Fst money_class() {
    std::vector<Fst> forms;
    forms.push_back(pence_class());
    for (const auto& currency : english_currencies) add_money_forms(forms, currency, remove(currency.symbol), insert(""), true);
    // ISO codes, written before or after the amount with a space ("AUD 40",
    // "200 GBP"), read as the currency's words.
    for (const auto& written : tn::en::currency_codes::CURRENCY_CODES) {
        const Currency code{written.code, written.one, written.several, written.one_minor, written.several_minor};
        add_money_forms(forms, code, concat({remove(code.symbol), one_space()}), insert(""), true);
        add_money_forms(forms, code, insert(""), concat({one_space(), remove(code.symbol)}), false, true);
    }
    forms.push_back(whole_amount_then_code());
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
    for (const auto& unit : english_units()) {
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
    for (const auto& unit : english_units()) {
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
Fst time_range_class(SentenceStop stop) {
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
Fst hour_time_class(SentenceStop stop) {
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

// How a short form is said: its own reading, or the written sentence path's
// for the form with its point.
std::string abbreviation_words(const Abbreviation& abbreviation) {
    if (abbreviation.spoken != nullptr) return abbreviation.spoken;
    const std::string with_point = std::string(abbreviation.written) + ".";
    for (const auto& [written, spoken] : tn::en::whitelist::WHITELIST_ROWS) {
        if (written == with_point) return std::string(spoken);
    }
    throw std::logic_error("no reading for the short form " + with_point);
}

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
        const std::string spoken = abbreviation_words(abbreviation);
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
            if (written == abbreviation.written) before_name.emplace_back(written + ". ", abbreviation_words(abbreviation) + " ");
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
    // "U.S.", "E.U.": dotted capitals are initials, joined as the written
    // sentence path joins them; their last point is theirs before a
    // lower-case word, and also ends the sentence anywhere else.
    const Fst initial = concat({byte_class(is_upper_letter), remove(".")});
    return {
        {name_token(concat({plus(initial), byte_class(is_upper_letter), accept(".")})), 1.0f, "initials"},
        {name_token(concat({initial, plus(initial), accept(" "), lower_word()})), 1.0f, "initials"},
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

}  // namespace text_processing::fst::builder::english
