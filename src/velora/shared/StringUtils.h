// Text utilities shared by the vocabulary matching code: the Levenshtein edit
// distance over user-perceived characters.
#pragma once

#include <algorithm>
#include <string_view>
#include <vector>

namespace velora::StringUtils {

// Insertions, deletions and substitutions cost 1 each, so a swap of two
// neighbours costs 2. The result lies between 0 and the longer length.
template <class T>
int levenshteinDistance(const std::vector<T>& a, const std::vector<T>& b) {
    if (a.empty()) return static_cast<int>(b.size());
    if (b.empty()) return static_cast<int>(a.size());
    // One row of the table is enough: row[j] holds the cell above until it is
    // overwritten, and `diagonal` keeps the above-left cell.
    std::vector<int> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = static_cast<int>(j);
    for (std::size_t i = 1; i <= a.size(); ++i) {
        const T& element = a[i - 1];
        int diagonal = row[0];
        row[0] = static_cast<int>(i);
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const int above = row[j];
            const int substitution = diagonal + (element == b[j - 1] ? 0 : 1);
            row[j] = std::min(std::min(above, row[j - 1]) + 1, substitution);
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The distance between two UTF-8 texts counted in extended grapheme clusters.
// Characters are equal when canonically equivalent (a combining accent equals
// the precomposed letter); case counts.
int levenshteinDistance(std::string_view a, std::string_view b);

}  // namespace velora::StringUtils
