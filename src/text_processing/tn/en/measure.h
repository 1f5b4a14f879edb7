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
// `parse`, and the measures of everyday documents it leaves: a fraction and
// a unit ("1/2 tsp" as "one half teaspoon", "1 1/2 cups"), a squared or
// cubed unit after one number ("85 m²" as "eighty five square meters"), and
// feet then inches ("5 ft 10 in" as "five feet ten inches").
std::optional<std::string> parse_everyday(std::string_view text);
// Two whole numbers joined by "x" and a unit: 10x20 m², 40x30 cm.
std::optional<std::string> parse_dimension(std::string_view text);

}  // namespace text_processing::tn::en::measure
