// Spoken numbers written as digits: telephone numbers with grouping dashes
// and an optional country code (plus four four two zero seven ... as +44
// 207-946-0958), dotted numbers (one nine two dot one six eight dot zero dot
// one as 192.168.0.1), social security numbers and short alphanumeric codes
// (g p u one as GPU 1, nineteen twenty x ten eighty as 1920x1080).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace text_processing::itn::en::telephone {

// The written number or code, or nothing.
std::optional<std::string> parse(std::string_view span);
// A telephone number said digit by digit inside running text: only digit
// words ("oh", "double" and "triple" included) giving 7, 10 or 11 digits
// (1 and ten digits, written 1-800-222-3344) make a number, and "eight
// hundred" may stand for the 800 of a toll-free number, and "plus" may lead
// a country code (plus one and ten digits as +1 202-555-1234); anything else
// gives nothing.
std::optional<std::string> parse_spoken_digits(std::string_view span);
// A lower-case, trimmed telephone number with an optional "plus" code, grouped.
std::optional<std::string> parse_phone_number(std::string_view text);
// The digits of spoken digit and number words, with "double" and "triple".
std::optional<std::string> parse_digit_sequence_with_double(std::string_view text);
// '0' for "zero", "oh" and "o", '1' to '9' for "one" to "nine".
std::optional<char> word_to_digit(std::string_view word);
// "ten" to "nineteen".
bool is_teen_word(std::string_view word);
// "twenty" to "ninety" in tens.
bool is_tens_word(std::string_view word);
// Letter groups written in capitals: rx, dod, gtx, amd, cpu, gpu, usb, hdmi.
bool should_uppercase_abbrev(std::string_view group);

}  // namespace text_processing::itn::en::telephone
