// Long audio is recognised in overlapping windows; their token streams are
// joined on the longest run of ids the overlap repeats.
//
//   auto joined = velora::TokenStreamMerge::merged(prefix, suffix, 32, 4);
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace velora::TokenStreamMerge {

// `prefix` followed by `suffix` without its part up to the end of the longest
// run of ids shared by the last `windowTokens` of the prefix and the first
// `windowTokens` of the suffix, when that run has at least `minMatch` ids;
// else both whole. The earliest of equally long runs wins; a negative window
// counts as 0.
std::vector<std::int64_t> merged(std::span<const std::int64_t> prefix, std::span<const std::int64_t> suffix,
                                 int windowTokens, int minMatch);
std::vector<int> merged(std::span<const int> prefix, std::span<const int> suffix, int windowTokens, int minMatch);

}  // namespace velora::TokenStreamMerge
