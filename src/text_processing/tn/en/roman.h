// A word followed by a Roman numeral read aloud: after a heading word as a
// cardinal (Chapter IV, "Chapter four"), after a capitalised name as an
// ordinal (Henry VIII, "Henry eighth").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace text_processing::tn::en::roman {

std::optional<std::string> parse(std::string_view text);

}  // namespace text_processing::tn::en::roman
