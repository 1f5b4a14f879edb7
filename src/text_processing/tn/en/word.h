// A single written token mixing letters with digits or symbols read aloud:
// AT&T as "AT and T", C# as "C hash", mp3 as "mp three".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace text_processing::tn::en::word {

std::optional<std::string> parse(std::string_view text);

}  // namespace text_processing::tn::en::word
