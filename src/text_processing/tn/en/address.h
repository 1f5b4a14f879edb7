// United States style street addresses read aloud, in sentences only:
// 123 N Main St, Springfield, IL 62704 as "one twenty three North Main
// Street, Springfield, Illinois six two seven zero four".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace text_processing::tn::en::address {

using AddressTable = std::unordered_map<std::string_view, std::string_view>;

// Street type abbreviations (keys lower case), built on first use.
const AddressTable& SUFFIX();
// Upper-case compass abbreviations, built on first use.
const AddressTable& DIRECTIONAL();
// The 50 upper-case postal state codes to state names, built on first use.
const AddressTable& STATE();

std::optional<std::string> parse(std::string_view text);

// A street named without a house number: "Elm St" is Elm Street after a
// capitalised name (so are Ave, Blvd and Rd), and "Elm St. near" reads its point as the
// abbreviation's. A span ending in the point gives nothing, so a sentence's
// full stop stays; before a capitalised word the point ends a sentence when
// that word mostly starts one ("Elm St. Then"), else "St." is a saint ("Old
// St. Paul").
std::optional<std::string> parse_street_name(std::string_view text);
// The year-style grouping with "oh" read as "zero": 1905 "nineteen zero five".
std::string read_house_number(std::uint32_t n);

}  // namespace text_processing::tn::en::address
