/*
 * Tests an assignment solver through two entry points. solve takes a square, row-major table of
 * integer costs and returns the column of each row at minimum total cost, while maxScoreAssignment
 * takes a possibly rectangular table of floating-point scores, maximises the total and marks rows
 * without a column with -1. Fixed cases pin exact answers, including how ties and non-finite
 * scores are settled, and malformed or too large inputs must throw. Random inputs are checked
 * against exhaustive searches over all permutations, by total and not by assignment, because
 * several assignments may be equally good.
 */
#include "velora/diarizer/clustering/HungarianAssignment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace velora {
namespace {

constexpr double hungarianNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

using Scores = std::vector<std::vector<double>>;

struct ScoreCase {
    std::string name;
    Scores scores;
    std::vector<int> expected;
};

TEST(HungarianAssignmentTest, MaxScoreAssignmentCases) {
    // The third case weighs 0.85 + 0.95 = 1.8 against 0.9 + 0.1 = 1.0, so neither the first row's
    // best score nor greedy order decides. In the near-tie cases a gap of 0.0000004 vanishes at a
    // resolution of a millionth and the diagonal is kept, while a gap of 0.000002 survives and
    // moves row 0 to column 1. In the 3x2 case 0.9 + 0.8 = 1.7 is best, which leaves out row 1.
    const ScoreCase cases[] = {
        {"empty matrix", {}, {}},
        {"rows without columns", {{}, {}, {}}, {-1, -1, -1}},
        {"larger total beats larger single score", {{0.9, 0.85}, {0.95, 0.1}}, {1, 0}},
        {"diagonal", {{0.9, 0.2}, {0.8, 0.95}}, {0, 1}},
        {"NaN ranks below a finite score", {{hungarianNaN}, {0.5}}, {-1, 0}},
        {"infinity ranks below a finite score", {{0.1}, {kInf}}, {0, -1}},
        {"minus infinity ranks below a finite score", {{-kInf, -5.0}}, {1}},
        {"all equal 2x2 keeps the diagonal", {{0.3, 0.3}, {0.3, 0.3}}, {0, 1}},
        {"all equal 3x1 gives the first row the column", {{0.7}, {0.7}, {0.7}}, {0, -1, -1}},
        {"no finite entry follows the tie rule", {{hungarianNaN, kInf}, {-kInf, hungarianNaN}}, {0, 1}},
        {"scores closer than half a millionth tie", {{0.5, 0.5000004}, {0.5, 0.5}}, {0, 1}},
        {"scores a millionth apart do not tie", {{0.5, 0.500002}, {0.5, 0.5}}, {1, 0}},
        {"2x3 assigns both rows", {{0.1, 0.2, 0.9}, {0.8, 0.3, 0.7}}, {2, 0}},
        {"3x2 leaves exactly one row out", {{0.1, 0.9}, {0.2, 0.3}, {0.8, 0.4}}, {1, -1, 0}},
        {"negative scores", {{-3.0, -1.0}, {-2.0, -10.0}}, {1, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HungarianAssignment::maxScoreAssignment(c.scores), c.expected) << c.name;
    }
}

TEST(HungarianAssignmentTest, SolveCases) {
    struct Case {
        std::string name;
        std::vector<int64_t> costs;
        int n;
        std::vector<int> expected;
    };
    // The 3x3 case costs 1 + 2 + 2 = 5 with columns 1, 0, 2, against 4 + 0 + 2 = 6 on the
    // diagonal. Entries beyond n * n must not affect the result.
    const Case cases[] = {
        {"empty", {}, 0, {}},
        {"single", {7}, 1, {0}},
        {"anti-diagonal cheaper", {5, 1, 1, 5}, 2, {1, 0}},
        {"all equal keeps lower columns for earlier rows", {0, 0, 0, 0, 0, 0, 0, 0, 0}, 3, {0, 1, 2}},
        {"negative costs", {-1, -9, -8, -2}, 2, {1, 0}},
        {"extra entries are ignored", {1, 5, 5, 1, 99, 99}, 2, {0, 1}},
        {"classic 3x3", {4, 1, 3, 2, 0, 5, 3, 2, 2}, 3, {1, 0, 2}},
    };
    for (const auto& c : cases) EXPECT_EQ(HungarianAssignment::solve(c.costs, c.n), c.expected) << c.name;
}

TEST(HungarianAssignmentTest, BadInputsAreRefused) {
    // A 2x2 problem needs at least four costs. A longer vector is accepted, as the extra entries
    // case above shows, but a shorter one is refused.
    EXPECT_THROW(HungarianAssignment::solve({1, 2, 3}, 2), std::invalid_argument);
    EXPECT_THROW(HungarianAssignment::solve({}, -1), std::invalid_argument);
    EXPECT_THROW(HungarianAssignment::maxScoreAssignment({{0.1, 0.2}, {0.3}}), std::invalid_argument);
    EXPECT_THROW(HungarianAssignment::maxScoreAssignment({{1e300, -1e300}}), std::overflow_error);
    // In millionths this score is 1e18, which would still fit in int64_t, so scores are refused
    // well before the type's own limit.
    EXPECT_THROW(HungarianAssignment::maxScoreAssignment({{1e12, 0.0}}), std::overflow_error);
    // Costs whose reduced values pass the 64-bit range.
    const int64_t big = std::numeric_limits<int64_t>::max();
    // The entries themselves fit, but a difference such as big - (-big) does not. Signed overflow
    // is undefined behaviour in C++, so it has to be detected and reported as an exception.
    EXPECT_THROW(HungarianAssignment::solve({big, -big, -big, big}, 2), std::overflow_error);
    EXPECT_THROW(HungarianAssignment::solve({int64_t{1} << 62, int64_t{1} << 62, 0, 0}, 2), std::overflow_error);
}

int64_t totalCost(const std::vector<int64_t>& costs, int n, const std::vector<int>& assignment) {
    int64_t total = 0;
    // Expects a valid column for each row: with n = 3, row 2 and column 1 read entry 7. Callers
    // establish this before summing.
    for (int r = 0; r < n; ++r) total += costs[static_cast<std::size_t>(r * n + assignment[static_cast<std::size_t>(r)])];
    return total;
}

int64_t bruteForceMinimum(const std::vector<int64_t>& costs, int n) {
    std::vector<int> permutation(static_cast<std::size_t>(n));
    // next_permutation visits all orders only when it starts from the sorted one. The cost is n!
    // evaluations, 5040 at the largest n used here, 7.
    std::iota(permutation.begin(), permutation.end(), 0);
    int64_t best = std::numeric_limits<int64_t>::max();
    do {
        best = std::min(best, totalCost(costs, n, permutation));
    } while (std::next_permutation(permutation.begin(), permutation.end()));
    return best;
}

bool isPermutation(std::vector<int> assignment) {
    // Sorting works on the by-value copy, so the caller's row order is kept. A repeated column
    // shows as a mismatch: 0, 0, 2 has 0 where 1 belongs.
    std::sort(assignment.begin(), assignment.end());
    for (std::size_t i = 0; i < assignment.size(); ++i) {
        if (assignment[i] != static_cast<int>(i)) return false;
    }
    return true;
}

TEST(HungarianAssignmentTest, SolveMatchesExhaustiveSearchOnRandomCosts) {
    std::mt19937_64 generator(20261212);
    for (int n = 1; n <= 7; ++n) {
        for (int trial = 0; trial < 40; ++trial) {
            // Narrow ranges make many ties, wide ones none.
            const int64_t range = trial % 2 == 0 ? 4 : 1'000'000;
            std::uniform_int_distribution<int64_t> cost(-range, range);
            std::vector<int64_t> costs(static_cast<std::size_t>(n * n));
            for (auto& c : costs) c = cost(generator);
            const auto assignment = HungarianAssignment::solve(costs, n);
            // Must stop the test on failure, because totalCost uses these columns as indexes.
            ASSERT_TRUE(isPermutation(assignment)) << "n=" << n << " trial=" << trial;
            EXPECT_EQ(totalCost(costs, n, assignment), bruteForceMinimum(costs, n)) << "n=" << n << " trial=" << trial;
        }
    }
}

// The best total score over every way of giving distinct columns to rows
// (padding with "no column" when there are more rows than columns).
double bruteForceMaximum(const Scores& scores) {
    const std::size_t rows = scores.size();
    const std::size_t cols = scores.front().size();
    const std::size_t n = std::max(rows, cols);
    std::vector<std::size_t> permutation(n);
    std::iota(permutation.begin(), permutation.end(), 0);
    // Starting at minus infinity and not 0 matters because the best total can itself be negative.
    double best = -kInf;
    do {
        double total = 0;
        for (std::size_t r = 0; r < rows; ++r) {
            // Entries at or above cols are padding. With three rows and two columns, the row
            // holding 2 counts as unassigned and adds nothing.
            if (permutation[r] < cols) total += scores[r][permutation[r]];
        }
        best = std::max(best, total);
    } while (std::next_permutation(permutation.begin(), permutation.end()));
    return best;
}

TEST(HungarianAssignmentTest, MaxScoreAssignmentMatchesExhaustiveSearchOnRectangles) {
    std::mt19937_64 generator(7);
    std::uniform_real_distribution<double> score(-1.0, 1.0);
    for (std::size_t rows = 1; rows <= 5; ++rows) {
        for (std::size_t cols = 1; cols <= 5; ++cols) {
            for (int trial = 0; trial < 10; ++trial) {
                Scores scores(rows, std::vector<double>(cols));
                for (auto& row : scores) {
                    for (auto& s : row) s = score(generator);
                }
                const auto assignment = HungarianAssignment::maxScoreAssignment(scores);
                ASSERT_EQ(assignment.size(), rows);
                double total = 0;
                std::vector<bool> taken(cols, false);
                std::size_t unassigned = 0;
                for (std::size_t r = 0; r < rows; ++r) {
                    // Any negative value counts as unassigned and is skipped before the cast to an
                    // unsigned index.
                    if (assignment[r] < 0) {
                        ++unassigned;
                        continue;
                    }
                    const auto c = static_cast<std::size_t>(assignment[r]);
                    ASSERT_LT(c, cols);
                    ASSERT_FALSE(taken[c]) << "column " << c << " given twice";
                    taken[c] = true;
                    total += scores[r][c];
                }
                // Even rows whose scores are all negative must get a column while one is left. The
                // condition avoids unsigned wraparound when there are fewer rows than columns.
                EXPECT_EQ(unassigned, rows > cols ? rows - cols : 0);
                // Costs are rounded to millionths, so the total may differ by that much per row.
                EXPECT_NEAR(total, bruteForceMaximum(scores), 1e-6 * static_cast<double>(rows));
            }
        }
    }
}

}  // namespace
}  // namespace velora
