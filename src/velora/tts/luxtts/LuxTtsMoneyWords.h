// Money read aloud for the LuxTTS English front end: the currency a sign or
// an ISO code names, and an amount of it in words ("2.50" euros: two euros,
// fifty cents; "3.5" euros: three euros, fifty cents, a single digit after
// the point being tenths of the unit), with a scale word ("$3.5M"), or with
// the decimal comma of the places the euro is spent ("5,50 €"). Amounts come
// out spelled, with a space on each side, so that later number rules leave
// them alone.
//
//   LuxTtsMoneyWords::amountWords("3.5", *LuxTtsMoneyWords::currencyOfSign("€"));
//   // " three euros, fifty cents "
//
// Free functions without state; any thread may call at any time.
#pragma once

#include "platform/text/RegularExpression.h"

#include <string>
#include <string_view>

namespace velora::LuxTtsMoneyWords {

// A currency's names: the unit, and the hundredth written after a point
// (none: the point is read as written).
struct Currency {
    const char* one;
    const char* many;
    const char* centOne;
    const char* centMany;
};

// The currency of "€", "£" or "¥"; none for any other text.
const Currency* currencyOfSign(std::string_view sign);
// The currency an ISO code names (AUD, CHF, GBP ...); dollars for a code not
// known.
Currency currencyOfCode(std::string_view code);
// The known codes as alternatives of a pattern: "USD|EUR|...".
std::string codePattern();

// An amount (digits, grouping commas, at most one point) of the currency in
// words.
std::string amountWords(std::string_view amount, const Currency& currency);
// An amount with its scale ("3.5", "M" or "million") and the unit's plural.
std::string scaledAmount(const std::string& amount, const std::string& scale, std::string_view unit);
// A euro amount written with a decimal comma: groups 1 and 2 hold whole euros
// and cents with the sign first, groups 3 and 4 with the sign after them.
std::string euroComma(const platform::text::RegexMatch& m);
// The amount after a dollar sign: "2.50" two dollars, fifty cents; "1.5" one
// dollar, fifty cents; three or more parts ("1.2.3") are left as written.
std::string dollarWords(std::string_view amount);

}  // namespace velora::LuxTtsMoneyWords
