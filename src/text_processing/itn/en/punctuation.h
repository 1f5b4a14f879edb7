// Spoken punctuation names written as their marks: question mark as "?",
// ellipsis as "...".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace text_processing::itn::en::punctuation {

// The mark of the name that equals the whole text (any case, trimmed).
std::optional<std::string> parse(std::string_view text);
// The text itself when it is a mark's name used as a noun: after a
// determiner or an adjective ("a comma", "the grace period", "a big plus").
// Nothing for anything else.
std::optional<std::string> noun_use(std::string_view text);

}  // namespace text_processing::itn::en::punctuation
