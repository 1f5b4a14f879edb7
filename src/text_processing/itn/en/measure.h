// Spoken quantities with units written as a number and a unit symbol: five
// kilometers as "5 km", minus five degrees celsius as "-5 °C", five meters
// per second as "5 m/s", five square feet as "5 sq ft".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace text_processing::itn::en::measure {

struct UnitMapping {
    // With one leading space (" kilo watt hours").
    std::string_view key;
    std::string_view symbol;
};

std::optional<std::string> parse(std::string_view text);
// A lower-case quantity: its number text (with "-" for a leading "minus ")
// and its unit symbol.
std::optional<std::pair<std::string, std::string>> parse_number_and_unit(std::string_view text);
// The symbol of a unit word or phrase, also without its trailing "s".
std::optional<std::string> get_unit_symbol(std::string_view word);
// The unit table, longer keys before the shorter keys that end them.
const std::vector<UnitMapping>& get_unit_mappings();

}  // namespace text_processing::itn::en::measure
