/*
 * Checks that assign gives local speaker rows global speaker columns so that no column is used
 * twice inside one window and each window reaches its best possible score total. Rows that share a
 * number in the chunks vector form a window, and windows are solved independently, so a column may
 * recur across them. Small hand-worked tables pin exact results, with -2 for a row left without a
 * column. Random windows are then compared by total with the exhaustive search in bestWindowTotal.
 */
#include "velora/diarizer/clustering/ConstrainedClusterAssignment.h"

#include "velora/shared/CapturingLogSink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace velora {
namespace {

using Scores = std::vector<std::vector<double>>;

TEST(ConstrainedClusterAssignmentTest, Cases) {
    struct Case {
        std::string name;
        Scores scores;
        std::vector<int> chunks;
        std::vector<int> expected;
    };
    // In the pairing case the two rows can score 0.9 + 0.7 = 1.6 or 0.1 + 0.8 = 0.9, so row 1
    // gives up its own best column. The interleaved case groups rows 0 and 2 (window 7) and rows 1
    // and 3 (window 3). Window 3 prefers 0.3 + 0.6 to 0.2 + 0.5, and results come back in input
    // row order.
    const Case cases[] = {
        {"empty", {}, {}, {}},
        {"pairing with the larger total", {{0.9, 0.1}, {0.8, 0.7}}, {0, 0}, {0, 1}},
        {"different windows may share a speaker", {{0.9, 0.1}, {0.8, 0.7}}, {0, 1}, {0, 0}},
        {"surplus local speaker unassigned", {{0.9, 0.1}, {0.8, 0.7}, {0.85, 0.2}}, {4, 4, 4}, {0, 1, -2}},
        {"interleaved windows",
         {{0.9, 0.1}, {0.2, 0.3}, {0.8, 0.7}, {0.6, 0.5}},
         {7, 3, 7, 3},
         {0, 1, 1, 0}},
        {"no global speakers", {{}, {}}, {0, 1}, {-2, -2}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ConstrainedClusterAssignment::assign(c.scores, c.chunks), c.expected) << c.name;
    }
}

TEST(ConstrainedClusterAssignmentTest, MismatchedInputsLeaveRowsUnassignedWithoutThrowing) {
    auto sink = std::make_shared<CapturingLogSink>();
    ScopedLogSink scope(sink);
    // One window index short: the last row has no window.
    EXPECT_EQ(ConstrainedClusterAssignment::assign({{0.9, 0.1}, {0.2, 0.8}}, {0}), (std::vector<int>{0, -2}));
    // Score rows of different lengths in one window: that window stays unassigned.
    EXPECT_EQ(ConstrainedClusterAssignment::assign({{0.9, 0.1}, {0.2}, {0.3, 0.4}}, {0, 0, 1}),
              (std::vector<int>{-2, -2, 1}));
    // Each of the two bad calls must log exactly once. The second call leaves two rows unassigned,
    // so logging per row would fail this count.
    EXPECT_EQ(sink->messages("OfflineDiarizer").size(), 2u);
}

// Best total over every injective mapping of the window's rows into columns
// (rows beyond the column count going unassigned).
double bestWindowTotal(const Scores& rows) {
    const std::size_t cols = rows.front().size();
    // Padding to the larger side lets an entry at or above cols mean "no column". With three rows
    // and two columns, the row that draws 2 adds nothing.
    const std::size_t n = std::max(rows.size(), cols);
    std::vector<std::size_t> permutation(n);
    std::iota(permutation.begin(), permutation.end(), std::size_t{0});
    double best = -std::numeric_limits<double>::infinity();
    do {
        double total = 0;
        for (std::size_t r = 0; r < rows.size(); ++r) {
            if (permutation[r] < cols) total += rows[r][permutation[r]];
        }
        best = std::max(best, total);
    } while (std::next_permutation(permutation.begin(), permutation.end()));
    return best;
}

TEST(ConstrainedClusterAssignmentTest, EachWindowGetsItsBestInjectiveAssignment) {
    std::mt19937_64 generator(31);
    std::uniform_real_distribution<double> score(-1.0, 1.0);
    std::uniform_int_distribution<int> locals(1, 3);
    for (int speakers = 1; speakers <= 6; ++speakers) {
        Scores scores;
        std::vector<int> chunks;
        for (int window = 0; window < 30; ++window) {
            const int count = locals(generator);
            for (int l = 0; l < count; ++l) {
                std::vector<double> row(static_cast<std::size_t>(speakers));
                for (auto& s : row) s = score(generator);
                scores.push_back(row);
                chunks.push_back(window);
            }
        }
        const auto assignment = ConstrainedClusterAssignment::assign(scores, chunks);
        std::map<int, Scores> windows;
        std::map<int, double> totals;
        std::map<int, std::vector<int>> used;
        for (std::size_t i = 0; i < scores.size(); ++i) {
            windows[chunks[i]].push_back(scores[i]);
            const int a = assignment[i];
            // The range is asserted first because a indexes the score row just below.
            ASSERT_TRUE(a == -2 || (a >= 0 && a < speakers));
            if (a >= 0) {
                totals[chunks[i]] += scores[i][static_cast<std::size_t>(a)];
                used[chunks[i]].push_back(a);
            }
        }
        for (const auto& [window, rows] : windows) {
            auto columns = used[window];
            std::sort(columns.begin(), columns.end());
            EXPECT_EQ(std::adjacent_find(columns.begin(), columns.end()), columns.end()) << "window " << window;
            // Scores can be negative, yet a row may stay unassigned only when columns run out:
            // three rows and two speakers must use exactly two columns.
            EXPECT_EQ(columns.size(), std::min(rows.size(), static_cast<std::size_t>(speakers)));
            EXPECT_NEAR(totals[window], bestWindowTotal(rows), 1e-5) << "speakers " << speakers << " window " << window;
        }
    }
}

}  // namespace
}  // namespace velora
