// Optimal one-to-one assignment of rows to columns: minimum total cost on a
// square integer matrix, or maximum total score on a rectangular real one.
//
//     std::vector<int> columns = velora::HungarianAssignment::maxScoreAssignment({{0.9, 0.85}, {0.95, 0.1}});
//     // columns == {1, 0}
#pragma once

#include <cstdint>
#include <vector>

namespace velora {

struct HungarianAssignment {
    // Minimum-cost perfect assignment of the n x n matrix `costSquare` (row-major,
    // at least n*n entries; extra entries are ignored). result[row] = column.
    // Among equally cheap choices earlier rows keep lower-numbered columns.
    // Throws std::invalid_argument for a negative n or a short array and
    // std::overflow_error when the costs are too large to solve exactly.
    static std::vector<int> solve(const std::vector<int64_t>& costSquare, int n);

    // Maximum-total-score assignment; result[row] = column, or -1 for a row left
    // without a real column. Non-finite scores rank below every finite one and
    // scores within half a millionth of each other count as equal.
    // Throws std::invalid_argument for rows of unequal length and
    // std::overflow_error when the finite scores span too wide a range.
    static std::vector<int> maxScoreAssignment(const std::vector<std::vector<double>>& scores);
};

}  // namespace velora
