#include "text_processing/normalize.h"

#include "text_processing/custom_rules.h"
#include "text_processing/itn/en/address.h"
#include "text_processing/itn/en/cardinal.h"
#include "text_processing/itn/en/date.h"
#include "text_processing/itn/en/decimal.h"
#include "text_processing/itn/en/electronic.h"
#include "text_processing/itn/en/fraction.h"
#include "text_processing/itn/en/measure.h"
#include "text_processing/itn/en/money.h"
#include "text_processing/itn/en/ordinal.h"
#include "text_processing/itn/en/punctuation.h"
#include "text_processing/itn/en/telephone.h"
#include "text_processing/itn/en/time.h"
#include "text_processing/itn/en/whitelist.h"
#include "text_processing/itn/en/word.h"
#include "text_processing/itn/en/word_table.h"
#include "text_processing/pretokenize.h"
#include "text_processing/text_utils.h"
#include "text_processing/tn/en/address.h"
#include "text_processing/tn/en/amount_before_noun.h"
#include "text_processing/tn/en/cardinal.h"
#include "text_processing/tn/en/date.h"
#include "text_processing/tn/en/decimal.h"
#include "text_processing/tn/en/electronic.h"
#include "text_processing/tn/en/fraction.h"
#include "text_processing/tn/en/math.h"
#include "text_processing/tn/en/measure.h"
#include "text_processing/tn/en/money.h"
#include "text_processing/tn/en/ordinal.h"
#include "text_processing/tn/en/range.h"
#include "text_processing/tn/en/roman.h"
#include "text_processing/tn/en/room.h"
#include "text_processing/tn/en/serial.h"
#include "text_processing/tn/en/telephone.h"
#include "text_processing/tn/en/time.h"
#include "text_processing/tn/en/whitelist.h"
#include "text_processing/tn/en/word.h"
#include "text_processing/tn/en/written_number.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <functional>
#include <unordered_map>
#include <vector>

namespace text_processing {

namespace {

using itn::en::holds_inner_word;
using itn::en::join_words;

using SpanParser = std::optional<std::string> (*)(std::string_view span);
// A parser that also sees the token after the span (empty at the text's end).
using SpanParserBeforeToken = std::optional<std::string> (*)(std::string_view span, std::string_view next_token);

std::optional<std::string> plain_cardinal(std::string_view span) {
    return itn::en::cardinal::parse_with_reading(span, itn::en::cardinal::words_to_number);
}

std::optional<std::string> digit_group_cardinal(std::string_view span) {
    return itn::en::cardinal::parse_with_reading(span, itn::en::cardinal::words_to_number_aviation);
}

// The byte offsets of each " and " in `text`, ASCII letters compared without
// case; none when there are more than `most`.
std::vector<std::size_t> and_joiners(std::string_view text, std::size_t most) {
    std::vector<std::size_t> joiners;
    for (std::size_t at = text.find(' '); at != std::string_view::npos; at = text.find(' ', at + 1)) {
        if (at + 5 > text.size() || !equals_ignoring_ascii_case(text.substr(at, 5), " and ")) continue;
        if (joiners.size() == most) return {};
        joiners.push_back(at);
    }
    return joiners;
}

// An amount of money, else a number, read whole; a lone "zero" stays a word.
std::optional<std::string> amount_or_number(std::string_view text) {
    if (auto amount = itn::en::money::parse(text)) return amount;
    auto number = plain_cardinal(text);
    if (number && *number == trim(text)) return std::nullopt;
    return number;
}

// "five dollars and ten dollars", "ten and twelve": amounts or numbers
// joined by "and" stay apart ("$5 and $10", "10 and 12"); read as one
// phrase, the telephone reader would write their digits side by side. A
// number or an amount may hold an "and" itself ("two hundred and twelve and
// three hundred and five"), so each way of cutting at the joiners is tried,
// the longest amounts first; one number read whole is left to the cardinal
// reader.
std::optional<std::string> amounts_joined_by_and(std::string_view text) {
    constexpr std::size_t most_joiners = 6;
    const std::string_view written = trim(text);
    const std::vector<std::size_t> joiners = and_joiners(written, most_joiners);
    if (joiners.empty() || plain_cardinal(written)) return std::nullopt;
    // read[i]: the text after joiner i - 1 (the whole text for i = 0) read
    // as two amounts or more; filled from the end.
    std::vector<std::optional<std::string>> read(joiners.size() + 1);
    for (std::size_t i = joiners.size(); i-- > 0;) {
        const std::size_t from = i == 0 ? 0 : joiners[i - 1] + 5;
        for (std::size_t j = joiners.size(); j-- > i && !read[i];) {
            const auto amount = amount_or_number(written.substr(from, joiners[j] - from));
            if (!amount) continue;
            auto rest = amount_or_number(written.substr(joiners[j] + 5));
            if (!rest && j + 1 < joiners.size()) rest = read[j + 1];
            if (rest) read[i] = *amount + std::string(written.substr(joiners[j], 5)) + *rest;
        }
    }
    return read[0];
}

// Spoken to written, expressions, in trial order: custom rules, whitelist,
// punctuation, word, time, date, money, measure, decimal, amounts joined by
// "and", telephone, electronic, fraction, whole number before a fraction,
// ordinal, cardinal.
constexpr std::array<SpanParser, 16> ITN_EXPRESSION_PARSERS = {
    custom_rules::parse,
    itn::en::whitelist::parse,
    itn::en::punctuation::parse,
    itn::en::word::parse,
    itn::en::time::parse,
    itn::en::date::parse,
    itn::en::money::parse,
    itn::en::measure::parse,
    itn::en::decimal::parse,
    amounts_joined_by_and,
    itn::en::telephone::parse,
    itn::en::electronic::parse,
    itn::en::fraction::parse,
    itn::en::fraction::parse_whole_before_fraction,
    itn::en::ordinal::parse,
    plain_cardinal,
};

// In running text a lone "one" is mostly a pronoun or an article-like word
// ("one of the best", "one day"); it is written as a digit only inside a
// longer number.
std::optional<std::string> cardinal_in_sentence(std::string_view span) {
    if (equals_ignoring_ascii_case(trim(span), "one")) return std::nullopt;
    return plain_cardinal(span);
}

// More than four number words in a row are read as one number only when
// they are said as one, in order ("three hundred and sixty five"); digits in
// a row and groups side by side are as likely a list or several numbers.
std::optional<std::string> long_cardinal_in_sentence(std::string_view span) {
    // Most long spans end in a word that is no number: they go at once.
    const std::size_t last_space = span.rfind(' ');
    const std::string_view last = last_space == std::string_view::npos ? span : span.substr(last_space + 1);
    if (!itn::en::cardinal::words_to_ordered_number(last)) return std::nullopt;
    return itn::en::cardinal::parse_with_reading(span, itn::en::cardinal::words_to_ordered_number);
}

// Ordinals below ten stay words in prose ("the first time", "came third").
// A lone "second" is left to the option that keeps it a word: without it the
// sentence writes "came 2nd", and "second" as a length of time ("wait a
// second") is kept by its own row.
bool is_small_ordinal_word(std::string_view word) {
    static constexpr std::array<std::string_view, 9> SMALL = {"zeroth", "first", "third",   "fourth", "fifth",
                                                              "sixth",  "seventh", "eighth", "ninth"};
    return std::any_of(SMALL.begin(), SMALL.end(),
                       [&](std::string_view s) { return equals_ignoring_ascii_case(word, s); });
}

std::optional<std::string> ordinal_in_sentence(std::string_view span) {
    if (is_small_ordinal_word(trim(span))) return std::nullopt;
    return itn::en::ordinal::parse(span);
}

// "the doctor", "my doctor": after a determiner a title word is the common
// noun, not a title before a name, and stays a word (unless the caller has a
// rule of their own for it).
std::optional<std::string> common_noun_title(std::string_view span) {
    static constexpr std::array<std::string_view, 17> DETERMINERS = {"the",   "a",    "an",    "my",  "your", "his",
                                                                     "her",   "our",  "their", "its", "this", "that",
                                                                     "every", "each", "no",    "any", "some"};
    static constexpr std::array<std::string_view, 4> TITLES = {"doctor", "mister", "misses", "saint"};
    const std::vector<std::string_view> words = split_words(span);
    if (words.size() != 2) return std::nullopt;
    const auto is_one_of = [](std::string_view word, const auto& list) {
        return std::any_of(list.begin(), list.end(),
                           [&](std::string_view w) { return equals_ignoring_ascii_case(word, w); });
    };
    if (!is_one_of(words[0], DETERMINERS) || !is_one_of(words[1], TITLES)) return std::nullopt;
    if (custom_rules::parse(words[1])) return std::nullopt;
    return std::string(span);
}

// Set phrases whose ordinal stays a word ("in the first place", "second
// hand"), and "second" as a length of time ("wait a second", "per second").
std::optional<std::string> ordinal_set_phrase(std::string_view span) {
    static constexpr std::array<std::string_view, 26> PHRASES = {
        "in the first place", "in the second place", "at first sight",  "at first glance", "first of all",
        "first hand",         "second hand",         "second nature",   "second thoughts", "second to none",
        "second best",        "second guess",        "second opinion",  "second chance",   "a second",
        "one second",         "per second",          "split second",    "every second",    "each second",
        "this second",        "that second",         "next second",     "a split second",  "second of all",
        "second,"};
    const std::string_view written = trim(span);
    // Most spans hold neither word: they go at once.
    if (written.size() < 7 || written.size() > 18) return std::nullopt;
    if (written.find("irst") == std::string_view::npos && written.find("econd") == std::string_view::npos &&
        written.find("IRST") == std::string_view::npos && written.find("ECOND") == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string lower = lowercase(written);
    if (std::find(PHRASES.begin(), PHRASES.end(), lower) == PHRASES.end()) return std::nullopt;
    if (custom_rules::parse(written)) return std::nullopt;
    return std::string(written);
}

// "a second floor flat": the article before an ordinal that takes figures
// stays with it, so "a second" is not kept as a length of time.
std::optional<std::string> ordinal_before_noun_in_sentence(std::string_view span) {
    const std::string_view written = trim(span);
    if (written.size() > 2 && (written[0] == 'a' || written[0] == 'A') && written[1] == ' ') {
        const auto rest = itn::en::ordinal::parse_before_noun_or_month(written.substr(2));
        if (!rest) return std::nullopt;
        return std::string(written.substr(0, 2)) + *rest;
    }
    return itn::en::ordinal::parse_before_noun_or_month(written);
}

// "five to ten minutes", "twenty to thirty percent": two counts joined by
// "to" before what they count are a range, not minutes to the hour.
bool is_counted_noun(std::string_view lower_word) {
    static constexpr std::array<std::string_view, 8> IRREGULAR = {"people", "percent", "children", "men",
                                                                  "women",  "feet",    "teeth",    "dozen"};
    static constexpr std::array<std::string_view, 12> NOT_PLURAL = {
        "this", "does", "plus", "thus", "less", "unless", "always", "perhaps", "towards", "besides", "across",
        "whereas"};
    if (std::find(IRREGULAR.begin(), IRREGULAR.end(), lower_word) != IRREGULAR.end()) return true;
    if (lower_word.size() < 4 || !lower_word.ends_with('s') || !is_lower_ascii_word(lower_word)) return false;
    return std::find(NOT_PLURAL.begin(), NOT_PLURAL.end(), lower_word) == NOT_PLURAL.end();
}

// "two to three hundred people": the scale said once belongs to both counts.
int128 with_shared_scale(int128 from, const std::vector<std::string_view>& from_words,
                         const std::vector<std::string_view>& until_words) {
    static constexpr std::array<std::pair<std::string_view, int>, 2> SCALES = {{{"hundred", 100}, {"thousand", 1000}}};
    if (until_words.empty() || from >= 100) return from;
    for (const auto& [word, value] : SCALES) {
        if (std::find(from_words.begin(), from_words.end(), word) != from_words.end()) return from;
    }
    for (const auto& [word, value] : SCALES) {
        if (until_words.back() == word) return from * value;
    }
    return from;
}

// A quick test that spares most spans holding "to" from being split: the
// word before the first " to " must end a count.
bool count_before_to(std::string_view written) {
    static constexpr std::array<std::string_view, 30> ENDS = {
        "one",     "two",      "three",    "four",    "five",    "six",     "seven",    "eight",
        "nine",    "ten",      "eleven",   "twelve",  "thirteen", "fourteen", "fifteen", "sixteen",
        "seventeen", "eighteen", "nineteen", "twenty", "thirty",  "forty",   "fifty",    "sixty",
        "seventy", "eighty",   "ninety",   "hundred", "thousand", "zero"};
    const std::size_t to = written.find(" to ");
    if (to == std::string_view::npos) return false;
    const std::size_t space = written.rfind(' ', to == 0 ? 0 : to - 1);
    const std::string_view word =
        space == std::string_view::npos || space >= to ? written.substr(0, to) : written.substr(space + 1, to - space - 1);
    return std::any_of(ENDS.begin(), ENDS.end(), [&](std::string_view end) { return equals_ignoring_ascii_case(word, end); });
}

std::optional<std::string> count_range_in_sentence(std::string_view span) {
    constexpr std::size_t most_words_a_side = 3;
    const std::string_view written = trim(span);
    if (!count_before_to(written)) return std::nullopt;
    const std::string lower = lowercase(written);
    const std::vector<std::string_view> words = split_words(lower);
    const std::vector<std::string_view> written_words = split_words(written);
    if (words.size() < 4 || words.size() != written_words.size()) return std::nullopt;
    const auto to = std::find(words.begin(), words.end(), "to");
    const std::size_t at = static_cast<std::size_t>(to - words.begin());
    const std::size_t last = words.size() - 1;
    if (at == 0 || at > most_words_a_side || at + 1 >= last || last - at - 1 > most_words_a_side) return std::nullopt;
    for (const std::string_view word : words) {
        if (word == "a" || word == "and") return std::nullopt;
    }
    const std::string from_text = join_words(words, 0, at);
    const std::string joiner = " " + std::string(written_words[at]) + " ";
    const std::string until_text = join_words(written_words, at + 1, words.size());
    // "ten to fifteen dollars" is $10 to $15.
    if (auto until_money = itn::en::money::parse(until_text)) {
        const auto from_money = itn::en::money::parse(from_text + " " + std::string(words[last]));
        if (!from_money) return std::nullopt;
        return *from_money + joiner + *until_money;
    }
    auto from = itn::en::cardinal::words_to_number(from_text);
    if (!from) return std::nullopt;
    const std::vector<std::string_view> from_words(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(at));
    const std::vector<std::string_view> until_words(words.begin() + static_cast<std::ptrdiff_t>(at + 1),
                                                    words.begin() + static_cast<std::ptrdiff_t>(last));
    from = with_shared_scale(*from, from_words, until_words);
    if (auto measure = itn::en::measure::parse(until_text)) return to_decimal(*from) + joiner + *measure;
    if (!is_counted_noun(words[last])) return std::nullopt;
    const auto until = itn::en::cardinal::words_to_number(join_words(words, at + 1, last));
    if (!until) return std::nullopt;
    return to_decimal(*from) + joiner + to_decimal(*until) + " " + std::string(written_words[last]);
}

// "twelve dollars and fifty" is $12.50, but the number after "and" counts
// what follows it where that is an amount or a counted noun of its own
// ("five dollars and ten dollars", "five dollars and ten people"): then the
// dollars end before "and". next_token: the token after the span.
std::optional<std::string> money_in_spoken_sentence(std::string_view span, std::string_view next_token) {
    auto amount = itn::en::money::parse(span);
    if (!amount || next_token.empty() || !holds_inner_word(span, "and")) return amount;
    const std::string lower = lowercase(trim(span));
    const std::size_t joiner = lower.rfind(" and ");
    if (joiner == std::string::npos || lower.ends_with(" cents") || lower.ends_with(" cent")) return amount;
    const std::string said_after = lower.substr(joiner + 5);
    // The "and" inside the dollars ("two hundred and fifty dollars").
    if (said_after.find("dollar") != std::string::npos) return amount;
    const std::string next = lowercase(next_token);
    const std::string counted = said_after + " " + next;
    if (itn::en::money::parse(counted) || itn::en::measure::parse(counted) || is_counted_noun(next)) {
        return std::nullopt;
    }
    return amount;
}

// "chapters eleven to fourteen", "aged thirteen to fifteen": after a plural
// noun, or "aged", two rising counts joined by "to" are a range of what it
// names, not a ratio or a score ("the ratio was one to two", "won three to
// one"), whose words stay as said. A range that counts the word after it
// ("costs ten to fifteen dollars") is read with that word. next_token: the
// token after the span.
std::optional<std::string> range_after_noun_in_sentence(std::string_view span, std::string_view next_token) {
    constexpr std::size_t most_words_a_side = 3;
    if (!holds_inner_word(span, "to")) return std::nullopt;
    const std::vector<std::string_view> written_words = split_words(span);
    const std::string lower = lowercase(span);
    const std::vector<std::string_view> words = split_words(lower);
    if (words.size() < 4 || words.size() != written_words.size()) return std::nullopt;
    if (words[0] != "aged" && !is_counted_noun(words[0])) return std::nullopt;
    const std::size_t at = static_cast<std::size_t>(std::find(words.begin() + 1, words.end(), "to") - words.begin());
    if (at < 2 || at - 1 > most_words_a_side || at + 1 >= words.size() || words.size() - at - 1 > most_words_a_side) {
        return std::nullopt;
    }
    if (std::any_of(words.begin(), words.end(), [](std::string_view w) { return w == "a" || w == "and"; })) {
        return std::nullopt;
    }
    const auto from = itn::en::cardinal::words_to_number(join_words(words, 1, at));
    const std::string until_words = join_words(words, at + 1, words.size());
    const auto until = itn::en::cardinal::words_to_number(until_words);
    if (!from || !until || *from >= *until) return std::nullopt;
    if (!next_token.empty()) {
        const std::string next = lowercase(next_token);
        const std::string counted = until_words + " " + next;
        if (is_counted_noun(next) || itn::en::money::parse(counted) || itn::en::measure::parse(counted)) {
            return std::nullopt;
        }
    }
    return std::string(written_words[0]) + " " + to_decimal(*from) + " " + std::string(written_words[at]) + " " +
           to_decimal(*until);
}

// "one to two" that the time reader did not take is a ratio or a score: its
// words stay together as they were said.
std::optional<std::string> ratio_in_sentence(std::string_view span) {
    const std::vector<std::string_view> words = split_words(span);
    if (words.size() != 3 || !equals_ignoring_ascii_case(words[1], "to")) return std::nullopt;
    for (const std::string_view side : {words[0], words[2]}) {
        const std::string lower = lowercase(side);
        if (lower == "a" || lower == "and") return std::nullopt;
        const auto value = itn::en::cardinal::words_to_number(lower);
        if (!value || *value > 99) return std::nullopt;
    }
    return std::string(span);
}

// When a row of the spoken-to-written sentence chain is tried.
enum class When {
    always,
    digit_reading,          // only with the digit-group option
    plain_short_span,       // only without it, and on spans of at most four words
    plain_long_span,        // only without it, and on spans of more than four words
    not_lone_second,        // not for a span holding a lone "second" when the option keeps it
};

struct SentenceRow {
    SpanParser parse;
    std::uint8_t priority;
    When when;
    // Whether the parser reads a span whole. The number readers drop "a" and
    // "and", so a span starting with "and" or ending with "a" or "and" would
    // swallow that word ("cats and two dogs" to "cats 2 dogs"), and so would
    // one starting with the article before a number ("a five percent
    // raise"), and one opening with a scale word would count it once
    // ("several thousand" to "several 1000"); rows that do not read whole
    // spans are not offered such spans.
    bool reads_whole_span;
    // The row's answer is the span itself, to be kept as written.
    bool keeps_span = false;
    // Set instead of `parse` for a reading that depends on the token after the span.
    SpanParserBeforeToken parse_before_token = nullptr;
};

// Spoken to written, sentence spans, in trial order (with the option that
// keeps a lone "second" a word, the ordinal and date rows skip spans that
// hold one): custom rules 110, determiner and title word kept 105, mark
// name used as a noun kept 104, ordinal set phrase kept 105, whitelist
// (whole phrases) 100, punctuation 98, labelled number or code 96, house
// number 96, money (its cents after "and" judged by the next token) 95,
// measure 90, digit-group cardinal 89, date 88, ordinal before a noun or
// month 88, range of counts 87, range after the noun it counts 87, range of
// hours 86, time 85, ratio kept 84, electronic 82, decimal 80, fraction 78,
// whole number before a fraction 78, telephone digits 77, digit string 76,
// ordinal 75, cardinal 70 (of more than four words only when said in order
// as one number). Electronic addresses, telephone numbers, ordinals and
// cardinals take only what running text holds with confidence.
constexpr std::array<SentenceRow, 27> ITN_SENTENCE_CHAIN = {{
    {custom_rules::parse, 110, When::always, true},
    {common_noun_title, 105, When::always, true, true},
    {itn::en::punctuation::noun_use, 104, When::always, true, true},
    {ordinal_set_phrase, 105, When::always, true, true},
    {itn::en::whitelist::parse_whole_phrase, 100, When::always, true},
    {itn::en::punctuation::parse, 98, When::always, false},
    {itn::en::cardinal::parse_label_number, 96, When::always, true},
    {itn::en::address::parse_house_number, 96, When::always, false},
    {nullptr, 95, When::always, false, false, money_in_spoken_sentence},
    {itn::en::measure::parse, 90, When::always, false},
    {digit_group_cardinal, 89, When::digit_reading, false},
    // "in the second quarter of twenty twenty five" gives "in the Q2 2025";
    // "the twelfth of june" is the date 12 june before it is an ordinal.
    {itn::en::date::parse, 88, When::not_lone_second, false},
    {ordinal_before_noun_in_sentence, 88, When::not_lone_second, false},
    {count_range_in_sentence, 87, When::always, false},
    {nullptr, 87, When::always, false, false, range_after_noun_in_sentence},
    {itn::en::time::parse_range, 86, When::always, false},
    {itn::en::time::parse_in_running_text, 85, When::always, false},
    {ratio_in_sentence, 84, When::always, false, true},
    {itn::en::electronic::parse_in_running_text, 82, When::always, false},
    {itn::en::decimal::parse, 80, When::always, false},
    {itn::en::fraction::parse, 78, When::always, false},
    {itn::en::fraction::parse_whole_before_fraction, 78, When::always, false},
    {itn::en::telephone::parse_spoken_digits, 77, When::always, false},
    {itn::en::address::parse_digit_run, 76, When::always, false},
    {ordinal_in_sentence, 75, When::not_lone_second, false},
    {cardinal_in_sentence, 70, When::plain_short_span, false},
    {long_cardinal_in_sentence, 70, When::plain_long_span, false},
}};

// Written to spoken, expressions, in trial order: whitelist, number sign,
// math, roman numerals, money, measure, date, slash date after a cue, time,
// fraction, electronic, range, telephone, ordinal, decimal, cardinal.
constexpr std::array<SpanParser, 16> TN_EXPRESSION_PARSERS = {
    tn::en::whitelist::parse,
    tn::en::cardinal::parse_number_sign,
    tn::en::math::parse,
    tn::en::roman::parse,
    tn::en::money::parse,
    tn::en::measure::parse_everyday,
    tn::en::date::parse,
    tn::en::date::parse_slash_date_after_cue,
    tn::en::time::parse,
    tn::en::fraction::parse,
    tn::en::electronic::parse,
    tn::en::range::parse,
    tn::en::telephone::parse,
    tn::en::ordinal::parse,
    tn::en::decimal::parse,
    tn::en::cardinal::parse,
};

// The money reader takes points anywhere in an amount ("$1.2.3"), so in a
// sentence it would swallow the full stop after an amount ("costs $3.50.")
// and misread it; the span without the stop is offered next.
std::optional<std::string> money_in_sentence(std::string_view span) {
    if (span.ends_with('.')) return std::nullopt;
    return tn::en::money::parse(span);
}

// "a $150 fee", "a €20 note", "the $12 dessert", "the new $80 billion
// fund": a whole amount before the thing it prices or describes is said as
// one phrase with it, its unit singular. The span is the amount and its noun,
// or the one or two words before the amount too (the article that makes the
// amount describe any noun, and a word between them). next_token: the token
// after the span, empty at the text's end ("were" after "the $5 drinks").
std::optional<std::string> money_before_noun_in_sentence(std::string_view span, std::string_view next_token) {
    const std::size_t space = span.rfind(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const std::string_view noun = span.substr(space + 1);
    const std::string_view head = span.substr(0, space);
    namespace priced = tn::en::priced_nouns;
    if (const auto amount = tn::en::money::parse_before_noun(head)) {
        if (!priced::amount_describes_next_word(priced::AmountLead::none, noun, next_token)) return std::nullopt;
        return *amount + " " + std::string(noun);
    }
    const std::size_t first_space = head.find(' ');
    if (first_space == std::string_view::npos) return std::nullopt;
    std::string_view second_before;
    std::string_view before = head.substr(0, first_space);
    std::string_view rest = head.substr(first_space + 1);
    // Most spans hold no amount there: the money reader turns them away first, and cheaply.
    auto amount = tn::en::money::parse_before_noun(rest);
    if (!amount) {
        const std::size_t second_space = rest.find(' ');
        if (second_space == std::string_view::npos) return std::nullopt;
        second_before = before;
        before = rest.substr(0, second_space);
        amount = tn::en::money::parse_before_noun(rest.substr(second_space + 1));
    }
    if (!amount || !priced::amount_describes_next_word(priced::amount_lead(second_before, before), noun, next_token)) {
        return std::nullopt;
    }
    const std::string lead = second_before.empty() ? std::string(before) : std::string(second_before) + " " + std::string(before);
    return lead + " " + *amount + " " + std::string(noun);
}

// "in 24:37", "47:12": a time taken, unless a.m. or p.m. after it makes it
// a clock time ("in 10:30 am").
std::optional<std::string> time_taken_in_sentence(std::string_view span, std::string_view next_token) {
    const std::string next = lowercase(next_token);
    if (next == "am" || next == "pm" || next == "a" || next == "p" || next.starts_with("a.m") || next.starts_with("p.m")) {
        return std::nullopt;
    }
    return tn::en::time::parse_time_taken(span);
}

// "see p. 7": "p." before a page's number is "page", as "pp." is "pages".
std::optional<std::string> page_in_sentence(std::string_view span) {
    if (!span.starts_with("p.")) return std::nullopt;
    const std::string_view number = trim(span.substr(2));
    if (number.empty() || number.size() > 5 || !tn::en::all_ascii_digits(number) || number.front() == '0') return std::nullopt;
    const auto reading = tn::en::cardinal::parse(number);
    if (!reading) return std::nullopt;
    return "page " + *reading;
}

// "There were 20 in the room": after a space, "in" is the preposition far
// more often than the unit; "12in" and 12" are still inches, and so is "in"
// after feet ("5 ft 10 in").
std::optional<std::string> measure_in_sentence(std::string_view span) {
    if (span.size() > 3 && equals_ignoring_ascii_case(span.substr(span.size() - 3), " in") &&
        span.find(" ft") == std::string_view::npos) {
        return std::nullopt;
    }
    return tn::en::measure::parse_everyday(span);
}

// The same for a range ending in a measure ("2010-2014 in office").
std::optional<std::string> range_in_sentence(std::string_view span) {
    if (span.size() > 3 && equals_ignoring_ascii_case(span.substr(span.size() - 3), " in")) return std::nullopt;
    return tn::en::range::parse(span);
}

// "Apt. 12 on Fifth Ave": a street name holds no preposition or article, so
// the number before one is no house number. "12 Oak Dr. after the bridge":
// before a lower-case word the point is the abbreviation's and is read with
// it.
std::optional<std::string> address_in_sentence(std::string_view span) {
    static constexpr std::array<std::string_view, 12> LINKING_WORDS = {"on", "in", "at", "to", "the", "of",
                                                                       "and", "from", "near", "by", "for", "with"};
    const std::vector<std::string_view> words = split_words(span);
    for (std::size_t i = 1; i + 1 < words.size(); ++i) {
        if (std::find(LINKING_WORDS.begin(), LINKING_WORDS.end(), words[i]) != LINKING_WORDS.end()) return std::nullopt;
    }
    if (words.size() > 2 && words[words.size() - 2].ends_with('.') && is_lower_ascii_word(words.back())) {
        const std::string_view street = span.substr(0, static_cast<std::size_t>(words[words.size() - 2].data() - span.data()) +
                                                           words[words.size() - 2].size() - 1);
        const auto reading = tn::en::address::parse(street);
        if (!reading) return std::nullopt;
        return *reading + " " + std::string(words.back());
    }
    return tn::en::address::parse(span);
}

// "Come in.": at a sentence's end "in." is the preposition and its full
// stop; after a number the measure rows read inches.
std::optional<std::string> whitelist_in_sentence(std::string_view span) {
    if (span == "in.") return std::nullopt;
    return tn::en::whitelist::parse(span);
}

// "6 ft. tall", "16 oz., price", "Baker St., London": the point of a unit
// or street abbreviation before a lower-case word or a comma is the
// abbreviation's, read with it; the word or the comma stays.
std::optional<std::string> abbreviation_point_inside_sentence(std::string_view span) {
    std::string_view head;
    std::string tail;
    if (span.ends_with(".,")) {
        head = span.substr(0, span.size() - 2);
        tail = ",";
    } else {
        const std::size_t space = span.rfind(' ');
        if (space == std::string_view::npos || space < 2 || span[space - 1] != '.') return std::nullopt;
        const std::string_view next = span.substr(space + 1);
        if (!is_lower_ascii_word(next)) return std::nullopt;
        head = span.substr(0, space - 1);
        tail = " " + std::string(next);
    }
    if (head.empty() || !std::isalpha(static_cast<unsigned char>(head.back()))) return std::nullopt;
    // With its point "in" after a number is the unit ("15 in. long").
    auto reading = head.ends_with(" in") ? tn::en::measure::parse_everyday(head) : measure_in_sentence(head);
    if (!reading) reading = address_in_sentence(head);
    if (!reading) return std::nullopt;
    return *reading + tail;
}

// "on Tue. The rest": an abbreviation's point before a capitalised word also
// ends the sentence, and stays. Titles ("Dr. Smith") and a month or day
// after the point ("Tue. Jan 5") are read as before.
std::optional<std::string> abbreviation_ending_sentence(std::string_view span) {
    static constexpr std::array<std::string_view, 17> TITLES = {"Dr.",  "St.",  "Mr.",  "Mrs.", "Ms.",  "Prof.",
                                                                "Jr.",  "Sr.",  "Gen.", "Gov.", "Sgt.", "Capt.",
                                                                "Lt.",  "Rev.", "No.",  "Sen.", "Rep."};
    const std::vector<std::string_view> words = split_words(span);
    if (words.size() != 2 || !words[0].ends_with('.')) return std::nullopt;
    if (std::find(TITLES.begin(), TITLES.end(), words[0]) != TITLES.end()) return std::nullopt;
    const std::string_view next = words[1];
    if (next.size() < 2 || next.front() < 'A' || next.front() > 'Z' || !is_lower_ascii_word(next.substr(1))) {
        return std::nullopt;
    }
    if (tn::en::whitelist::parse(next) || tn::en::date::parse(std::string(next) + " 1")) return std::nullopt;
    const auto reading = tn::en::whitelist::parse(words[0]);
    if (!reading) return std::nullopt;
    return *reading + ". " + std::string(next);
}

struct TnRow {
    SpanParser parse;
    std::uint8_t priority;
    // The cardinal parser ignores commas wherever they stand, so a span
    // ending in the comma after a number ("5," in "5, then") would drop that
    // comma from the sentence; such rows are not offered spans that begin or
    // end with a split-off comma.
    bool takes_edge_commas;
    // Set instead of `parse` for a reading that depends on what follows the span.
    SpanParserBeforeToken parse_before_token = nullptr;
};

// Written to spoken, sentence spans, in trial order (not priority order):
// street named without a number 101, abbreviation ending a sentence 100,
// abbreviation point inside a sentence 100, whitelist (not "in." alone)
// 100, number sign 96, math 96, roman numerals 94, page 100, room 100, money before
// the noun it prices 95, money 95, measure 90,
// street address 89, date 88, slash date after a cue 88, time taken 85, time 85, fraction
// 81, electronic 82, range 79, telephone 78, ordinal 75, decimal 73,
// cardinal 70, serial code 65, word 60.
constexpr std::array<TnRow, 26> TN_SENTENCE_CHAIN = {{
    {tn::en::address::parse_street_name, 101, false},
    {abbreviation_ending_sentence, 100, false},
    {abbreviation_point_inside_sentence, 100, true},
    {whitelist_in_sentence, 100, false},
    {tn::en::cardinal::parse_number_sign, 96, false},
    {tn::en::math::parse, 96, false},
    {tn::en::roman::parse, 94, false},
    {page_in_sentence, 100, false},
    {tn::en::room::parse, 100, false},
    {nullptr, 95, false, money_before_noun_in_sentence},
    {money_in_sentence, 95, false},
    {measure_in_sentence, 90, false},
    {address_in_sentence, 89, false},
    {tn::en::date::parse, 88, false},
    {tn::en::date::parse_slash_date_after_cue, 88, false},
    {nullptr, 85, false, time_taken_in_sentence},
    {tn::en::time::parse, 85, false},
    {tn::en::fraction::parse, 81, false},
    {tn::en::electronic::parse, 82, false},
    {range_in_sentence, 79, false},
    {tn::en::telephone::parse, 78, false},
    {tn::en::ordinal::parse, 75, false},
    {tn::en::decimal::parse, 73, false},
    {tn::en::cardinal::parse, 70, false},
    {tn::en::serial::parse, 65, false},
    {tn::en::word::parse, 60, false},
}};

// "a" before a number other than a scale word is the article of the phrase
// ("a five percent raise"), not part of the number ("a hundred").
bool starts_with_article_before_number(std::string_view span) {
    if (span.size() < 3 || (span[0] != 'a' && span[0] != 'A') || span[1] != ' ') return false;
    const std::vector<std::string_view> words = split_words(span);
    if (words.size() < 2 || !equals_ignoring_ascii_case(words[0], "a")) return false;
    const std::string second = lowercase(words[1]);
    static constexpr std::array<std::string_view, 5> SCALES = {"hundred", "thousand", "million", "billion",
                                                               "trillion"};
    if (std::find(SCALES.begin(), SCALES.end(), second) != SCALES.end()) return false;
    return itn::en::cardinal::words_to_number(second).has_value();
}

// "several thousand people", "two and a half million people": a scale word
// that opens a span counts what was said before it, which no reader took;
// read alone it would be one of its kind (1000), a wrong amount.
bool starts_with_scale_word(std::string_view first_word) {
    // Scale words are four to eleven ASCII letters; most words fail at once.
    const bool letters = std::all_of(first_word.begin(), first_word.end(),
                                     [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; });
    if (first_word.size() < 4 || first_word.size() > 11 || !letters) return false;
    return itn::en::cardinal::is_scale_word(lowercase(first_word));
}

// "between five hundred and six hundred": a scale word belongs to the
// number said before it, so no span ends right before one ("five hundred
// and six" would be 506, and the scale word left over).
bool may_end_before_spoken(std::string_view next_token) { return !starts_with_scale_word(next_token); }

// A sentence span joins tokens with single spaces, so its words are the
// pieces between them.
bool has_filler_edge(std::string_view span) {
    const std::size_t first_space = span.find(' ');
    const std::size_t last_space = span.rfind(' ');
    const std::string_view first = span.substr(0, first_space);
    const std::string_view last = last_space == std::string_view::npos ? span : span.substr(last_space + 1);
    return equals_ignoring_ascii_case(first, "and") || equals_ignoring_ascii_case(last, "and") ||
           equals_ignoring_ascii_case(last, "a") || starts_with_article_before_number(span) ||
           starts_with_scale_word(first);
}

struct SentenceOptions {
    bool digit_reading;
    bool keep_lone_second;
};

// "second" on its own, not the end of a longer ordinal ("twenty second").
bool holds_lone_second(std::string_view span) {
    const std::vector<std::string_view> words = split_words(span);
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (!equals_ignoring_ascii_case(words[i], "second")) continue;
        if (i == 0 || !itn::en::cardinal::words_to_number(words[i - 1])) return true;
    }
    return false;
}

bool row_applies(const SentenceRow& row, std::string_view span, std::size_t words, const SentenceOptions& options) {
    switch (row.when) {
        case When::always:
            return true;
        case When::digit_reading:
            return options.digit_reading;
        case When::plain_short_span:
            return !options.digit_reading && words <= 4;
        case When::plain_long_span:
            return !options.digit_reading && words > 4;
        case When::not_lone_second:
            return !(options.keep_lone_second && holds_lone_second(span));
    }
    return false;
}

std::optional<ParsedSpan> itn_parse_span(std::string_view span, std::size_t words, std::string_view next_token,
                                         const SentenceOptions& options) {
    if (words == 0) return std::nullopt;
    const bool filler_edge = has_filler_edge(span);
    for (const SentenceRow& row : ITN_SENTENCE_CHAIN) {
        if (!row_applies(row, span, words, options)) continue;
        if (filler_edge && !row.reads_whole_span) continue;
        auto text = row.parse != nullptr ? row.parse(span) : row.parse_before_token(span, next_token);
        if (text) return ParsedSpan{std::move(*text), row.priority, row.keeps_span};
    }
    return std::nullopt;
}

// Offers a span (its text and its word count) to a path's chain.
// next_token: the token after the span, empty at the text's end.
using SpanChain =
    std::function<std::optional<ParsedSpan>(std::string_view span, std::size_t words, std::string_view next_token)>;

// The chain's answers for the spans already offered in one text: a text
// repeats its phrases, and every answer costs a run through the whole chain.
// Bounded, so a long text's memo stays small.
class SpanMemo {
public:
    explicit SpanMemo(const SpanChain& chain) : chain_(chain) {}

    std::optional<ParsedSpan> operator()(std::string_view span, std::size_t words, std::string_view next_token) {
        key_.assign(span).append(1, '\0').append(std::to_string(words)).append(1, '\0').append(next_token);
        if (const auto found = answers_.find(key_); found != answers_.end()) return found->second;
        auto answer = chain_(span, words, next_token);
        if (answers_.size() >= entry_limit) answers_.clear();
        answers_.emplace(key_, answer);
        return answer;
    }

private:
    static constexpr std::size_t entry_limit = 1 << 14;
    const SpanChain& chain_;
    std::string key_;
    std::unordered_map<std::string, std::optional<ParsedSpan>> answers_;
};

// Whether a span may end right before a token; nothing means it always may.
using SpanEndTest = bool (*)(std::string_view next_token);

std::string search_spans(std::string_view text, std::uint32_t max_span_tokens, const SpanChain& chain,
                         SpanEndTest may_end_before = nullptr) {
    SpanMemo remembered(chain);
    const std::vector<Pretoken> tokens = pretokenize(text);
    const std::size_t n = tokens.size();
    const std::size_t limit = std::max<std::uint32_t>(max_span_tokens, 1);
    std::string output;
    std::string span;
    // span_end[k]: bytes and words of the span of tokens h .. h + k.
    std::vector<std::pair<std::size_t, std::size_t>> span_end;
    std::size_t h = 0;
    while (h < n) {
        const std::size_t last = std::min<std::size_t>(n, h + std::min(limit, n));
        span.clear();
        span_end.clear();
        std::size_t words = 0;
        for (std::size_t i = h; i < last; ++i) {
            if (i > h) span.append(tokens[i].space_before);
            if (i == h || !tokens[i].space_before.empty()) ++words;
            span.append(tokens[i].text);
            span_end.emplace_back(span.size(), words);
        }
        std::optional<ParsedSpan> best;
        std::size_t best_end = 0;
        // Longest span first: the first accepted candidate is the one that stays.
        for (std::size_t e = last; e > h && !best; --e) {
            if (may_end_before != nullptr && e < n && !may_end_before(tokens[e].text)) continue;
            const auto [bytes, span_words] = span_end[e - h - 1];
            const std::string_view span_text = std::string_view(span).substr(0, bytes);
            auto candidate = remembered(span_text, span_words, e < n ? std::string_view(tokens[e].text) : std::string_view{});
            if (!candidate) continue;
            const std::string_view trimmed = trim(candidate->text);
            if (trimmed.empty() || (trimmed == span_text && !candidate->kept)) continue;
            best = std::move(candidate);
            best_end = e;
        }
        if (best) {
            push_detokenized(output, tokens[h].space_before, best->text);
            h = best_end;
        } else {
            push_detokenized(output, tokens[h].space_before, tokens[h].text);
            ++h;
        }
    }
    return output;
}

std::string replace_double_backticks(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '`' && i + 1 < text.size() && text[i + 1] == '`') {
            result.push_back('"');
            ++i;
        } else {
            result.push_back(text[i]);
        }
    }
    return result;
}

template <std::size_t N>
std::string first_answer(const std::array<SpanParser, N>& parsers, std::string_view text) {
    const std::string_view trimmed = trim(text);
    for (SpanParser parse : parsers) {
        if (auto result = parse(trimmed)) return std::move(*result);
    }
    return std::string(trimmed);
}

// A sentence ending in an abbreviation ("on Tue.", "and so on, etc.") ends
// with the abbreviation's point, which also is its full stop: when the point
// was read with the abbreviation, the stop is put back.
std::string with_final_stop(std::string_view written, std::string spoken) {
    const auto is_ascii_alnum = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    };
    if (written.size() >= 2 && written.back() == '.' && is_ascii_alnum(written[written.size() - 2]) && !spoken.empty() &&
        is_ascii_alnum(spoken.back())) {
        spoken.push_back('.');
    }
    return spoken;
}

}  // namespace

std::string normalize_inner(std::string_view text) { return first_answer(ITN_EXPRESSION_PARSERS, text); }

std::string normalize_sentence_inner(std::string_view text, std::uint32_t max_span_tokens, bool digit_reading,
                                     bool keep_lone_second) {
    const std::string_view trimmed = trim(text);
    if (trimmed.empty()) return {};
    const SentenceOptions options{digit_reading, keep_lone_second};
    return search_spans(
        trimmed, max_span_tokens,
        [&](std::string_view span, std::size_t words, std::string_view next_token) {
            return itn_parse_span(span, words, next_token, options);
        },
        may_end_before_spoken);
}

std::string tn_normalize(std::string_view text) { return first_answer(TN_EXPRESSION_PARSERS, text); }

std::string tn_normalize_sentence_with_max_span(std::string_view text, std::uint32_t max_span_tokens) {
    const std::string_view trimmed = trim(text);
    if (trimmed.empty()) return {};
    const std::string quoted = replace_double_backticks(trimmed);
    return with_final_stop(quoted, search_spans(quoted, max_span_tokens, [](std::string_view span, std::size_t, std::string_view next_token) {
                               return tn_parse_span(span, next_token);
                           }));
}

std::optional<ParsedSpan> tn_parse_span(std::string_view span, std::string_view next_token) {
    if (span.empty()) return std::nullopt;
    const bool edge_comma = span.front() == ',' || span.back() == ',';
    for (const TnRow& row : TN_SENTENCE_CHAIN) {
        if (edge_comma && !row.takes_edge_commas) continue;
        auto text = row.parse != nullptr ? row.parse(span) : row.parse_before_token(span, next_token);
        if (text) return ParsedSpan{std::move(*text), row.priority};
    }
    return std::nullopt;
}

}  // namespace text_processing
