// Spoken punctuation names written as their marks: question mark as "?",
// ellipsis as "...".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace text_processing::itn::en::punctuation {

// The mark of the name that equals the whole text (any case, trimmed).
std::optional<std::string> parse(std::string_view text);

}  // namespace text_processing::itn::en::punctuation
