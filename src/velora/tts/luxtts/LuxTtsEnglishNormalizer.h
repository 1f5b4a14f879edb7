// Rewrites English text into words the LuxTTS grapheme-to-phoneme converter
// reads: typographic and East Asian punctuation to plain marks, a fixed list of
// abbreviations to words (a title's period is no sentence stop; e-mail and web
// addresses are left alone), measures and an address's short forms, the at
// sign of an e-mail address, and numbers spelled out: money (with its scale:
// $3.5M; euros with a decimal comma), counts grouped by commas, decimals digit
// by digit, versions, dates, fractions and mixed numbers, percentages, clock
// times, ranges, telephone numbers and ZIP codes, decades and ordinals; a bare
// four-digit number in running text reads as a year. A slash pair or a run of
// three and four digits is read by the words around it (a date or a share, a
// telephone number or a range). White space is never trimmed or collapsed: the
// expansions bring their own spaces.
//
//   auto text = LuxTtsEnglishNormalizer::normalize("It cost $2.50.");
//   // "It cost  two dollars, fifty cents ."
//
// Free functions over tables and patterns built once per process; any thread
// may call at any time.
#pragma once

#include "platform/text/RegularExpression.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velora::LuxTtsEnglishNormalizer {

// mapPunctuations, then every abbreviation rule in order, then normalizeNumbers.
// A long text goes through them in pieces of about 64 KB, cut after white
// space before a digit with no letter near (no rule reads across such a place), so a call holds
// memory for a piece rather than the whole text; the result is the same.
std::string normalize(std::string_view text);

// The 15 punctuation rows in order, "..." to the ellipsis last.
std::string mapPunctuations(std::string_view text);

// The 20 rules in order: a case-insensitive "\b<abbreviation>\b" and its
// lower-case replacement (the period after an abbreviation stays).
const std::vector<std::pair<platform::text::RegularExpression, std::string>>& abbreviations();
std::string applyAbbreviations(std::string_view text);

// The eight number patterns in order: grouped digits, pounds, dollars,
// fractions, decimals, percentages, ordinals, plain digit runs.
// Symbols read as words: the at sign of an e-mail address.
std::string spellSymbols(std::string_view text);

std::string normalizeNumbers(std::string_view text);

// "twenty-one", "one hundred five", "one thousand, two hundred"; "minus ..." below 0.
std::string cardinalWords(std::int64_t value);
// A whole number's digits in words; one too large for the reader digit by digit.
std::string wholeWords(std::string_view digits);
// "7.25" seven point two five; "2.0.1", a version, two point zero point one.
std::string pointWords(std::string_view number);
// The last word of cardinal words as an ordinal: "twenty-one" -> "twenty-first".
std::string ordinalize(std::string_view words);
// A digit run with a suffix ("21st") to ordinal words; the token unchanged
// when it has no leading digits or they exceed 64 bits.
std::string ordinalWords(std::string_view token);
// A plain digit run's reading, in spaces; years between 1001 and 2999 in pairs.
std::string expandNumber(std::int64_t value);
// The amount after a dollar sign, with the amounts left in digits for the
// final pass: "2.50" -> " 2 dollars, 50 cents ".
std::string expandDollars(std::string_view amount);
std::string expandFraction(std::int64_t numerator, std::int64_t denominator);

// A string of ASCII digits as an integer; none beyond 9223372036854775807,
// for an empty string or any other character.
std::optional<std::int64_t> readInteger(std::string_view digits);

}  // namespace velora::LuxTtsEnglishNormalizer
