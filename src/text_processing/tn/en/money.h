// Written amounts of money read aloud: $1,234.56, £2.50, €1.5M, $2.5 million,
// $10/hr. The currency symbol comes first; there are no currency codes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace text_processing::tn::en {

// A count of units or cents with the British "and": 1005 reads "one
// thousand and five", 250 "two hundred and fifty".
std::string amount_words(std::int64_t n);

}  // namespace text_processing::tn::en

namespace text_processing::tn::en::money {

std::optional<std::string> parse(std::string_view text);

// A whole amount said before the thing it prices, its unit singular: "$150"
// in "a $150 fee" reads "one hundred and fifty dollar", "$2.5 million" in
// "a $2.5 million grant" "two point five million dollar". Nothing for cents,
// rates or anything that is no plain amount.
std::optional<std::string> parse_before_noun(std::string_view text);

}  // namespace text_processing::tn::en::money
