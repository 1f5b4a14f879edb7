/*
 * Finds the one-to-one matching of rows to columns with the least total cost, in exact integer
 * arithmetic. maxScoreAssignment turns scores into costs, pads the matrix to a square and calls
 * solve, which adds one row at a time with insertRow. The Potentials object carries the matching
 * and the prices from row to row, so after row i the first i rows are matched at least cost.
 * Results are column indices from 0, while the working state counts from 1.
 */
#include "velora/diarizer/clustering/HungarianAssignment.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace velora {
namespace {

// Larger than any reduced cost of a solvable matrix; a step that finds
// nothing below it means the costs were too large to handle.
constexpr int64_t kInfinity = (int64_t{1} << 61) - 1;

// Scores become integer costs in millionths.
constexpr double kScoreScale = 1'000'000.0;
// Largest scaled score difference accepted: leaves room for the potentials
// of a matrix of any realistic size below kInfinity.
constexpr double kLargestScaledCost = 1e15;

[[noreturn]] void throwOverflow() {
    throw std::overflow_error("Hungarian assignment: cost arithmetic overflows 64-bit integers");
}

// Signed overflow is undefined in C++, so the builtin tests for it and the caller gets an
// exception instead of a wrong matching.
int64_t checkedSub(int64_t a, int64_t b) {
    int64_t result;
    if (__builtin_sub_overflow(a, b, &result)) throwOverflow();
    return result;
}

int64_t checkedAdd(int64_t a, int64_t b) {
    int64_t result;
    if (__builtin_add_overflow(a, b, &result)) throwOverflow();
    return result;
}

// Working state of the row-by-row method; index 0 is the sentinel column.
struct Potentials {
    explicit Potentials(std::size_t n)
        : u(n + 1, 0), v(n + 1, 0), p(n + 1, 0), way(n + 1, 0), minv(n + 1), used(n + 1) {}

    // u prices the rows and v the columns; cost - u - v is the reduced cost, which is zero for a
    // matched pair.
    std::vector<int64_t> u, v;
    // p[j] is the row matched to column j, 0 when it is free; way[j] is the column before j on the
    // path.
    std::vector<std::size_t> p, way;
    // minv[j] is the least reduced cost found so far from the tree to column j.
    std::vector<int64_t> minv;
    std::vector<char> used;
};

// Grows the alternating tree from row i until it reaches a free column, then
// flips the path so row i is matched.
void insertRow(const int64_t* cost, std::size_t n, std::size_t i, Potentials& s) {
    // The sentinel column holds the new row, so the search and the flip treat it like a matched
    // one.
    s.p[0] = i;
    std::size_t j0 = 0;
    std::fill(s.minv.begin(), s.minv.end(), kInfinity);
    std::fill(s.used.begin(), s.used.end(), 0);
    do {
        s.used[j0] = 1;
        const std::size_t i0 = s.p[j0];
        const int64_t* row = cost + (i0 - 1) * n - 1;  // row[j] for j = 1 ... n
        const int64_t ui0 = s.u[i0];
        int64_t delta = kInfinity;
        std::size_t j1 = 0;
        for (std::size_t j = 1; j <= n; ++j) {
            if (s.used[j]) continue;
            const int64_t cur = checkedSub(checkedSub(row[j], ui0), s.v[j]);
            if (cur < s.minv[j]) {
                s.minv[j] = cur;
                s.way[j] = j0;
            }
            if (s.minv[j] < delta) {
                delta = s.minv[j];
                j1 = j;
            }
        }
        if (j1 == 0) throwOverflow();  // every reduced cost reached the infinity
        // Raising the rows in the tree and lowering their columns by delta keeps matched pairs at
        // reduced cost zero and brings column j1 to zero as well.
        for (std::size_t j = 0; j <= n; ++j) {
            if (s.used[j]) {
                s.u[s.p[j]] = checkedAdd(s.u[s.p[j]], delta);
                s.v[j] = checkedSub(s.v[j], delta);
            } else {
                s.minv[j] = checkedSub(s.minv[j], delta);
            }
        }
        j0 = j1;
    } while (s.p[j0] != 0);
    // With rows {1, 2} and {1, 5}, row 2 reaches column 1, held by row 1, and goes on to free
    // column 2. The flip gives column 2 to row 1 and column 1 to row 2, for a total of 3 instead
    // of 6.
    do {
        const std::size_t j1 = s.way[j0];
        s.p[j0] = s.p[j1];
        j0 = j1;
    } while (j0 != 0);
}

// The largest and smallest finite entries, if any.
struct FiniteRange {
    bool any = false;
    double largest = 0;
    double smallest = 0;
};

FiniteRange finiteRange(const std::vector<std::vector<double>>& scores) {
    FiniteRange range;
    for (const auto& row : scores) {
        for (double s : row) {
            if (!std::isfinite(s)) continue;
            if (!range.any) {
                // The first finite entry sets both bounds; starting from 0 would give a wrong
                // maximum when every score is negative.
                range = {true, s, s};
            } else {
                range.largest = std::max(range.largest, s);
                range.smallest = std::min(range.smallest, s);
            }
        }
    }
    return range;
}

// The best score costs 0 and lower ones more: with a maximum of 0.9, a score of 0.25 costs 650000.
// Scores less than a millionth apart can round to the same cost.
int64_t scaledCost(double maxScore, double score) {
    const double scaled = (maxScore - score) * kScoreScale;
    // Written as a negated comparison so that NaN is refused too, before llround could meet a
    // value it cannot represent.
    if (!(std::fabs(scaled) <= kLargestScaledCost)) {
        throw std::overflow_error("Hungarian assignment: score range too wide to compare");
    }
    return std::llround(scaled);
}

}  // namespace

std::vector<int> HungarianAssignment::solve(const std::vector<int64_t>& costSquare, int n) {
    if (n < 0) throw std::invalid_argument("Hungarian assignment: negative matrix size " + std::to_string(n));
    if (n == 0) return {};
    const auto size = static_cast<std::size_t>(n);
    // Dividing avoids an overflow of size * size. For n = 3, 8 costs give 2 and are refused, 9
    // give 3 and pass; surplus costs are ignored.
    if (costSquare.size() / size < size) {
        throw std::invalid_argument("Hungarian assignment: " + std::to_string(costSquare.size()) +
                                    " costs cannot hold a " + std::to_string(n) + " x " + std::to_string(n) +
                                    " matrix");
    }
    Potentials state(size);
    for (std::size_t i = 1; i <= size; ++i) insertRow(costSquare.data(), size, i, state);

    std::vector<int> result(size, -1);
    for (std::size_t j = 1; j <= size; ++j) {
        if (state.p[j] != 0) result[state.p[j] - 1] = static_cast<int>(j - 1);
    }
    return result;
}

std::vector<int> HungarianAssignment::maxScoreAssignment(const std::vector<std::vector<double>>& scores) {
    const std::size_t rows = scores.size();
    if (rows == 0) return {};
    const std::size_t cols = scores.front().size();
    for (std::size_t r = 1; r < rows; ++r) {
        if (scores[r].size() != cols) {
            throw std::invalid_argument("Hungarian assignment: row " + std::to_string(r) + " has " +
                                        std::to_string(scores[r].size()) + " scores, the first row " +
                                        std::to_string(cols));
        }
    }
    if (cols == 0) return std::vector<int>(rows, -1);

    const FiniteRange range = finiteRange(scores);
    const double maxScore = range.any ? range.largest : 0.0;
    // A nonfinite score is ranked one below the smallest finite one, so it stays usable but
    // costly. With 0.9, 0.2 and NaN the fallback is -0.8, a cost of 1700000. With no finite score,
    // all costs are equal.
    const double fallback = range.any ? range.smallest - 1.0 : -1.0;

    const std::size_t n = std::max(rows, cols);
    if (n > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        throw std::invalid_argument("Hungarian assignment: matrix too large");
    }
    // Padding cells stay at 0. Every full matching uses the same number of real cells, min(rows,
    // cols), so the least total cost is also the largest total score.
    std::vector<int64_t> cost(n * n, 0);
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t c = 0; c < cols; ++c) {
            const double s = scores[r][c];
            cost[r * n + c] = scaledCost(maxScore, std::isfinite(s) ? s : fallback);
        }
    }
    const std::vector<int> assigned = solve(cost, static_cast<int>(n));

    std::vector<int> result(rows);
    for (std::size_t r = 0; r < rows; ++r) {
        // A column in the padding means the row got none: with 3 rows and 2 columns, the row given
        // column 2 becomes -1.
        result[r] = assigned[r] < static_cast<int>(cols) ? assigned[r] : -1;
    }
    return result;
}

}  // namespace velora
