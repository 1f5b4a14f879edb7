// The grammars of de, es, fr, hi, ja and zh put together: the classifier from
// the classes the other everyday_ files build, and the verbaliser that reads
// their pieces.
#include "text_processing/fst/builder/everyday_grammar.h"

#include "text_processing/fst/builder/asian_everyday.h"
#include "text_processing/fst/builder/everyday_grammar_parts.h"
#include "text_processing/fst/builder/script_digits.h"

#include <fst/compose.h>
#include <fst/connect.h>

namespace text_processing::fst::builder::everyday {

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
    // Below a clock time's cost: "24:37" is no time of day.
    classes.push_back({minutes_no_clock_shows(), 0.89f, "minutes and seconds"});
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
    // Below the count of a feminine noun ("31 rue" is no count of streets).
    if (p_.language == "fr") classes.push_back({french_house_number(), 0.88f, "house number"});
    if (p_.language == "de") classes.push_back({german_one_before_noun(), 0.9f, "one before a noun"});
    if (p_.language == "de") classes.push_back({german_one_million(), 0.9f, "one million"});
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
    if (p_.language == "de") extras.classes_before_lower_case.push_back({german_ordinal_before_lower_case(), 0.9f, "ordinal before a word"});
    if (p_.language == "de") extras.word_classes_after_numbers.push_back({german_ordinal_without_article(), 0.9f, "ordinal without an article"});
    if (p_.language == "fr") extras.classes_before_capital.push_back({french_house_number_one(), 0.88f, "house number before a name"});
    const std::vector<TokenClass> ending_sentences{{durations(), 0.9f, "duration"}};
    return token_classifier(sharing_final_points(classes, ending_sentences, extras), !p_.spaced, extras);
}

namespace {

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

}  // namespace

// "8 Std.", "am 24.12.", "Karl V.": a token whose last point is its own is
// read so before more of the sentence or a mark, but at the end of the text
// the point is the sentence's full stop too and stays after the reading.
// Of `ending_sentences`, the point is the token's own only before a word in
// lower case: "in 24:37 Min. ins Ziel", but "3:12:44 Std. Danach" keeps it
// as the sentence's full stop.
std::vector<TokenClass> Everyday::sharing_final_points(const std::vector<TokenClass>& classes, const std::vector<TokenClass>& ending_sentences,
                                                       ClassifierExtras& extras) const {
    const std::string closing = " } tokens { name: \"";
    std::vector<TokenClass> shared;
    std::vector<std::pair<TokenClass, bool>> all;
    for (const auto& token_class : classes) all.emplace_back(token_class, false);
    for (const auto& token_class : ending_sentences) all.emplace_back(token_class, true);
    for (const auto& [token_class, ends_sentence] : all) {
        const Fst dotted = written_ending_in_point(token_class.body, true);
        if (dotted.NumStates() == 0) {
            shared.push_back(token_class);
            continue;
        }
        Fst undotted = written_ending_in_point(token_class.body, false);
        if (undotted.NumStates() != 0) shared.push_back({std::move(undotted), token_class.cost, token_class.name});
        auto& before_space = ends_sentence ? extras.classes_before_lower_case : extras.classes_ending_in_space;
        before_space.push_back({concat({dotted, space()}), token_class.cost, token_class.name + " before a space"});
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

namespace {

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

}  // namespace text_processing::fst::builder::everyday

namespace text_processing::fst::builder {

std::string gendered_words(const NumberTables& tables, std::uint64_t value, Gender gender) {
    std::string text = tables.words(value);
    const std::string& language = tables.scheme.language;
    if (gender == Gender::plain || value == 0 || value >= 1000) return text;
    if (language == "de") {
        if (everyday::ends_with(text, "eins")) return everyday::replaced_end(text, "eins", gender == Gender::masculine ? "ein" : "eine");
    } else if (language == "es") {
        if (gender == Gender::masculine) {
            if (everyday::ends_with(text, "veintiuno")) return everyday::replaced_end(text, "veintiuno", "veintiún");
            if (everyday::ends_with(text, "uno")) return everyday::replaced_end(text, "uno", "un");
        } else {
            text = everyday::replaced_all(text, "ientos", "ientas");
            if (everyday::ends_with(text, "uno")) return everyday::replaced_end(text, "uno", "una");
        }
    } else if (language == "fr") {
        if (gender == Gender::feminine && (text == "un" || everyday::ends_with(text, "-un") || everyday::ends_with(text, " un"))) return text + "e";
    }
    return text;
}

Fst everyday_classifier(const NumberTables& tables, const LanguageProfile& profile) {
    const NumberTables spoken = spoken_number_tables(tables);
    return reading_script_digits(profile.language, everyday::Everyday(spoken, profile).classifier());
}

Fst everyday_verbaliser(const NumberTables& written_tables, const LanguageProfile& profile) {
    const NumberTables tables = spoken_number_tables(written_tables);
    const std::string& lang = profile.language;
    const Fst cardinal = number_reader(tables, false);
    std::vector<Fst> pieces{
        field_reader("text", star(byte_class(everyday::everyday_quote_free))),
        field_reader("integer", cardinal),
        field_reader("fraction", digits_reader(tables, tables.decimal_word("digit_separator"))),
    };
    const std::string minus = everyday::without_trailing_spaces(tables.decimal_word("minus"));
    pieces.push_back(field_reader("negative", cross("-", minus)));
    if (lang == "de" || lang == "es") {
        pieces.push_back(field_reader("masculine", number_reader(everyday::gendered_tables(tables, Gender::masculine), false)));
    }
    if (lang == "de" || lang == "es" || lang == "fr") {
        pieces.push_back(field_reader("feminine", number_reader(everyday::gendered_tables(tables, Gender::feminine), false)));
    }
    if (lang == "de" || lang == "hi") {
        StringPairs years;
        for (int y = 1000; y <= 2099; ++y) years.emplace_back(std::to_string(y), everyday::year_words(tables, lang, y));
        pieces.push_back(field_reader("year", string_map(years)));
    }
    // zh: a year is a digit string, its zero 〇 (二〇二六), not a number's 零.
    if (lang == "zh") pieces.push_back(field_reader("year", digits_reader(written_tables, "")));
    if (lang == "es") pieces.push_back(field_reader("ordinal_feminine", number_reader(everyday::feminine_ordinal_tables(tables), true)));
    const std::string separator = profile.spaced ? " " : "";

    if (!tables.ordinal.empty()) pieces.push_back(field_reader("ordinal", number_reader(tables, true)));
    if (lang == "ja") {
        // The end of a range before a counter (5〜7日), a list of its own:
        // what is said between the two numbers, the second number, its
        // counter. The classifier writes the words between last, once it has
        // read the counter; the driver tries the orders of the list, and only
        // this one reads, as the list's opening reads only with the words
        // between and its close only with the counter. The number between
        // them is any piece, so the number reader is stored once.
        const Fst copy = star(byte_class(everyday::everyday_quote_free));
        pieces.push_back(concat({remove(" range_end { "), field_reader("said_between", copy)}));
        pieces.push_back(concat({field_reader("counter", copy), remove(" } ")}));
    }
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
        const Fst copy = star(byte_class(everyday::everyday_quote_free));
        readers.push_back(class_reader("date", {field_reader("day", copy), insert(of), field_reader("month", copy), insert(of), piece}));
    }
    return token_verbaliser(std::move(readers));
}

}  // namespace text_processing::fst::builder
