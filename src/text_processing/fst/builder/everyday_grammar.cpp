#include "text_processing/fst/builder/everyday_grammar.h"

#include "text_processing/fst/builder/asian_everyday.h"
#include "text_processing/fst/builder/number_grammar.h"
#include "text_processing/fst/builder/script_digits.h"
#include "text_processing/fst/builder/token_classifier.h"

#include <fst/arc-map.h>
#include <fst/arcsort.h>
#include <fst/compose.h>
#include <fst/connect.h>
#include <fst/difference.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <tuple>

namespace text_processing::fst::builder {
namespace {

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string replaced_end(const std::string& text, const std::string& end, const std::string& by) {
    return text.substr(0, text.size() - end.size()) + by;
}

std::string without_trailing_spaces(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

std::string replaced_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size()) text.replace(pos, from.size(), to);
    return text;
}

// ---- byte classes and written numbers ----

bool everyday_nonzero(int byte) { return byte >= '1' && byte <= '9'; }
bool everyday_two_to_nine(int byte) { return byte >= '2' && byte <= '9'; }
bool everyday_quote_free(int byte) { return byte != '"'; }

Fst digit() { return byte_class(is_ascii_digit); }
Fst nonzero() { return byte_class(everyday_nonzero); }

Fst repeat(const Fst& part, int count) {
    std::vector<Fst> parts(static_cast<std::size_t>(count), part);
    return concat(std::move(parts));
}

Fst between(const Fst& part, int least, int most) {
    std::vector<Fst> options;
    for (int n = least; n <= most; ++n) options.push_back(repeat(part, n));
    return unite(std::move(options));
}

// Reads any written key and writes its spoken value as a text piece.
Fst text_map(const StringPairs& written_spoken) {
    StringPairs pairs;
    for (const auto& [written, spoken] : written_spoken) pairs.emplace_back(written, "text: \"" + spoken + "\" ");
    return string_map(pairs);
}

Fst remove_any(const std::vector<std::string>& texts) {
    StringPairs pairs;
    for (const auto& text : texts) pairs.emplace_back(text, "");
    return string_map(pairs);
}

bool everyday_capital(int byte) { return byte >= 'A' && byte <= 'Z'; }
bool everyday_lower(int byte) { return byte >= 'a' && byte <= 'z'; }
bool everyday_word_byte(int byte) { return !is_ascii_space(byte) && !is_ascii_punctuation(byte) && !is_ascii_digit(byte); }
bool everyday_latin_tail(int byte) { return byte >= 0x80 && byte <= 0xBF; }
bool everyday_german_lower_tail(int byte) { return byte == 0xA4 || byte == 0xB6 || byte == 0xBC || byte == 0x9F; }

// "ca." at the start of a sentence is written "Ca.", "tél." "Tél.".
std::string capitalised(std::string text) {
    if (text.empty()) return text;
    const auto first = static_cast<unsigned char>(text[0]);
    if (first >= 'a' && first <= 'z') {
        text[0] = static_cast<char>(first - 0x20);
    } else if (first == 0xC3 && text.size() > 1) {
        const auto second = static_cast<unsigned char>(text[1]);
        if (second >= 0xA0 && second <= 0xBE && second != 0xB7) text[1] = static_cast<char>(second - 0x20);
    }
    return text;
}

std::string roman(int n) {
    static const char* tens[] = {"", "X", "XX", "XXX"};
    static const char* units[] = {"", "I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX"};
    return std::string(tens[n / 10]) + units[n % 10];
}

Fst word_trie(const std::vector<std::string>& words);
Fst written_ending_in_point(const Fst& part, bool point);

class Everyday {
public:
    Everyday(const NumberTables& tables, const LanguageProfile& profile) : tables_(tables), p_(profile) {}

    Fst classifier() const;

private:
    bool has_genders() const { return p_.language == "de" || p_.language == "es" || p_.language == "fr"; }
    std::string number_key(Gender gender) const {
        // French masculine numbers are the plain ones ("un", "vingt-et-un").
        if (!has_genders() || gender == Gender::plain) return "integer";
        if (p_.language == "fr" && gender == Gender::masculine) return "integer";
        return gender == Gender::masculine ? "masculine" : "feminine";
    }
    std::string words(std::uint64_t value, Gender gender = Gender::plain) const { return gendered_words(tables_, value, gender); }
    std::string point_word() const {
        std::string word = tables_.decimal_word("point");
        word.erase(0, word.find_first_not_of(' '));
        word.erase(word.find_last_not_of(' ') + 1);
        return word;
    }

    // Written whole numbers: plain, grouped with the language's marks, and
    // (hi) in the Indian grouping of lakhs and crores.
    Fst integer(bool with_one = true) const {
        Fst western = written_integer(p_.group_marks, with_one);
        if (p_.language != "hi") return western;
        const Fst group2 = concat({remove(","), digit(), digit()});
        const Fst indian = concat({nonzero(), between(digit(), 0, 1), plus(group2), remove(","), repeat(digit(), 3)});
        return unite({std::move(western), indian});
    }
    Fst space() const { return remove_any({" ", "\xC2\xA0", "\xE2\x80\xAF"}); }
    Fst optional_space() const { return optional(space()); }

    Fst negative() const { return optional(field_writer("negative", accept("-"))); }

    // ---- amounts before a noun ----
    Fst whole_millions() const {
        std::vector<Fst> forms{concat({nonzero(), between(digit(), 0, 5), accept("000000")})};
        for (const auto& mark : p_.group_marks) {
            const Fst group = concat({remove(mark), repeat(digit(), 3)});
            forms.push_back(concat({nonzero(), between(digit(), 0, 2), optional(group), remove(mark), accept("000"), remove(mark),
                                    accept("000")}));
        }
        return unite(std::move(forms));
    }

    // An amount of a unit that has a singular and a plural: one path per
    // reading, each writing the number piece(s) and then `after(one)`.
    Fst counted(Gender gender, const std::function<Fst(bool one)>& after, const std::string& of_millions = "",
                const Fst& before_millions = insert("")) const {
        const std::string key = number_key(gender);
        // Ties between readings go to whole millions, then to whole numbers.
        std::vector<Fst> forms{concat({field_writer(key, accept("1")), after(true)}),
                               costing(concat({field_writer(key, integer(false)), after(false)}), 0.01f),
                               costing(concat({field_writer("integer", integer()), remove(p_.decimal_mark), text_piece(point_word()),
                                               decimal_digits(true), after(false)}),
                                       0.02f)};
        if (!of_millions.empty()) {
            forms.push_back(concat({field_writer("integer", whole_millions()), before_millions, text_piece(of_millions)}));
        }
        return unite(std::move(forms));
    }

    Fst money() const;
    Fst money_amount(const Currency& currency, const Fst& symbol) const;
    Fst measure() const;
    Fst counted_nouns() const;
    Fst dates() const;
    Fst times() const;
    Fst spanish_times(const StringPairs& hours) const;
    Fst telephone() const;
    Fst hindi_ordinals() const;
    Fst german_ordinals() const;
    Fst german_ordinal_after_bare_determiner() const;
    std::vector<TokenClass> sharing_final_points(const std::vector<TokenClass>& classes, ClassifierExtras& extras) const;
    Fst iso_date() const;
    Fst spanish_feminine_ordinals() const;

    // ---- written forms of de, es and fr ----
    bool reads_written_forms() const { return !p_.range_word.empty(); }
    Fst short_number() const { return unite({accept("0"), concat({nonzero(), between(digit(), 0, 2)})}); }
    // 1100 to 2099: the numbers read as years without a cue word.
    Fst cue_free_year_digits() const {
        return unite({concat({accept("1"), nonzero(), digit(), digit()}), concat({accept("20"), digit(), digit()})});
    }
    Fst range_dash() const;
    Fst range_numbers(Gender gender) const;
    Fst ranges() const;
    Fst fractions() const;
    Fst half_before_noun() const;
    Fst address() const;
    Fst postcode() const;
    Fst cue_free_year() const;
    Fst ordinal_marks() const;
    Fst decimal_digits(bool before_unit = false) const;
    ClassifierExtras abbreviations() const;
    Fst numbered_abbreviations() const;
    // Everyday documents of de, es and fr.
    struct FractionPart {
        int numerator = 1;
        int denominator = 2;
        std::vector<std::string> written;     // after a whole number: " 1/2", "½", " ½"
        std::vector<std::string> characters;  // "½"
        std::string alone;                    // "ein halb", "un cuarto"
        std::string after_whole;              // "und ein Viertel", "y medio", "et demi"
    };
    std::vector<FractionPart> fraction_parts() const;
    Fst hyphenated_word() const;
    Fst spelled_digits(int least) const;
    Fst zero_led_digits() const;
    Fst codes() const;
    Fst versions() const;
    Fst leading_zero_digits() const;
    Fst account_numbers() const;
    Fst road_codes() const;
    Fst idioms() const;
    Fst mixed_fractions() const;
    Fst fraction_before_unit() const;
    Fst weekday_ranges() const;
    Fst scaled_money() const;
    Fst dimensions_and_times() const;
    Fst regnal_numerals() const;
    Fst german_one_before_noun() const;
    Fst french_feminine_by_ending() const;
    Fst french_feminine_shaped_nouns() const;
    Fst spanish_nouns_by_ending(Gender gender) const;
    Fst spanish_other_nouns() const;
    std::optional<Fst> feminine_counted_words() const;
    Fst french_flat_sizes() const;
    Fst unit_after_per() const;
    Fst per_unit() const;
    Fst german_house_number() const;
    Fst german_joined_numbers() const;
    Fst model_numerals() const;
    std::vector<std::pair<std::string, std::string>> singular_plural_nouns(Gender gender) const;

    // Days 1 to 31 and months 1 to 12, with or without a leading zero.
    StringPairs day_numbers(const std::function<std::string(int)>& spoken) const {
        StringPairs pairs;
        for (int day = 1; day <= 31; ++day) {
            pairs.emplace_back(std::to_string(day), spoken(day));
            if (day < 10) pairs.emplace_back("0" + std::to_string(day), spoken(day));
        }
        return pairs;
    }
    StringPairs month_numbers() const {
        StringPairs pairs;
        for (int month = 1; month <= 12; ++month) {
            const std::string& name = p_.months.empty() ? words(static_cast<std::uint64_t>(month)) : p_.months[static_cast<std::size_t>(month - 1)].spoken;
            pairs.emplace_back(std::to_string(month), name);
            if (month < 10) pairs.emplace_back("0" + std::to_string(month), name);
        }
        return pairs;
    }
    Fst month_names() const {
        StringPairs pairs;
        for (const auto& month : p_.months) {
            for (const auto& written : month.written) pairs.emplace_back(written, month.spoken);
        }
        return text_map(pairs);
    }
    // A year of four digits (1000 to 2099) as the language reads years.
    Fst year() const {
        const Fst digits = unite({concat({accept("1"), repeat(digit(), 3)}), concat({accept("20"), digit(), digit()})});
        const bool own_reading = p_.language == "de" || p_.language == "hi" || p_.language == "zh";
        return field_writer(own_reading ? "year" : "integer", digits);
    }

    // The words before a date or ordinal as said: "einschl. " einschließlich.
    std::string spoken_lead(const std::string& written) const {
        const std::string word = without_trailing_spaces(written);
        for (const auto& a : p_.abbreviations) {
            if (a.written == word && !a.before_number) return a.spoken;
        }
        return word;
    }

    const NumberTables& tables_;
    const LanguageProfile& p_;
};

// ---- money ----

// `symbol` reads a symbol written after the amount (nothing for one written
// before it). It is read before the last words are written, so that the
// amounts of currencies whose readings end alike are followed once.
Fst Everyday::money_amount(const Currency& c, const Fst& symbol) const {
    const bool minor_units = !c.minor_one.empty();
    // Two digits of the minor unit: "05" is five, "00" none.
    const auto minor = [&](Gender gender, bool with_unit) {
        const std::string key = number_key(gender);
        const Fst one = concat({remove("0"), field_writer(key, accept("1")), symbol, with_unit ? text_piece(c.minor_one) : insert("")});
        const Fst many = concat({field_writer(key, unite({concat({remove("0"), byte_class(everyday_two_to_nine)}),
                                                          concat({nonzero(), digit()})})),
                                 symbol, with_unit ? text_piece(c.minor_many) : insert("")});
        return unite({one, many});
    };
    const Fst cents_mark = remove(p_.decimal_mark);
    const Fst no_cents = optional(concat({cents_mark, remove("00")}));
    std::vector<Fst> forms;
    if (p_.money_style == MoneyStyle::decimal_unit) {
        // 12.50 reads as 十二点五: the fraction without its trailing zeros.
        const Fst fraction = concat({star(digit()), nonzero(), star(remove("0"))});
        const Fst whole = unite({concat({remove("0"), text_piece("零")}), costing(field_writer("integer", integer()), 0.01f)});
        forms.push_back(concat({field_writer("integer", integer()), optional(concat({cents_mark, plus(remove("0"))})), symbol,
                                text_piece(c.many)}));
        forms.push_back(concat({whole, cents_mark, text_piece(point_word()), field_writer("fraction", fraction), symbol,
                                text_piece(c.many)}));
        return unite(std::move(forms));
    }
    const auto major_unit = [&](bool one) { return text_piece(one ? c.one : c.many); };
    const auto major_only = [&](bool one) { return concat({no_cents, symbol, major_unit(one)}); };
    const std::string key = number_key(c.gender);
    forms.push_back(counted(c.gender, major_only, c.of_millions, symbol));
    if (!minor_units) return unite(std::move(forms));
    const auto major_then = [&](bool one) {
        const Fst joiner = p_.money_style == MoneyStyle::major_con_minor ? text_piece("con") : insert("");
        const bool minor_words = p_.money_style != MoneyStyle::major_minor_number;
        const Gender minor_gender = minor_words ? c.minor_gender : Gender::plain;
        return concat({major_unit(one), cents_mark, joiner, minor(minor_gender, minor_words)});
    };
    forms.push_back(concat({field_writer(key, accept("1")), major_then(true)}));
    forms.push_back(costing(concat({field_writer(key, integer(false)), major_then(false)}), 0.01f));
    forms.push_back(concat({remove("0"), cents_mark, minor(c.minor_gender, true)}));
    return unite(std::move(forms));
}

Fst Everyday::money() const {
    std::vector<Fst> forms;
    for (const auto& currency : p_.currencies) {
        if (!currency.before.empty()) {
            forms.push_back(concat({negative(), remove_any(currency.before), optional_space(), money_amount(currency, insert(""))}));
        }
        if (!currency.after.empty()) {
            forms.push_back(concat({negative(), money_amount(currency, concat({optional_space(), remove_any(currency.after)}))}));
        }
    }
    if (reads_written_forms()) {
        // "10–15 €": both ends agree with the currency; the range is read
        // once for all currencies of a gender.
        std::map<Gender, std::vector<Fst>> symbols;
        for (const auto& currency : p_.currencies) {
            if (currency.after.empty()) continue;
            symbols[currency.gender].push_back(concat({optional_space(), remove_any(currency.after), text_piece(currency.many)}));
        }
        for (auto& [gender, written] : symbols) forms.push_back(concat({range_numbers(gender), unite(std::move(written))}));
        forms.push_back(scaled_money());
    }
    if (!reads_written_forms()) return class_writer("money", {insert("preserve_order: true "), unite(std::move(forms))});
    // "49,- €": a whole amount.
    for (const auto& currency : p_.currencies) {
        const Fst no_cents = remove_any({",-", ",\xE2\x80\x93", ",--"});
        const Fst amount = field_writer(number_key(currency.gender), integer());
        if (!currency.after.empty()) {
            forms.push_back(concat({amount, no_cents, optional_space(), remove_any(currency.after), text_piece(currency.many)}));
        }
        if (!currency.before.empty()) {
            forms.push_back(concat({remove_any(currency.before), optional_space(), amount, no_cents, text_piece(currency.many)}));
        }
    }
    // "3,99 €/kg": the price of one unit.
    return class_writer("money", {insert("preserve_order: true "), unite(std::move(forms)), optional(per_unit())});
}

// ---- measures and percent ----

Fst Everyday::measure() const {
    std::vector<Fst> forms;
    std::map<Gender, std::vector<Fst>> ranged_units;
    for (const auto& unit : p_.units) {
        std::vector<std::string> letters;
        std::vector<std::string> longer;
        for (const auto& written : unit.written) (written.size() == 1 && written != "%" ? letters : longer).push_back(written);
        std::vector<Fst> writings;
        if (!letters.empty()) writings.push_back(concat({p_.spaced ? space() : optional_space(), remove_any(letters)}));
        if (!longer.empty()) writings.push_back(concat({optional_space(), remove_any(longer)}));
        const Fst written = unite(std::move(writings));
        const auto after = [&](bool one) {
            const std::string& spoken = one ? unit.one : unit.many;
            return concat({written, spoken.empty() ? insert("") : text_piece(spoken)});
        };
        Fst sign = unit.negative_word.empty() ? negative() : optional(concat({remove("-"), text_piece(unit.negative_word)}));
        // "+3 °C", "+5 %".
        if (reads_written_forms()) sign = unite({sign, concat({remove("+"), text_piece(p_.plus_word)})});
        const Fst prefix = unit.prefix.empty() ? insert("") : text_piece(unit.prefix);
        forms.push_back(concat({sign, prefix, counted(unit.gender, after)}));
        if (reads_written_forms()) ranged_units[unit.gender].push_back(after(false));
    }
    // "20–25 km": the range read once for all units of a gender.
    for (auto& [gender, units] : ranged_units) forms.push_back(concat({range_numbers(gender), unite(std::move(units))}));
    return class_writer("measure", {insert("preserve_order: true "), unite(std::move(forms))});
}

// "21 casas": the number agrees with the noun it counts.
Fst Everyday::counted_nouns() const {
    std::vector<Fst> forms;
    for (const Gender gender : {Gender::plain, Gender::masculine, Gender::feminine}) {
        std::vector<std::string> nouns;
        for (const auto& noun : p_.counted_nouns) {
            if (noun.gender == gender) nouns.push_back(noun.word);
        }
        if (nouns.empty()) continue;
        forms.push_back(concat({field_writer(number_key(gender), integer()), space(), field_writer("text", any_of(nouns))}));
        if (reads_written_forms()) {
            forms.push_back(concat({range_numbers(gender), space(), field_writer("text", any_of(nouns))}));
        }
    }
    if (p_.language == "de") {
        // The dative after a preposition: "seit einer Woche", "nach einem Jahr".
        const std::vector<std::string> prepositions{"seit", "Seit", "mit", "Mit", "nach", "Nach", "vor", "Vor",
                                                    "in", "In", "aus", "bei", "von", "zu"};
        for (const auto& [gender, article] : {std::pair{Gender::masculine, "einem"}, std::pair{Gender::feminine, "einer"}}) {
            std::vector<std::string> nouns;
            for (const auto& noun : p_.counted_nouns) {
                if (noun.gender == gender) nouns.push_back(noun.word);
            }
            forms.push_back(concat({field_writer("text", any_of(prepositions)), space(), remove("1"), text_piece(article), space(),
                                    field_writer("text", any_of(nouns))}));
        }
    }
    if (p_.language == "es") {
        // Other Spanish nouns by their ending, after the listed words.
        for (const Gender gender : {Gender::masculine, Gender::feminine}) {
            forms.push_back(costing(concat({field_writer(number_key(gender), integer()), space(), field_writer("text", spanish_nouns_by_ending(gender))}),
                                    0.01f));
        }
        // Any other noun is taken for masculine: "1 sobre" un sobre.
        forms.push_back(costing(concat({field_writer("masculine", integer()), space(), field_writer("text", spanish_other_nouns())}), 0.02f));
    }
    if (p_.language == "fr") forms.push_back(french_feminine_by_ending());
    return class_writer("cardinal", {insert("preserve_order: true "), unite(std::move(forms))});
}

// Words that follow a Spanish number without being counted by it: "31 pasa"
// is a verb, not a feminine noun.
std::vector<std::string> spanish_words_not_counted() {
    return {"para", "contra", "hasta", "desde", "entre", "sobre", "tras", "según", "durante",
            "mediante", "como", "pero", "porque", "cuando", "donde", "más", "menos", "por",
            "con", "sin", "los", "las", "del", "que", "una", "uno", "unos", "unas", "muy",
            "también", "ante", "bajo", "año", "mil", "millones", "millón", "veces", "vez",
            "euros", "horas", "hora", "minutos", "ni", "sus", "mis", "tus", "este", "esta",
            "estos", "estas", "ese", "esa", "esos", "esas", "aquel", "aquella", "cada", "todo",
            "toda", "todos", "todas", "otro", "otra", "otros", "otras", "en", "de", "al", "el",
            "son", "fue", "era", "hay", "está", "están", "tiene", "tienen", "vale", "valen",
            "cuesta", "cuestan", "gana", "ganó", "sale", "salen", "llega", "llegan", "pasa",
            "queda", "quedan", "sigue", "van", "fueron", "será", "serán", "había", "hace",
            "solo", "sólo", "aprox", "ene", "feb", "mar", "abr", "may", "jun", "jul", "ago",
            "sep", "oct", "nov", "dic", "mill"};
}

Fst spanish_lower_letter() {
    return unite({byte_class([](int b) { return b >= 'a' && b <= 'z'; }),
                  concat({accept("\xC3"), byte_class([](int b) { return b >= 0x80 && b <= 0xBF; })})});
}

// Spanish nouns not listed, known by their ending: -o(s) masculine; -a(s),
// -ción, -dad, -tud and -umbre feminine.
Fst Everyday::spanish_nouns_by_ending(Gender gender) const {
    const Fst letter = spanish_lower_letter();
    const Fst stem = concat({letter, plus(letter)});
    Fst shaped = concat({stem, accept(gender == Gender::feminine ? "a" : "o"), optional(accept("s"))});
    if (gender == Gender::feminine) {
        std::vector<Fst> endings;
        for (const char* ending : {"ci\xC3\xB3n", "ciones", "si\xC3\xB3n", "siones", "dad", "dades", "tad", "tades", "tud", "tudes",
                                   "umbre", "umbres"}) {
            endings.push_back(accept(ending));
        }
        shaped = unite({shaped, concat({stem, unite(std::move(endings))})});
    }
    ::fst::ArcSort(&shaped, ::fst::OLabelCompare<StdArc>());
    Fst noun;
    ::fst::Difference(shaped, word_trie(spanish_words_not_counted()), &noun);
    return noun;
}

// Any other Spanish word of three letters or more, taken for a masculine noun.
Fst Everyday::spanish_other_nouns() const {
    const Fst letter = spanish_lower_letter();
    Fst any_lower = concat({letter, letter, plus(letter)});
    ::fst::ArcSort(&any_lower, ::fst::OLabelCompare<StdArc>());
    Fst noun;
    ::fst::Difference(any_lower, word_trie(spanish_words_not_counted()), &noun);
    return noun;
}

// ---- dates ----

std::string german_ordinal_stem(const NumberTables& tables, int day) {
    if (day == 1) return "erste";
    if (day == 3) return "dritte";
    if (day == 7) return "siebte";
    if (day == 8) return "achte";
    return tables.words(static_cast<std::uint64_t>(day)) + (day < 20 ? "te" : "ste");
}

Fst Everyday::dates() const {
    std::vector<Fst> forms;
    const std::string lang = p_.language;
    const Fst months_numeric = text_map(month_numbers());
    const Fst year_digits = year();
    if (lang == "de") {
        for (const auto& article : p_.day_articles) {
            const Fst day = text_map(day_numbers([&](int d) { return german_ordinal_stem(tables_, d) + article.ending; }));
            const Fst lead = article.written.empty()
                                 ? insert("")
                                 : concat({remove(article.written), text_piece(spoken_lead(article.written))});
            const Fst named = concat({lead, day, remove("."), space(), month_names(), optional(concat({space(), year()}))});
            const Fst numeric = concat({lead, day, remove("."), months_numeric, remove("."), year()});
            forms.push_back(named);
            forms.push_back(numeric);
            // "am 24.12.": the year left out.
            forms.push_back(concat({lead, day, remove("."), months_numeric, remove(".")}));
            // "vom 1. bis 15. August": both days take the article's ending.
            const Fst to = concat({remove("."), unite({concat({unite({remove(" bis "), range_dash()}), text_piece(p_.range_word)}),
                                                      concat({remove(" und "), text_piece("und")}), concat({remove(" oder "), text_piece("oder")})})});
            forms.push_back(concat({lead, day, to, day, remove("."), space(), month_names(), optional(concat({space(), year()}))}));
            // "vom 22.12.–6.1.": each day with its month.
            const Fst day_month = concat({day, remove("."), months_numeric, remove(".")});
            forms.push_back(concat({lead, day_month, unite({remove(" bis "), range_dash()}), text_piece(p_.range_word), day_month,
                                    optional(year())}));
        }
        forms.push_back(concat({month_names(), space(), year()}));
        // "am Do., 12.06.": am Donnerstag, dem zwölften Juni.
        StringPairs weekdays;
        for (const auto& weekday : p_.weekdays) {
            for (const auto& written : weekday.written) weekdays.emplace_back(written + ",", weekday.spoken + ",");
        }
        const Fst dative_day = text_map(day_numbers([&](int d) { return german_ordinal_stem(tables_, d) + "n"; }));
        const Fst month_after_day = unite({concat({months_numeric, remove("."), optional(year())}),
                                           concat({space(), month_names(), optional(concat({space(), year()}))})});
        for (const char* am : {"am", "Am"}) {
            forms.push_back(concat({remove(std::string(am) + " "), text_piece(am), text_map(weekdays), space(), text_piece("dem"), dative_day,
                                    remove("."), month_after_day}));
        }
    } else if (lang == "es" || lang == "fr" || lang == "hi") {
        const auto day_word = [&](int d) { return lang == "fr" && d == 1 ? std::string("premier") : words(static_cast<std::uint64_t>(d)); };
        StringPairs day_pairs = day_numbers(day_word);
        if (lang == "fr") day_pairs.emplace_back("1er", "premier");
        const Fst day = text_map(day_pairs);
        const Fst of = lang == "es" ? text_piece("de") : insert("");
        const Fst of_written = lang == "es" ? remove("de ") : insert("");
        const Fst year_of = lang == "es" ? unite({concat({remove("de "), text_piece("de")}), concat({remove("del "), text_piece("del")})})
                                         : insert("");
        forms.push_back(concat({day, space(), of_written, of, month_names(), optional(concat({space(), year_of, year()}))}));
        forms.push_back(concat({month_names(), space(), year_of, year()}));
        const Fst numeric_month = text_map(month_numbers());
        // "el 5/7", "le 03/11/26": a day and month after a word that makes them a date.
        const Fst short_year = field_writer("integer", concat({insert("20"), digit(), digit()}));
        std::map<std::string, std::string> cues;
        for (const auto& cue : p_.date_cues) {
            cues[cue] = without_trailing_spaces(cue);
            cues[capitalised(cue)] = capitalised(without_trailing_spaces(cue));
        }
        // "sáb. 14/6", "sam. 14/6".
        for (const auto& weekday : p_.weekdays) {
            for (const auto& written : weekday.written) {
                cues[written + " "] = weekday.spoken;
                cues[capitalised(written) + " "] = capitalised(weekday.spoken);
            }
        }
        // es, fr: "15/08", "12/3": a day and month no fraction reads, without a cue.
        if (!p_.date_cues.empty()) {
            forms.push_back(costing(
                concat({day, remove("/"), of, numeric_month, optional(concat({remove("/"), of, unite({year(), short_year})}))}), 0.05f));
        }
        for (const auto& [cue, spoken_cue] : cues) {
            const Fst lead = concat({remove(cue), text_piece(spoken_cue)});
            forms.push_back(concat({lead, day, remove("/"), of, numeric_month, optional(concat({remove("/"), of, unite({year(), short_year})}))}));
        }
        for (const char* mark : {"/", "-", "."}) {
            if (lang != "fr" && std::string(mark) == ".") continue;
            forms.push_back(concat({day, remove(mark), of, numeric_month, remove(mark), of, year()}));
        }
    } else {  // ja, zh: year 年 month 月 day 日
        const Fst month = text_map(month_numbers());
        const Fst day = text_map(day_numbers([&](int d) { return words(static_cast<std::uint64_t>(d)); }));
        for (const char* mark : {"-", "/"}) {
            forms.push_back(concat({year_digits, text_piece("年"), remove(mark), month, text_piece("月"), remove(mark), day, text_piece("日")}));
        }
        if (lang == "zh") {
            // 2024年3月5日: the whole date is one token, since a number may
            // not follow another token that ends in a number's class.
            const Fst day_mark = unite({concat({remove("日"), text_piece("日")}), concat({remove("号"), text_piece("号")})});
            const Fst month_day = concat({month, remove("月"), text_piece("月"), optional(concat({day, day_mark}))});
            forms.push_back(concat({year(), remove("年"), text_piece("年"), optional(month_day)}));
        }
    }
    for (const auto& context : p_.year_contexts) {
        forms.push_back(concat({remove(context), text_piece(without_trailing_spaces(context)), year()}));
    }
    std::vector<Fst> dated{class_writer("date", {insert("preserve_order: true "), unite(std::move(forms))})};
    if (lang == "de" || lang == "es" || lang == "fr" || lang == "hi") dated.push_back(iso_date());
    return unite(std::move(dated));
}

// 2024-01-05: written year first, spoken day first. The fields come in the
// written order without a fixed order; the verbaliser takes them day,
// month, year.
Fst Everyday::iso_date() const {
    const std::string lang = p_.language;
    const auto day_word = [&](int d) {
        if (lang == "de") return german_ordinal_stem(tables_, d) + "r";
        if (lang == "fr" && d == 1) return std::string("premier");
        return words(static_cast<std::uint64_t>(d));
    };
    return class_writer("date", {year(), remove("-"), field_writer("month", string_map(month_numbers())), remove("-"),
                                 field_writer("day", string_map(day_numbers(day_word)))});
}

// ---- clock times ----

Fst Everyday::times() const {
    const std::string lang = p_.language;
    const Gender hour_gender = lang == "de" ? Gender::masculine : (lang == "es" || lang == "fr") ? Gender::feminine : Gender::plain;
    StringPairs hours;
    for (int h = 0; h <= 24; ++h) {
        std::string spoken = words(static_cast<std::uint64_t>(h), h == 0 ? Gender::plain : hour_gender);
        if (lang == "zh" && h == 2) spoken = "两";
        hours.emplace_back(std::to_string(h), spoken);
        if (h < 10) hours.emplace_back("0" + std::to_string(h), spoken);
    }
    StringPairs minutes;
    for (int m = 1; m <= 59; ++m) {
        std::string spoken = words(static_cast<std::uint64_t>(m), lang == "fr" ? Gender::feminine : Gender::plain);
        if (lang == "zh" && m < 10) spoken = "零" + spoken;
        minutes.emplace_back(padded(static_cast<std::uint64_t>(m), 2), spoken);
    }
    const Fst hour = text_map(hours);
    const Fst minute = text_map(minutes);
    const Fst colon = remove(":");
    const Fst zero_minutes = remove("00");
    std::vector<Fst> forms;
    if (lang == "de") {
        // "Uhr" is written after the minutes and said before them.
        const Fst written_uhr = concat({space(), remove("Uhr")});
        const Fst uhr = text_piece("Uhr");
        for (const char* mark : {":", "."}) {
            forms.push_back(concat({hour, remove(mark), uhr, unite({zero_minutes, minute}), written_uhr}));
        }
        forms.push_back(concat({hour, colon, unite({concat({zero_minutes, text_piece("Uhr")}), concat({text_piece("Uhr"), minute})})}));
        forms.push_back(concat({hour, written_uhr, uhr}));
    } else if (lang == "es") {
        forms.push_back(spanish_times(hours));
    } else if (lang == "fr") {
        StringPairs hour_words;
        for (int h = 0; h <= 24; ++h) {
            const std::string spoken = words(static_cast<std::uint64_t>(h), h == 0 ? Gender::plain : Gender::feminine) +
                                       "\" text: \"" + (h <= 1 ? "heure" : "heures");
            hour_words.emplace_back(std::to_string(h), spoken);
            if (h < 10) hour_words.emplace_back("0" + std::to_string(h), spoken);
        }
        const Fst hour_heures = text_map(hour_words);
        const Fst h_mark = concat({optional_space(), remove("h"), optional_space()});
        forms.push_back(concat({hour_heures, unite({h_mark, colon}), unite({zero_minutes, minute})}));
        forms.push_back(concat({hour_heures, optional_space(), remove("h")}));
    } else if (lang == "hi") {
        // "10:30 बजे": the बजे written after the time is part of its reading.
        const Fst baje = optional(concat({optional_space(), remove("बजे")}));
        forms.push_back(concat({hour, colon, unite({concat({zero_minutes, text_piece("बजे")}),
                                                    concat({text_piece("बजकर"), minute, text_piece("मिनट")})}),
                                baje}));
    } else {
        const std::string hour_word = lang == "zh" ? "点" : "時";
        forms.push_back(concat({hour, colon, text_piece(hour_word), unite({zero_minutes, concat({minute, text_piece("分")})})}));
    }
    if (reads_written_forms() && lang != "es") {
        // "10:00–12:00 Uhr", "14h-16h": from one time to the other.
        const Fst one_time = unite(forms);
        forms.push_back(concat({one_time, range_dash(), text_piece(p_.range_word), one_time}));
    }
    return class_writer("time", {insert("preserve_order: true "), unite(std::move(forms))});
}

// Spanish clock times: "9:30" nueve y media, "10:15" diez y cuarto, "13:45"
// dos menos cuarto (the next hour, said on the twelve-hour clock), other
// minutes after "y". A lone full hour is said "en punto", "20:00 h" las
// veinte horas; in a range ("de 10:00 a 14:00") full hours are said bare.
Fst Everyday::spanish_times(const StringPairs& hours) const {
    StringPairs next_hours;
    for (int h = 0; h <= 23; ++h) {
        const int next = h < 12 ? h + 1 : h + 1 - 12;
        const std::string spoken = words(static_cast<std::uint64_t>(next), Gender::feminine);
        next_hours.emplace_back(std::to_string(h), spoken);
        if (h < 10) next_hours.emplace_back("0" + std::to_string(h), spoken);
    }
    StringPairs other_minutes;
    for (int m = 1; m <= 59; ++m) {
        if (m == 15 || m == 30 || m == 45) continue;
        other_minutes.emplace_back(padded(static_cast<std::uint64_t>(m), 2), "y\" text: \"" + words(static_cast<std::uint64_t>(m)));
    }
    const Fst hour = text_map(hours);
    const Fst zero_minutes = remove("00");
    const auto clock = [&](const Fst& mark, const Fst& full_hour) {
        const Fst minutes = unite({concat({zero_minutes, full_hour}), concat({remove("30"), text_piece("y media")}),
                                   concat({remove("15"), text_piece("y cuarto")}), text_map(other_minutes)});
        return unite({concat({hour, mark, minutes}), concat({text_map(next_hours), mark, remove("45"), text_piece("menos cuarto")})});
    };
    const Fst colon = remove(":");
    const Fst written_h = concat({optional_space(), remove_any({"h", "hrs", "horas"})});
    std::vector<Fst> forms{clock(colon, text_piece("en punto")),
                           // "a las 9.30": the point between hour and minutes.
                           clock(remove("."), text_piece("en punto")),
                           // "20:00 h": las veinte horas.
                           concat({clock(colon, text_piece("horas")), written_h})};
    const Fst in_range = unite({clock(colon, insert("")), clock(remove("."), insert(""))});
    const Fst range_end = unite({in_range, concat({clock(colon, insert("")), written_h, text_piece("horas")})});
    std::vector<Fst> ranges{concat({in_range, range_dash(), text_piece(p_.range_word), range_end})};
    for (const auto& [from, to] : {std::pair{"de ", " a "}, std::pair{"De ", " a "}, std::pair{"de las ", " a las "},
                                   std::pair{"De las ", " a las "}, std::pair{"desde las ", " hasta las "},
                                   std::pair{"Desde las ", " hasta las "}, std::pair{"entre las ", " y las "},
                                   std::pair{"Entre las ", " y las "}}) {
        ranges.push_back(concat({remove(from), text_piece(without_trailing_spaces(from)), in_range, remove(to),
                                 text_piece(without_trailing_spaces(std::string(to).substr(1))), range_end}));
    }
    forms.push_back(unite(std::move(ranges)));
    return unite(std::move(forms));
}

// ---- telephone numbers ----

Fst Everyday::telephone() const {
    StringPairs digit_words;
    for (int d = 0; d <= 9; ++d) {
        const std::string spoken = p_.phone_digits.empty() ? words(static_cast<std::uint64_t>(d)) : p_.phone_digits[static_cast<std::size_t>(d)];
        digit_words.emplace_back(std::to_string(d), spoken);
    }
    const Fst spoken_digit = string_map(digit_words);
    const std::string joiner = p_.spaced ? " " : "";
    // One group of `least` to `most` digits as one text piece.
    const auto group = [&](int least, int most, const Fst& first) {
        std::vector<Fst> options;
        for (int n = least; n <= most; ++n) {
            std::vector<Fst> parts{first};
            for (int i = 1; i < n; ++i) parts.push_back(concat({insert(joiner), spoken_digit}));
            options.push_back(concat(std::move(parts)));
        }
        return concat({insert("text: \""), unite(std::move(options)), insert("\" ")});
    };
    const Fst zero = concat({remove("0"), insert(digit_words[0].second)});
    // ja, zh: a full-width hyphen joins the groups too (０３－１２３４－５６７８).
    std::vector<std::string> dashes{"-"};
    if (p_.language == "ja" || p_.language == "zh") dashes.push_back("\xEF\xBC\x8D");
    std::vector<std::string> separators{" ", "/", "."};
    separators.insert(separators.end(), dashes.begin(), dashes.end());
    const Fst separator = concat({remove_any(separators), text_piece(p_.phone_group_separator)});
    const Fst dash = concat({remove_any(dashes), text_piece(p_.phone_group_separator)});
    const Fst any_group = group(2, 8, spoken_digit);
    const Fst plus_part = concat({remove("+"), text_piece(p_.plus_word), group(1, 3, spoken_digit)});
    // A number has a handful of groups: unbounded, a list of dates or
    // numbers with spaces between would read as one number and hold every
    // reading of the list open to its end.
    const Fst more_groups = between(concat({separator, any_group}), 1, 5);
    std::vector<Fst> forms{
        concat({plus_part, more_groups}),
        concat({group(2, 5, zero), separator, any_group, more_groups}),
        concat({group(2, 5, zero), separator, group(4, 8, spoken_digit)}),
        group(7, 12, zero),
        concat({group(3, 4, spoken_digit), dash, group(3, 4, spoken_digit), plus(concat({dash, group(3, 4, spoken_digit)}))}),
    };
    if (p_.language == "fr") {
        // "+33 6 12 34 56 78": the country code and each pair said as a number.
        StringPairs pairs;
        for (int n = 0; n <= 99; ++n) {
            const auto value = static_cast<std::uint64_t>(n);
            pairs.emplace_back(padded(value, 2), n < 10 ? words(0) + " " + words(value) : words(value));
        }
        // The digit-by-digit readings of the same digits cost a little more.
        for (auto& form : forms) form = costing(std::move(form), 0.01f);
        const Fst pair = concat({remove_any({" ", "."}), text_map(pairs)});
        forms.push_back(concat({remove("+"), text_piece(p_.plus_word), field_writer("integer", concat({nonzero(), between(digit(), 0, 2)})),
                                remove(" "), field_writer("integer", nonzero()), repeat(pair, 4)}));
        // "06 12 34 56 78", "01.45.67.89.10", "0612345678": a national number
        // is said in its five pairs too, before the digit-by-digit readings.
        const Fst first_pair = text_map(StringPairs(pairs.begin() + 1, pairs.begin() + 10));
        const Fst separator = unite({remove_any({" ", ".", "-"}), insert("")});
        forms.push_back(concat({first_pair, repeat(concat({separator, text_map(pairs)}), 4)}));
    }
    if (p_.language == "es") {
        // Spanish numbers are written 612 345 678; a number is never grouped with spaces there.
        const Fst spaced = concat({remove(" "), text_piece(p_.phone_group_separator)});
        forms.push_back(concat({group(3, 3, spoken_digit), spaced, group(3, 3, spoken_digit), spaced, group(3, 3, spoken_digit)}));
    }
    return class_writer("telephone", {insert("preserve_order: true "), unite(std::move(forms))});
}

// ---- ordinals ----

// "5वाँ", "10वीं", "1ला": the ordinal with the written ending's gender.
Fst Everyday::hindi_ordinals() const {
    StringPairs pairs;
    struct Special {
        int value;
        const char* stem;
        const char* endings[3];  // masculine, feminine, oblique
    };
    const Special specials[] = {{1, "पहल", {"ा", "ी", "े"}}, {2, "दूसर", {"ा", "ी", "े"}}, {3, "तीसर", {"ा", "ी", "े"}},
                                {4, "चौथ", {"ा", "ी", "े"}}, {6, "छठ", {"ा", "ी", "े"}}};
    const char* written_special[][3] = {{"ला", "ली", "ले"}, {"रा", "री", "रे"}, {"रा", "री", "रे"}, {"था", "थी", "थे"}, {"ठा", "ठी", "ठे"}};
    for (std::size_t i = 0; i < 5; ++i) {
        for (int g = 0; g < 3; ++g) {
            pairs.emplace_back(std::to_string(specials[i].value) + written_special[i][g],
                               std::string(specials[i].stem) + specials[i].endings[g]);
        }
    }
    const char* endings[] = {"वाँ", "वां", "वीं", "वी", "वें", "वे"};
    for (int n = 5; n <= 100; ++n) {
        if (n == 6) continue;
        for (const char* ending : endings) pairs.emplace_back(std::to_string(n) + ending, words(static_cast<std::uint64_t>(n)) + ending);
    }
    return class_writer("ordinal", {insert("preserve_order: true "), text_map(pairs)});
}

// "der 3. Platz", "am 2. Tag": after an article, a number with a full stop
// before a capitalised word is an ordinal, its ending set by the article.
// Without an article "3. Platz" could end a sentence and stays a number.
Fst Everyday::german_ordinals() const {
    const Fst capital = unite({byte_class([](int b) { return b >= 'A' && b <= 'Z'; }),
                               concat({accept("\xC3"), byte_class([](int b) { return b == 0x84 || b == 0x96 || b == 0x9C; })})});
    const Fst letter = unite({byte_class([](int b) { return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'); }),
                              concat({accept("\xC3"), byte_class([](int b) { return b >= 0x80 && b <= 0xBF; })})});
    const Fst noun = field_writer("text", concat({capital, plus(letter)}));
    std::vector<Fst> forms;
    std::vector<DayArticle> articles = p_.day_articles;
    for (const auto& article : p_.day_articles) {
        const bool listed = std::any_of(articles.begin(), articles.end(), [&](const DayArticle& a) { return a.written == capitalised(article.written); });
        if (!listed) articles.push_back({capitalised(article.written), article.ending});
    }
    for (const auto& article : p_.ordinal_articles) {
        articles.push_back(article);
        // "Jeder 10. Kunde" at the start of a sentence.
        if (capitalised(article.written) != article.written) articles.push_back({capitalised(article.written), article.ending});
    }
    const Fst noun_or_century = unite({noun, text_map({{"Jh.", "Jahrhundert"}, {"Jhd.", "Jahrhundert"}, {"Jhdt.", "Jahrhundert"},
                                                        {"OG", "Obergeschoss"}, {"UG", "Untergeschoss"}, {"DG", "Dachgeschoss"}})});
    for (const auto& article : articles) {
        if (article.written.empty()) continue;
        StringPairs ordinals;
        for (int n = 1; n <= 99; ++n) {
            const std::string stem = n <= 31 ? german_ordinal_stem(tables_, n) : words(static_cast<std::uint64_t>(n)) + "ste";
            ordinals.emplace_back(std::to_string(n) + ".", stem + (article.ending == "n" ? "n" : ""));
        }
        forms.push_back(concat({remove(article.written), text_piece(spoken_lead(article.written)), text_map(ordinals),
                                space(), noun_or_century}));
    }
    forms.push_back(german_ordinal_after_bare_determiner());
    // "2. Kl.", "21. Jh.", "3. OG": before these nouns a number with a point
    // is an ordinal even without an article, in the nominative.
    for (const auto& [written, noun, ending] : {std::tuple{"Kl.", "Klasse", ""}, std::tuple{"Klasse", "Klasse", ""},
                                                std::tuple{"Jh.", "Jahrhundert", "s"}, std::tuple{"Jhd.", "Jahrhundert", "s"},
                                                std::tuple{"OG", "Obergeschoss", "s"}}) {
        StringPairs ordinals;
        for (int n = 1; n <= 31; ++n) ordinals.emplace_back(std::to_string(n) + ".", german_ordinal_stem(tables_, n) + ending);
        forms.push_back(concat({text_map(ordinals), space(), remove(written), text_piece(noun)}));
    }
    return class_writer("ordinal", {insert("preserve_order: true "), unite(std::move(forms))});
}

// "mein 2. Versuch", "unser 10. Jubiläum", "kein 3. Mal": after a word that
// shows no case ending, the ordinal takes it from the noun's gender:
// zweiter before a masculine noun, zehntes before a neuter one. A compound
// ("Hochzeitstag", "Schuljahr") has the gender of its last part; a noun not
// known by its last part is taken for masculine.
Fst Everyday::german_ordinal_after_bare_determiner() const {
    const Fst capital = unite({byte_class(everyday_capital), concat({accept("\xC3"), byte_class([](int b) { return b == 0x84 || b == 0x96 || b == 0x9C; })})});
    const Fst letter = unite({byte_class([](int b) { return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'); }),
                              concat({accept("\xC3"), byte_class(everyday_latin_tail)})});
    const auto lowered = [](std::string word) {
        if (!word.empty() && word[0] >= 'A' && word[0] <= 'Z') word[0] = static_cast<char>(word[0] + 0x20);
        if (word.size() > 1 && static_cast<unsigned char>(word[0]) == 0xC3) word[1] = static_cast<char>(word[1] + 0x20);
        return word;
    };
    // The noun itself, or a compound ending in it.
    const auto ending_in = [&](const std::vector<std::string>& nouns, const std::vector<std::string>& endings) {
        std::vector<Fst> options;
        for (const auto& noun : nouns) {
            options.push_back(accept(noun));
            options.push_back(concat({capital, star(letter), accept(lowered(noun))}));
        }
        for (const auto& ending : endings) options.push_back(concat({capital, star(letter), accept(ending)}));
        return field_writer("text", unite(std::move(options)));
    };
    const Fst neuter = ending_in({"Kind", "Jahr", "Haus", "Auto", "Buch", "Mal", "Stück", "Spiel", "Konzert", "Treffen",
                                  "Semester", "Kapitel", "Zimmer", "Projekt", "Album", "Baby", "Land", "Ziel", "Tor", "Rennen",
                                  "Turnier", "Geschäft", "Ticket", "Level", "Gespräch", "Angebot", "Interview", "Quartal",
                                  "Wochenende", "Ende", "Leben", "Glas", "Bier", "Geschoss", "Team", "Werk", "Lied", "Video",
                                  "Foto", "Bild", "Examen", "Abitur", "Fest", "Festival", "Event", "Date", "Essen", "Rad",
                                  "Paar", "Enkelkind", "Kapitel", "Heft", "Programm", "Konto", "Jubiläum", "Ergebnis",
                                  "Erlebnis", "Zeugnis", "Praktikum", "Studium", "Semester", "Match", "Tattoo", "Mitglied"},
                                 {"chen", "lein", "um", "ment", "tum"});
    const Fst masculine = ending_in({"Versuch", "Tag", "Platz", "Monat", "Sieg", "Anlauf", "Start", "Lauf", "Stock", "Sohn",
                                     "Enkel", "Job", "Urlaub", "Besuch", "Termin", "Schritt", "Kurs", "Wettbewerb", "Marathon",
                                     "Roman", "Film", "Song", "Titel", "Preis", "Rang", "Geburtstag", "Durchgang", "Bruder",
                                     "Vater", "Freund", "Anruf", "Wunsch", "Vorschlag", "Fehler", "Abend", "Umzug", "Auftritt",
                                     "Einsatz", "Treffer", "Punkt", "Satz", "Band", "Teil", "Entwurf", "Wagen", "Zug", "Flug"},
                                    {"ling", "ismus", "ist"});
    const Fst any_noun = field_writer("text", concat({capital, plus(letter)}));
    std::vector<std::string> bare;
    for (const char* word : {"mein", "dein", "sein", "ihr", "unser", "euer", "kein", "ein"}) {
        bare.push_back(word);
        bare.push_back(capitalised(word));
    }
    const auto ordinals_ending = [&](const std::string& ending) {
        StringPairs ordinals;
        for (int n = 1; n <= 99; ++n) {
            const std::string stem = n <= 31 ? german_ordinal_stem(tables_, n) : words(static_cast<std::uint64_t>(n)) + "ste";
            ordinals.emplace_back(std::to_string(n) + ".", stem + ending);
        }
        return text_map(ordinals);
    };
    const Fst gendered = unite({concat({ordinals_ending("s"), space(), neuter}),
                                concat({ordinals_ending("r"), space(), masculine}),
                                costing(concat({ordinals_ending("r"), space(), any_noun}), 0.01f)});
    return concat({field_writer("text", any_of(bare)), space(), gendered});
}

Fst Everyday::spanish_feminine_ordinals() const {
    const Fst digits = concat({nonzero(), between(digit(), 0, 2)});
    return class_writer("ordinal", {insert("preserve_order: true "),
                                    field_writer("ordinal_feminine", concat({digits, remove_any({"\xC2\xAA", ".\xC2\xAA"})}))});
}

// ---- written forms of de, es and fr ----

// "10-12", "10–12", "10 – 12".
Fst Everyday::range_dash() const {
    return unite({remove("-"), concat({optional_space(), remove("\xE2\x80\x93"), optional_space()})});
}

// "7-9", "100–150": two numbers in rising order joined by the language's
// word, both agreeing with what follows. A score ("3-1") is no range.
Fst Everyday::range_numbers(Gender gender) const {
    const std::string key = number_key(gender);
    const Fst joiner = concat({range_dash(), text_piece(p_.range_word)});
    std::vector<Fst> forms;
    for (int low = 0; low < 99; ++low) {
        std::vector<std::string> higher;
        for (int high = low + 1; high <= 99; ++high) higher.push_back(std::to_string(high));
        forms.push_back(concat({field_writer(key, accept(std::to_string(low))), joiner, field_writer(key, any_of(higher))}));
    }
    const Fst hundreds = concat({nonzero(), digit(), digit()});
    forms.push_back(concat({field_writer(key, short_number()), joiner, field_writer(key, hundreds)}));
    return unite(std::move(forms));
}

// Ranges of numbers up to 999 or of years; longer numbers joined by a dash
// are telephone numbers and codes.
Fst Everyday::ranges() const {
    const std::string year_key = p_.language == "de" ? "year" : "integer";
    const Fst year_digits = cue_free_year_digits();
    const Fst small = range_numbers(Gender::plain);
    const Fst years = concat({field_writer(year_key, year_digits), range_dash(), text_piece(p_.range_word),
                              field_writer(year_key, year_digits)});
    return class_writer("range", {insert("preserve_order: true "), unite({small, years})});
}

// "3/4": drei Viertel, tres cuartos, trois quarts.
Fst Everyday::fractions() const {
    const std::string key = number_key(Gender::masculine);
    std::vector<Fst> forms;
    const Fst many = unite({byte_class(everyday_two_to_nine), concat({nonzero(), digit()})});
    for (const auto& denominator : p_.denominators) {
        const std::string below = "/" + std::to_string(denominator.value);
        forms.push_back(concat({field_writer(key, accept("1")), remove(below), text_piece(denominator.one)}));
        if (p_.date_cues.empty()) {
            forms.push_back(concat({field_writer(key, many), remove(below), text_piece(denominator.many)}));
            continue;
        }
        // es, fr: "12/3" is the twelfth of March; a fraction is below one.
        std::vector<std::string> smaller;
        for (int n = 2; n < denominator.value; ++n) smaller.push_back(std::to_string(n));
        if (!smaller.empty()) forms.push_back(concat({field_writer(key, any_of(smaller)), remove(below), text_piece(denominator.many)}));
    }
    if (p_.language != "de") forms.push_back(half_before_noun());
    return class_writer("fraction", {insert("preserve_order: true "), unite(std::move(forms))});
}

// "1/2 litro", "1/2 heure": medio litro, une demi-heure.
Fst Everyday::half_before_noun() const {
    std::vector<Fst> forms;
    for (const Gender gender : {Gender::masculine, Gender::feminine}) {
        std::vector<std::string> nouns;
        for (const auto& noun : p_.counted_nouns) {
            if (noun.gender == gender) nouns.push_back(noun.word);
        }
        if (nouns.empty()) continue;
        const bool feminine = gender == Gender::feminine;
        if (p_.language == "es") {
            forms.push_back(concat({text_piece(feminine ? "media" : "medio"), field_writer("text", any_of(nouns))}));
            // "1/2 cucharada": a noun not listed agrees by its ending.
            forms.push_back(costing(concat({text_piece(feminine ? "media" : "medio"), field_writer("text", spanish_nouns_by_ending(gender))}),
                                    0.01f));
            // Any other noun is taken for masculine: "1/2 limón" medio limón.
            if (!feminine) forms.push_back(costing(concat({text_piece("medio"), field_writer("text", spanish_other_nouns())}), 0.02f));
        } else {
            forms.push_back(concat({text_piece(feminine ? "une" : "un"), field_writer("text", concat({insert("demi-"), any_of(nouns)}))}));
        }
    }
    return concat({remove_any({"1/2", "\xC2\xBD"}), space(), unite(std::move(forms))});
}

// The words as a deterministic acceptor without epsilons (a trie), as
// OpenFst's difference wants its second argument.
Fst word_trie(const std::vector<std::string>& words) {
    Fst trie;
    const StateId root = trie.AddState();
    trie.SetStart(root);
    for (const auto& word : words) {
        StateId state = root;
        for (const char c : word) {
            const auto label = static_cast<unsigned char>(c);
            StateId next = ::fst::kNoStateId;
            for (::fst::ArcIterator<Fst> arcs(trie, state); !arcs.Done(); arcs.Next()) {
                if (arcs.Value().ilabel == label) next = arcs.Value().nextstate;
            }
            if (next == ::fst::kNoStateId) {
                next = trie.AddState();
                trie.AddArc(state, StdArc(label, label, StdArc::Weight::One(), next));
            }
            state = next;
        }
        trie.SetFinal(state, StdArc::Weight::One());
    }
    ::fst::ArcSort(&trie, ::fst::ILabelCompare<StdArc>());
    return trie;
}

bool everyday_ascii_letter(int byte) { return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z'); }

// E-mail and web addresses, read piece by piece: letters as written, digits
// one by one, the marks by their names. A run of letters is one piece and is
// always followed by something else, so every address has one reading.
Fst Everyday::address() const {
    const AddressWords& w = p_.address_words;
    const Fst letters = field_writer("text", plus(byte_class(everyday_ascii_letter)));
    StringPairs digit_words;
    for (int d = 0; d <= 9; ++d) digit_words.emplace_back(std::to_string(d), words(static_cast<std::uint64_t>(d)));
    const Fst one_digit = text_map(digit_words);
    const Fst dot = concat({remove("."), text_piece(w.dot)});
    const Fst dash = concat({remove("-"), text_piece(w.dash)});
    const Fst underscore = concat({remove("_"), text_piece(w.underscore)});
    // Pieces ending in letters or a digit, with `marks` between them.
    const auto run = [&](std::vector<Fst> marks) {
        marks.push_back(one_digit);
        const Fst other = unite(std::move(marks));
        return concat({star(unite({concat({letters, other}), other})), unite({letters, concat({optional(letters), one_digit})})});
    };
    const Fst label = run({dash});
    const Fst domain = concat({label, plus(concat({dot, label}))});
    const Fst local = run({dot, dash, underscore});
    const Fst slash = concat({remove("/"), text_piece(w.slash)});
    const Fst path = concat({plus(concat({slash, run({dot, dash, underscore})})), optional(slash)});
    const Fst scheme = optional(remove_any({"https://", "http://"}));
    const Fst www = concat({remove("www."), text_piece(w.www), text_piece(w.dot)});
    std::vector<std::string> endings;
    for (const char* ending : {"de", "com", "org", "net", "es", "fr", "at", "ch", "eu", "info", "io", "be", "it", "uk"}) {
        endings.push_back(std::string(".") + ending);
    }
    StringPairs spoken_endings;
    for (const auto& ending : endings) spoken_endings.emplace_back(ending, w.dot + "\" text: \"" + ending.substr(1));
    const Fst known_ending = text_map(spoken_endings);
    const std::vector<Fst> forms{
        concat({local, remove("@"), text_piece(w.at), domain}),
        concat({scheme, www, domain, optional(path)}),
        // "www" and a scheme read so only when no reading above applies.
        costing(concat({remove_any({"https://", "http://"}), domain, optional(path)}), 0.01f),
        costing(concat({label, star(concat({dot, label})), known_ending, optional(path)}), 0.01f),
    };
    return class_writer("electronic", {insert("preserve_order: true "), unite(forms)});
}

// "10115 Berlin": five digits before a town's name are its postcode, read
// digit by digit. Round numbers ("12000 Menschen") stay counts.
Fst Everyday::postcode() const {
    const Fst capital = unite({byte_class([](int b) { return b >= 'A' && b <= 'Z'; }),
                               concat({accept("\xC3"), byte_class([](int b) { return b == 0x84 || b == 0x96 || b == 0x9C; })})});
    const Fst letter = unite({byte_class(everyday_ascii_letter),
                              concat({accept("\xC3"), byte_class([](int b) { return b >= 0x80 && b <= 0xBF; })})});
    StringPairs any_digit;
    StringPairs nonzero_digit;
    for (int d = 0; d <= 9; ++d) {
        any_digit.emplace_back(std::to_string(d), words(static_cast<std::uint64_t>(d)));
        if (d > 0) nonzero_digit.emplace_back(std::to_string(d), words(static_cast<std::uint64_t>(d)));
    }
    const Fst next = concat({insert(" "), string_map(any_digit)});
    const Fst next_nonzero = concat({insert(" "), string_map(nonzero_digit)});
    const Fst digits = concat({insert("text: \""), string_map(any_digit), next, next,
                               unite({concat({next_nonzero, next}), concat({next, next_nonzero})}), insert("\" ")});
    // Nouns that commonly follow a count are no towns.
    const Fst stop_words = word_trie({"Menschen", "Besucher", "Einwohner", "Personen", "Mitarbeiter", "Teilnehmer", "Stimmen",
                                "Zuschauer", "Exemplare", "Stück", "Jahre", "Jahren", "Tage", "Tagen", "Kilometer", "Meter",
                                "Euro", "Dollar", "Franken", "Punkte", "Tonnen", "Liter", "Kunden", "Nutzer", "Fans",
                                "Haushalte", "Haushalten", "Schüler", "Studenten", "Kinder", "Fälle", "Seiten", "Wörter",
                                "Zeichen", "Dateien", "Downloads", "Follower", "Klicks", "Aufrufe", "Artikel", "Stunden",
                                "Minuten", "Sekunden", "Schritte", "Kalorien", "Unterschriften", "Soldaten", "Opfer",
                                "Tote", "Verletzte", "Stellen", "Wohnungen", "Fahrzeuge", "Autos", "Passagiere", "Gäste",
                                "Mitglieder", "Mal", "Einheiten", "Bewerbungen", "Anfragen", "Bestellungen"});
    Fst town;
    Fst any_word = concat({capital, plus(letter)});
    ::fst::ArcSort(&any_word, ::fst::OLabelCompare<StdArc>());
    ::fst::Difference(any_word, stop_words, &town);
    return class_writer("cardinal", {insert("preserve_order: true "), digits, space(), field_writer("text", town)});
}

// "Sie zog 1992 nach Wien": a number from 1100 to 2099 with no unit or
// counted noun after it is a year.
Fst Everyday::cue_free_year() const {
    return class_writer("date", {insert("preserve_order: true "), field_writer("year", cue_free_year_digits())});
}

// es "1.er" primer; fr "1re" première, "2nde" seconde and Roman centuries
// and reigns ("XXIe siècle").
Fst Everyday::ordinal_marks() const {
    StringPairs spoken;
    if (p_.language == "es") {
        for (const char* mark : {".er", "er"}) {
            spoken.emplace_back(std::string("1") + mark, "primer");
            spoken.emplace_back(std::string("3") + mark, "tercer");
        }
    }
    std::vector<Fst> forms;
    if (p_.language == "fr") {
        for (const char* first : {"1re", "1ère", "Ire", "Ière"}) spoken.emplace_back(first, "première");
        spoken.emplace_back("1res", "premières");
        spoken.emplace_back("Ier", "premier");
        spoken.emplace_back("2nd", "second");
        spoken.emplace_back("2nde", "seconde");
        // Up to XLIX: "Le" and "Ce" are words.
        const char* tens[] = {"", "X", "XX", "XXX", "XL"};
        const char* units[] = {"", "I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX"};
        StringPairs romans;
        for (int n = 2; n < 50; ++n) {
            const std::string roman = std::string(tens[n / 10]) + units[n % 10];
            for (const char* ending : {"e", "ème", "eme"}) romans.emplace_back(roman + ending, std::to_string(n));
        }
        forms.push_back(field_writer("ordinal", string_map(romans)));
    }
    if (!spoken.empty()) forms.push_back(text_map(spoken));
    if (p_.language == "es") {
        // "3.º piso": before a masculine noun primero and tercero lose their o.
        StringPairs shortened;
        for (const char* mark : {".\xC2\xBA", "\xC2\xBA"}) {
            shortened.emplace_back(std::string("1") + mark, "primer");
            shortened.emplace_back(std::string("3") + mark, "tercer");
        }
        // Listed nouns only: "3.º izq." is a door, tercero izquierda.
        const Fst noun = any_of({"piso", "lugar", "puesto", "premio", "año", "día", "curso", "grado", "trimestre",
                                 "semestre", "cuatrimestre", "nivel", "capítulo", "paso", "intento", "aniversario", "tiempo",
                                 "plato", "equipo", "ministro", "mundo", "siglo", "artículo", "párrafo", "apartado",
                                 "turno", "ciclo", "acto", "volumen", "tomo", "episodio", "concurso", "congreso", "festival",
                                 "centenario", "escalón", "sótano", "partido", "set", "clasificado", "hijo", "nieto",
                                 "caso", "punto", "requisito", "objetivo", "cumpleaños", "viaje", "libro", "coche"});
        forms.push_back(concat({text_map(shortened), space(), field_writer("text", noun)}));
    }
    return class_writer("ordinal", {insert("preserve_order: true "), unite(std::move(forms))});
}

// The digits after the decimal mark. es and fr read one or two of them as a
// number ("2,75": dos coma setenta y cinco; "3,05": tres coma cero cinco),
// and three before a unit ("42,195 km": coma ciento noventa y cinco);
// longer runs, and every run in the other languages, digit by digit.
Fst Everyday::decimal_digits(bool before_unit) const {
    const Fst by_digit = field_writer("fraction", plus(digit()));
    if (p_.language != "es" && p_.language != "fr") return by_digit;
    const Fst zero = concat({remove("0"), text_piece(words(0))});
    if (before_unit) {
        return unite({field_writer("fraction", unite({concat({repeat(digit(), 3), plus(digit())}), concat({accept("0"), digit(), digit()})})),
                      field_writer("integer", concat({nonzero(), between(digit(), 0, 2)})),
                      concat({zero, unite({zero, field_writer("integer", nonzero())})}), zero});
    }
    return unite({field_writer("fraction", concat({digit(), digit(), plus(digit())})),
                  field_writer("integer", concat({nonzero(), between(digit(), 0, 1)})),
                  concat({zero, unite({zero, field_writer("integer", nonzero())})}), zero});
}

// Abbreviations are words: before more of the sentence their point and the
// space after it are read; at the end the point stays the sentence's.
ClassifierExtras Everyday::abbreviations() const {
    ClassifierExtras extras;
    const Fst letter = unite({byte_class(everyday_ascii_letter),
                              concat({accept("\xC3"), byte_class([](int b) { return b >= 0x80 && b <= 0xBF; })})});
    std::vector<Fst> mid_sentence;
    std::vector<Fst> plain_words;
    std::vector<Fst> sentence_end;
    std::vector<Fst> before_mark;
    std::vector<Fst> before_sentence;
    // The first word of the next sentence.
    const Fst capital = unite({byte_class(everyday_capital), concat({accept("\xC3"), byte_class([](int b) { return b >= 0x80 && b <= 0x9E; })})});
    const Fst next_sentence = field_writer("text", concat({capital, plus(letter)}));
    // "Ca." and "Tél." at the start of a sentence, unless listed as they are.
    std::vector<Abbreviation> listed = p_.abbreviations;
    std::set<std::string> written_forms;
    for (const auto& a : listed) written_forms.insert(a.written);
    if (reads_written_forms()) {
        for (const auto& a : p_.abbreviations) {
            const std::string upper = capitalised(a.written);
            if (a.before_number || a.written.front() == '-' || upper == a.written || written_forms.count(upper) != 0) continue;
            listed.push_back({upper, capitalised(a.spoken), false});
            written_forms.insert(upper);
        }
    }
    for (const auto& a : listed) {
        if (a.before_number) continue;
        const bool ending = a.written.front() == '-';
        const std::string written = ending ? a.written.substr(1) : a.written;
        // "Hauptstr." keeps the word it ends.
        const auto read = [&](const std::string& end, const std::string& mark) {
            if (!ending) return concat({remove(written + mark), text_piece(a.spoken + end)});
            return field_writer("text", concat({plus(letter), remove(written + mark), insert(a.spoken + end)}));
        };
        if (written.back() != '.') {
            plain_words.push_back(read("", ""));
            continue;
        }
        mid_sentence.push_back(concat({read("", ""), space()}));
        sentence_end.push_back(read(".", ""));
        const auto& closing = p_.closing_abbreviations;
        if (std::find(closing.begin(), closing.end(), a.written) != closing.end()) {
            before_sentence.push_back(concat({read(".", ""), space(), next_sentence}));
        }
        // "Di., 05.03.", "Tel.: 0171": the point is the abbreviation's, the mark the sentence's.
        if (reads_written_forms()) {
            for (const char* mark : {",", ";", ":", ")"}) before_mark.push_back(read(mark, mark));
        }
    }
    const auto as_class = [](std::vector<Fst> forms) {
        return class_writer("abbreviation", {insert("preserve_order: true "), unite(std::move(forms))});
    };
    if (!plain_words.empty()) extras.word_classes.push_back({as_class(plain_words), 0.9f, "abbreviation"});
    if (!before_mark.empty()) extras.word_classes.push_back({as_class(before_mark), 0.9f, "abbreviation"});
    if (!before_sentence.empty()) extras.word_classes.push_back({as_class(before_sentence), 0.9f, "abbreviation ending a sentence"});
    // Dearer than the reading before more words, cheaper than a word and a point.
    if (!sentence_end.empty()) extras.word_classes.push_back({as_class(sentence_end), 1.5f, "abbreviation"});
    if (!mid_sentence.empty()) extras.classes_ending_in_space.push_back({as_class(mid_sentence), 0.9f, "abbreviation"});
    if (p_.language == "fr") extras.word_classes.push_back({hyphenated_word(), 1.0f, "hyphenated word"});
    return extras;
}

// "Nr. 1998", "pág. 45": the number after these stays a count.
Fst Everyday::numbered_abbreviations() const {
    std::vector<Fst> forms;
    const std::optional<Fst> label_followers = feminine_counted_words();
    const Fst letter = unite({byte_class(everyday_ascii_letter), concat({accept("\xC3"), byte_class(everyday_latin_tail)})});
    for (const auto& a : p_.abbreviations) {
        if (!a.before_number) continue;
        // "Bestellnr. 1998": the compound keeps its first part.
        const Fst written = a.written.front() == '-'
                                ? field_writer("text", concat({plus(letter), remove(a.written.substr(1)), insert(a.spoken)}))
                                : concat({remove(a.written), text_piece(a.spoken)});
        forms.push_back(concat({written, space(), field_writer("integer", integer())}));
        // "n° 6201 part", "n° 41 porte": a label does not agree with the word
        // after it, which is then mostly a verb ("part", "marche") and not
        // the noun it is spelt like.
        if (label_followers) {
            forms.push_back(concat({written, space(), field_writer("integer", integer()), space(), field_writer("text", *label_followers)}));
        }
    }
    return class_writer("abbreviation", {insert("preserve_order: true "), unite(std::move(forms))});
}

// ---- everyday documents of de, es and fr ----

// "grand-père", "Rendez-vous": one word, so that its hyphen is not paired
// with the hyphens of the French number words around it.
Fst Everyday::hyphenated_word() const {
    const Fst part = plus(byte_class(everyday_word_byte));
    return concat({insert("name: \""), part, plus(concat({accept("-"), part})), insert("\"")});
}

// At least `least` digits, each read on its own, as one text piece.
Fst Everyday::spelled_digits(int least) const {
    StringPairs digit_words;
    for (int d = 0; d <= 9; ++d) digit_words.emplace_back(std::to_string(d), words(static_cast<std::uint64_t>(d)));
    const Fst one = string_map(digit_words);
    std::vector<Fst> parts{insert("text: \""), one};
    for (int i = 1; i < least; ++i) parts.push_back(concat({insert(" "), one}));
    parts.push_back(star(concat({insert(" "), one})));
    parts.push_back(insert("\" "));
    return concat(std::move(parts));
}

// "0815": a leading zero and at least one more digit, digit by digit.
Fst Everyday::zero_led_digits() const {
    StringPairs digit_words;
    for (int d = 0; d <= 9; ++d) digit_words.emplace_back(std::to_string(d), words(static_cast<std::uint64_t>(d)));
    const Fst one = string_map(digit_words);
    return concat({insert("text: \""), cross("0", words(0)), plus(concat({insert(" "), one})), insert("\" ")});
}

// "Gate B22", "vuelo IB3456", "AVE 03151", "Raum 2.14": after a word that
// names a gate, room, platform, flight or train, letters and digits are a
// code: up to three digits after letters a number, longer runs digit by digit.
Fst Everyday::codes() const {
    const Fst up_to_three = field_writer("integer", concat({nonzero(), between(digit(), 0, 2)}));
    const Fst letters = field_writer("text", between(byte_class(everyday_capital), 1, 3));
    const Fst after_letters = unite({up_to_three, spelled_digits(4), zero_led_digits()});
    const Fst dotted = concat({up_to_three, remove("."), text_piece(p_.address_words.dot),
                               unite({field_writer("integer", concat({nonzero(), between(digit(), 0, 1)})), zero_led_digits()})});
    // "Zimmer 12a", "Haus 3B": a number and the letter after it, said apart.
    const Fst lettered = concat({up_to_three, field_writer("text", byte_class(everyday_ascii_letter))});
    // "ICE 1234", "Zimmer 1204": four digits or more after such a word are no amount.
    const Fst code = unite({concat({letters, after_letters}), zero_led_digits(), dotted, spelled_digits(4), lettered});
    const Fst label = field_writer("text", concat({any_of(p_.code_words), optional(any_of({":", " :"}))}));
    return class_writer("cardinal", {insert("preserve_order: true "), label, space(), code});
}

// "Version 2.0.1", "v2.0.1", "versión 10.2": a version's numbers said one by
// one with the word of its points ("zwei Punkt null Punkt eins"), never as a
// decimal or a date.
Fst Everyday::versions() const {
    const std::string lang = p_.language;
    const std::string version = lang == "de" ? "Version" : lang == "es" ? "versi\xC3\xB3n" : "version";
    const std::vector<std::string> words = lang == "de"   ? std::vector<std::string>{"Version", "version", "Release", "Update", "Firmware"}
                                           : lang == "es" ? std::vector<std::string>{"versi\xC3\xB3n", "Versi\xC3\xB3n", "version", "Version"}
                                                          : std::vector<std::string>{"version", "Version"};
    std::vector<std::string> systems{"Android", "iOS", "iPadOS", "macOS", "Windows", "Linux", "Python", "Java"};
    std::vector<std::string> cues = words;
    cues.insert(cues.end(), systems.begin(), systems.end());
    const Fst number = unite({field_writer("integer", unite({accept("0"), concat({nonzero(), between(digit(), 0, 3)})})), zero_led_digits()});
    const Fst point = concat({remove("."), text_piece(p_.address_words.dot)});
    const Fst parts = concat({number, between(concat({point, number}), 1, 3)});
    const Fst spelled_out = concat({field_writer("text", any_of(cues)), space(), parts});
    // "v2.0.1", "ver2.0.1": the letters before the numbers stand for the word.
    const Fst prefixed = concat({remove_any({"v", "V", "ver", "Ver"}), text_piece(version), parts});
    return class_writer("cardinal", {insert("preserve_order: true "), unite({spelled_out, prefixed})});
}

// "DE89 3704 0044 0532 0130 00": an IBAN as people read it out: the
// country's letters spelled, then each group of four digit by digit, a pause
// between the groups; written without spaces it is read in the same groups.
Fst Everyday::account_numbers() const {
    StringPairs digit_words;
    StringPairs characters;
    for (int d = 0; d <= 9; ++d) {
        digit_words.emplace_back(std::to_string(d), words(static_cast<std::uint64_t>(d)));
        characters.emplace_back(std::to_string(d), words(static_cast<std::uint64_t>(d)));
    }
    StringPairs capitals;
    for (char c = 'A'; c <= 'Z'; ++c) {
        capitals.emplace_back(std::string(1, c), std::string(1, c));
        characters.emplace_back(std::string(1, c), std::string(1, c));
    }
    const Fst one = string_map(characters);
    const Fst next = concat({insert(" "), one});
    const auto group = [&](int least, int most) {
        std::vector<Fst> sizes;
        for (int n = least; n <= most; ++n) sizes.push_back(concat({one, repeat(next, n - 1)}));
        return concat({insert("text: \""), unite(std::move(sizes)), insert("\" ")});
    };
    const Fst capital = string_map(capitals);
    const Fst digit_word = string_map(digit_words);
    const Fst country = concat({insert("text: \""), capital, insert(" "), capital, insert(" "), digit_word, insert(" "), digit_word,
                                insert("\" ")});
    std::vector<Fst> forms;
    for (const Fst& written_separator : {remove(" "), insert("")}) {
        const Fst separator = concat({written_separator, text_piece(p_.phone_group_separator)});
        forms.push_back(concat({country, between(concat({separator, group(4, 4)}), 2, 7), optional(concat({separator, group(1, 3)}))}));
    }
    // "BIC: COBADEFFXXX": a bank's code after its label, spelled.
    const Fst label = field_writer("text", concat({any_of({"BIC", "SWIFT", "BIC/SWIFT"}), optional(any_of({":", " :"}))}));
    forms.push_back(concat({label, space(), unite({group(8, 8), group(11, 11)})}));
    return class_writer("telephone", {insert("preserve_order: true "), unite(std::move(forms))});
}

// "auf der A7", "la A-6", "l'A6": after an article or a word for a road, a
// road letter and a number written together are the road's name, the number
// said as a number. Elsewhere such a run is a model's name ("X200").
Fst Everyday::road_codes() const {
    const std::string lang = p_.language;
    const std::vector<std::string> leads = lang == "de"   ? std::vector<std::string>{"der ", "die ", "Autobahn ", "Bundesstraße "}
                                           : lang == "es" ? std::vector<std::string>{"la ", "La ", "autovía ", "autopista ", "carretera "}
                                                          : std::vector<std::string>{"l'", "L'", "la ", "La ", "autoroute ", "nationale "};
    const Fst lead = field_writer("text", any_of(leads));
    const Fst letters = field_writer("text", any_of({"A", "B", "N", "M", "D", "E", "C", "AP", "RN", "RD", "CV"}));
    return class_writer("cardinal", {insert("preserve_order: true "), lead, letters, optional(remove_any({"-", " "})),
                                     field_writer("integer", concat({nonzero(), between(digit(), 0, 2)}))});
}

// "03151", "4711-0815": a number written with a leading zero, and groups of
// digits joined by hyphens, are read digit by digit.
Fst Everyday::leading_zero_digits() const {
    const Fst group = unite({zero_led_digits(), spelled_digits(3)});
    const Fst grouped = concat({group, plus(concat({remove_any({"-", "/"}), group}))});
    return class_writer("cardinal", {insert("preserve_order: true "), unite({zero_led_digits(), grouped})});
}

// "24/7" and "50/50" are idioms, no fractions.
Fst Everyday::idioms() const {
    StringPairs idioms{{"24/7", p_.round_the_clock}, {"50/50", p_.fifty_fifty}};
    if (p_.language == "fr") {
        idioms.emplace_back("7j/7", "sept jours sur sept");
        idioms.emplace_back("7/7", "sept jours sur sept");
        idioms.emplace_back("24h/24", "vingt-quatre heures sur vingt-quatre");
    }
    return class_writer("fraction", {insert("preserve_order: true "), text_map(idioms)});
}

// The fractions written after a whole number ("2 1/2", "3½") or alone ("¼").
std::vector<Everyday::FractionPart> Everyday::fraction_parts() const {
    const std::string lang = p_.language;
    const auto part = [&](int numerator, int denominator, std::vector<std::string> characters) {
        FractionPart f;
        f.numerator = numerator;
        f.denominator = denominator;
        f.written = {" " + std::to_string(numerator) + "/" + std::to_string(denominator)};
        for (const auto& c : characters) {
            f.written.push_back(c);
            f.written.push_back(" " + c);
        }
        f.characters = characters;
        return f;
    };
    std::vector<FractionPart> parts{part(1, 2, {"\xC2\xBD"}), part(1, 4, {"\xC2\xBC"}), part(3, 4, {"\xC2\xBE"}),
                                    part(1, 3, {"\xE2\x85\x93"}), part(2, 3, {"\xE2\x85\x94"})};
    for (auto& f : parts) {
        const bool one = f.numerator == 1;
        if (lang == "de") {
            const std::string name = f.denominator == 2 ? "halb" : f.denominator == 3 ? "Drittel" : "Viertel";
            f.alone = (one ? "ein " : words(static_cast<std::uint64_t>(f.numerator)) + " ") + name;
            f.after_whole = "und " + f.alone;
        } else if (lang == "es") {
            const std::string name = f.denominator == 2 ? "medio" : f.denominator == 3 ? "tercio" : "cuarto";
            f.alone = (one ? "un " : words(static_cast<std::uint64_t>(f.numerator)) + " ") + name + (one ? "" : "s");
            f.after_whole = "y " + (f.denominator == 2 ? std::string("medio") : f.alone);
        } else {
            const std::string name = f.denominator == 2 ? "demi" : f.denominator == 3 ? "tiers" : "quart";
            f.alone = (one ? "un " : words(static_cast<std::uint64_t>(f.numerator)) + " ") + name +
                      (one || f.denominator == 3 ? "" : "s");
            f.after_whole = "et " + (f.denominator == 2 ? std::string("demi") : f.alone);
        }
    }
    return parts;
}

// "2 1/2", "3½": zweieinhalb, dos y medio, deux et demi; "¾" alone; in es
// and fr the noun or unit after a mixed number comes before the fraction
// ("1 1/2 litros" litro y medio, "2 1/2 heures" deux heures et demie).
Fst Everyday::mixed_fractions() const {
    const std::string lang = p_.language;
    const Fst whole = concat({nonzero(), between(digit(), 0, 1)});
    // de "2½ kg": the unit follows as written.
    std::vector<Fst> unit_forms;
    for (const auto& unit : p_.units) {
        if (unit.many.empty() || unit.written.front() == "%") continue;
        for (const auto& w : unit.written) {
            unit_forms.push_back(concat({w.size() == 1 ? space() : optional_space(), remove(w), text_piece(unit.many)}));
        }
    }
    const Fst units_after = unite(std::move(unit_forms));
    std::vector<Fst> forms;
    for (const auto& f : fraction_parts()) {
        const Fst written = remove_any(f.written);
        std::vector<std::string> characters = f.characters;
        forms.push_back(concat({remove_any(characters), text_piece(f.alone)}));
        if (lang == "de" && f.denominator == 2) {
            StringPairs halves;
            for (int n = 1; n <= 99; ++n) {
                const std::string number = n == 1 ? "ein" : words(static_cast<std::uint64_t>(n));
                if (n > 1 && ends_with(number, "eins")) continue;
                halves.emplace_back(std::to_string(n), number + "einhalb");
            }
            forms.push_back(concat({text_map(halves), written, optional(units_after)}));
            continue;
        }
        forms.push_back(concat({field_writer("integer", whole), written, text_piece(f.after_whole), lang == "de" ? optional(units_after) : insert("")}));
        if (lang == "de") continue;
        // The noun between the whole number and the fraction.
        for (const Gender gender : {Gender::masculine, Gender::feminine}) {
            std::string after = f.after_whole;
            if (f.denominator == 2 && gender == Gender::feminine) after += lang == "es" ? "" : "e";
            if (f.denominator == 2 && gender == Gender::feminine && lang == "es") after = "y media";
            StringPairs one_noun;
            StringPairs many_nouns;
            for (const auto& [singular, plural] : singular_plural_nouns(gender)) {
                one_noun.emplace_back(singular, singular);
                one_noun.emplace_back(plural, singular);
                many_nouns.emplace_back(plural, plural);
            }
            for (const auto& unit : p_.units) {
                if (unit.gender != gender || unit.one.empty()) continue;
                for (const auto& w : unit.written) {
                    one_noun.emplace_back(w, unit.one);
                    many_nouns.emplace_back(w, unit.many);
                }
            }
            if (one_noun.empty()) continue;
            const std::string article = lang == "es" ? "" : (gender == Gender::feminine ? "une" : "un");
            const Fst one_piece = article.empty() ? insert("") : text_piece(article);
            forms.push_back(concat({remove("1"), written, space(), one_piece, text_map(one_noun), text_piece(after)}));
            forms.push_back(concat({field_writer(number_key(gender), concat({byte_class(everyday_two_to_nine)})), written, space(),
                                    text_map(many_nouns), text_piece(after)}));
            forms.push_back(concat({field_writer(number_key(gender), concat({nonzero(), digit()})), written, space(),
                                    text_map(many_nouns), text_piece(after)}));
        }
    }
    return class_writer("fraction", {insert("preserve_order: true "), unite(std::move(forms))});
}

// The nouns of a gender as (singular, plural) where both are listed.
std::vector<std::pair<std::string, std::string>> Everyday::singular_plural_nouns(Gender gender) const {
    std::set<std::string> listed;
    for (const auto& noun : p_.counted_nouns) {
        if (noun.gender == gender) listed.insert(noun.word);
    }
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& word : listed) {
        for (const char* ending : {"s", "es"}) {
            if (!ends_with(word, ending)) continue;
            const std::string singular = word.substr(0, word.size() - std::string(ending).size());
            if (listed.count(singular) != 0) pairs.emplace_back(singular, word);
        }
    }
    return pairs;
}

// "Dazu kommt 1/2 TL Salz", "Es fehlt noch 1/2 Liter": after these verbs the
// amount is the subject and a masculine half is "ein halber".
Fst german_nominative_cue() {
    return concat({field_writer("text", any_of({"kommt", "kommen", "kommt noch", "kommen noch", "ist", "sind", "ist noch", "sind noch",
                                                "bleibt", "bleiben", "bleibt noch", "fehlt", "fehlen", "fehlt noch", "fehlen noch",
                                                "reicht", "genügt", "gehört", "gehören"})),
                   remove(" ")});
}

// "1/2 l", "½ kg", "1/4 kg", "3/4 l": einen halben Liter, medio kilogramo,
// un cuarto de kilogramo, trois quarts de litre.
Fst Everyday::fraction_before_unit() const {
    const std::string lang = p_.language;
    std::vector<Fst> forms;
    for (const auto& f : fraction_parts()) {
        std::vector<std::string> written{std::to_string(f.numerator) + "/" + std::to_string(f.denominator)};
        for (const auto& c : f.characters) written.push_back(c);
        const Fst fraction = concat({remove_any(written), space()});
        for (const auto& unit : p_.units) {
            // A rate ("km/h") has no half; units of two words ("c. à café") do.
            if (unit.one.empty() || unit.written.front() == "%" || unit.written.front().find('/') != std::string::npos) continue;
            const Fst unit_written = remove_any(unit.written);
            const bool feminine = unit.gender == Gender::feminine;
            std::string spoken;
            if (f.denominator != 2) {
                const bool vowel = unit.one[0] == 'a' || unit.one[0] == 'e' || unit.one[0] == 'o';
                const std::string of = lang == "de" ? " " : lang == "fr" && vowel ? " d'" : " de ";
                // de "ein viertel Liter": before a unit the fraction is an adjective.
                const std::string fraction = lang == "de" ? replaced_all(replaced_all(f.alone, "Viertel", "viertel"), "Drittel", "drittel") : f.alone;
                spoken = fraction + of + (lang == "de" ? unit.many : unit.one);
            } else if (lang == "de") {
                const bool neuter = unit.one == "Kilogramm" || unit.one == "Gramm";
                spoken = (feminine ? "eine halbe " : neuter ? "ein halbes " : "einen halben ") + unit.one;
            } else if (lang == "es") {
                spoken = (feminine ? "media " : "medio ") + unit.one;
            } else {
                spoken = (feminine ? "une demi-" : "un demi-") + unit.one;
            }
            forms.push_back(concat({fraction, unit_written, text_piece(spoken)}));
            if (lang == "de" && f.denominator == 2 && spoken.rfind("einen halben ", 0) == 0) {
                forms.push_back(concat({german_nominative_cue(), fraction, unit_written, text_piece("ein halber " + unit.one)}));
            }
        }
    }
    if (lang == "de") {
        // "1/2 Liter": the half agrees with the noun.
        const std::vector<std::pair<std::string, std::vector<std::string>>> nouns{
            {"einen halben", {"Liter", "Meter", "Tag", "Monat", "Zentimeter", "Kilometer", "Becher", "Teelöffel", "Esslöffel", "Löffel", "Teil"}},
            {"eine halbe", {"Stunde", "Tasse", "Flasche", "Minute", "Portion", "Woche", "Seite", "Packung", "Dose", "Zitrone", "Zwiebel", "Gurke"}},
            {"ein halbes", {"Jahr", "Kilo", "Pfund", "Glas", "Stück", "Brot", "Dutzend", "Jahrhundert", "Päckchen", "Bund"}}};
        for (const auto& [half, words_of_gender] : nouns) {
            forms.push_back(concat({remove_any({"1/2", "\xC2\xBD"}), space(), text_piece(half), field_writer("text", any_of(words_of_gender))}));
            if (half == "einen halben") {
                forms.push_back(concat({german_nominative_cue(), remove_any({"1/2", "\xC2\xBD"}), space(), text_piece("ein halber"),
                                        field_writer("text", any_of(words_of_gender))}));
            }
        }
    }
    return class_writer("fraction", {insert("preserve_order: true "), unite(std::move(forms))});
}

// "Mo.–Fr.": Montag bis Freitag, "lun.-vie." de lunes a viernes,
// "lun.–ven." du lundi au vendredi.
Fst Everyday::weekday_ranges() const {
    StringPairs days;
    for (const auto& day : p_.weekdays) {
        for (const auto& written : day.written) {
            days.emplace_back(written, day.spoken);
            if (capitalised(written) != written) days.emplace_back(capitalised(written), day.spoken);
        }
    }
    const Fst day = text_map(days);
    const Fst dash = unite({range_dash(), concat({space(), remove("-"), space()})});
    const std::string lang = p_.language;
    const std::string lead = lang == "es" ? "de" : lang == "fr" ? "du" : "";
    const std::string to = lang == "es" ? "a" : lang == "fr" ? "au" : p_.range_word;
    const Fst leading = lead.empty() ? insert("") : unite({concat({remove(lead + " "), text_piece(lead)}), text_piece(lead)});
    return class_writer("date", {insert("preserve_order: true "), leading, day, dash, text_piece(to), day});
}

// "€1,5 Mio.", "2 Mrd. €", "1,5 M€": the amount, the scale word, then the
// currency (es, fr: "de euros", "d'euros").
Fst Everyday::scaled_money() const {
    const std::string lang = p_.language;
    std::vector<std::string> million_written;
    std::vector<std::string> billion_written;
    if (lang == "de") {
        million_written = {"Mio.", "Mio", "Millionen", "Million"};
        billion_written = {"Mrd.", "Mrd", "Milliarden", "Milliarde"};
    } else if (lang == "es") {
        million_written = {"M", "mill.", "millones", "millón"};
        billion_written = {"mil millones"};
    } else {
        million_written = {"M", "Mio", "millions", "million"};
        billion_written = {"Md", "Mds", "Mrd", "milliards", "milliard"};
    }
    const Fst decimal = concat({field_writer("integer", integer()), remove(p_.decimal_mark), text_piece(point_word()), decimal_digits()});
    const Fst decimal_from_one = concat({field_writer("integer", accept("1")), remove(p_.decimal_mark), text_piece(point_word()), decimal_digits()});
    std::vector<Fst> amounts;
    for (const bool billion : {false, true}) {
        const std::vector<std::string>& names = billion ? p_.billion : p_.million;
        const Fst scale = concat({optional_space(), remove_any(billion ? billion_written : million_written)});
        const std::string one = lang == "de" ? "eine" : lang == "es" ? (billion ? "" : "un") : "un";
        const Fst one_piece = one.empty() ? insert("") : text_piece(one);
        amounts.push_back(concat({remove("1"), one_piece, scale, text_piece(names[0])}));
        amounts.push_back(costing(concat({field_writer("integer", integer(false)), scale, text_piece(names[1])}), 0.01f));
        amounts.push_back(costing(concat({decimal, scale, text_piece(names[1])}), 0.02f));
        // French counts a million from two on: "1,5 million".
        if (lang == "fr") amounts.push_back(costing(concat({decimal_from_one, scale, text_piece(names[0])}), 0.015f));
    }
    const Fst amount = unite(std::move(amounts));
    std::vector<Fst> forms;
    for (const auto& c : p_.currencies) {
        const std::string spoken = lang == "de" ? c.many : c.of_millions;
        if (spoken.empty()) continue;
        if (!c.before.empty()) forms.push_back(concat({negative(), remove_any(c.before), optional_space(), amount, text_piece(spoken)}));
        if (!c.after.empty()) forms.push_back(concat({negative(), amount, optional_space(), remove_any(c.after), text_piece(spoken)}));
    }
    return unite(std::move(forms));
}

// "30 x 20 x 15 cm", "3x täglich", "2:1".
Fst Everyday::dimensions_and_times() const {
    const std::string lang = p_.language;
    const Fst number = unite({field_writer("integer", integer()),
                              concat({field_writer("integer", integer()), remove(p_.decimal_mark), text_piece(point_word()), decimal_digits()})});
    const Fst by = concat({remove_any({" x ", "x", " \xC3\x97 ", "\xC3\x97", " X "}), text_piece(p_.times_word)});
    std::vector<Fst> units;
    for (const auto& unit : p_.units) {
        if (unit.many.empty() || unit.written.front() == "%") continue;
        units.push_back(concat({optional_space(), remove_any(unit.written), text_piece(unit.many)}));
    }
    const Fst dimensions = unite({concat({number, plus(concat({by, number})), unite(std::move(units))}),
                                  // "3x2": an offer or a product of numbers.
                                  concat({field_writer("integer", integer()), remove_any({"x", "\xC3\x97"}), text_piece(lang == "fr" ? "pour" : p_.times_word),
                                          field_writer("integer", integer())})});
    StringPairs times;
    for (int n = 1; n <= 99; ++n) {
        std::string spoken;
        if (lang == "de") {
            spoken = (n == 1 ? std::string("ein") : words(static_cast<std::uint64_t>(n))) + "mal";
        } else if (lang == "es") {
            spoken = n == 1 ? "una vez" : gendered_words(tables_, static_cast<std::uint64_t>(n), Gender::feminine) + " veces";
        } else {
            spoken = n == 1 ? "une fois" : gendered_words(tables_, static_cast<std::uint64_t>(n), Gender::feminine) + " fois";
        }
        for (const char* mark : {"x", "\xC3\x97"}) times.emplace_back(std::to_string(n) + mark, spoken);
        // Receipts: "2 x Brötchen", "2 x café".
        const std::string plain = words(static_cast<std::uint64_t>(n));
        times.emplace_back(std::to_string(n) + " x", lang == "es" ? plain + " por" : spoken);
    }
    const Fst score_colon = concat({field_writer("integer", concat({nonzero(), between(digit(), 0, 1)})), remove(":"),
                                    text_piece(p_.score_word), field_writer("integer", digit())});
    // "3-1": a hyphen between a number and one not above it is a score (a
    // rising pair is a range).
    std::vector<Fst> falling;
    for (int high = 0; high <= 19; ++high) {
        std::vector<std::string> lower;
        for (int low = 0; low <= high && low <= 9; ++low) lower.push_back(std::to_string(low));
        falling.push_back(concat({field_writer("integer", accept(std::to_string(high))), remove("-"), text_piece(p_.score_word),
                                  field_writer("integer", any_of(lower))}));
    }
    const Fst score = unite({score_colon, unite(std::move(falling))});
    return class_writer("measure", {insert("preserve_order: true "), unite({dimensions, text_map(times), score})});
}

// "Karl V.", "Felipe VI", "Louis XIV", "siglo XXI": regnal numerals after a
// ruler's name, and Spanish centuries.
Fst Everyday::regnal_numerals() const {
    const std::string lang = p_.language;
    StringPairs regnal;
    StringPairs centuries;
    for (int n = 1; n <= 39; ++n) {
        const auto value = static_cast<std::uint64_t>(n);
        if (lang == "de") {
            if (n <= 31) regnal.emplace_back(roman(n) + ".", "der " + capitalised(german_ordinal_stem(tables_, n)));
        } else if (lang == "es") {
            const auto ordinal = tables_.ordinal.find(value);
            const std::string spoken = n <= 10 && ordinal != tables_.ordinal.end() ? ordinal->second : words(value);
            regnal.emplace_back(roman(n), spoken);
            centuries.emplace_back(roman(n), spoken);
        } else {
            regnal.emplace_back(roman(n), n == 1 ? "premier" : words(value));
        }
    }
    std::vector<Fst> forms{concat({field_writer("text", any_of(p_.regnal_names)), space(), text_map(regnal)})};
    if (!centuries.empty()) {
        forms.push_back(concat({field_writer("text", any_of({"siglo", "siglos", "Siglo"})), space(), text_map(centuries)}));
        // "s. XIII", "sig. XV": the abbreviated word is said in full.
        forms.push_back(concat({remove_any({"s.", "S.", "sig.", "Sig."}), space(), text_piece("siglo"), text_map(centuries)}));
        // "siglos XIV y XV", "ss. XVI-XVII": both centuries are said.
        const Fst centuries_word = unite({field_writer("text", any_of({"siglos", "Siglos"})), concat({remove_any({"ss.", "Ss."}), text_piece("siglos")})});
        const Fst joined = unite({concat({space(), field_writer("text", any_of({"y", "al", "a"})), space()}),
                                  concat({remove_any({"-", "\xE2\x80\x93"}), text_piece("al")})});
        forms.push_back(concat({centuries_word, space(), text_map(centuries), joined, text_map(centuries)}));
    }
    return class_writer("ordinal", {insert("preserve_order: true "), unite(std::move(forms))});
}

// "Clio IV", "Golf VII", "Teil II": after a name that is no ruler's, a Roman
// numeral counts the model or part and is said as a cardinal. A lone I, V or
// X after a word is more often a letter ("Malcolm X") and is left alone.
Fst Everyday::model_numerals() const {
    StringPairs numerals;
    for (int n = 2; n <= 39; ++n) {
        if (n != 5 && n != 10) numerals.emplace_back(roman(n), words(static_cast<std::uint64_t>(n)));
    }
    const Fst capital = unite({byte_class(everyday_capital), concat({accept("\xC3"), byte_class([](int b) { return b >= 0x80 && b <= 0x9E; })})});
    const Fst lower = unite({byte_class(everyday_lower), concat({accept("\xC3"), byte_class([](int b) { return b >= 0x9F && b <= 0xBF; })})});
    Fst names = concat({capital, plus(lower)});
    ::fst::ArcSort(&names, ::fst::OLabelCompare<StdArc>());
    Fst other_names;
    ::fst::Difference(names, word_trie(p_.regnal_names), &other_names);
    return class_writer("cardinal", {insert("preserve_order: true "), field_writer("text", other_names), space(), text_map(numerals)});
}

// "50-jähriges", "3-fach", "10-mal": a number joined by a hyphen to a
// lower-case ending is one word ("fünfzigjähriges"); joined to a noun it
// starts the compound ("Fünf-Sterne-Hotel"). "Klasse 5b": a school
// class is said as its number and letter (rooms, "Zimmer 4b", are codes).
Fst Everyday::german_joined_numbers() const {
    StringPairs numbers;
    const auto joined = [&](int n) {
        std::string said = n == 1 ? "ein" : words(static_cast<std::uint64_t>(n));
        for (const char* lead : {"einhundert", "eintausend"}) {
            if (said.rfind(lead, 0) == 0) said = said.substr(3);
        }
        return said;
    };
    for (int n = 1; n <= 100; ++n) numbers.emplace_back(std::to_string(n) + "-", joined(n));
    for (const int n : {120, 125, 150, 200, 250, 300, 400, 500, 750, 1000}) numbers.emplace_back(std::to_string(n) + "-", joined(n));
    const Fst lower = unite({byte_class(everyday_lower), concat({accept("\xC3"), byte_class(everyday_german_lower_tail)})});
    const Fst ordered = insert("preserve_order: true ");
    // "5-Sterne-Hotel", "24-Stunden-Service": before a noun the number starts the compound.
    // "3er", "90er-Jahre", "in den 80ern": the number made a noun.
    StringPairs compound_starts;
    StringPairs counters;
    for (const auto& [written, said] : numbers) {
        compound_starts.emplace_back(written, capitalised(said) + "-");
        const std::string digits = written.substr(0, written.size() - 1);
        counters.emplace_back(digits + "er", capitalised(digits == "1" ? "eins" : said) + "er");
    }
    const Fst capital = unite({byte_class(everyday_capital), concat({accept("\xC3"), byte_class([](int b) { return b == 0x84 || b == 0x96 || b == 0x9C; })})});
    const Fst noun = concat({capital, plus(lower)});
    const Fst more_nouns = concat({noun, star(concat({accept("-"), noun}))});
    const Fst joined_words = unite({concat({string_map(numbers), lower, plus(lower)}), concat({string_map(compound_starts), more_nouns}),
                                    concat({string_map(counters), optional(unite({accept("n"), accept("s"), concat({accept("-"), more_nouns})}))})});
    const Fst word = class_writer("abbreviation", {ordered, field_writer("text", joined_words)});
    const Fst class_letter = byte_class([](int b) { return b >= 'a' && b <= 'f'; });
    const Fst small = concat({nonzero(), between(digit(), 0, 2)});
    const Fst school_class = field_writer("text", any_of({"Klasse", "Klassen", "Jahrgangsstufe"}));
    const Fst lettered = class_writer("cardinal", {ordered, school_class, space(), field_writer("integer", small), field_writer("text", class_letter)});
    return unite({word, lettered});
}

// "hat 1 Tablette", "Mit 1 Hand", "1 Tee 3,10 €": 1 before a noun is its
// article: eine before feminine nouns (known by their endings or listed),
// ein before the others, einer and einem after a preposition that takes the
// dative. Without a word before it (a receipt's line, after a colon) it is
// the nominative; after a noun that numbers things ("Gleis 1 Richtung
// Berlin") it is a label and stays eins.
Fst Everyday::german_one_before_noun() const {
    const Fst lower = unite({byte_class(everyday_lower), concat({accept("\xC3"), byte_class(everyday_german_lower_tail)})});
    const Fst capital = unite({byte_class(everyday_capital), concat({accept("\xC3"), byte_class([](int b) { return b == 0x84 || b == 0x96 || b == 0x9C; })})});
    const Fst letter = unite({byte_class(everyday_ascii_letter), concat({accept("\xC3"), byte_class(everyday_latin_tail)})});
    // What other classes read after a number, and nouns the counted forms know.
    std::vector<std::string> stop{"Uhr", "Euro", "Dollar", "Franken", "Cent", "Pfund", "Mio", "Mrd", "Grad", "Prozent",
                                  "Kilogramm", "Gramm", "Kilometer", "Zentimeter", "Millimeter", "Milliliter", "Stunden",
                                  "Minuten", "Sekunden", "Rappen", "Pence", "Penny", "Quadratmeter", "Tonne", "Tonnen",
                                  "Gigabyte", "Megabyte", "Million", "Milliarde"};
    for (const auto& noun : p_.counted_nouns) stop.push_back(noun.word);
    for (const auto& unit : p_.units) stop.insert(stop.end(), unit.written.begin(), unit.written.end());
    for (const auto& currency : p_.currencies) stop.insert(stop.end(), currency.after.begin(), currency.after.end());
    std::sort(stop.begin(), stop.end());
    stop.erase(std::unique(stop.begin(), stop.end()), stop.end());
    Fst nouns;
    Fst any_noun = concat({capital, plus(letter)});
    ::fst::ArcSort(&any_noun, ::fst::OLabelCompare<StdArc>());
    ::fst::Difference(any_noun, word_trie(stop), &nouns);
    const std::vector<std::string> feminine_endings{"e", "ung", "heit", "keit", "schaft", "ion", "tät", "ei", "ik", "enz", "anz"};
    // Masculine and neuter nouns with those endings.
    const std::vector<std::string> not_feminine{"Kaffee", "Tee", "See", "Schnee", "Käse", "Name", "Junge", "Kunde", "Gedanke",
                                                "Glaube", "Buchstabe", "Kollege", "Neffe", "Experte", "Ende", "Auge", "Interesse",
                                                "Gebäude", "Gemüse", "Erbe", "Hase", "Affe", "Löwe", "Friede", "Wille", "Bote",
                                                "Zeuge", "Riese", "Franzose", "Gefährte", "Bube", "Knabe", "Deutsche"};
    // Feminine nouns that no ending shows.
    const std::vector<std::string> feminine_listed{
        "Hand", "Brezel", "Semmel", "Gabel", "Tafel", "Kartoffel", "Zwiebel", "Nudel", "Schüssel", "Mandel", "Insel", "Regel",
        "Nadel", "Kugel", "Ampel", "Zeit", "Welt", "Tür", "Wand", "Bank", "Maus", "Milch", "Wurst", "Frucht", "Kraft", "Nacht",
        "Stadt", "Frau", "Post", "Fahrt", "Pflicht", "Schicht", "Antwort", "Zahl", "Wahl", "Tour", "Figur", "Kur", "Spur",
        "Mail", "E-Mail", "App", "Cola", "Pizza", "Kamera", "Mutter", "Tochter", "Schwester", "Oma", "Mark", "Nuss", "Gans",
        "Kuh", "Laus", "Wut", "Burg", "Luft", "Haut", "Brust", "Faust", "Gurt", "Last", "Lust", "Geburt", "Ankunft",
        "Auskunft", "Zukunft", "Vernunft", "Nachricht", "Sicht", "Schrift", "Fläche", "Ware", "Zigarette"};
    std::vector<Fst> endings;
    for (const auto& ending : feminine_endings) endings.push_back(accept(ending));
    Fst shaped = concat({capital, star(letter), unite(std::move(endings))});
    ::fst::ArcSort(&shaped, ::fst::OLabelCompare<StdArc>());
    Fst by_ending;
    ::fst::Difference(shaped, word_trie(not_feminine), &by_ending);
    const Fst feminine = unite({by_ending, any_of(feminine_listed)});
    std::vector<std::string> dative{"mit", "nach", "von", "vor", "seit", "aus", "bei", "zu", "in", "an", "auf", "unter"};
    const std::size_t lower_dative = dative.size();
    for (std::size_t i = 0; i < lower_dative; ++i) dative.push_back(capitalised(dative[i]));
    // Nouns that a number after them names ("Gleis 1", "Kapitel 1"): there
    // it stays eins.
    std::vector<std::string> labels = p_.code_words;
    for (const char* noun : {"Kapitel", "Seite", "Teil", "Folge", "Staffel", "Band", "Abschnitt", "Absatz", "Artikel", "Paragraf",
                             "Paragraph", "Runde", "Level", "Stufe", "Team", "Gruppe", "Spiel", "Lektion", "Übung", "Aufgabe",
                             "Frage", "Beispiel", "Variante", "Option", "Modell", "Typ", "Nummer", "Akt", "Szene", "Tag", "Etappe",
                             "Phase", "Schritt", "Version", "Position", "Reihe", "Kanal", "Programm", "Ebene", "Stock", "Etage",
                             "Zone", "Bereich", "Tabelle", "Abbildung", "Anlage", "Anhang", "Punkt", "Klasse", "Liga", "Bahn",
                             "Tram", "Straßenbahn", "Route", "Strecke", "Bahnsteig", "Ausgang", "Eingang", "Stockwerk", "Parkdeck",
                             "Tribüne", "Kabine", "Fahrspur", "Durchgang", "Quartal", "Semester", "Jahrgang", "Woche", "Monat"}) {
        labels.push_back(noun);
    }
    std::sort(labels.begin(), labels.end());
    labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
    // Other capitalised words ("Dann", "Bitte", "Sie") lead an article as a
    // lower-case word does.
    std::vector<std::string> not_leads = labels;
    not_leads.insert(not_leads.end(), dative.begin() + static_cast<std::ptrdiff_t>(lower_dative), dative.end());
    Fst capitalised_word = concat({capital, plus(letter)});
    ::fst::ArcSort(&capitalised_word, ::fst::OLabelCompare<StdArc>());
    Fst capitalised_leads;
    ::fst::Difference(capitalised_word, word_trie(not_leads), &capitalised_leads);
    // A preposition of the dative costs less as one than as any word.
    const Fst other_words = costing(unite({concat({lower, star(letter)}), capitalised_leads, accept("Ca.")}), 0.02f);
    std::vector<Fst> forms;
    for (const auto& [before, masculine, feminine_article] :
         {std::tuple{other_words, "ein", "eine"}, std::tuple{any_of(dative), "einem", "einer"}}) {
        const Fst lead = concat({field_writer("text", before), space(), remove("1"), space()});
        forms.push_back(costing(concat({lead, text_piece(masculine), field_writer("text", nouns)}), 0.01f));
        forms.push_back(concat({lead, text_piece(feminine_article), field_writer("text", feminine)}));
    }
    // No word before it: the nominative.
    const Fst alone = concat({remove("1"), space()});
    forms.push_back(costing(concat({alone, text_piece("ein"), field_writer("text", nouns)}), 0.01f));
    forms.push_back(concat({alone, text_piece("eine"), field_writer("text", feminine)}));
    forms.push_back(costing(concat({field_writer("text", any_of(labels)), space(), field_writer("integer", accept("1")), space(),
                                    field_writer("text", unite({nouns, feminine}))}),
                            0.03f));
    // Known masculine nouns are mostly objects: einen, but ein after a verb
    // that takes the nominative.
    const std::vector<std::string> masculine{"Bruder", "Sohn", "Vater", "Onkel", "Kaffee", "Tee", "Termin", "Platz", "Tisch",
                                             "Stuhl", "Apfel", "Hund", "Freund", "Kunde", "Brief", "Schlüssel", "Koffer",
                                             "Löffel", "Teelöffel", "Esslöffel", "Becher", "Rabatt", "Gutschein", "Versuch",
                                             "Wunsch", "Vorschlag", "Fehler", "Anruf", "Abend", "Kuchen", "Beutel", "Sack",
                                             "Schritt", "Satz", "Artikel", "Parkplatz", "Sitzplatz", "Ausweis", "Pass", "Zettel",
                                             "Stift", "Laptop", "Computer", "Fernseher", "Kühlschrank", "Schrank", "Wagen",
                                             "Zug", "Bus", "Flug", "Film", "Preis", "Liter", "Meter", "Teller", "Knopf", "Ring",
                                             "Stern", "Punkt"};
    const std::vector<std::string> nominative{"ist", "sind", "war", "waren", "bleibt", "wird", "werden", "wurde", "heißt"};
    Fst object_words;
    Fst lower_word = concat({lower, star(letter)});
    ::fst::ArcSort(&lower_word, ::fst::OLabelCompare<StdArc>());
    std::vector<std::string> not_object = nominative;
    not_object.insert(not_object.end(), dative.begin(), dative.end());
    ::fst::Difference(lower_word, word_trie(not_object), &object_words);
    const Fst object_lead = unite({object_words, any_of({"Bitte", "Sie", "Ich", "Wir", "Er", "Man", "Und", "Dazu", "Plus"})});
    Fst known_masculine;
    Fst masculine_words = unite([&] {
        std::vector<Fst> options;
        for (const auto& word : masculine) options.push_back(accept(word));
        return options;
    }());
    forms.push_back(concat({field_writer("text", object_lead), space(), remove("1"), space(), text_piece("einen"),
                            field_writer("text", masculine_words)}));
    return class_writer("cardinal", {insert("preserve_order: true "), unite(std::move(forms))});
}

// French nouns not listed by their feminine endings ("41 tables" is listed,
// "21 réservations" known by -tion).
Fst Everyday::french_feminine_shaped_nouns() const {
    const Fst letter = unite({byte_class(everyday_lower), concat({accept("\xC3"), byte_class(everyday_latin_tail)})});
    std::vector<std::string> endings;
    for (const char* ending : {"tion", "sion", "ette", "\xC3\xA9" "e", "ure", "ance", "ence", "i\xC3\xA8re", "euse", "it\xC3\xA9",
                               "elle", "ade", "rie", "esse", "ise", "ine", "ille", "onne", "trice"}) {
        endings.push_back(ending);
        endings.push_back(std::string(ending) + "s");
    }
    Fst shaped = concat({letter, plus(letter), [&] {
                             std::vector<Fst> options;
                             for (const auto& ending : endings) options.push_back(accept(ending));
                             return unite(std::move(options));
                         }()});
    ::fst::ArcSort(&shaped, ::fst::OLabelCompare<StdArc>());
    // "ligne 1 direction Nation": a label, not a count.
    Fst noun;
    ::fst::Difference(shaped, word_trie({"direction", "directions", "elle", "elles"}), &noun);
    return noun;
}

Fst Everyday::french_feminine_by_ending() const {
    return costing(concat({field_writer("feminine", integer()), space(), field_writer("text", french_feminine_shaped_nouns())}), 0.01f);
}

// The words a number would agree with as feminine nouns; empty where the
// language has none.
std::optional<Fst> Everyday::feminine_counted_words() const {
    std::vector<std::string> listed;
    for (const auto& noun : p_.counted_nouns) {
        if (noun.gender == Gender::feminine) listed.push_back(noun.word);
    }
    std::vector<Fst> words;
    if (!listed.empty()) words.push_back(any_of(listed));
    if (p_.language == "fr") words.push_back(french_feminine_shaped_nouns());
    if (words.empty()) return std::nullopt;
    return unite(std::move(words));
}

// "T3", "F2": the size of a flat, its letter said before its number of rooms.
Fst Everyday::french_flat_sizes() const {
    const Fst rooms = field_writer("integer", byte_class([](int b) { return b >= '1' && b <= '9'; }));
    return class_writer("cardinal", {insert("preserve_order: true "), field_writer("text", any_of({"T", "F"})), rooms});
}

// "Goethestr. 12a": a house number after a street, its letter said on its own.
Fst Everyday::german_house_number() const {
    const Fst letter = unite({byte_class(everyday_ascii_letter), concat({accept("\xC3"), byte_class(everyday_latin_tail)})});
    const Fst street = field_writer("text", concat({byte_class(everyday_capital), plus(letter),
                                                    unite({cross("str.", "straße"), accept("straße"), accept("Straße"), accept("weg"),
                                                           accept("platz"), accept("gasse"), accept("allee"), accept("ring"),
                                                           accept("damm"), cross("pl.", "platz")})}));
    const Fst number = field_writer("integer", concat({nonzero(), between(digit(), 0, 3)}));
    const Fst house_letter = field_writer("text", byte_class([](int b) { return b >= 'a' && b <= 'h'; }));
    return class_writer("cardinal", {insert("preserve_order: true "), street, space(), number, house_letter});
}

// "/kg", "/Monat": per unit, after a price.
Fst Everyday::per_unit() const {
    const std::string lang = p_.language;
    StringPairs units;
    for (const auto& unit : p_.units) {
        if (unit.one.empty() || unit.written.front() == "%" || unit.written.front() == "\xC2\xB0") continue;
        for (const auto& written : unit.written) units.emplace_back(written, unit.one);
    }
    const std::vector<std::string> periods = lang == "de"   ? std::vector<std::string>{"Monat", "Jahr", "Person", "Tag", "Nacht", "Woche", "Stück"}
                                             : lang == "es" ? std::vector<std::string>{"mes", "año", "persona", "día", "noche", "semana", "unidad"}
                                                            : std::vector<std::string>{"mois", "an", "personne", "jour", "nuit", "semaine"};
    for (const auto& period : periods) units.emplace_back(period, period);
    const std::string per = lang == "de" ? "pro" : lang == "es" ? "por" : "par";
    return concat({remove("/"), text_piece(per), text_map(units)});
}

// "pro kg", "el kg", "le kg": a unit after its word is said in full.
Fst Everyday::unit_after_per() const {
    const std::string lang = p_.language;
    const std::vector<std::string> leads = lang == "de" ? std::vector<std::string>{"pro ", "je "}
                                           : lang == "es" ? std::vector<std::string>{"por ", "el ", "cada "}
                                                          : std::vector<std::string>{"par ", "le ", "du "};
    std::vector<Fst> forms;
    for (const auto& unit : p_.units) {
        std::vector<std::string> longer;
        for (const auto& written : unit.written) {
            if (written.size() > 1 && written != "%" && written != "\xC2\xB0") longer.push_back(written);
        }
        if (longer.empty() || unit.one.empty()) continue;
        forms.push_back(concat({remove_any(longer), text_piece(unit.one)}));
    }
    std::vector<Fst> leading;
    for (const auto& lead : leads) leading.push_back(concat({remove(lead), text_piece(without_trailing_spaces(lead))}));
    return class_writer("measure", {insert("preserve_order: true "), unite(std::move(leading)), unite(std::move(forms))});
}

// ---- the whole classifier ----

Fst Everyday::classifier() const {
    const Fst whole = integer();
    const Fst ordered = insert("preserve_order: true ");
    std::vector<TokenClass> classes;
    classes.push_back({class_writer("cardinal", {ordered, negative(), field_writer("integer", whole)}), 1.0f, "cardinal"});
    classes.push_back({class_writer("decimal", {ordered, negative(), field_writer("integer", whole), remove(p_.decimal_mark),
                                                text_piece(point_word()), decimal_digits()}),
                       1.0f, "decimal"});
    if (!tables_.ordinal.empty()) {
        std::vector<Fst> forms;
        const Fst from_two = unite({byte_class(everyday_two_to_nine), concat({nonzero(), between(digit(), 0, 1), digit()})});
        const std::vector<std::string> first = p_.language == "fr" ? std::vector<std::string>{"er"} : std::vector<std::string>{"\xC2\xBA", ".\xC2\xBA"};
        const std::vector<std::string> others = p_.language == "fr" ? std::vector<std::string>{"e", "\xC3\xA8me", "eme"}
                                                                    : std::vector<std::string>{"\xC2\xBA", ".\xC2\xBA"};
        for (const auto& suffix : first) forms.push_back(concat({accept("1"), remove(suffix)}));
        for (const auto& suffix : others) forms.push_back(concat({from_two, remove(suffix)}));
        classes.push_back({class_writer("ordinal", {ordered, field_writer("ordinal", unite(std::move(forms)))}), 1.0f, "ordinal"});
    }
    if (p_.language == "es") classes.push_back({spanish_feminine_ordinals(), 1.0f, "ordinal"});
    if (p_.language == "hi") classes.push_back({hindi_ordinals(), 1.0f, "ordinal"});
    if (p_.language == "de") classes.push_back({german_ordinals(), 0.9f, "ordinal"});
    // Below a word's cost: where words are written without spaces (ja, zh),
    // "に¥1,500" is the word に and an amount, not the word に¥ and a number.
    classes.push_back({money(), 0.9f, "money"});
    classes.push_back({measure(), 0.9f, "measure"});
    if (!p_.counted_nouns.empty()) classes.push_back({counted_nouns(), 0.9f, "counted"});
    classes.push_back({dates(), 0.9f, "date"});
    classes.push_back({times(), 0.9f, "time"});
    // Dates and numbers win over a telephone reading of the same digits.
    classes.push_back({telephone(), 0.95f, "telephone"});
    for (auto& extra : asian_everyday_classes(tables_, p_)) classes.push_back(std::move(extra));
    if (!reads_written_forms()) return token_classifier(classes, !p_.spaced, asian_everyday_extras(tables_, p_));
    classes.push_back({ranges(), 0.9f, "range"});
    classes.push_back({fractions(), 0.9f, "fraction"});
    classes.push_back({address(), 0.9f, "address"});
    classes.push_back({numbered_abbreviations(), 0.9f, "abbreviation"});
    classes.push_back({codes(), 0.9f, "code"});
    classes.push_back({versions(), 0.85f, "version"});
    classes.push_back({leading_zero_digits(), 1.0f, "digits"});
    classes.push_back({account_numbers(), 0.9f, "account number"});
    classes.push_back({road_codes(), 0.9f, "road"});
    classes.push_back({idioms(), 0.85f, "idiom"});
    classes.push_back({mixed_fractions(), 0.9f, "mixed fraction"});
    classes.push_back({fraction_before_unit(), 0.9f, "fraction of a unit"});
    classes.push_back({weekday_ranges(), 0.9f, "weekday range"});
    classes.push_back({dimensions_and_times(), 0.9f, "dimensions"});
    classes.push_back({regnal_numerals(), 0.9f, "regnal numeral"});
    classes.push_back({unit_after_per(), 0.9f, "unit after per"});
    if (p_.language == "fr") classes.push_back({french_flat_sizes(), 0.9f, "flat size"});
    if (p_.language == "de") classes.push_back({german_one_before_noun(), 0.9f, "one before a noun"});
    if (p_.language == "de") classes.push_back({german_house_number(), 0.9f, "house number"});
    if (p_.language == "de") classes.push_back({german_joined_numbers(), 0.92f, "joined number"});
    classes.push_back({model_numerals(), 0.92f, "model numeral"});
    if (p_.language != "de") classes.push_back({ordinal_marks(), 0.9f, "ordinal mark"});
    if (p_.language == "de") {
        // Money, measures and counted nouns win a tie ("12345 Euro").
        classes.push_back({postcode(), 0.92f, "postcode"});
        classes.push_back({cue_free_year(), 0.9f, "year"});
    }
    ClassifierExtras extras = abbreviations();
    return token_classifier(sharing_final_points(classes, extras), !p_.spaced, extras);
}

// The paths of `part` whose written text ends in a full stop (or, with
// `point` false, those whose text does not).
Fst written_ending_in_point(const Fst& part, bool point) {
    Fst filter;
    const StateId other = filter.AddState();
    const StateId after_point = filter.AddState();
    filter.SetStart(other);
    filter.SetFinal(point ? after_point : other, StdArc::Weight::One());
    for (int byte = 1; byte <= 255; ++byte) {
        const StateId to = byte == '.' ? after_point : other;
        for (const StateId from : {other, after_point}) filter.AddArc(from, StdArc(byte, byte, StdArc::Weight::One(), to));
    }
    Fst sorted = part;
    ::fst::ArcSort(&sorted, ::fst::ILabelCompare<StdArc>());
    Fst kept;
    ::fst::Compose(filter, sorted, &kept);
    ::fst::Connect(&kept);
    return kept;
}

// "8 Std.", "am 24.12.", "Karl V.": a token whose last point is its own is
// read so before more of the sentence or a mark, but at the end of the text
// the point is the sentence's full stop too and stays after the reading.
std::vector<TokenClass> Everyday::sharing_final_points(const std::vector<TokenClass>& classes, ClassifierExtras& extras) const {
    const std::string closing = " } tokens { name: \"";
    std::vector<TokenClass> shared;
    for (const auto& token_class : classes) {
        const Fst dotted = written_ending_in_point(token_class.body, true);
        if (dotted.NumStates() == 0) {
            shared.push_back(token_class);
            continue;
        }
        Fst undotted = written_ending_in_point(token_class.body, false);
        if (undotted.NumStates() != 0) shared.push_back({std::move(undotted), token_class.cost, token_class.name});
        extras.classes_ending_in_space.push_back({concat({dotted, space()}), token_class.cost, token_class.name + " before a space"});
        // A mark is written after the reading; at the end of the text a full
        // stop, dearer than the reading before a space or a mark. Both end as
        // a number does: no number or word touches them.
        std::vector<Fst> after;
        for (const char* mark : {",", ";", ":", ")", "!", "?"}) after.push_back(cross(mark, closing + mark + "\""));
        after.push_back(costing(insert(closing + ".\""), 0.5f));
        shared.push_back({concat({dotted, unite(std::move(after))}), token_class.cost, token_class.name + " with its point"});
    }
    return shared;
}

// ---- the verbaliser ----

NumberTables gendered_tables(const NumberTables& tables, Gender gender) {
    NumberTables copy = tables;
    for (std::uint64_t value = 1; value < 1000; ++value) copy.cardinal[value] = gendered_words(tables, value, gender);
    if (tables.scheme.language == "es" && gender == Gender::feminine) {
        // "quinientas mil personas", "dos millones quinientas mil": the
        // hundreds before mil agree too; those before millones do not.
        for (auto& [value, text] : copy.cardinal) {
            if (value >= 1000 && value < 1000000) text = replaced_all(text, "ientos", "ientas");
        }
        for (auto& [key, text] : copy.continuation) {
            if (key.second >= 1000 && key.second < 1000000) text = replaced_all(text, "ientos", "ientas");
        }
    }
    return copy;
}

// es "1ª": the feminine ordinal, every word's final o made a.
NumberTables feminine_ordinal_tables(const NumberTables& tables) {
    NumberTables copy = tables;
    for (auto& [value, text] : copy.ordinal) {
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const bool word_end = i + 1 == text.size() || text[i + 1] == ' ';
            out.push_back(text[i] == 'o' && word_end ? 'a' : text[i]);
        }
        text = out;
    }
    return copy;
}

std::string year_words(const NumberTables& tables, const std::string& language, int year) {
    const int high = year / 100;
    const int low = year % 100;
    if (year < 1100 || year >= 2000) {
        const auto thousands = static_cast<std::uint64_t>(year / 1000 * 1000);
        const auto rest = static_cast<std::uint64_t>(year % 1000);
        return tables.words(thousands) + (rest == 0 ? "" : tables.scheme.levels[1].separator + tables.words(rest));
    }
    const std::string hundred = language == "de" ? "hundert" : " सौ";
    const std::string rest = low == 0 ? "" : (language == "de" ? "" : " ") + tables.words(static_cast<std::uint64_t>(low));
    return tables.words(static_cast<std::uint64_t>(high)) + hundred + rest;
}

}  // namespace

std::string gendered_words(const NumberTables& tables, std::uint64_t value, Gender gender) {
    std::string text = tables.words(value);
    const std::string& language = tables.scheme.language;
    if (gender == Gender::plain || value == 0 || value >= 1000) return text;
    if (language == "de") {
        if (ends_with(text, "eins")) return replaced_end(text, "eins", gender == Gender::masculine ? "ein" : "eine");
    } else if (language == "es") {
        if (gender == Gender::masculine) {
            if (ends_with(text, "veintiuno")) return replaced_end(text, "veintiuno", "veintiún");
            if (ends_with(text, "uno")) return replaced_end(text, "uno", "un");
        } else {
            text = replaced_all(text, "ientos", "ientas");
            if (ends_with(text, "uno")) return replaced_end(text, "uno", "una");
        }
    } else if (language == "fr") {
        if (gender == Gender::feminine && (text == "un" || ends_with(text, "-un") || ends_with(text, " un"))) return text + "e";
    }
    return text;
}

Fst everyday_classifier(const NumberTables& tables, const LanguageProfile& profile) {
    const NumberTables spoken = spoken_number_tables(tables);
    return reading_script_digits(profile.language, Everyday(spoken, profile).classifier());
}

Fst everyday_verbaliser(const NumberTables& written_tables, const LanguageProfile& profile) {
    const NumberTables tables = spoken_number_tables(written_tables);
    const std::string& lang = profile.language;
    const Fst cardinal = number_reader(tables, false);
    std::vector<Fst> pieces{
        field_reader("text", star(byte_class(everyday_quote_free))),
        field_reader("integer", cardinal),
        field_reader("fraction", digits_reader(tables, tables.decimal_word("digit_separator"))),
    };
    const std::string minus = without_trailing_spaces(tables.decimal_word("minus"));
    pieces.push_back(field_reader("negative", cross("-", minus)));
    if (lang == "de" || lang == "es") {
        pieces.push_back(field_reader("masculine", number_reader(gendered_tables(tables, Gender::masculine), false)));
    }
    if (lang == "de" || lang == "es" || lang == "fr") {
        pieces.push_back(field_reader("feminine", number_reader(gendered_tables(tables, Gender::feminine), false)));
    }
    if (lang == "de" || lang == "hi") {
        StringPairs years;
        for (int y = 1000; y <= 2099; ++y) years.emplace_back(std::to_string(y), year_words(tables, lang, y));
        pieces.push_back(field_reader("year", string_map(years)));
    }
    // zh: a year is a digit string, its zero 〇 (二〇二六), not a number's 零.
    if (lang == "zh") pieces.push_back(field_reader("year", digits_reader(written_tables, "")));
    if (lang == "es") pieces.push_back(field_reader("ordinal_feminine", number_reader(feminine_ordinal_tables(tables), true)));
    const std::string separator = profile.spaced ? " " : "";

    if (!tables.ordinal.empty()) pieces.push_back(field_reader("ordinal", number_reader(tables, true)));
    const Fst piece = unite(std::move(pieces));
    // Every class is a list of pieces; one machine reads them all, so each
    // number reader is stored once.
    std::vector<std::string> opened;
    for (const char* name : {"cardinal", "decimal", "ordinal", "money", "measure", "date", "time", "telephone"}) {
        opened.push_back(std::string(" tokens {  ") + name + " { preserve_order: true ");
    }
    // The written forms that de, es and fr read.
    for (const char* name : {"range", "fraction", "electronic", "abbreviation"}) {
        opened.push_back(std::string(" tokens {  ") + name + " { preserve_order: true ");
    }
    std::vector<Fst> readers{concat({remove_any(opened), piece, star(concat({insert(separator), piece})), remove(" }  } ")})};
    if (lang == "de" || lang == "es" || lang == "fr" || lang == "hi") {
        const std::string of = lang == "es" ? " de " : " ";
        const Fst copy = star(byte_class(everyday_quote_free));
        readers.push_back(class_reader("date", {field_reader("day", copy), insert(of), field_reader("month", copy), insert(of), piece}));
    }
    return token_verbaliser(std::move(readers));
}

}  // namespace text_processing::fst::builder
