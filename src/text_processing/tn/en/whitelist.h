// Written abbreviations and titles expanded (Dr. as "doctor", e.g. as "for
// example") and dotted capital initials joined (U.S.A. as "USA").
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace text_processing::tn::en::whitelist {

// Written form (exact, case-sensitive) to spoken form, built on first use.
const std::unordered_map<std::string_view, std::string_view>& WHITELIST();

std::optional<std::string> parse(std::string_view text);
// The pieces of `text` between points and spaces joined, when there are at
// least two and each is one ASCII capital.
std::optional<std::string> merge_initials(std::string_view text);

}  // namespace text_processing::tn::en::whitelist
