// Aligns two short sequences by their longest common subsequence under a
// caller-given match rule; the chunk merge uses it on the tokens of an overlap.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace velora {

struct SequenceMatch {
    std::size_t leftStartIndex = 0;
    std::size_t rightStartIndex = 0;
    std::size_t length = 0;  // always 1 as produced here

    bool operator==(const SequenceMatch&) const = default;
};

namespace SequenceMatcher {

// The aligned pairs, both indices increasing. Walking back, a pair that
// matches is always taken (whatever the table says), and ties step back in
// `right`. Empty when either sequence is empty.
template <class Left, class Right, class Matcher>
std::vector<SequenceMatch> findLongestCommonSubsequence(const std::vector<Left>& left,
                                                        const std::vector<Right>& right, Matcher matcher) {
    const std::size_t n = left.size();
    const std::size_t m = right.size();
    if (n == 0 || m == 0) return {};
    std::vector<int> table((n + 1) * (m + 1), 0);
    auto cell = [&](std::size_t i, std::size_t j) -> int& { return table[i * (m + 1) + j]; };
    for (std::size_t i = 1; i <= n; ++i) {
        for (std::size_t j = 1; j <= m; ++j) {
            cell(i, j) = matcher(left[i - 1], right[j - 1]) ? cell(i - 1, j - 1) + 1
                                                            : std::max(cell(i - 1, j), cell(i, j - 1));
        }
    }
    std::vector<SequenceMatch> matches;
    std::size_t i = n;
    std::size_t j = m;
    while (i > 0 && j > 0) {
        if (matcher(left[i - 1], right[j - 1])) {
            matches.push_back({i - 1, j - 1, 1});
            --i;
            --j;
        } else if (cell(i - 1, j) > cell(i, j - 1)) {
            --i;
        } else {
            --j;
        }
    }
    std::reverse(matches.begin(), matches.end());
    return matches;
}

}  // namespace SequenceMatcher

}  // namespace velora
