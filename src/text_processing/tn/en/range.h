// Written ranges and pairs read aloud: 1-5, $5-$10, 10am-2pm, 5-10 km,
// 1980s-1990s, 2020-2024, Tue-Sun, 3x4, 2+3, and mid- before a date.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace text_processing::tn::en::range {

std::optional<std::string> parse(std::string_view text);

}  // namespace text_processing::tn::en::range
