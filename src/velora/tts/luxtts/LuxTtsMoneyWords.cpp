/*
 * Spells amounts of money as English words. A sign or code is first resolved to a set of currency
 * names, which amountWords combines with the number; the scaled, decimal comma and dollar forms
 * each have their own function because they split the number differently. Number spelling itself
 * is left to the English normalizer. Nothing is kept between calls.
 */
#include "velora/tts/luxtts/LuxTtsMoneyWords.h"

#include "text_processing/tn/en/currency_codes_table.h"
#include "velora/tts/luxtts/LuxTtsEnglishNormalizer.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <vector>

namespace velora::LuxTtsMoneyWords {

namespace {

using LuxTtsEnglishNormalizer::cardinalWords;
using LuxTtsEnglishNormalizer::readInteger;

std::string moneyWithout(std::string text, char mark) {
    std::erase(text, mark);
    return text;
}

}  // namespace

// The result points to static storage, so it may be held indefinitely, but it is null for an
// unknown sign and must be checked before use.
const Currency* currencyOfSign(std::string_view sign) {
    static constexpr Currency euro{"euro", "euros", "cent", "cents"};
    static constexpr Currency pound{"pound", "pounds", "penny", "pence"};
    // Null cent names mark a currency without hundredths; amountWords tests centOne before it uses
    // either.
    static constexpr Currency yen{"yen", "yen", nullptr, nullptr};
    if (sign == "\u20ac") return &euro;
    if (sign == "\u00a3") return &pound;
    if (sign == "\u00a5") return &yen;
    return nullptr;
}

// The match is exact, including case. The dollar fallback means a caller cannot tell an unknown
// code from a dollar one.
Currency currencyOfCode(std::string_view code) {
    for (const auto& written : text_processing::tn::en::currency_codes::CURRENCY_CODES) {
        if (code == written.code) return {written.one, written.several, written.one_minor, written.several_minor};
    }
    return {"dollar", "dollars", "cent", "cents"};
}

std::string codePattern() {
    std::string codes;
    for (const auto& written : text_processing::tn::en::currency_codes::CURRENCY_CODES) {
        codes += (codes.empty() ? "" : "|") + std::string(written.code);
    }
    return codes;
}

// Commas go first, so that the digits after the point are counted correctly. "1,234.50" becomes
// "1234.50", with 1234 units and 50 hundredths.
std::string amountWords(std::string_view amount, const Currency& currency) {
    const std::string digits = moneyWithout(std::string(amount), ',');
    const std::size_t point = digits.find('.');
    const std::size_t decimals = point == std::string::npos ? 0 : digits.size() - point - 1;
    // One or two digits after the point are the hundredths: "3.5" is 3.50.
    const bool cents = point != std::string::npos && currency.centOne != nullptr &&
                       digits.find('.', point + 1) == std::string::npos && (decimals == 1 || decimals == 2);
    // Covers amounts that cannot be split into hundredths, such as "2.505" or "3.5" yen: the
    // number is read with its point and always takes the plural.
    if (point != std::string::npos && !cents) {
        return " " + LuxTtsEnglishNormalizer::pointWords(digits) + " " + currency.many + " ";
    }
    // Without a point, the length is npos and the whole string is taken. For ".05" this is empty,
    // which is why zero is put in below.
    const std::string whole = digits.substr(0, point);
    const std::int64_t units = whole.empty() ? 0 : readInteger(whole).value_or(0);
    // "3.5" gives 5 * 10 = 50, while "3.05" gives 5 * 1 = 5.
    const std::int64_t hundredths = cents ? readInteger(digits.substr(point + 1)).value_or(0) * (decimals == 1 ? 10 : 1) : 0;
    const std::string unitWords =
        LuxTtsEnglishNormalizer::wholeWords(whole.empty() ? "0" : whole) + " " + (units == 1 ? currency.one : currency.many);
    const std::string centWords =
        hundredths == 0 ? "" : cardinalWords(hundredths) + " " + (hundredths == 1 ? currency.centOne : currency.centMany);
    // Zero parts are dropped: "0.99" speaks only the cents and "5.00" only the units. When both
    // are zero, the last return still says the zero units.
    if (units != 0 && hundredths != 0) return " " + unitWords + ", " + centWords + " ";
    if (hundredths != 0) return " " + centWords + " ";
    return " " + unitWords + " ";
}

std::string scaledAmount(const std::string& amount, const std::string& scale, std::string_view unit) {
    std::string scaleWord;
    // The cast to unsigned char is needed because tolower is undefined for negative char values.
    const char first = scale.empty() ? '\0' : static_cast<char>(std::tolower(static_cast<unsigned char>(scale[0])));
    // Three or more letters are taken as the scale word itself, in lower case. Shorter ones are
    // abbreviations judged by their first letter, so "M" and "mm" are both million; those starting
    // with neither k nor m, such as "bn", become billion.
    if (scale.size() > 2) {
        for (const char c : scale) scaleWord += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else if (first == 'k') {
        scaleWord = "thousand";
    } else if (first == 'm') {
        scaleWord = "million";
    } else {
        scaleWord = "billion";
    }
    return " " + LuxTtsEnglishNormalizer::pointWords(moneyWithout(amount, ',')) + " " + scaleWord + " " + std::string(unit) + " ";
}

std::string euroComma(const platform::text::RegexMatch& m) {
    // Only one pair of groups takes part in a match, so group 1 decides which pair is read.
    const bool signFirst = m.participated(1);
    // Here the point is the grouping mark: "1.234,50 €" gives whole "1234" and 50 cents.
    const std::string whole = moneyWithout(m.group(signFirst ? 1 : 3), '.');
    const std::int64_t units = readInteger(whole).value_or(0);
    const std::int64_t cents = readInteger(m.group(signFirst ? 2 : 4)).value_or(0);
    if (units == 0 && cents != 0) return " " + cardinalWords(cents) + (cents == 1 ? " cent " : " cents ");
    std::string words = " " + LuxTtsEnglishNormalizer::wholeWords(whole) + (units == 1 ? " euro" : " euros");
    // After whole euros the cents follow as a bare number, so "5,50 €" reads as five euros fifty,
    // without the word cents.
    if (cents != 0) words += " " + cardinalWords(cents);
    return words + " ";
}

std::string dollarWords(std::string_view amount) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = amount.find('.', start);
        // Runs at least once, so pieces[0] exists even for an empty amount. "2.50" gives "2" and
        // "50"; "5." gives "5" and an empty piece, which counts as no cents.
        pieces.push_back(amount.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (pieces.size() >= 3) return " " + std::string(amount) + " dollars ";
    const std::int64_t dollars = readInteger(pieces[0]).value_or(0);
    std::int64_t cents = pieces.size() == 2 && !pieces[1].empty() ? readInteger(pieces[1]).value_or(0) : 0;
    // One digit after the point is tenths of a dollar: $1.5 is a dollar fifty.
    if (pieces.size() == 2 && pieces[1].size() == 1) cents *= 10;
    const std::string dollarUnit = dollars == 1 ? "dollar" : "dollars";
    const std::string centUnit = cents == 1 ? "cent" : "cents";
    // Amounts are spelled here: left as digits, a later pass would read 1250 as a year.
    if (dollars != 0 && cents != 0) {
        return " " + cardinalWords(dollars) + " " + dollarUnit + ", " + cardinalWords(cents) + " " + centUnit + " ";
    }
    if (dollars != 0) return " " + cardinalWords(dollars) + " " + dollarUnit + " ";
    if (cents != 0) return " " + cardinalWords(cents) + " " + centUnit + " ";
    // Reached when both parts are 0, as for "0.00", so the amount is never silently dropped.
    return " zero dollars ";
}

}  // namespace velora::LuxTtsMoneyWords
