// Written serial and model codes read aloud, in sentences only: letter groups
// as written, digit groups as a number or digit by digit, symbols named, and
// the dashes and slashes between segments kept (AB-123 as "AB-one hundred
// twenty three").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace text_processing::tn::en::serial {

std::optional<std::string> parse(std::string_view text);
// Appends the reading of one segment (no separators) to `output`; false when
// the segment holds a character with no reading or a number too large.
bool render_segment(std::string_view segment, std::string& output);

}  // namespace text_processing::tn::en::serial
