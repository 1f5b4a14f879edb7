/*
 * Reads amounts of money aloud: a text is tried as a rate, then as an amount beside a currency
 * code, then against the list of currency signs. Codes and signs both lead to a number and a
 * Currency that holds the words, and read_amount then chooses between a scaled form such as 2.5
 * million and plain units with cents. parse_before_noun knows the signs alone and keeps the unit
 * singular for amounts that describe a noun. Once a sign matches, a number that can't be read
 * refuses the text and no other sign is tried.
 */
#include "text_processing/tn/en/money.h"

#include "text_processing/text_utils.h"
#include "text_processing/tn/en/number_words.h"
#include "text_processing/tn/en/amount_before_noun.h"
#include "text_processing/tn/en/currency_codes_table.h"
#include "text_processing/tn/en/written_number.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace text_processing::tn::en {

// Above a thousand the last three digits are read apart from the rest: 2005 splits into 2000 and 5
// and gives "two thousand and five", while 2000 stops at the head. Zero and negative values take
// the first branch, since the other reader is given an unsigned value.
std::string amount_words(std::int64_t n) {
    if (n <= 0) return number_to_words(n);
    if (n < 1000) return number_to_words_and(static_cast<uint128>(n));
    const std::int64_t rest = n % 1000;
    const std::string head = number_to_words(n - rest);
    if (rest == 0) return head;
    if (rest >= 100) return head + " " + number_to_words_and(static_cast<uint128>(rest));
    return head + " and " + number_to_words(rest);
}

}  // namespace text_processing::tn::en

namespace text_processing::tn::en::money {

namespace {

// The fields are views, so the text behind them must outlive the struct. prefix holds a sign in
// the table below, but the code itself when split_currency_code fills it.
struct Currency {
    std::string_view prefix;
    std::string_view one;
    std::string_view several;
    std::string_view one_minor;
    std::string_view several_minor;
};

// US$ before $, so the longer prefix wins.
constexpr std::array<Currency, 6> CURRENCIES = {{
    {"US$", "us dollar", "us dollars", "cent", "cents"},
    {"$", "dollar", "dollars", "cent", "cents"},
    {"\xE2\x82\xAC", "euro", "euros", "cent", "cents"},
    {"\xC2\xA3", "pound", "pounds", "penny", "pence"},
    {"\xC2\xA5", "yen", "yen", "sen", "sen"},
    {"\xE2\x82\xA9", "won", "won", "jeon", "jeon"},
}};

// No word here is the end of another, so their order does not change which one matches.
constexpr std::array<std::string_view, 4> MONEY_SCALE_WORDS = {"trillion", "billion", "million", "thousand"};

struct RateUnit {
    std::string_view written;
    std::string_view word;
};

// Units are compared whole and by exact case, so a short and a long spelling each need a row.
constexpr std::array<RateUnit, 17> RATE_UNITS = {{
    {"d", "day"},       {"mo", "month"},     {"yr", "year"},    {"wk", "week"},    {"hr", "hour"},
    {"sec", "second"},  {"min", "minute"},   {"day", "day"},    {"week", "week"},  {"month", "month"},
    {"year", "year"},   {"hour", "hour"},    {"h", "hour"},     {"night", "night"}, {"person", "person"},
    {"head", "head"},   {"kg", "kilogram"},
}};

std::string_view money_trim_end(std::string_view text) {
    const std::string_view trimmed = trim(text);
    if (trimmed.empty()) return trimmed;
    // trim cuts both ends, so the end is worked out from where the trimmed view starts: for " 2 "
    // that is offset 1 plus length 1, and the first two characters stay. This needs trim to return
    // a view into the same text.
    return text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size());
}

// Checks the characters but not their order, so a lone comma passes and callers still have to
// parse the digits.
bool is_amount_text(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if ((c < '0' || c > '9') && c != ',' && c != '.') return false;
    }
    return true;
}

std::string without_commas(std::string_view text) {
    std::string result;
    for (char c : text) {
        if (c != ',') result.push_back(c);
    }
    return result;
}

// For 2.5M the number is "2.5" and the scale "million". The number is a view into the caller's
// text, the scale one of a string literal.
struct Scaled {
    std::string_view number;
    std::string_view scale;
};

// Letters count in both cases, unlike the full scale words, which match in lower case only.
std::string_view scale_of_letter(char letter) {
    switch (letter) {
        case 'b':
        case 'B':
            return "billion";
        case 'k':
        case 'K':
            return "thousand";
        case 'm':
        case 'M':
            return "million";
        case 't':
        case 'T':
            return "trillion";
        default:
            return {};
    }
}

// "$4.2bn": the short form of billion, as "m" is of million.
constexpr std::array<std::pair<std::string_view, std::string_view>, 1> MONEY_SCALE_SHORT_FORMS = {{{"bn", "billion"}}};

std::optional<Scaled> find_scale(std::string_view amount) {
    for (std::string_view word : MONEY_SCALE_WORDS) {
        if (amount.size() < word.size() || !amount.ends_with(word)) continue;
        const std::string_view number = money_trim_end(amount.substr(0, amount.size() - word.size()));
        // is_amount_text refuses an empty text, so a scale word with no number before it is not
        // taken as a scale.
        if (is_amount_text(number)) return Scaled{number, word};
    }
    for (const auto& [short_form, word] : MONEY_SCALE_SHORT_FORMS) {
        if (!amount.ends_with(short_form)) continue;
        const std::string_view number = money_trim_end(amount.substr(0, amount.size() - short_form.size()));
        if (is_amount_text(number)) return Scaled{number, word};
    }
    // back() needs a text that is not empty; parse, parse_before_noun and split_currency_code each
    // check that before the amount gets here.
    const std::string_view scale = scale_of_letter(amount.back());
    if (scale.empty()) return std::nullopt;
    const std::string_view number = money_trim_end(amount.substr(0, amount.size() - 1));
    if (is_amount_text(number)) return Scaled{number, scale};
    return std::nullopt;
}

// The number before a scale: "2" of $2 million, "2.5" of $2.5M.
std::optional<std::string> scaled_number_words(std::string_view number) {
    const std::size_t point = number.find('.');
    if (point == std::string_view::npos) {
        const auto value = parse_digits_i64(without_commas(number));
        if (!value) return std::nullopt;
        return number_to_words(*value);
    }
    // More than one point, or none of the digits after it, has no reading
    // with a scale; dropping the scale would misstate the amount.
    const std::string_view fraction = number.substr(point + 1);
    if (fraction.find('.') != std::string_view::npos || fraction.empty()) return std::nullopt;
    const auto whole = parse_digits_i64(number.substr(0, point));
    if (!whole || !all_ascii_digits(fraction)) return std::nullopt;
    return number_to_words(*whole) + " point " + spell_digits(fraction);
}

std::optional<std::string> read_scaled(const Scaled& scaled, const Currency& currency) {
    const auto number = scaled_number_words(scaled.number);
    if (!number) return std::nullopt;
    // The currency is plural after a scale, even for "one million dollars".
    return *number + " " + std::string(scaled.scale) + " " + std::string(currency.several);
}

// Serves both the main and the minor unit. read_plain leaves out a part that is zero, so no "zero
// cents" is added to a whole amount.
std::string units_phrase(std::int64_t count, std::string_view one, std::string_view several) {
    if (count == 1) return "one " + std::string(one);
    return amount_words(count) + " " + std::string(several);
}

std::optional<std::string> read_plain(std::string_view amount, const Currency& currency) {
    if (!is_amount_text(amount)) return std::nullopt;
    const std::size_t point = amount.find('.');
    if (point == std::string_view::npos) {
        const auto value = parse_digits_i64(without_commas(amount));
        if (!value) return std::nullopt;
        return amount_words(*value) + " " + std::string(*value == 1 ? currency.one : currency.several);
    }
    const std::string whole = without_commas(amount.substr(0, point));
    const std::string_view fraction = amount.substr(point + 1);
    // Zeros at the end don't count as precision: 2.500 keeps only the 5 and is read with fifty
    // cents.
    std::string_view significant = fraction;
    while (!significant.empty() && significant.back() == '0') significant.remove_suffix(1);
    // Three or more digits that count can't be said in cents, so 2.125 is "two point one two five
    // dollars". The full fraction is spelled here, end zeros included.
    if (significant.size() >= 3) {
        const std::string several(currency.several);
        if (whole.empty()) return "point " + spell_digits(fraction) + " " + several;
        const auto value = parse_digits_i64(whole);
        if (!value) return std::nullopt;
        return amount_words(*value) + " point " + spell_digits(fraction) + " " + several;
    }
    std::int64_t units = 0;
    // Digits before the point may be missing: $.50 has zero units and is read as "fifty cents"
    // alone.
    if (!whole.empty()) {
        const auto value = parse_digits_i64(whole);
        if (!value) return std::nullopt;
        units = *value;
    }
    // Has to come before the arithmetic below: "1.2." leaves "2." here, and a point is not a digit
    // to count with.
    if (!significant.empty() && !all_ascii_digits(significant)) return std::nullopt;
    std::int64_t cents = 0;
    // A single digit stands for tens of cents: 5.5 gives 5 * 10 = 50, while 5.05 gives 0 * 10 + 5
    // = 5.
    if (significant.size() == 1) cents = (significant[0] - '0') * 10;
    if (significant.size() == 2) cents = (significant[0] - '0') * 10 + (significant[1] - '0');
    // Without this case $0.00 would leave the result empty, since both parts below are skipped at
    // zero.
    if (units == 0 && cents == 0) return "zero " + std::string(currency.several);
    std::string result;
    if (units != 0) result = units_phrase(units, currency.one, currency.several);
    if (cents != 0) {
        if (!result.empty()) result.push_back(' ');
        result += units_phrase(cents, currency.one_minor, currency.several_minor);
    }
    return result;
}

std::optional<std::string> read_rate(std::string_view body) {
    const std::size_t slash = body.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view unit = trim(body.substr(slash + 1));
    for (const RateUnit& rate : RATE_UNITS) {
        if (unit != rate.written) continue;
        // The left side goes back through parse, so it may carry a sign or a code: $5/kg gives
        // "five dollars per kilogram". The cut is at the first slash, so the inner call can't find
        // another rate.
        const auto amount = parse(trim(body.substr(0, slash)));
        if (!amount) return std::nullopt;
        return *amount + " per " + std::string(rate.word);
    }
    return std::nullopt;
}

// The currency is held by value because it is put together from a code's row and has no place in
// the table of signs.
struct CodedAmount {
    std::string_view amount;
    Currency currency;
};

// An amount after or before an ISO code ("AUD 40", "1,200 USD") and the
// code's currency words; none when the text names no code.
std::optional<CodedAmount> split_currency_code(std::string_view body) {
    for (const auto& code : currency_codes::CURRENCY_CODES) {
        const std::string_view written = code.code;
        std::string_view amount;
        // The size test leaves room for the code, a space and one more character, and keeps the
        // index in range. The space is required, so USD is not found at the start of "USDA 5".
        if (body.size() > written.size() + 1 && body.starts_with(written) && body[written.size()] == ' ') {
            amount = trim(body.substr(written.size()));
        } else if (body.size() > written.size() + 1 && body.ends_with(written) &&
                   body[body.size() - written.size() - 1] == ' ') {
            amount = trim(body.substr(0, body.size() - written.size()));
        } else {
            continue;
        }
        // A matching code settles the search, and no later code is tried if its amount is bad. The
        // amount must start with a digit, so "USD .50" is refused here although $.50 can be read.
        if (amount.empty() || amount.front() < '0' || amount.front() > '9') return std::nullopt;
        return CodedAmount{amount, Currency{written, code.one, code.several, code.one_minor, code.several_minor}};
    }
    return std::nullopt;
}

std::optional<std::string> read_amount(std::string_view amount, const Currency& currency) {
    // The scale is looked for first because read_plain takes only digits, commas and points and
    // would refuse 2.5M.
    if (const auto scaled = find_scale(amount)) return read_scaled(*scaled, currency);
    return read_plain(amount, currency);
}

}  // namespace

std::optional<std::string> parse_before_noun(std::string_view text) {
    const std::string_view body = trim(text);
    for (const Currency& currency : CURRENCIES) {
        if (!body.starts_with(currency.prefix)) continue;
        const std::string_view amount = trim(body.substr(currency.prefix.size()));
        if (amount.empty()) return std::nullopt;
        const std::string one(currency.one);
        // "a $2.5 million grant": a point only with a scale; cents never describe a noun.
        if (const auto scaled = find_scale(amount)) {
            const auto number = scaled_number_words(scaled->number);
            if (!number) return std::nullopt;
            // The singular stays even for millions: "two point five million dollar", ready for the
            // noun that follows.
            return *number + " " + std::string(scaled->scale) + " " + one;
        }
        if (!is_amount_text(amount) || amount.find('.') != std::string_view::npos) return std::nullopt;
        const auto value = parse_digits_i64(without_commas(amount));
        // Zero is refused here, although parse reads $0.
        if (!value || *value < 1) return std::nullopt;
        return amount_words(*value) + " " + one;
    }
    return std::nullopt;
}

std::optional<std::string> parse(std::string_view text) {
    const std::string_view body = trim(text);
    if (body.empty()) return std::nullopt;
    // The rate must be split off first: with "/hr" still attached, the rest after a sign is no
    // amount text and would be refused.
    if (auto rate = read_rate(body)) return rate;
    if (const auto coded = split_currency_code(body)) return read_amount(coded->amount, coded->currency);
    for (const Currency& currency : CURRENCIES) {
        if (!body.starts_with(currency.prefix)) continue;
        const std::string_view amount = trim(body.substr(currency.prefix.size()));
        if (amount.empty()) return std::nullopt;
        return read_amount(amount, currency);
    }
    return std::nullopt;
}

}  // namespace text_processing::tn::en::money
