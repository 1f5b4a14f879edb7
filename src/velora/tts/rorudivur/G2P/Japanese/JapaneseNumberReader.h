// Reads a run of digits aloud as Japanese kana: place words up to nine
// digits (man, oku), the sound changes of 300, 600, 800, 3000 and 8000, and
// longer runs digit by digit. Pure functions over fixed tables.
//
//   JapaneseNumberReader::hiragana("2024");  // "にせんにじゅうよん"
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velora::JapaneseNumberReader {

// A list of digit characters ("2", "0", ...).
using Digits = std::vector<std::string>;

// The reading of one table key; empty for a key the table lacks.
const std::string& table(std::string_view key);

// Commas dropped; more than nine digits are read one by one; otherwise
// leading zeros go and the place reading follows. "" for an empty run.
std::string hiragana(std::string_view digits);

// The place reading of 1 to 9 digits, its parts separated by spaces.
std::string convert(const Digits& digits);
std::string one(const Digits& digits);
std::string two(const Digits& digits);
std::string three(const Digits& digits);
// Standalone 1000 reads せん; inside a longer number いっせん.
std::string four(const Digits& digits, bool standalone);
// Five to nine digits: man and oku groups.
std::string longNumber(const Digits& digits);

}  // namespace velora::JapaneseNumberReader
