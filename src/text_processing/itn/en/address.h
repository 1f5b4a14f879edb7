// Spoken house numbers and digit strings in running text: a number said in
// digit groups before a street ("three fifteen elm street" as
// "315 elm street") and digits said one by one ("one zero zero zero one" as
// 10001).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace text_processing::itn::en::address {

// Number words, one or two name words and a street word such as street,
// avenue or road: the number written in digit groups, the rest as said.
// Nothing when a name word is a number, an ordinal or a street word ("forty
// second street" is the street's name, "a two way street" no address), for
// a lone "one", or for anything else.
std::optional<std::string> parse_house_number(std::string_view span);
// Three or more digit words ("zero" to "nine", "oh" after the first) as one
// string of digits, leading zeros kept. Nothing for anything else.
std::optional<std::string> parse_digit_run(std::string_view span);

}  // namespace text_processing::itn::en::address
