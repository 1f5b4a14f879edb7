// Simple written equations read aloud: 2+2=4 as "two plus two equals four",
// x = -5 as "x equals minus five". Only whole numbers and plain letter names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace text_processing::tn::en::math {

std::optional<std::string> parse(std::string_view text);

}  // namespace text_processing::tn::en::math
