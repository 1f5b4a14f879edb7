// Aligns two short sequences under a caller-given match rule (`matcher`
// decides whether an item of the first sequence matches one of the second):
// by their longest common subsequence, which the chunk merge uses on the
// tokens of an overlap, and by the two run searches behind the batch
// recogniser's removal of tokens a new window repeats.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace velora {

struct SequenceMatch {
    std::size_t leftStartIndex = 0;
    std::size_t rightStartIndex = 0;
    std::size_t length = 0;  // 1 for each pair of a common subsequence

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

// The longest run (at least 2, at most maxOverlap) that ends `previous` and
// begins `current`.
template <class T, class Matcher>
std::optional<SequenceMatch> findSuffixPrefixMatch(const std::vector<T>& previous, const std::vector<T>& current,
                                                   int64_t maxOverlap, Matcher matcher) {
    const auto n = static_cast<int64_t>(previous.size());
    const auto m = static_cast<int64_t>(current.size());
    if (std::min(n, maxOverlap) <= 1 || std::min(m, maxOverlap) <= 1) return std::nullopt;
    for (int64_t length = std::min({n, m, maxOverlap}); length >= 2; --length) {
        bool matches = true;
        for (int64_t i = 0; i < length && matches; ++i) matches = matcher(previous[n - length + i], current[i]);
        if (matches) {
            return SequenceMatch{static_cast<std::size_t>(n - length), 0, static_cast<std::size_t>(length)};
        }
    }
    return std::nullopt;
}

// The longest run (at least 2) found both among the last `maxSearchLength`
// items of `previous` and in `current` starting before position
// `boundarySearchFrames`; ties go to the earliest start in `previous`, then
// in `current`.
template <class T, class Matcher>
std::optional<SequenceMatch> findBoundedSubstringMatch(const std::vector<T>& previous, const std::vector<T>& current,
                                                       int64_t maxSearchLength, int64_t boundarySearchFrames,
                                                       Matcher matcher) {
    const auto n = static_cast<int64_t>(previous.size());
    const auto m = static_cast<int64_t>(current.size());
    if (n <= 1 || m <= 1) return std::nullopt;
    for (int64_t length = std::min(m, maxSearchLength); length >= 2; --length) {
        const int64_t lastCurrentStart = std::min(m - length + 1, boundarySearchFrames) - 1;
        for (int64_t j = std::max<int64_t>(n - maxSearchLength, 0); j <= n - length; ++j) {
            for (int64_t k = 0; k <= lastCurrentStart; ++k) {
                bool matches = true;
                for (int64_t i = 0; i < length && matches; ++i) matches = matcher(previous[j + i], current[k + i]);
                if (matches) {
                    return SequenceMatch{static_cast<std::size_t>(j), static_cast<std::size_t>(k),
                                         static_cast<std::size_t>(length)};
                }
            }
        }
    }
    return std::nullopt;
}

}  // namespace SequenceMatcher

}  // namespace velora
