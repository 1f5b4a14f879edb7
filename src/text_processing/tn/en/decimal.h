// Written decimals and scaled numbers read aloud: 3.14 as "three point one
// four", 1.5 million as "one point five million", 1.5M as "one point five
// million", 3.4bn as "three point four billion", 2.5 K as "two point five K".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace text_processing::tn::en::decimal {

// A number with a point, or a number with a scale word (no space needed), an
// upper-case scale letter K M B G T after a space, or bn, mn, tn (M and B
// after a point only) against it. Whole numbers without a
// scale are left to the cardinal parser.
std::optional<std::string> parse(std::string_view text);

}  // namespace text_processing::tn::en::decimal
