// The Vantil symbol table: 178 Unicode scalars, a scalar's id being its
// position. The combining mark U+0329 is an entry of its own and the
// apostrophe appears twice; a scalar's id is that of its last position, so
// the apostrophe reads as 176.
//
//   auto ids = VantilSymbols::intersperse(VantilSymbols::sequence("hə'lo"));
//   // [0, 50, 0, 83, 0, 176, 0, 54, 0, 57, 0]
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace velora::VantilSymbols {

// The table, in id order (made once, on first use).
const std::vector<char32_t>& symbols();
// Scalar to id, the later position winning for a repeated scalar.
const std::unordered_map<char32_t, std::int32_t>& scalarToID();
// The 177 distinct scalars, each as a one-scalar UTF-8 text.
const std::unordered_set<std::string>& allowedTokens();

// The ids of the text's scalars in order; scalars outside the table (digits,
// tabs, line breaks, other letters) and malformed UTF-8 are dropped.
std::vector<std::int32_t> sequence(std::string_view text);
// 0, ids[0], 0, ids[1], …, 0: 2n + 1 entries; [0] for no ids.
std::vector<std::int32_t> intersperse(const std::vector<std::int32_t>& ids);

}  // namespace velora::VantilSymbols
