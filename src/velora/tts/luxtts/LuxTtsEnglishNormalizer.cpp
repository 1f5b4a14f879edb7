#include "velora/tts/luxtts/LuxTtsEnglishNormalizer.h"

#include "text_processing/tn/en/amount_before_noun.h"
#include "text_processing/tn/en/room_words_table.h"
#include "velora/tts/luxtts/LuxTtsMoneyWords.h"
#include "velora/tts/luxtts/LuxTtsTimeWords.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <functional>
#include <limits>
#include <map>
#include <numeric>
#include <set>

namespace velora::LuxTtsEnglishNormalizer {

namespace {

using platform::text::RegexMatch;
using platform::text::RegularExpression;

constexpr std::array<const char*, 20> luxNormOnes{
    "zero",    "one",     "two",       "three",    "four",     "five",    "six",
    "seven",   "eight",   "nine",      "ten",      "eleven",   "twelve",  "thirteen",
    "fourteen", "fifteen", "sixteen",  "seventeen", "eighteen", "nineteen"};
constexpr std::array<const char*, 10> luxNormTens{"",      "",      "twenty",  "thirty", "forty",
                                                  "fifty", "sixty", "seventy", "eighty", "ninety"};
constexpr std::array<std::pair<std::uint64_t, const char*>, 4> luxNormScales{{
    {1000000000000ULL, "trillion"}, {1000000000ULL, "billion"}, {1000000ULL, "million"}, {1000ULL, "thousand"}}};

// Copies into a new text: replacing in place moves the rest of the text at
// every match, the square of a long run's length ("1,000,1,000,...").
std::string luxNormReplaceAll(std::string text, std::string_view from, std::string_view to) {
    std::size_t at = text.find(from);
    if (at == std::string::npos) return text;
    std::string result;
    result.reserve(text.size());
    std::size_t copied = 0;
    for (; at != std::string::npos; at = text.find(from, copied)) {
        result.append(text, copied, at - copied);
        result += to;
        copied = at + from.size();
    }
    result.append(text, copied, std::string::npos);
    return result;
}

std::string luxNormCardinal(std::uint64_t n) {
    if (n < 20) return luxNormOnes[n];
    if (n < 100) {
        std::string words = luxNormTens[n / 10];
        if (n % 10 != 0) words += std::string("-") + luxNormOnes[n % 10];
        return words;
    }
    if (n < 1000) {
        std::string words = std::string(luxNormOnes[n / 100]) + " hundred";
        if (n % 100 != 0) words += " " + luxNormCardinal(n % 100);
        return words;
    }
    std::string joined;
    std::uint64_t remaining = n;
    const auto addPart = [&joined](const std::string& part) { if (!joined.empty()) joined += ", ";
        joined += part; };
    for (const auto& [scale, word] : luxNormScales) {
        if (remaining >= scale) {
            addPart(luxNormCardinal(remaining / scale) + " " + word);
            remaining %= scale;
        }
    }
    if (remaining > 0) addPart(luxNormCardinal(remaining));
    return joined;
}

// A rule's replacement reads the match alone, or (inText) the match and the
// text it was found in, for rules decided by the words around a number.
struct LuxNormNumberRule {
    using Replacement = std::function<std::string(const RegexMatch&)>;
    using InText = std::function<std::string(const RegexMatch&, std::string_view)>;
    LuxNormNumberRule(RegularExpression rulePattern, Replacement byMatch)
        : pattern(std::move(rulePattern)), replacement(std::move(byMatch)) {}
    LuxNormNumberRule(RegularExpression rulePattern, InText byMatchInText)
        : pattern(std::move(rulePattern)), inText(std::move(byMatchInText)) {}
    RegularExpression pattern;
    Replacement replacement;
    InText inText;
};

constexpr std::array<const char*, 12> luxNormMonths{"January", "February", "March",     "April",   "May",      "June",
                                                    "July",    "August",   "September", "October", "November", "December"};

// Digits read one by one, as after a decimal point.
std::string luxNormDigitWords(std::string_view digits) {
    std::string words;
    for (const char c : digits) {
        if (c < '0' || c > '9') continue;
        if (!words.empty()) words += ' ';
        words += luxNormOnes[static_cast<std::size_t>(c - '0')];
    }
    return words;
}

// A whole number in words; one too large for the reader is read digit by digit.
std::string luxNormWholeWords(std::string_view digits) {
    const auto value = readInteger(digits);
    return value ? cardinalWords(*value) : luxNormDigitWords(digits);
}

// "7.25" reads seven point two five; "2.0.1", a version, two point zero point one.
std::string luxNormPointWords(std::string_view number) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = number.find('.', start);
        parts.push_back(number.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    std::string words = luxNormWholeWords(parts[0]);
    for (std::size_t k = 1; k < parts.size(); ++k) {
        words += " point " + (parts.size() == 2 ? luxNormDigitWords(parts[k]) : luxNormWholeWords(parts[k]));
    }
    return words;
}

// The plural of number words: nineteen ninety -> nineteen nineties, six -> sixes.
std::string luxNormPluralWords(std::string words) {
    if (!words.empty() && words.back() == 'y') return words.substr(0, words.size() - 1) + "ies";
    if (!words.empty() && words.back() == 'x') return words + "es";
    return words + "s";
}

std::string luxNormTrimmed(const std::string& words) {
    const std::size_t first = words.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return words.substr(first, words.find_last_not_of(' ') - first + 1);
}

// The month and day of a date as words: December twenty-fourth.
std::string luxNormMonthDay(std::int64_t month, std::int64_t day) {
    return std::string(luxNormMonths[static_cast<std::size_t>(month - 1)]) + " " + ordinalize(cardinalWords(day));
}

bool luxNormIsMonthDay(std::int64_t month, std::int64_t day) {
    return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

// Month/day/year: a date (the year says so).
std::string luxNormDate(const RegexMatch& m) {
    const std::int64_t month = readInteger(m.group(1)).value_or(0);
    const std::int64_t day = readInteger(m.group(2)).value_or(0);
    if (!luxNormIsMonthDay(month, day)) return m.group(0);
    const std::string year = m.group(3);
    const std::int64_t value = readInteger(year).value_or(0);
    return " " + luxNormMonthDay(month, day) + ", " +
           luxNormTrimmed(year.size() == 4 ? expandNumber(value) : cardinalWords(value)) + " ";
}

// How far the rules that read a number's context look for words around it.
constexpr std::size_t luxNormContextBytes = 100;

// The sentence a match stands in, as far as the context reaches: from after
// the last ".", "!" or "?" before it to the next one after it.
std::string_view luxNormSentenceAround(std::string_view text, const RegexMatch& m) {
    const auto range = m.utf8Range().value_or(platform::text::TextRange{});
    const auto matchStart = static_cast<std::size_t>(range.start);
    const auto matchEnd = static_cast<std::size_t>(range.end);
    const std::size_t reach = matchStart > luxNormContextBytes ? matchStart - luxNormContextBytes : 0;
    const std::size_t mark = text.substr(reach, matchStart - reach).find_last_of(".!?");
    std::size_t start = mark == std::string_view::npos ? reach : reach + mark + 1;
    const auto isLetter = [&text](std::size_t at) { return std::isalpha(static_cast<unsigned char>(text[at])) != 0; };
    while (start > 0 && start < matchStart && isLetter(start) && isLetter(start - 1)) ++start;  // no part of a word
    const std::size_t end = std::min(text.find_first_of(".!?", matchEnd), matchEnd + luxNormContextBytes);
    return text.substr(start, std::min(end, text.size()) - start);
}

// The lower-case ASCII words of a text, in order.
std::vector<std::string> luxNormLowerWords(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    for (const char c : text) {
        if (std::isalpha(static_cast<unsigned char>(c)) || (c == '\'' && !word.empty())) {
            word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else if (!word.empty()) {
            words.push_back(std::move(word));
            word.clear();
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

// The few words just before a match, read across full stops (Tel. 555-0134).
std::vector<std::string> luxNormWordsBefore(std::string_view text, const RegexMatch& m, std::size_t count) {
    const auto matchStart = static_cast<std::size_t>(m.utf8Range().value_or(platform::text::TextRange{}).start);
    const std::size_t from = matchStart > luxNormContextBytes ? matchStart - luxNormContextBytes : 0;
    auto words = luxNormLowerWords(text.substr(from, matchStart - from));
    if (from > 0 && !words.empty()) words.erase(words.begin());  // perhaps cut
    if (words.size() > count) words.erase(words.begin(), words.end() - static_cast<std::ptrdiff_t>(count));
    return words;
}

bool luxNormAnyWordIn(const std::vector<std::string>& words, const std::set<std::string, std::less<>>& set) {
    return std::any_of(words.begin(), words.end(), [&set](const std::string& word) { return set.count(word) > 0; });
}

// Digits said one by one, zero as "oh": five five five, oh one three four.
std::string luxNormSpokenDigits(std::string_view digits) {
    std::string words;
    for (const char c : digits) {
        if (!words.empty()) words += ' ';
        words += c == '0' ? std::string("oh") : std::string(luxNormOnes[static_cast<std::size_t>(c - '0')]);
    }
    return words;
}

// Groups of digits said one by one, the groups set off by commas.
std::string luxNormDigitGroups(const RegexMatch& m) {
    std::string words;
    for (std::size_t k = 1; k <= m.groupCount(); ++k) {
        if (m.participated(k)) words += (words.empty() ? "" : ", ") + luxNormSpokenDigits(m.group(k));
    }
    return " " + words + " ";
}

// A telephone number written in groups, each said digit by digit: "+44 20"
// reads plus four four, two oh.
std::string luxNormGroupedPhone(const RegexMatch& m) {
    const bool international = m.text()[0] == '+';
    std::string words = international ? " plus " : " ";
    words += luxNormSpokenDigits(m.group(1));
    std::string group;
    for (const char c : m.group(2) + " ") {
        if (c >= '0' && c <= '9') {
            group += c;
        } else if (!group.empty()) {
            words += ", " + luxNormSpokenDigits(group);
            group.clear();
        }
    }
    return words + " ";
}

// A whole number and a proper fraction: two and a half, one and two thirds.
std::string luxNormMixedNumber(const RegexMatch& m) {
    const auto whole = readInteger(m.group(1));
    const std::int64_t numerator = readInteger(m.group(2)).value_or(0);
    const std::int64_t denominator = readInteger(m.group(3)).value_or(0);
    if (!whole || numerator < 1 || numerator >= denominator) return m.group(0);
    std::string part = luxNormTrimmed(expandFraction(numerator, denominator));
    if (numerator == 1) part = "a " + part.substr(part.find(' ') + 1);
    return " " + cardinalWords(*whole) + " and " + part + " ";
}

// A telephone number's digits one by one, zero as "oh", its groups set off by commas.
std::string luxNormPhoneWords(const RegexMatch& m) {
    std::string words;
    for (std::size_t k = 1; k <= m.groupCount(); ++k) {
        if (!m.participated(k)) continue;
        const std::string digits = m.group(k);
        // A toll-free prefix is said as a number: one eight hundred.
        if (digits.size() == 3 && digits[0] != '0' && digits.substr(1) == "00") {
            words += (words.empty() ? "" : ", ") + cardinalWords(readInteger(digits).value_or(0));
            continue;
        }
        words += (words.empty() ? "" : ", ") + luxNormSpokenDigits(digits);
    }
    return " " + words + " ";
}

// Three digits, a hyphen and four: a local telephone number, or a range of
// counts (250-1000 words). It is a range when nothing says telephone (no area
// code or prefix, no word such as call or phone before it in the sentence),
// the second number has no leading zero and is the larger.
std::string luxNormPhoneOrRange(const RegexMatch& m, std::string_view text) {
    static const std::set<std::string, std::less<>> phoneWords{
        "call",   "calls",  "called", "calling", "dial",    "dialled", "dialed", "phone",  "phones",
        "telephone", "tel", "fax",    "text",    "texts",   "mobile",  "cell",   "number", "numbers",
        "contact", "reach", "ring",   "hotline", "line",    "ext",     "extension", "whatsapp", "sms"};
    const bool prefixed = m.participated(1) || m.participated(2) || m.participated(3);
    const std::string first = m.group(4);
    const std::string second = m.group(5);
    const bool range = !prefixed && second[0] != '0' && readInteger(first) < readInteger(second) &&
                       !luxNormAnyWordIn(luxNormWordsBefore(text, m, 6), phoneWords);
    if (range) return first + " to " + second;
    return luxNormPhoneWords(m);
}

// A slash pair that may be a share or a measure: a proper fraction in lowest
// terms with a denominator of halves, thirds, quarters, eighths or sixteenths.
bool luxNormLooksLikeFraction(std::int64_t numerator, std::int64_t denominator) {
    static constexpr std::array<std::int64_t, 5> denominators{2, 3, 4, 8, 16};
    return numerator >= 1 && numerator < denominator && std::gcd(numerator, denominator) == 1 &&
           std::find(denominators.begin(), denominators.end(), denominator) != denominators.end();
}

// A slash pair after a word that may start a date (on, by, from, a weekday ...)
// and perhaps a second pair that ends a range ("from 5/1 to 5/7"). "On",
// "since", "due", a weekday or a month make a date; after "by", "from",
// "before", "after" or "until" the pair may as well be a share or a measure
// ("increase by 1/4", "from 3/4 to 1/2 cup"), so a pair that looks like a
// fraction stays one (so does any proper fraction after a word of change:
// "increase by 1/5", or before a measure: "2/5 of it") unless a date is meant: a year after it, a range
// forward within one month, or a weekday, month or date word (a deadline, a
// birthday, delivery) in the sentence.
std::string luxNormDateAfterWord(const RegexMatch& m, std::string_view text) {
    static const std::set<std::string, std::less<>> dateWords{
        "deadline", "due",        "date",     "dates",     "birthday",  "anniversary", "appointment",
        "meeting",  "holiday",    "holidays", "vacation",  "trip",      "flight",      "party",
        "wedding",  "reservation", "booking", "delivery",  "deliver",   "delivered",   "shipping",
        "ship",     "ships",      "shipped",  "arrive",    "arrives",   "arrival",     "rsvp",
        "register", "registration", "submit", "submitted", "expires",   "expiry",      "expire",
        "closes",   "closed",     "opens",    "reopens",   "schedule",  "scheduled",   "postponed",
        "week",     "weekend",    "month",    "semester",  "term",      "season",      "calendar",
        "monday",   "tuesday",    "wednesday", "thursday", "friday",    "saturday",    "sunday",
        "january",  "february",   "march",    "april",     "june",      "july",        "august",
        "september", "october",   "november", "december"};
    static const RegularExpression yearAfter("^,?[ \\t]+(?:[0-9]{4}\\b|(?i:this|next|last)[ \\t]+year\\b)");
    static const RegularExpression measureAfter(
        "^[ \\t]*(?i:of|cups?|teaspoons?|tablespoons?|tsp|tbsp|inch|inches|feet|foot|ft|miles?|pounds?|lbs?|"
        "ounces?|oz|liters?|litres?|gallons?|pints?|quarts?|grams?|kg|kilos?|hours?|hrs?|days|weeks|months|years|"
        "points?|percent|times|sticks?|cans?|more|less|full|empty)\\b");
    static const std::set<std::string, std::less<>> changeWords{
        "increase", "increases", "increased", "decrease", "decreases", "decreased", "grow",    "grows",
        "grew",     "grown",     "rise",      "rises",     "rose",      "risen",     "fall",    "falls",
        "fell",     "drop",      "drops",     "dropped",   "cut",       "cuts",      "reduce",  "reduces",
        "reduced",  "raise",     "raises",    "raised",    "lower",     "lowered",   "shrink",  "shrank",
        "multiply", "divide",    "divided",   "scale",     "scaled",    "boost",     "boosted", "trim",
        "trimmed",  "slash",     "slashed",   "expand",    "expanded",  "up",        "down"};
    const std::int64_t month = readInteger(m.group(3)).value_or(0);
    const std::int64_t day = readInteger(m.group(4)).value_or(0);
    const bool range = m.participated(6);
    const std::int64_t toMonth = range ? readInteger(m.group(6)).value_or(0) : 0;
    const std::int64_t toDay = range ? readInteger(m.group(7)).value_or(0) : 0;
    // Words of time that tell no date by themselves: "since 2/3 of the votes", "on 1/4 of the plots".
    static const std::set<std::string, std::less<>> plainPrepositions{"on",      "since",    "from",  "through",
                                                                      "starting", "ending"};
    // Words that name a day in the calendar: a pair beside them in the sentence is a date.
    static const std::set<std::string, std::less<>> calendarWords{
        "due",      "deadline", "monday",    "tuesday", "wednesday", "thursday", "friday",   "saturday",
        "sunday",   "january",  "february",  "march",   "april",     "june",     "july",     "august",
        "september", "october", "november",  "december"};
    static const RegularExpression timeAfter(
        "^,?[ \\t]+(?:(?i:at)[ \\t]+)?(?:[0-9]{1,2}(?::[0-5][0-9])?[ \\t]?(?i:[ap]\\.?m)\\b|[0-9]{1,2}:[0-5][0-9]\\b|"
        "(?i:at)[ \\t]+(?i:noon|midnight)\\b)");
    const std::string word = luxNormLowerWords(m.group(2)).front();
    const bool plain = plainPrepositions.count(word) > 0;
    const bool mayBeShare = plain || word == "by" || word == "before" || word == "after" || word == "until" || word == "till";
    const auto end = static_cast<std::size_t>(m.utf8Range()->end);
    const std::string_view after = text.substr(end, luxNormContextBytes);
    bool date = luxNormIsMonthDay(month, day) && (!range || luxNormIsMonthDay(toMonth, toDay));
    if (date && mayBeShare) {
        const bool shares = luxNormLooksLikeFraction(month, day) && (!range || luxNormLooksLikeFraction(toMonth, toDay));
        // After a word of change or before a measure any proper fraction is a share: grew by 1/5, 2/5 of.
        const bool proper = month < day && (!range || toMonth < toDay);
        const bool changedBy = word == "by" && proper && luxNormAnyWordIn(luxNormWordsBefore(text, m, 6), changeWords);
        if (changedBy || (proper && measureAfter.firstMatch(after))) {
            date = false;
        } else if (shares) {
            // A range of days goes forward; a range of shares is written smaller first (1/4 to 1/2).
            // A deadline's words make a date of a pair after "by" or "until"; after a plain
            // preposition only a word of the calendar does.
            const auto sentence = luxNormLowerWords(luxNormSentenceAround(text, m));
            date = yearAfter.firstMatch(after).has_value() || timeAfter.firstMatch(after).has_value() ||
                   (range && month == toMonth && toDay > day) ||
                   luxNormAnyWordIn(sentence, plain ? calendarWords : dateWords);
        }
    }
    if (!date) return m.group(0);  // for the fraction rule
    std::string words = m.group(1) + luxNormMonthDay(month, day) + " ";
    if (range) words += luxNormLowerWords(m.group(5)).empty() ? "to " : luxNormTrimmed(m.group(5)) + " ";
    if (range) words += luxNormMonthDay(toMonth, toDay) + " ";
    return words;
}

// The word of letters that ends at byte `at` when only blanks part them ("the" before "$12" in
// "the $12"); empty otherwise.
std::string_view luxNormWordBefore(std::string_view text, std::size_t at) {
    const std::size_t blanksEnd = at;
    while (at > 0 && (text[at - 1] == ' ' || text[at - 1] == '\t')) --at;
    if (at == blanksEnd) return {};
    const std::size_t wordEnd = at;
    while (at > 0 && std::isalpha(static_cast<unsigned char>(text[at - 1]))) --at;
    return text.substr(at, wordEnd - at);
}

// The token that starts at byte `at` or after the blanks there: a word of
// letters, or whatever else runs to the next blank ("were" in "drinks were
// cheap", "." in "drinks."); empty at the text's end.
std::string_view luxNormTokenAfter(std::string_view text, std::size_t at) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (at < text.size() && blank(text[at])) ++at;
    std::size_t end = at;
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (end < text.size() && letter(text[end])) {
        while (end < text.size() && letter(text[end])) ++end;
    } else {
        while (end < text.size() && !blank(text[end])) ++end;
    }
    return text.substr(at, end - at);
}

// A whole amount said as one phrase with the noun it describes, its unit
// singular: a $150 fee, the $12 dessert, a \u20ac20 note, the new $80 billion
// fund. Anything else is left for the amount rules ($15 each, $40 for a
// family, the $45 reflects the fee).
std::string luxNormAmountBeforeNoun(const RegexMatch& m, std::string_view text) {
    namespace priced = text_processing::tn::en::priced_nouns;
    const auto start = static_cast<std::size_t>(m.utf8Range().value_or(platform::text::TextRange{}).start);
    const std::string_view before = luxNormWordBefore(text, start);
    const std::string_view secondBefore =
        before.empty() ? std::string_view{} : luxNormWordBefore(text, static_cast<std::size_t>(before.data() - text.data()));
    const auto nounEnd = static_cast<std::size_t>(m.utf8Range(4).value_or(platform::text::TextRange{}).end);
    if (!priced::amount_describes_next_word(priced::amount_lead(secondBefore, before), m.group(4),
                                            luxNormTokenAfter(text, nounEnd))) {
        return m.group(0);
    }
    const LuxTtsMoneyWords::Currency* currency = LuxTtsMoneyWords::currencyOfSign(m.group(1));
    const std::string unit = currency == nullptr ? "dollar" : currency->one;
    std::string words = luxNormPointWords(luxNormReplaceAll(m.group(2), ",", ""));
    if (m.participated(3)) words += " " + luxNormLowerWords(m.group(3)).front();
    return " " + words + " " + unit + " ";
}

// Words that make a month/day pair a date: a weekday or month beside it, or a preposition of time before it.
constexpr const char* luxNormWeekdayOrMonth =
    "(?-i:Monday|Tuesday|Wednesday|Thursday|Friday|Saturday|Sunday|Mon|Tues?|Wed|Thu(?:rs?)?|Fri|Sat|Sun|"
    "January|February|March|April|May|June|July|August|September|October|November|December|"
    "Jan|Feb|Mar|Apr|Jun|Jul|Aug|Sept?|Oct|Nov|Dec)";

const std::vector<LuxNormNumberRule>& luxNormNumberRules() {
    static const std::vector<LuxNormNumberRule> rules = [] {
        std::vector<LuxNormNumberRule> list;
        // Telephone numbers in groups: international (+44 20 7946 0958) and national with a
        // leading zero (07700 900123, 020 7946 0958), digit by digit.
        list.push_back({RegularExpression("(?<![0-9A-Za-z+])\\+([0-9]{1,3})((?:[ \\t.-][0-9]{1,5}){1,5})(?![0-9])"),
                        luxNormGroupedPhone});
        list.push_back({RegularExpression("(?<![0-9A-Za-z+.,])(0[0-9]{2,4})((?:[ \\t-][0-9]{3,6}){1,2})"
                                          "(?![0-9]|[.,][0-9])"),
                        luxNormGroupedPhone});
        // A ZIP code after its state's two capitals is read digit by digit: DC 20500.
        list.push_back({RegularExpression("(?<=\\b[A-Z]{2}[ \\t])([0-9]{5})(?:-([0-9]{4}))?(?![0-9]|[.,][0-9])"),
                        luxNormDigitGroups});
        // A telephone number (555-0134, (212) 555-0134, 1-800-555-0134), unless both halves are
        // round hundreds, which make a range (100-1000).
        list.push_back({RegularExpression("(?<![0-9\\-.,])(?:(1)-)?(?:\\(([0-9]{3})\\)[ \\t]?|([0-9]{3})-)?"
                                          "(?![1-9]00-[0-9]{2}00(?![0-9]))([0-9]{3})-([0-9]{4})(?![0-9]|[-.,][0-9])"),
                        LuxNormNumberRule::InText(luxNormPhoneOrRange)});
        // A range of two numbers: 4-6 days, 2010\u20132014 read "to" (codes like A-4-6 and dates keep theirs).
        list.push_back({RegularExpression("(?<![0-9A-Za-z\\-\u2013/.,:])([0-9]+)[ \\t]?[-\u2013][ \\t]?([0-9]+)"
                                          "(?![0-9]|[-\u2013/:][0-9]|[.,][0-9])"),
                        [](const RegexMatch& m) { return m.group(1) + " to " + m.group(2); }});
        // A minus sign before a number that stands alone: -3 degrees; not a range's or a code's hyphen.
        list.push_back({RegularExpression("(?:(?<![0-9A-Za-z\\-])-|\u2212)(?=[$\u00a3\u20ac\u00a5]?[0-9])"),
                        [](const RegexMatch&) { return std::string(" minus "); }});
        // A range of them reads "to": 10 a.m.\u20136 p.m., 9am-5pm. The minutes may follow a
        // point (7.30pm), unless the number is an amount of money ($7.30 pm) or a version's part.
        list.push_back({RegularExpression("\\b([0-9]{1,2})(?:(?::|\\.(?<![$\u00a3\u20ac\u00a5.,][0-9]{1,2}\\.))([0-5][0-9]))?"
                                          "[ \\t]?([AaPp])\\.?[Mm]\\b"
                                          "(?:\\.?[ \\t]*([-\u2013])[ \\t]*(?=[0-9]{1,2}(?:[:.][0-5][0-9])?[ \\t]?[AaPp]\\.?[Mm]\\b)|"
                                          "\\.(?=[ \\t]*[a-z,;:?!]))?"),
                        LuxTtsTimeWords::clockTime});
        list.push_back({RegularExpression("(?:\\b((?i:in|time of))[ \\t]+)?(?<![0-9:.])([0-9]{1,2}):([0-5][0-9])"
                                          "(?::([0-5][0-9]))?(?![0-9]|[:.][0-9])(?![ \\t]?(?i:[ap]\\.?m)\\b)"
                                          "(?:[ \\t]?(minutes?|mins?|seconds?|secs?|s|hours?|hrs?|h)\\b)?"),
                        LuxTtsTimeWords::timeTaken});
        list.push_back({RegularExpression("(?<![0-9:.])([01]?[0-9]|2[0-3]):([0-5][0-9])(?![0-9]|[:.][0-9])"),
                        LuxTtsTimeWords::plainClockTime});
        // A decimal comma beside a euro sign, as written where the euro is spent: 5,50 \u20ac.
        list.push_back({RegularExpression("(?<![0-9.,])(?:\u20ac[ \\t]?([0-9]{1,3}(?:\\.[0-9]{3})+|[0-9]+),([0-9]{2})"
                                          "(?![0-9]|[.,][0-9])|([0-9]{1,3}(?:\\.[0-9]{3})+|[0-9]+),([0-9]{2})[ \\t]?\u20ac)"),
                        LuxTtsMoneyWords::euroComma});
        // An ISO code before or after the amount reads as its currency: AUD 40, CAD 35.50, 200 GBP,
        // AUD 2.5bn.
        list.push_back({RegularExpression("\\b(" + LuxTtsMoneyWords::codePattern() + ")[ \\t]?([0-9][0-9.,]*[0-9]|[0-9])"
                                          "(?:(bn|mn|[KkMmBb])\\b|[ \\t]+((?i:thousand|million|billion|trillion))\\b)?"
                                          "(?![0-9])"),
                        [](const RegexMatch& m) {
                            const LuxTtsMoneyWords::Currency currency = LuxTtsMoneyWords::currencyOfCode(m.group(1));
                            if (m.participated(3)) return LuxTtsMoneyWords::scaledAmount(m.group(2), m.group(3), currency.many);
                            if (m.participated(4)) return LuxTtsMoneyWords::scaledAmount(m.group(2), m.group(4), currency.many);
                            return LuxTtsMoneyWords::amountWords(m.group(2), currency);
                        }});
        list.push_back({RegularExpression("(?<![0-9.,])([0-9][0-9.,]*[0-9]|[0-9])[ \\t](" + LuxTtsMoneyWords::codePattern() + ")\\b"),
                        [](const RegexMatch& m) { return LuxTtsMoneyWords::amountWords(m.group(1), LuxTtsMoneyWords::currencyOfCode(m.group(2))); }});
        // A whole amount before the thing it prices or describes is said as one phrase
        // with it, its unit singular: a $150 fee, a \u20ac20 note, the $12 dessert.
        // A point only before a scale word: a $2.5 million grant.
        list.push_back({RegularExpression("([$\u00a3\u20ac\u00a5])([0-9]{1,3}(?:,[0-9]{3})+|[0-9]+"
                                          "(?:\\.[0-9]+(?=[ \\t]+(?i:thousand|million|billion)\\b))?)(?![0-9.,])"
                                          "(?:[ \\t]+((?i:thousand|million|billion))\\b)?(?=[ \\t]+([A-Za-z][A-Za-z-]*))"),
                        LuxNormNumberRule::InText(luxNormAmountBeforeNoun)});
        // A number grouped by commas is a count or an amount, never a year.
        list.push_back({RegularExpression("(?<![$\u00a3\u20ac\u00a50-9.,])([0-9]{1,3}(?:,[0-9]{3})+)"
                                          "(?![0-9]|[.,][0-9]|[ \\t]?[\u00a3\u20ac\u00a5])"),
                        [](const RegexMatch& m) {
                            return " " + luxNormWholeWords(luxNormReplaceAll(m.group(1), ",", "")) + " ";
                        }});
        list.push_back({RegularExpression("([0-9][0-9\\,]+[0-9])"),
                        [](const RegexMatch& m) { return luxNormReplaceAll(m.group(1), ",", ""); }});
        // Pounds, euros and yen, the sign before or after the amount: \u00a32.50, \u20ac30, 30 \u20ac, \u20ac3.5M.
        list.push_back({RegularExpression("([\u00a3\u20ac\u00a5])([0-9\\.\\,]*[0-9]+)(?:(bn|mn|[KkMmBb])\\b|[ \\t]+"
                                          "((?i:thousand|million|billion|trillion))\\b)?"),
                        [](const RegexMatch& m) {
                            const LuxTtsMoneyWords::Currency& currency = *LuxTtsMoneyWords::currencyOfSign(m.group(1));
                            if (m.participated(3)) return LuxTtsMoneyWords::scaledAmount(m.group(2), m.group(3), currency.many);
                            if (m.participated(4)) return LuxTtsMoneyWords::scaledAmount(m.group(2), m.group(4), currency.many);
                            return LuxTtsMoneyWords::amountWords(m.group(2), currency);
                        }});
        list.push_back({RegularExpression("(?<![0-9.,])([0-9]+(?:[.,][0-9]+)?)[ \\t]?([\u00a3\u20ac\u00a5])"),
                        [](const RegexMatch& m) {
                            return LuxTtsMoneyWords::amountWords(luxNormReplaceAll(m.group(1), ",", "."),
                                                        *LuxTtsMoneyWords::currencyOfSign(m.group(2)));
                        }});
        list.push_back({RegularExpression("\\$([0-9\\.\\,]*[0-9]+)(?:(bn|mn|[KkMmBb])\\b|[ \\t]+"
                                          "((?i:thousand|million|billion|trillion))\\b)?"),
                        [](const RegexMatch& m) {
                            if (m.participated(2)) return LuxTtsMoneyWords::scaledAmount(m.group(1), m.group(2), "dollars");
                            if (m.participated(3)) return LuxTtsMoneyWords::scaledAmount(m.group(1), m.group(3), "dollars");
                            return expandDollars(m.group(1));
                        }});
        // A month/day pair is a date with its year, or beside a weekday or month, or after a
        // preposition of time (on 12/24, by 3/15); anywhere else it is a fraction (12/24 students).
        list.push_back({RegularExpression("(?<![0-9/])([0-9]{1,2})/([0-9]{1,2})/([0-9]{4}|[0-9]{2})(?![0-9/])"),
                        luxNormDate});
        list.push_back({RegularExpression(std::string("(\\b((?i:on|by|until|till|since|from|before|after|through|"
                                                      "due|starting|ending)|") +
                                          luxNormWeekdayOrMonth + ")\\b,?[ \\t]+(?:(?i:the)[ \\t]+)?)"
                                          "([0-9]{1,2})/([0-9]{1,2})(?![0-9/])"
                                          "(?:([ \\t]*(?:(?i:to|through|until|and)\\b|[-\u2013])[ \\t]*)"
                                          "([0-9]{1,2})/([0-9]{1,2})(?![0-9/]))?"),
                        LuxNormNumberRule::InText(luxNormDateAfterWord)});
        list.push_back({RegularExpression(std::string("(?<![0-9/])([0-9]{1,2})/([0-9]{1,2})(?![0-9/])"
                                                      "(?=,?[ \\t]+\\(?") + luxNormWeekdayOrMonth + "\\b)"),
                        [](const RegexMatch& m) {
                            const std::int64_t month = readInteger(m.group(1)).value_or(0);
                            const std::int64_t day = readInteger(m.group(2)).value_or(0);
                            if (!luxNormIsMonthDay(month, day)) return m.group(0);
                            return " " + luxNormMonthDay(month, day) + " ";
                        }});
        // A month followed by a day of it, the day's suffix part of its ordinal: March 5 and
        // March 5th read March fifth.
        // A range of days after the month reads them both as days: Dec. 20-27.
        list.push_back({RegularExpression("\\b((?-i:January|February|March|April|May|June|July|August|September|"
                                          "October|November|December))[ \\t]+([0-9]{1,2})(?:st|nd|rd|th)?\\b(?![0-9:.,/]?[0-9])"
                                          "(?![ \\t]*(?:%|(?i:percent|am|pm|a\\.m|p\\.m)\\b))"
                                          "(?:[ \\t]+(?:to|through)[ \\t]+([0-9]{1,2})(?:st|nd|rd|th)?\\b(?![0-9:.,/]?[0-9])"
                                          "(?![ \\t]*(?:%|(?i:percent|am|pm|a\\.m|p\\.m)\\b)))?"),
                        [](const RegexMatch& m) {
                            const std::int64_t day = readInteger(m.group(2)).value_or(0);
                            const std::int64_t lastDay = readInteger(m.group(3)).value_or(0);
                            if (day < 1 || day > 31) return m.group(0);
                            std::string words = m.group(1) + " " + ordinalize(cardinalWords(day)) + " ";
                            if (!m.participated(3)) return words;
                            if (lastDay <= day || lastDay > 31) return words + m.group(0).substr(m.group(0).find(' ', m.group(1).size() + 1));
                            return words + "to " + ordinalize(cardinalWords(lastDay)) + " ";
                        }});
        // The look-behinds below change no match (each rule's matches start where
        // its run of digits does, and end where that run ends or after a sign)
        // but keep a search from trying every place inside a long run again.
        // A whole number and a proper fraction: 2 1/2 cups reads two and a half cups.
        list.push_back({RegularExpression("(?<![0-9/.,:])([0-9]+)[ \\t]+([0-9]+)/([0-9]+)(?![0-9/])"),
                        luxNormMixedNumber});
        list.push_back({RegularExpression("(?<![0-9])([0-9]+)/([0-9]+)"), [](const RegexMatch& m) {
                            return expandFraction(readInteger(m.group(1)).value_or(0),
                                                  readInteger(m.group(2)).value_or(1));
                        }});
        list.push_back({RegularExpression("(?<![0-9])([0-9]+(?:\\.[0-9]+)+)(%?)"), [](const RegexMatch& m) {
                            return " " + luxNormPointWords(m.group(1)) + (m.group(2).empty() ? " " : " percent ");
                        }});
        // A digit and its sign end the match: one digit before "%" takes no more
        // than the greedy run before it.
        list.push_back({RegularExpression("(?<![0-9.,])([0-9.,]*[0-9]%)"),
                        [](const RegexMatch& m) { return luxNormReplaceAll(m.group(1), "%", " percent"); }});
        // Decades and centuries: the 1990s, the '80s, the 1800s.
        list.push_back({RegularExpression("'?\\b([0-9]*0)s\\b"), [](const RegexMatch& m) {
                            const std::string digits = m.group(1);
                            const std::int64_t value = readInteger(digits).value_or(0);
                            const std::string words =
                                luxNormTrimmed(digits.size() == 4 ? expandNumber(value) : cardinalWords(value));
                            return " " + luxNormPluralWords(words) + " ";
                        }});
        list.push_back({RegularExpression("(?<![0-9])[0-9]+(st|nd|rd|th)"),
                        [](const RegexMatch& m) { return " " + ordinalWords(m.group(0)) + " "; }});
        list.push_back({RegularExpression("[0-9]+"),
                        [](const RegexMatch& m) { return expandNumber(readInteger(m.group(0)).value_or(0)); }});
        return list;
    }();
    return rules;
}

}  // namespace

std::optional<std::int64_t> readInteger(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    std::int64_t value = 0;
    constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max();
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        if (value > (limit - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

namespace {

constexpr std::size_t luxNormPieceBytes = std::size_t{64} << 10;

// Where a long text may be cut into pieces normalised one by one with the
// same result: after white space that follows a number, "!" or "?" (a full
// stop may end a short form whose reading looks past it: Feb. 3), and before
// a digit. No rule matches across that place, and none looks
// across it at anything that would decide otherwise: white space is only read
// on towards a letter, a period or a capital, and a digit only back towards a
// digit, a period, a comma, a currency sign or a word that gives it its
// context (on 12/24, March 5, (212) 555-0134), which the word before the white
// space never is here; the rewrites before the number rules leave digits
// alone, and no number rule's words begin with a scale a dollar amount could
// take. The rules that read words further away (a telephone word before a
// number, a date word in its sentence) look no more than luxNormContextBytes
// either way, so no letter may stand that close to the cut.
bool luxNormCutsBefore(std::string_view text, std::size_t at) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    if (!isSpace(text[at - 1]) || text[at] < '0' || text[at] > '9') return false;
    std::size_t before = at - 1;
    while (before > 0 && isSpace(text[before])) --before;
    const char last = text[before];
    if (!((last >= '0' && last <= '9') || last == '!' || last == '?')) return false;
    // A telephone number's groups are read together: +44 20 7946 0958, 020 7946 0958.
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    for (std::size_t i = at > 40 ? at - 40 : 0; i < at; ++i) {
        if (i > 0 && !isSpace(text[i - 1])) continue;
        if (text[i] == '+' || (text[i] == '0' && i + 2 < at && isDigit(text[i + 1]) && isDigit(text[i + 2]))) return false;
    }
    // A fraction after a whole number is read with it: 2 1/2.
    std::size_t digitsEnd = at;
    while (digitsEnd < text.size() && text[digitsEnd] >= '0' && text[digitsEnd] <= '9') ++digitsEnd;
    if (digitsEnd < text.size() && text[digitsEnd] == '/') return false;
    const std::size_t from = at > luxNormContextBytes ? at - luxNormContextBytes : 0;
    const std::string_view near = text.substr(from, 2 * luxNormContextBytes);
    return std::none_of(near.begin(), near.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
}

std::string luxNormPiece(std::string_view text) {
    return normalizeNumbers(spellSymbols(applyAbbreviations(mapPunctuations(text))));
}

}  // namespace

std::string normalize(std::string_view text) {
    // Pieces of a long text bound the memory every pattern's search holds.
    std::string result;
    std::size_t start = 0;
    for (std::size_t at = luxNormPieceBytes; at < text.size(); ++at) {
        if (at - start < luxNormPieceBytes || !luxNormCutsBefore(text, at)) continue;
        result += luxNormPiece(text.substr(start, at - start));
        start = at;
    }
    return result + luxNormPiece(text.substr(start));
}

std::string spellSymbols(std::string_view text) {
    // The at sign of an e-mail address is read, a number sign before a number
    // (order #12345) and an ampersand between words; elsewhere the tokeniser
    // drops them.
    static const RegularExpression atSign("(?<=[A-Za-z0-9._%+-])@(?=[A-Za-z0-9-]+\\.[A-Za-z])");
    static const RegularExpression numberSign("(?<![A-Za-z0-9&#])#(?=[0-9])");
    // An ampersand between words is "and": Smith & Sons, R&D stays a name.
    static const RegularExpression ampersand("(?<=[A-Za-z0-9.,)][ \\t])&(?=[ \\t])");
    std::string result =
        atSign.replacingMatches(std::string(text), [](const RegexMatch&) { return std::string(" at "); });
    result = ampersand.replacingMatches(result, [](const RegexMatch&) { return std::string("and"); });
    return numberSign.replacingMatches(result, [](const RegexMatch&) { return std::string("number "); });
}

std::string mapPunctuations(std::string_view text) {
    static constexpr std::array<std::pair<const char*, const char*>, 15> rows{{
        {"\uff0c", ","},
        {"\u3002", "."},
        {"\uff01", "!"},
        {"\uff1f", "?"},
        {"\uff1b", ";"},
        {"\uff1a", ":"},
        {"\u3001", ","},
        {"\u2018", "'"},
        {"\u201c", "\""},
        {"\u201d", "\""},
        {"\u2019", "'"},
        {"\u22ef", "\u2026"},
        {"\u00b7\u00b7\u00b7", "\u2026"},
        {"\u30fb\u30fb\u30fb", "\u2026"},
        {"...", "\u2026"},
    }};
    std::string result(text);
    for (const auto& [from, to] : rows) result = luxNormReplaceAll(std::move(result), from, to);
    return result;
}

namespace {

// Titles stand before a name, so their period never ends a sentence; the
// others' period does unless lower-case text or a comma follows.
struct LuxNormAbbreviationRow {
    const char* abbreviation;
    const char* replacement;
    bool title;
};

constexpr std::array<LuxNormAbbreviationRow, 20> luxNormAbbreviationRows{{
    {"mrs", "misess", true},     {"mr", "mister", true},      {"dr", "doctor", true},
    {"st", "saint", true},       {"co", "company", false},    {"jr", "junior", false},
    {"maj", "major", true},      {"gen", "general", true},    {"drs", "doctors", true},
    {"rev", "reverend", true},   {"lt", "lieutenant", true},  {"hon", "honorable", true},
    {"sgt", "sergeant", true},   {"capt", "captain", true},   {"esq", "esquire", false},
    {"ltd", "limited", false},   {"col", "colonel", true},    {"ft", "fort", true},
    {"etc", "et cetera", false}, {"btw", "by the way", false},
}};

// Whether a case-insensitive search for the abbreviation could match: a text
// of ASCII only must hold its letters in some case. (Past ASCII, case folding
// matches other letters too: the long s is an s.)
bool luxNormMayHold(std::string_view lowerText, bool ascii, std::string_view abbreviation) {
    return !ascii || lowerText.find(abbreviation) != std::string_view::npos;
}

}  // namespace

const std::vector<std::pair<RegularExpression, std::string>>& abbreviations() {
    static const std::vector<std::pair<RegularExpression, std::string>> rules = [] {
        std::vector<std::pair<RegularExpression, std::string>> list;
        RegularExpression::Options options;
        options.caseInsensitive = true;
        for (const auto& row : luxNormAbbreviationRows) {
            const std::string period = row.title ? "(?:\\.(?=[ \\t]+[A-Za-z]))?" : "(?:\\.(?=[ \\t]*(?-i:[a-z,;:)\\]])))?";
            list.emplace_back(RegularExpression("\\b" + std::string(row.abbreviation) + "\\b" + period, options),
                              row.replacement);
        }
        return list;
    }();
    return rules;
}

namespace {

// Latin short forms, and month and weekday names cut short, as words. A month
// needs its period or a day after it (Jan alone is a name); the period goes
// unless it ends the sentence.
std::string luxNormShortForms(const std::string& text) {
    static const RegularExpression latin("\\b(?:([Ee])\\.[Gg]\\.|([Ii])\\.[Ee]\\.|((?i:vs))\\b\\.?)");
    static const RegularExpression months(
        "\\b(Jan|Feb|Mar|Apr|Jun|Jul|Aug|Sept?|Oct|Nov|Dec)(?:(\\.)(?=[ \\t]*([a-z0-9,;:])?)|(?=[ \\t]+[0-9]))");
    static const RegularExpression weekdays("\\b(Mon|Tues?|Wed|Thu(?:rs?)?|Fri|Sat|Sun)(\\.)(?=[ \\t]*([a-z0-9,;:])?)");
    static const std::map<std::string, std::string, std::less<>> names{
        {"Jan", "January"},   {"Feb", "February"}, {"Mar", "March"},    {"Apr", "April"},   {"Jun", "June"},
        {"Jul", "July"},      {"Aug", "August"},   {"Sep", "September"}, {"Sept", "September"},
        {"Oct", "October"},   {"Nov", "November"}, {"Dec", "December"}, {"Mon", "Monday"},  {"Tue", "Tuesday"},
        {"Tues", "Tuesday"},  {"Wed", "Wednesday"}, {"Thu", "Thursday"}, {"Thur", "Thursday"},
        {"Thurs", "Thursday"}, {"Fri", "Friday"},  {"Sat", "Saturday"}, {"Sun", "Sunday"}};
    const auto fullName = [](const RegexMatch& m) {
        const bool endsSentence = m.participated(2) && !m.participated(3);
        return names.at(m.group(1)) + (endsSentence ? "." : "");
    };
    std::string result = latin.replacingMatches(text, [](const RegexMatch& m) {
        if (m.participated(1)) return std::string("for example");
        if (m.participated(2)) return std::string("that is");
        return std::string("versus");
    });
    // Short forms of everyday notes, their period no stop unless it ends the
    // sentence; "No." only before a number, "w/" before a word.
    static const RegularExpression notes("\\b(approx\\b|incl\\b|dept\\b|appt\\b|No\\b(?=\\.?[ \\t]*#?[0-9])|w/(?=[ \\t]*[A-Za-z]))"
                                         "(?:(\\.)(?=[ \\t]*([a-z0-9,;:#)])?))?");
    static const std::map<std::string, std::string, std::less<>> noteWords{
        {"approx", "approximately"}, {"incl", "including"}, {"dept", "department"}, {"appt", "appointment"},
        {"No", "number"},            {"w/", "with"}};
    result = notes.replacingMatches(result, [](const RegexMatch& m) {
        const bool endsSentence = m.participated(2) && !m.participated(3);
        return noteWords.at(m.group(1)) + (endsSentence ? "." : "");
    });
    // A range of days: Mon-Fri, Tue\u2013Sun.
    static const RegularExpression weekdayRange("\\b(Mon|Tues?|Wed|Thu(?:rs?)?|Fri|Sat|Sun)\\.?[ \\t]*[-\u2013][ \\t]*"
                                                "(Mon|Tues?|Wed|Thu(?:rs?)?|Fri|Sat|Sun)\\b");
    result = weekdayRange.replacingMatches(result, [](const RegexMatch& m) {
        return names.at(m.group(1)) + " to " + names.at(m.group(2));
    });
    result = months.replacingMatches(result, fullName);
    return weekdays.replacingMatches(result, fullName);
}

}  // namespace

namespace {

// A measure's short form after a number, and its words for one and for more:
// "ft" after a number is a length, not a fort (6 ft. wide).
struct LuxNormUnit {
    const char* shortForm;
    const char* one;
    const char* many;
};

constexpr std::array<std::string_view, 4> luxNormCurrencySigns{"$", "\u00a3", "\u20ac", "\u00a5"};

constexpr std::array<LuxNormUnit, 23> luxNormUnits{{
    {"km/h", "kilometer per hour", "kilometers per hour"}, {"mpg", "mile per gallon", "miles per gallon"},
    {"ft", "foot", "feet"},          {"tsp", "teaspoon", "teaspoons"},   {"tbsp", "tablespoon", "tablespoons"},
    {"oz", "ounce", "ounces"},        {"lb", "pound", "pounds"},          {"lbs", "pound", "pounds"},
    {"kg", "kilogram", "kilograms"}, {"g", "gram", "grams"},             {"mg", "milligram", "milligrams"},
    {"ml", "milliliter", "milliliters"}, {"cm", "centimeter", "centimeters"}, {"mm", "millimeter", "millimeters"},
    {"km", "kilometer", "kilometers"}, {"mph", "mile per hour", "miles per hour"}, {"min", "minute", "minutes"},
    {"mins", "minute", "minutes"},   {"hr", "hour", "hours"},            {"hrs", "hour", "hours"},
    {"sec", "second", "seconds"},    {"secs", "second", "seconds"}, {"m", "meter", "meters"},
}};

bool luxNormEndsWithCurrency(std::string_view text) {
    return std::any_of(luxNormCurrencySigns.begin(), luxNormCurrencySigns.end(), [&text](std::string_view sign) {
        return text.size() >= sign.size() && text.substr(text.size() - sign.size()) == sign;
    });
}

// Short forms of measures after a number, and degrees: 2 tsp. salt, 350\u00b0F.
std::string luxNormMeasures(const std::string& text) {
    static const RegularExpression units = [] {
        std::string names;
        for (const auto& unit : luxNormUnits) names += std::string(names.empty() ? "" : "|") + unit.shortForm;
        return RegularExpression("(?<![0-9.,/])((?:[0-9]+[ \\t]+)?[0-9]+/)?([0-9]+(?:\\.[0-9]+)?)(?![0-9])[ \\t]?(" + names +
                                 "|FT|Ft)\\b(?:\\.(?=[ \\t]*[a-z,;:)\\]]))?");
    }();
    static const RegularExpression degrees("\\b([0-9]+(?:\\.[0-9]+)?)(?![0-9])[ \\t]?\u00b0(?:[ \\t]?([CF])\\b)?");
    std::string result = units.replacingMatches(text, [&text](const RegexMatch& m) {
        std::string shortForm = m.group(3);
        // After a currency sign m is a million: $5m is five million dollars.
        const std::string_view before(text.data(), static_cast<std::size_t>(m.utf8Range()->start));
        if (shortForm == "m" && !m.participated(1) && luxNormEndsWithCurrency(before)) return m.group(0);
        if (shortForm == "FT" || shortForm == "Ft") shortForm = "ft";
        const auto unit = std::find_if(luxNormUnits.begin(), luxNormUnits.end(),
                                       [&shortForm](const LuxNormUnit& u) { return shortForm == u.shortForm; });
        // One, or a fraction alone (1/2 tsp), takes the unit's word for one; 1 1/2 tsp its plural.
        const std::string fraction = m.group(1);
        const bool one = fraction.empty() ? m.group(2) == "1"
                                          : fraction.find_first_of(" \t") == std::string::npos;
        return fraction + m.group(2) + " " + (one ? unit->one : unit->many);
    });
    result = degrees.replacingMatches(result, [](const RegexMatch& m) {
        std::string words = m.group(1) + (m.group(1) == "1" ? " degree" : " degrees");
        if (m.participated(2)) words += m.group(2) == "C" ? " Celsius" : " Fahrenheit";
        return words;
    });
    // A size's sides: 8 x 10 ft reads eight by ten feet.
    static const RegularExpression size("(?<![0-9A-Za-z.,])(?!0x)([0-9]+(?:\\.[0-9]+)?)[ \\t]*[x\u00d7][ \\t]*(?=[0-9])");
    result = size.replacingMatches(result, [](const RegexMatch& m) { return m.group(1) + " by "; });
    // A height in feet and inches: 6'2" reads six foot two.
    static const RegularExpression height("\\b([0-9])'[ \\t]?([0-9]{1,2})(?:\"|'')");
    result = height.replacingMatches(result, [](const RegexMatch& m) { return m.group(1) + " foot " + m.group(2); });
    // A rate after an amount: $1,500/month, 20 \u20ac/night.
    static const RegularExpression rate(
        "(?<=[0-9%$\u00a3\u20ac\u00a5])[ \\t]*/[ \\t]*(?=(?i:month|mo|year|yr|week|wk|day|hour|hr|night|person|head|"
        "kg|lb|mile|unit|item|page|seat|ticket)\\b)");
    return rate.replacingMatches(result, [](const RegexMatch&) { return std::string(" per "); });
}

// Where the text holds e-mail or web addresses: words (between white space,
// less closing marks) with an at sign before a dot, starting with a scheme or
// "www.", or dotted lower-case names ending in a common top-level domain.
std::vector<std::pair<std::size_t, std::size_t>> luxNormAddressSpans(std::string_view text) {
    static const std::set<std::string, std::less<>> domains{"com", "org", "net", "edu", "gov", "io", "uk",
                                                            "us",  "ca",  "au",  "de",  "fr",  "ie", "nz"};
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    for (std::size_t at = 0; at < text.size();) {
        if (isSpace(text[at])) {
            ++at;
            continue;
        }
        const std::size_t start = at;
        while (at < text.size() && !isSpace(text[at])) ++at;
        std::size_t end = at;
        while (end > start && std::string_view(".,;:!?)\"'").find(text[end - 1]) != std::string_view::npos) --end;
        const std::string_view word = text.substr(start, end - start);
        const std::size_t atSign = word.find('@');
        const bool mail = atSign != std::string_view::npos && word.find('.', atSign) != std::string_view::npos;
        const bool web = word.rfind("http://", 0) == 0 || word.rfind("https://", 0) == 0 || word.rfind("www.", 0) == 0;
        const std::size_t lastDot = word.rfind('.');
        const bool dotted = lastDot != std::string_view::npos && domains.count(word.substr(lastDot + 1)) > 0 &&
                            word.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.-") == std::string_view::npos;
        if (mail || web || dotted) spans.emplace_back(start, end);
    }
    return spans;
}

// A room, suite or flat and its number: Rm. 214 reads room two fourteen,
// Room 305 Room three oh five. A short form is said as its lower-case word.
std::string luxNormRoom(const RegexMatch& m) {
    const std::string written = m.group(1);
    const auto row = std::find_if(text_processing::tn::en::room_words::ROOM_WORDS.begin(),
                                  text_processing::tn::en::room_words::ROOM_WORDS.end(),
                                  [&written](const auto& r) { return r.first == written; });
    std::string said(row->second);
    if (said != written) {
        for (char& c : said) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (!m.participated(2)) return said + " ";
    const std::string digits = m.group(2);
    const auto number = text_processing::tn::en::room_words::read_room_number(
        digits, [](int value) { return cardinalWords(value); });
    return said + " " + number.value_or(luxNormWholeWords(digits));
}

// Short forms of an address: a street's kind after its capitalised name (or an ordinal: 5th Ave.) and
// not before another capitalised word (Baker St., Elm Ave.), a flat or suite
// before its number; and titles outside the table whose period is no stop (Ms. Lee).
std::string luxNormAddressesAndTitles(const std::string& text) {
    static const std::map<std::string, std::string, std::less<>> streets{
        {"St", "street"}, {"Ave", "avenue"}, {"Rd", "road"},  {"Blvd", "boulevard"}, {"Ln", "lane"},
        {"Dr", "drive"},  {"Ct", "court"},   {"Pl", "place"}, {"Hwy", "highway"},    {"Pkwy", "parkway"}};
    // The look-ahead first: the look-behind, tried at every place, costs a
    // search of the whole text many times over where no short form follows.
    static const RegularExpression street("(?=St|Ave|Rd|Blvd|Ln|Dr|Ct|Pl|Hwy|Pkwy)"
                                          "(?<=\\b(?:[A-Z][a-z]{1,24}|[0-9]{1,4}(?:st|nd|rd|th))[ \\t])"
                                          "(St|Ave|Rd|Blvd|Ln|Dr|Ct|Pl|Hwy|Pkwy)\\b"
                                          "(?![ \\t]*\\.?[ \\t]*[A-Z])(?:\\.(?=[ \\t]*[a-z,;:]))?");
    static const RegularExpression room = [] {
        std::string words;
        for (const auto& [written, said] : text_processing::tn::en::room_words::ROOM_WORDS) {
            words += (words.empty() ? "" : "|") + luxNormReplaceAll(std::string(written), ".", "\\.");
        }
        // A share after it is no room's number: a flat 20% fee.
        return RegularExpression("\\b(" + words + ")(?![A-Za-z])[ \\t]*(?:([0-9]{1,4})(?![0-9A-Za-z%]|[.,:/-][0-9A-Za-z])|"
                                 "(?=#?[0-9]))");
    }();
    static const RegularExpression title("\\b(Ms|Mx)\\.(?=[ \\t]+[A-Z])");
    // A page or pages before their number: p. 7, pp. 40-45.
    static const RegularExpression page("\\b(p|pp)\\.[ \\t]*(?=[0-9])");
    std::string result =
        street.replacingMatches(text, [](const RegexMatch& m) { return streets.find(m.group(1))->second; });
    result = room.replacingMatches(result, luxNormRoom);
    result = page.replacingMatches(result, [](const RegexMatch& m) {
        return std::string(m.group(1) == "pp" ? "pages " : "page ");
    });
    return title.replacingMatches(result, [](const RegexMatch& m) { return m.group(1); });
}

}  // namespace

std::string applyAbbreviations(std::string_view text) {
    std::string result = luxNormMeasures(luxNormAddressesAndTitles(std::string(text)));
    // An e-mail or web address is left as written: "co" in acme.co.uk is no company.
    auto spans = luxNormAddressSpans(result);
    // Each rule searches the whole text; one whose letters the text lacks is
    // passed by (a megabyte of text costs twenty searches otherwise).
    std::string lowerText(result);
    for (char& c : lowerText) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool ascii = std::none_of(result.begin(), result.end(), [](char c) { return (static_cast<unsigned char>(c) & 0x80) != 0; });
    for (std::size_t rule = 0; rule < abbreviations().size(); ++rule) {
        const auto& [pattern, replacement] = abbreviations()[rule];
        if (!luxNormMayHold(lowerText, ascii, luxNormAbbreviationRows[rule].abbreviation)) continue;
        const std::string& words = replacement;
        bool replaced = false;
        result = pattern.replacingMatches(result, [&words, &spans, &replaced](const RegexMatch& m) {
            const auto start = static_cast<std::size_t>(m.utf8Range()->start);
            const auto after = std::upper_bound(spans.begin(), spans.end(), start,
                                                [](std::size_t at, const auto& span) { return at < span.first; });
            const bool inAddress = after != spans.begin() && start < std::prev(after)->second;
            replaced = replaced || !inAddress;
            return inAddress ? m.text() : words;
        });
        if (replaced) spans = luxNormAddressSpans(result);
    }
    return luxNormShortForms(result);
}

std::string normalizeNumbers(std::string_view text) {
    std::string result(text);
    // Every rule matches an ASCII digit: a text without one is searched by none.
    if (std::none_of(result.begin(), result.end(), [](char c) { return c >= '0' && c <= '9'; })) return result;
    // Matches are replaced as found; a replacement is never searched again by
    // its own pattern, but the later patterns see it.
    for (const auto& rule : luxNormNumberRules()) {
        if (rule.inText) {
            const std::string& searched = result;
            result = rule.pattern.replacingMatches(
                searched, [&rule, &searched](const RegexMatch& m) { return rule.inText(m, searched); });
        } else {
            result = rule.pattern.replacingMatches(result, rule.replacement);
        }
    }
    return result;
}

std::string cardinalWords(std::int64_t value) {
    if (value < 0) return "minus " + luxNormCardinal(0 - static_cast<std::uint64_t>(value));
    return luxNormCardinal(static_cast<std::uint64_t>(value));
}

std::string ordinalize(std::string_view words) {
    static constexpr std::array<std::pair<const char*, const char*>, 7> irregular{{
        {"one", "first"}, {"two", "second"}, {"three", "third"}, {"five", "fifth"},
        {"eight", "eighth"}, {"nine", "ninth"}, {"twelve", "twelfth"}}};
    const std::map<std::string_view, std::string_view> table(irregular.begin(), irregular.end());
    const std::size_t separator = words.find_last_of(" -");
    const std::string_view head = separator == std::string_view::npos ? std::string_view() : words.substr(0, separator);
    const std::string_view last = separator == std::string_view::npos ? words : words.substr(separator + 1);
    std::string ordinal;
    if (const auto found = table.find(last); found != table.end()) {
        ordinal = found->second;
    } else if (!last.empty() && last.back() == 'y') {
        ordinal = std::string(last.substr(0, last.size() - 1)) + "ieth";
    } else {
        ordinal = std::string(last) + "th";
    }
    if (head.empty()) return ordinal;
    return std::string(head) + words[separator] + ordinal;
}

std::string ordinalWords(std::string_view token) {
    std::size_t digits = 0;
    while (digits < token.size() && token[digits] >= '0' && token[digits] <= '9') ++digits;
    const auto value = readInteger(token.substr(0, digits));
    if (!value) return std::string(token);
    return ordinalize(cardinalWords(*value));
}

std::string expandNumber(std::int64_t n) {
    if (n == 2000) return " two thousand ";
    if (n > 2000 && n < 2010) return " two thousand " + cardinalWords(n % 100) + " ";
    if (n >= 1001 && n <= 2999) {
        const std::int64_t rest = n % 100;
        if (rest == 0) return " " + cardinalWords(n / 100) + " hundred ";
        if (rest < 10) return " " + cardinalWords(n / 100) + " oh " + cardinalWords(rest) + " ";
        return " " + cardinalWords(n / 100) + " " + cardinalWords(rest) + " ";
    }
    return " " + cardinalWords(n) + " ";
}

std::string expandDollars(std::string_view amount) { return LuxTtsMoneyWords::dollarWords(amount); }

std::string pointWords(std::string_view number) { return luxNormPointWords(number); }

std::string wholeWords(std::string_view digits) { return luxNormWholeWords(digits); }

std::string expandFraction(std::int64_t numerator, std::int64_t denominator) {
    if (denominator == 2) return numerator == 1 ? " one half " : " " + cardinalWords(numerator) + " halves ";
    if (denominator == 4) return numerator == 1 ? " one quarter " : " " + cardinalWords(numerator) + " quarters ";
    const std::string ordinal = ordinalize(cardinalWords(denominator));
    const bool plural = numerator != 1 && denominator > 1;
    return " " + cardinalWords(numerator) + " " + (plural ? ordinal + "s" : ordinal) + " ";
}

}  // namespace velora::LuxTtsEnglishNormalizer
