// The parts of the everyday classes of Hindi, Japanese and Chinese, shared by
// their files: byte classes, small builders, and the class that builds the
// classes, its members defined by family in
//   asian_everyday.cpp               the class list and the pieces all use
//   asian_dates_and_times.cpp        clock times, time ranges, dates without a year
//   asian_amounts_and_fractions.cpp  ranges, fractions, scores, versions, money
//   asian_codes_and_addresses.cpp    codes, e-mail and web addresses, mobile numbers
//   chinese_everyday.cpp             Chinese alone: 两 before a measure word,
//                                    ordinals, discounts, units after 每
//   hindi_everyday.cpp               Hindi alone: times, heights, amounts, titles,
//                                    ordinals written the English way, idioms
#pragma once

#include "text_processing/fst/builder/language_profile.h"
#include "text_processing/fst/builder/number_grammar.h"
#include "text_processing/fst/builder/token_classifier.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace text_processing::fst::builder::asian {

inline bool asia_nonzero_byte(int byte) { return byte >= '1' && byte <= '9'; }
inline bool asia_address_byte(int byte) {
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9');
}

inline bool asia_non_ascii_byte(int byte) { return byte >= 0x80; }
inline bool asia_capital_byte(int byte) { return byte >= 'A' && byte <= 'Z'; }

inline Fst asia_digit() { return byte_class(is_ascii_digit); }

// The digits 0 to 9, each with the word said for it.
inline StringPairs asia_digit_pairs(const std::vector<std::string>& digit_words) {
    StringPairs pairs;
    for (int d = 0; d <= 9; ++d) pairs.emplace_back(std::to_string(d), digit_words[static_cast<std::size_t>(d)]);
    return pairs;
}

// The capital letters among `letter_names`, with their names.
inline StringPairs asia_capital_names(const StringPairs& letter_names) {
    StringPairs capitals;
    for (const auto& [letter, name] : letter_names) {
        if (asia_capital_byte(static_cast<unsigned char>(letter[0]))) capitals.emplace_back(letter, name);
    }
    return capitals;
}

// At least `least` digits, and at most `most` when given, each said on its
// own with `separator` between them, as one text piece.
Fst asia_spelled_digits(const StringPairs& digit_pairs, const std::string& separator, int least,
                        std::optional<int> most = std::nullopt);

// Hindi: `item`, then more of them after a comma or after और, या or तथा
// ("312/7, 280/9 और 150/10"): a word that tells the first what it is
// tells the others too.
Fst hindi_list_of(const Fst& item);

inline Fst asia_class(Fst body) { return class_writer("cardinal", {insert("preserve_order: true "), std::move(body)}); }

inline std::vector<std::string> hindi_closing_marks() { return {"\xE0\xA5\xA4", "\xE0\xA5\xA5"}; }  // । ॥

class AsianEveryday {
public:
    AsianEveryday(const NumberTables& tables, const LanguageProfile& profile)
        : tables_(tables), p_(profile), lang_(profile.language) {}

    std::vector<TokenClass> classes() const;
    ClassifierExtras extras() const;

private:
    // asian_everyday.cpp: what every family uses.
    const std::string& words(std::uint64_t value) const { return tables_.words(value); }
    std::string separator() const { return p_.spaced ? " " : ""; }
    Fst integer() const;
    Fst amount() const;
    Fst year_digits() const;
    static std::string trimmed(std::string word);

    // asian_dates_and_times.cpp: clock times, time ranges, times taken and dates without a year.
    Fst clock() const;
    Fst clock_hour() const;
    Fst clock_minute() const;
    Fst wave() const;
    Fst wave_open() const;
    Fst time_ranges() const;
    Fst written_day() const;
    Fst counted_time() const;
    Fst open_time_ranges() const;
    Fst short_dates() const;
    Fst month_days_from(int first_day) const;
    static std::vector<std::string> bracketed_weekdays();
    Fst dates_in_context() const;
    Fst month_piece() const;
    Fst day_piece(const std::string& counter) const;
    Fst month_days_with_hao() const;
    Fst padded_counters() const;
    StringPairs written_hours(int first, int last, const std::function<std::string(int)>& said) const;
    Fst counted_sixtieths(const std::string& counter, const std::string& zero = "") const;
    static Fst time_taken(const Fst& hours, const Fst& minutes, const Fst& seconds);
    Fst chinese_time_part(const std::string& counter) const;
    Fst chinese_leading_time_part(const std::string& counter, int most = 59) const;
    Fst chinese_time_taken() const;
    Fst chinese_minutes_and_seconds() const;
    Fst chinese_times_taken_in_context(bool after_word_only = false) const;
    Fst chinese_times_to_fractions() const;
    Fst chinese_minutes_past_an_hour() const;
    Fst chinese_clock_with_seconds() const;

    // asian_amounts_and_fractions.cpp: ranges, fractions, scores, versions and amounts.
    Fst range() const;
    Fst japanese_counted_ranges() const;
    std::vector<std::string> chinese_unit_words() const;
    Fst unit_ranges() const;
    std::string fraction_words(int numerator, int denominator) const;
    Fst fraction() const;
    Fst slash_fractions(bool ratios) const;
    std::vector<std::string> shared_nouns() const;
    Fst fractions_in_context() const;
    Fst versions(bool named) const;
    Fst fraction_characters() const;
    std::string mixed_words(int whole, int numerator, int denominator) const;
    Fst scores() const;
    Fst plus_amounts() const;
    Fst money_with_scale() const;
    Fst written_speeds() const;
    Fst blood_pressures(bool after_word_only = false) const;
    Fst per_unit() const;

    // asian_codes_and_addresses.cpp: digits said one by one, codes, addresses and mobile numbers.
    std::vector<std::string> code_digit_words() const;
    Fst spelled_digits(const std::vector<std::string>& digit_words, int least) const;
    Fst spelled_digits(int least) const;
    StringPairs code_digit_pairs_from(int first) const;
    Fst spelled_tail(int count) const;
    Fst spelled_rest() const;
    Fst capitals(int least, int most) const;
    Fst codes() const;
    Fst labelled_codes() const;
    struct AddressWords {
        std::string at, dot, slash, dash, underscore, colon;
    };
    AddressWords address_words() const;
    Fst address() const;
    Fst chinese_address_label() const;
    static StringPairs hindi_address_words();
    static StringPairs hindi_letter_names();
    Fst hindi_address_label() const;
    Fst mobile() const;

    // chinese_everyday.cpp: the Chinese classes.
    static std::vector<std::string> chinese_measure_words();
    Fst chinese_count() const;
    Fst chinese_pairs() const;
    Fst chinese_clock() const;
    Fst chinese_ordinal() const;
    Fst chinese_year_and_ordinal() const;
    StringPairs discount_digit_pairs() const;
    Fst chinese_discounts() const;
    Fst chinese_discount_side() const;
    Fst chinese_discount_ranges() const;
    Fst chinese_per_unit() const;

    // hindi_everyday.cpp: the Hindi classes.
    std::string hindi_time_words(int hour, int minute) const;
    Fst hindi_clock(const std::string& mark = ":") const;
    Fst hindi_counted_minutes(bool quarters) const;
    Fst hindi_clock_time() const;
    Fst hindi_durations() const;
    Fst hindi_minutes_and_seconds() const;
    Fst japanese_durations() const;
    Fst japanese_clock_with_seconds() const;
    Fst hindi_clock_periods() const;
    Fst hindi_feet_and_inches() const;
    Fst hindi_half_spans() const;
    Fst hindi_slashed_numbers() const;
    Fst hindi_closed_amounts() const;
    Fst hindi_weekday_ranges() const;
    Fst hindi_idioms() const;
    Fst hindi_titles() const;
    Fst hindi_english_ordinals() const;
    Fst hindi_dimensions() const;
    Fst hindi_multiplied_amounts() const;
    Fst hindi_counted() const;

    const NumberTables& tables_;
    const LanguageProfile& p_;
    std::string lang_;
};

}  // namespace text_processing::fst::builder::asian
