// Written quantities with units read aloud: 5 km as "five kilometers", 1 sq
// ft as "one square foot", 10x20 m² as "ten by twenty square meters", 3.5-inch
// as "three point five inch", 60/hr as "sixty per hour".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace text_processing::tn::en::measure {

struct UnitInfo {
    // After exactly one and after "per".
    std::string_view singular;
    std::string_view plural;
};

// The written units (case-sensitive) and their words, built on first use.
const std::unordered_map<std::string_view, UnitInfo>& UNITS();

std::optional<std::string> parse(std::string_view text);
// Two whole numbers joined by "x" and a squared or cubed unit: 10x20 m².
std::optional<std::string> parse_dimension(std::string_view text);

}  // namespace text_processing::tn::en::measure
