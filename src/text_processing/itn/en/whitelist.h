// Fixed spoken phrases written their usual way: titles (doctor as dr.),
// "for example" as e.g., and a few product names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace text_processing::itn::en::whitelist {

// Spelled-letter rows (r t x, cat five e, ...) match only the whole trimmed
// text. The other rows replace their first occurrence as whole words anywhere
// in the text, with a capital first letter where the spoken words had one;
// the rest of the text stays as it was. Nothing when no row matches.
std::optional<std::string> parse(std::string_view text);

// The same for a span of running text that is exactly one phrase of the
// list: a longer span holding a phrase is left to the other parsers (and to
// the caller's own rules), so "the doctor has twenty one patients" still gets
// its number.
std::optional<std::string> parse_whole_phrase(std::string_view span);

}  // namespace text_processing::itn::en::whitelist
