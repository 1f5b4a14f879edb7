/*
 * Joins two id streams by finding the longest contiguous run shared by the end of one and the
 * start of the other, then dropping the second stream's ids up to the end of that run. Both public
 * overloads forward to one template.
 */
#include "velora/asr/TokenStreamMerge.h"

#include <algorithm>
#include <cstddef>

namespace velora::TokenStreamMerge {

namespace {

template <typename Id>
std::vector<Id> mergedOnSharedRun(std::span<const Id> prefix, std::span<const Id> suffix, int windowTokens,
                                  int minMatch) {
    if (prefix.empty()) return {suffix.begin(), suffix.end()};
    if (suffix.empty()) return {prefix.begin(), prefix.end()};
    const std::size_t window = static_cast<std::size_t>(std::max(windowTokens, 0));
    const auto tail = prefix.last(std::min(window, prefix.size()));
    const auto head = suffix.first(std::min(window, suffix.size()));

    // runs[j + 1]: the length of the shared run ending at the current tail id and head[j].
    std::vector<std::size_t> runs(head.size() + 1, 0);
    std::size_t bestLength = 0;
    std::size_t bestEnd = 0;
    // Tail {5, 6, 7} and head {6, 7, 8}: id 6 sets runs[1] to 1, then id 7 extends it to runs[2] =
    // 2, so bestEnd is 2 and only 8 is appended.
    for (const Id id : tail) {
        // Right to left, so runs[j] still holds the previous tail id's value.
        for (std::size_t j = head.size(); j >= 1; --j) runs[j] = head[j - 1] == id ? runs[j - 1] + 1 : 0;
        for (std::size_t j = 1; j <= head.size(); ++j) {
            if (runs[j] > bestLength) {
                bestLength = runs[j];
                bestEnd = j;
            }
        }
    }

    std::vector<Id> joined(prefix.begin(), prefix.end());
    // Head ids before the run go as well. With `minMatch` 0 and no shared id, bestEnd is still 0
    // and nothing is dropped.
    const std::size_t skip = bestLength < static_cast<std::size_t>(std::max(minMatch, 0)) ? 0 : bestEnd;
    joined.insert(joined.end(), suffix.begin() + static_cast<std::ptrdiff_t>(skip), suffix.end());
    return joined;
}

}  // namespace

std::vector<std::int64_t> merged(std::span<const std::int64_t> prefix, std::span<const std::int64_t> suffix,
                                 int windowTokens, int minMatch) {
    return mergedOnSharedRun(prefix, suffix, windowTokens, minMatch);
}

std::vector<int> merged(std::span<const int> prefix, std::span<const int> suffix, int windowTokens, int minMatch) {
    return mergedOnSharedRun(prefix, suffix, windowTokens, minMatch);
}

}  // namespace velora::TokenStreamMerge
