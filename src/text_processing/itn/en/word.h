// Spelled letters before a number joined to it (b twenty as b20), and a
// number followed by a punctuation mark (twenty five, as "25 ,").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace text_processing::itn::en::word {

std::optional<std::string> parse(std::string_view text);

}  // namespace text_processing::itn::en::word
