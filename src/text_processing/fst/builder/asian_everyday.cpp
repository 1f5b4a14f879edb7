// The everyday classes of Hindi, Japanese and Chinese each language reads,
// at their costs, and the pieces every family of them uses.
#include "text_processing/fst/builder/asian_everyday.h"

#include "text_processing/fst/builder/asian_everyday_parts.h"
#include "text_processing/fst/builder/hindi_matches_and_travel.h"

namespace text_processing::fst::builder {
namespace asian {
namespace {

bool asia_word_byte(int byte) { return byte >= 0x80 || (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z'); }

}  // namespace

std::vector<TokenClass> AsianEveryday::classes() const {
    std::vector<TokenClass> out;
    out.push_back({asia_class(range()), 0.9f, "range"});
    // Below a range's cost: the counter after it is part of the range.
    if (lang_ == "ja") out.push_back({asia_class(japanese_counted_ranges()), 0.85f, "counted range"});
    out.push_back({asia_class(fraction()), 0.9f, "fraction"});
    out.push_back({asia_class(address()), 0.9f, "address"});
    out.push_back({class_writer("telephone", {insert("preserve_order: true "), mobile()}), 0.9f, "mobile"});
    if (lang_ == "hi") {
        out.push_back({asia_class(hindi_titles()), 0.9f, "title"});
        // A bare year costs less than a count, a count of nouns less
        // than a year and a word.
        out.push_back({class_writer("date", {insert("preserve_order: true "), field_writer("year", year_digits())}),
                       0.95f, "year"});
        out.push_back({asia_class(hindi_counted()), 0.9f, "counted"});
        out.push_back({asia_class(hindi_clock_time()), 0.85f, "clock time"});
        out.push_back({asia_class(hindi_english_ordinals()), 0.9f, "English ordinal"});
        out.push_back({asia_class(hindi_dimensions()), 0.9f, "dimensions"});
        out.push_back({asia_class(hindi_multiplied_amounts()), 0.9f, "multiplied amount"});
        out.push_back({asia_class(hindi_durations()), 0.9f, "duration"});
        // Below a clock time's cost: the word beside it tells a time taken.
        out.push_back({asia_class(hindi_minutes_and_seconds()), 0.8f, "time taken"});
        out.push_back({asia_class(hindi_feet_and_inches()), 0.9f, "feet and inches"});
        out.push_back({asia_class(hindi_closed_amounts()), 0.9f, "closed amount"});
        out.push_back({asia_class(hindi_half_spans()), 0.88f, "half span"});
        // Above a date's and a fraction's cost: what neither reads.
        out.push_back({asia_class(hindi_slashed_numbers()), 0.97f, "slashed numbers"});
        for (auto& match_or_travel : hindi_match_and_travel_classes(tables_, hindi_letter_names())) out.push_back(std::move(match_or_travel));
    }
    if (lang_ == "zh") {
        // Below money and measures, which read 2 as 二.
        out.push_back({asia_class(chinese_pairs()), 0.85f, "two"});
        // 第 before a number makes it an ordinal: 第二个, never 第两个.
        out.push_back({asia_class(chinese_ordinal()), 0.8f, "ordinal"});
        out.push_back({asia_class(chinese_year_and_ordinal()), 0.8f, "year and ordinal"});
        // 95折: a discount of two digits is read digit by digit (九五折).
        out.push_back({asia_class(chinese_discounts()), 0.8f, "discount"});
        // 5-7折, 5~7折: a range of discounts, 五到七折.
        out.push_back({asia_class(chinese_discount_ranges()), 0.8f, "discount range"});
        // h:mm:ss and m:ss are a time taken where the words around them
        // say so, m:ss also where it is past any hour; h:mm:ss elsewhere is
        // a time of day.
        out.push_back({asia_class(chinese_times_taken_in_context()), 0.8f, "time taken"});
        out.push_back({asia_class(chinese_times_to_fractions()), 0.8f, "time taken"});
        out.push_back({asia_class(chinese_minutes_past_an_hour()), 0.85f, "time taken"});
        out.push_back({asia_class(chinese_clock_with_seconds()), 0.9f, "clock time"});
    }
    if (lang_ != "hi") out.push_back({asia_class(scores()), 0.9f, "score"});
    if (lang_ == "ja") out.push_back({asia_class(plus_amounts()), 0.9f, "plus amount"});
    if (lang_ != "hi") out.push_back({asia_class(padded_counters()), 0.9f, "padded counter"});
    if (lang_ == "ja") out.push_back({asia_class(written_speeds()), 0.85f, "speed"});
    // Below a date's and a fraction's cost.
    if (lang_ != "hi") out.push_back({asia_class(blood_pressures()), 0.85f, "blood pressure"});
    if (lang_ == "ja") out.push_back({asia_class(japanese_durations()), 0.9f, "duration"});
    // Below a duration's cost: "12:00:00に" is a time of day and に.
    if (lang_ == "ja") out.push_back({asia_class(japanese_clock_with_seconds()), 0.85f, "clock time"});
    out.push_back({asia_class(fraction_characters()), 0.9f, "fraction character"});
    // Below the Chinese 两 before 万 and 亿: "和￥2亿" is 和 and an amount.
    out.push_back({class_writer("money", {insert("preserve_order: true "), money_with_scale()}), 0.8f, "money scale"});
    out.push_back({asia_class(time_ranges()), 0.9f, "time range"});
    // Below a time or count and the word holding the dash: "19:00〜、".
    if (lang_ == "ja") out.push_back({asia_class(open_time_ranges()), 0.85f, "open time range"});
    // Above a fraction's cost: 1/2 stays a half, 5/1 and 6/25 are dates.
    out.push_back({asia_class(short_dates()), 0.95f, "short date"});
    // ja, zh: below it from the fifth day on, where a date is far commoner
    // than a fraction: 5/10 is May 10th, 3/4 stays three quarters.
    if (lang_ != "hi") out.push_back({asia_class(month_days_from(5)), 0.89f, "short date"});
    if (lang_ != "hi") {
        // Below that date: a slash pair that is a share of people or of an
        // amount, or a ratio, with the words that tell so.
        out.push_back({asia_class(fractions_in_context()), 0.85f, "fraction in context"});
        // Below a fraction's cost: a slash pair where a date is plain.
        out.push_back({asia_class(dates_in_context()), 0.85f, "date in context"});
        // Below the date and the word 号… after it: 12/3号 十二月三号.
        out.push_back({asia_class(month_days_with_hao()), 0.85f, "short date"});
        // "v2.0.1", "Version 2.0": each part a number, 点 between them.
        out.push_back({asia_class(versions(true)), 0.9f, "version"});
        // Without the word, three parts or more; above a dotted date's cost.
        out.push_back({asia_class(versions(false)), 0.97f, "version"});
    }
    out.push_back({asia_class(codes()), 0.9f, "code"});
    out.push_back({asia_class(unit_ranges()), 0.9f, "unit range"});
    // "每kg价格", "kgあたり": a unit without its number, after a word.
    if (lang_ == "zh") out.push_back({asia_class(chinese_per_unit()), 0.9f, "per unit"});
    if (lang_ == "ja") {
        out.push_back({asia_class(concat({per_unit(), field_writer("text", any_of({"あたり", "当たり", "ごと", "毎"}))})), 0.9f,
                       "per unit"});
    }
    // A code with the word that names it ("订单号：…", "番号は…") beats
    // the word and a number.
    out.push_back({asia_class(labelled_codes()), 0.8f, "labelled code"});
    if (lang_ == "hi") {
        out.push_back({asia_class(hindi_clock_periods()), 0.9f, "AM/PM"});
        out.push_back({asia_class(hindi_idioms()), 0.85f, "idiom"});
    }
    return out;
}

ClassifierExtras AsianEveryday::extras() const {
    ClassifierExtras extras;
    if (lang_ == "zh") {
        extras.word_classes.push_back({asia_class(chinese_per_unit()), 0.9f, "per unit"});
        // Straight after an amount with its unit ("400米第2名", "跑5公里用时
        // 3:45"): the word that starts them tells them from a number. Their
        // forms that start with digits are left out: after every number
        // they would start again at each digit of a run, and the search
        // would follow each such split of every run of digits in a text.
        extras.classes_after_numbers = {{asia_class(chinese_ordinal()), 0.8f, "ordinal"},
                                        {asia_class(chinese_times_taken_in_context(true)), 0.8f, "time taken"},
                                        {asia_class(blood_pressures(true)), 0.85f, "blood pressure"}};
    }
    // ja "¥398/kg": 三百九十八円、キログラムあたり.
    if (lang_ == "ja") extras.word_classes.push_back({asia_class(concat({remove("/"), per_unit(), text_piece("あたり")})), 0.9f, "per unit"});
    if (lang_ != "hi") {
        extras.word_breaks = {"½", "¼", "¾", "⅓", "⅔"};
        extras.words_of_one_script = true;
    }
    if (lang_ == "ja") {
        // "先は〒100-0005": the postal mark is read with the postcode
        // after it, so no word holds it; on its own it stays as written.
        extras.word_breaks.push_back("〒");
        extras.word_classes.push_back({asia_class(field_writer("text", accept("〒"))), 1.0f, "postal mark"});
        // "1,500円+税": a plus sign before a word is said with it.
        const Fst word = field_writer("text", plus(byte_class(asia_non_ascii_byte)));
        extras.word_classes.push_back({asia_class(concat({remove("+"), text_piece(p_.plus_word), word})), 0.95f, "plus sign"});
    }
    if (lang_ == "hi") {
        extras.word_classes.push_back({asia_class(hindi_weekday_ranges()), 0.9f, "weekday range"});
        // "टोल-फ़्री", "ई-मेल", "Wi-Fi": a hyphen inside a word stays as
        // written, the word one token, whatever else the line holds.
        const Fst part = plus(byte_class(asia_word_byte));
        extras.word_classes.push_back(
            {asia_class(field_writer("text", concat({part, plus(concat({accept("-"), part}))}))), 0.95f, "hyphenated word"});
        // "कोविड-19": a Hindi word and a number joined by a hyphen stay
        // joined; Latin letters before one are a code's (AI-101).
        extras.word_classes.push_back(
            {asia_class(concat({field_writer("text", concat({plus(byte_class(asia_non_ascii_byte)), accept("-")})),
                                field_writer("integer", integer())})),
             0.9f,
             "word and number"});
        // "₹499।", "10:30 बजे।": the danda ends a sentence as a full stop
        // does, so no word holds it and it may follow a number.
        extras.word_breaks = hindi_closing_marks();
        extras.script_marks = hindi_closing_marks();
    }
    return extras;
}

Fst AsianEveryday::integer() const {
    Fst western = written_integer(p_.group_marks);
    if (lang_ != "hi") return western;
    // 1,50,000: lakhs and crores grouped by two digits.
    const Fst two = concat({remove(","), asia_digit(), asia_digit()});
    const Fst indian = concat({byte_class(asia_nonzero_byte), optional(asia_digit()), plus(two), remove(","), asia_digit(),
                               asia_digit(), asia_digit()});
    return unite({std::move(western), indian});
}

// A whole number or one with a decimal part (36.5), the point said.
Fst AsianEveryday::amount() const {
    const std::string point = trimmed(tables_.decimal_word("point"));
    return unite({field_writer("integer", integer()), concat({field_writer("integer", integer()), remove("."), text_piece(point),
                                                              field_writer("fraction", plus(asia_digit()))})});
}

Fst AsianEveryday::year_digits() const {
    return unite({concat({accept("1"), byte_class(asia_nonzero_byte), asia_digit(), asia_digit()}),
                  concat({accept("20"), asia_digit(), asia_digit()})});
}

std::string AsianEveryday::trimmed(std::string word) {
    word.erase(0, word.find_first_not_of(' '));
    word.erase(word.find_last_not_of(' ') + 1);
    return word;
}

}  // namespace asian

std::vector<TokenClass> asian_everyday_classes(const NumberTables& tables, const LanguageProfile& profile) {
    if (profile.language != "hi" && profile.language != "ja" && profile.language != "zh") return {};
    return asian::AsianEveryday(tables, profile).classes();
}

ClassifierExtras asian_everyday_extras(const NumberTables& tables, const LanguageProfile& profile) {
    if (profile.language != "hi" && profile.language != "ja" && profile.language != "zh") return {};
    return asian::AsianEveryday(tables, profile).extras();
}

}  // namespace text_processing::fst::builder
