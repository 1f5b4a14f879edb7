// Written telephone numbers read aloud digit by digit in groups: +1 (555)
// 123-4567 as "plus one, five five five, one two three, four five six seven";
// vanity numbers such as 1-800-FLOWERS as "one, eight hundred, FLOWERS".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace text_processing::tn::en::telephone {

std::optional<std::string> parse(std::string_view text);
// Whether the text has the shape of a North American number: 555-1234,
// 555-123-4567, (555) 123-4567, 555.123.4567, with or without 1 or +1 in
// front. Exchange and area codes start with 2 to 9; two round numbers
// (500-1000) are a range, not a number.
bool is_north_american_number(std::string_view text);
// The runs of digits between the separators space ( ) - . (other characters
// are dropped without ending a run); never an empty group.
std::vector<std::string> split_phone_groups(std::string_view text);

}  // namespace text_processing::tn::en::telephone
