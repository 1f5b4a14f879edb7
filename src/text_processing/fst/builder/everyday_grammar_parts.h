// The parts the grammars of de, es, fr, hi, ja and zh are built from,
// shared by their files: text helpers, byte classes and written numbers,
// and the Everyday class, whose members build the classes of written text.
#pragma once

#include "text_processing/fst/builder/everyday_grammar.h"
#include "text_processing/fst/builder/number_grammar.h"
#include "text_processing/fst/builder/token_classifier.h"

#include <fst/arcsort.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace text_processing::fst::builder::everyday {

inline bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

inline std::string replaced_end(const std::string& text, const std::string& end, const std::string& by) {
    return text.substr(0, text.size() - end.size()) + by;
}

inline std::string without_trailing_spaces(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

inline std::string replaced_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size()) text.replace(pos, from.size(), to);
    return text;
}

// ---- byte classes and written numbers ----

inline bool everyday_nonzero(int byte) { return byte >= '1' && byte <= '9'; }
inline bool everyday_two_to_nine(int byte) { return byte >= '2' && byte <= '9'; }
inline bool everyday_quote_free(int byte) { return byte != '"'; }

inline Fst digit() { return byte_class(is_ascii_digit); }
inline Fst nonzero() { return byte_class(everyday_nonzero); }
// "02" to "59" as a clock writes minutes or seconds, kept without the
// leading zero: the parts above one.
inline Fst two_to_fifty_nine() {
    return unite({concat({remove("0"), byte_class(everyday_two_to_nine)}),
                  concat({byte_class([](int b) { return b >= '1' && b <= '5'; }), digit()})});
}

inline Fst repeat(const Fst& part, int count) {
    std::vector<Fst> parts(static_cast<std::size_t>(count), part);
    return concat(std::move(parts));
}

inline Fst between(const Fst& part, int least, int most) {
    std::vector<Fst> options;
    for (int n = least; n <= most; ++n) options.push_back(repeat(part, n));
    return unite(std::move(options));
}

inline bool everyday_capital(int byte) { return byte >= 'A' && byte <= 'Z'; }
inline bool everyday_lower(int byte) { return byte >= 'a' && byte <= 'z'; }
inline bool everyday_word_byte(int byte) { return !is_ascii_space(byte) && !is_ascii_punctuation(byte) && !is_ascii_digit(byte); }
inline bool everyday_latin_tail(int byte) { return byte >= 0x80 && byte <= 0xBF; }
inline bool everyday_german_lower_tail(int byte) { return byte == 0xA4 || byte == 0xB6 || byte == 0xBC || byte == 0x9F; }
inline bool everyday_ascii_letter(int byte) { return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z'); }

// A capital that starts a German noun: A to Z, Ä, Ö or Ü.
inline Fst german_noun_capital() {
    return unite({byte_class(everyday_capital), concat({accept("\xC3"), byte_class([](int b) { return b == 0x84 || b == 0x96 || b == 0x9C; })})});
}
// A letter of the Latin script: ASCII, or one of two bytes led by 0xC3 (ä, é, ß, Ö …).
inline Fst latin_letter() { return unite({byte_class(everyday_ascii_letter), concat({accept("\xC3"), byte_class(everyday_latin_tail)})}); }

// "ca." at the start of a sentence is written "Ca.", "tél." "Tél.".
inline std::string capitalised(std::string text) {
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

inline std::string roman(int n) {
    static const char* tens[] = {"", "X", "XX", "XXX"};
    static const char* units[] = {"", "I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX"};
    return std::string(tens[n / 10]) + units[n % 10];
}

// A German ordinal's stem, which takes the case ending: "erste", "zwanzigste".
inline std::string german_ordinal_stem(const NumberTables& tables, int day) {
    if (day == 1) return "erste";
    if (day == 3) return "dritte";
    if (day == 7) return "siebte";
    if (day == 8) return "achte";
    return tables.words(static_cast<std::uint64_t>(day)) + (day < 20 ? "te" : "ste");
}

// The words as a deterministic acceptor without epsilons (a trie), as
// OpenFst's difference wants its second argument.
inline Fst word_trie(const std::vector<std::string>& words) {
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

// One language's classes of written text: each member builds one class or a
// piece of several, in the everyday_ file named after its family.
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
    Fst seconds_after(const std::string& and_word, Gender gender) const;
    Fst clock_sixtieths(const std::string& one, const std::string& many, const std::string& key) const;
    Fst durations() const;
    enum class TimeTakenShape { hours_minutes_seconds, minutes_seconds, hours_minutes };
    Fst duration_parts(bool dative, TimeTakenShape shape = TimeTakenShape::hours_minutes_seconds) const;
    std::string time_taken_one(std::size_t part, bool dative) const;
    Fst time_taken_lead(std::size_t part, bool dative, const Fst& above_one) const;
    Fst time_taken_sixtieths(std::size_t part, bool dative) const;
    Fst time_taken_to_fractions(bool dative) const;
    Fst minutes_no_clock_shows() const;
    Fst telephone() const;
    Fst hindi_ordinals() const;
    Fst german_ordinals() const;
    Fst german_ordinal_after_bare_determiner() const;
    Fst german_ordinal_without_article() const;
    Fst german_ordinal_of_noun() const;
    struct GermanNounGenders {
        Fst masculine;
        Fst neuter;
        Fst feminine;
    };
    GermanNounGenders german_noun_genders() const;
    Fst german_ordinal_before_lower_case() const;
    std::vector<DayArticle> german_ordinal_leads() const;
    Fst german_ordinal_words(const std::string& ending) const;
    Fst german_feminine_noun() const;
    std::vector<TokenClass> sharing_final_points(const std::vector<TokenClass>& classes, const std::vector<TokenClass>& ending_sentences,
                                                 ClassifierExtras& extras) const;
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
    Fst german_one_million() const;
    Fst dimensions_and_times() const;
    Fst scores_in_context() const;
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
    Fst french_house_number() const;
    Fst french_house_number_one() const;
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

}  // namespace text_processing::fst::builder::everyday
