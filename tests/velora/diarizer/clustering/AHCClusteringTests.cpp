/*
 * Checks the labels and log messages of AHCClustering::cluster. Rows are scaled to unit length,
 * merged by distance and cut at a threshold, and clusters are numbered in the order of their first
 * row. The fixture captures the log because a clamped threshold or a failure does not throw: the
 * call still returns one label per row, and the message tells why.
 */
#include "velora/diarizer/clustering/AHCClustering.h"

#include "velora/shared/CapturingLogSink.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace velora {
namespace {

using Rows = std::vector<std::vector<double>>;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
// Two orthogonal unit vectors are this far apart, so it is the exact merge height in the threshold
// cases.
const double kSqrt2 = std::sqrt(2.0);
const Rows kOrthogonalThree{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

class AHCClusteringTest : public ::testing::Test {
protected:
    std::vector<std::string> ahcMessages() const { return sink_->messages("OfflineAHC"); }

    std::shared_ptr<CapturingLogSink> sink_ = std::make_shared<CapturingLogSink>();
    // The scope is built from sink_, so it has to be declared after it.
    ScopedLogSink scope_{sink_};
    AHCClustering ahc_;
};

TEST_F(AHCClusteringTest, LabelsByThresholdAndFirstAppearance) {
    struct Case {
        std::string name;
        Rows rows;
        double threshold;
        std::vector<int> expected;
    };
    // For three orthogonal rows the first merge is at 1.4142, but the third row lies sqrt(0.25 +
    // 0.25 + 1) = 1.2247 from the centre of that pair, so the root is lower than the merge inside
    // it. At 1.3 the root passes and the whole subtree stays together; at 1.2 it splits into
    // three.
    const Case cases[] = {
        {"no rows", {}, 0.6, {}},
        {"one row", {{0.3, 0.4}}, 0.6, {0}},
        {"rows of length 0 form one cluster", {{}, {}, {}}, 0.6, {0, 0, 0}},
        {"identical embeddings", {{1, 2, 3}, {1, 2, 3}}, 0.6, {0, 0}},
        {"scale does not matter", {{1, 2, 3}, {10, 20, 30}}, 0.6, {0, 0}},
        {"orthogonal embeddings", {{1, 0}, {0, 1}}, 0.6, {0, 1}},
        {"numbered by first appearance", {{1, 0, 0}, {0, 0, 1}, {0.99, 0.05, 0}}, 0.6, {0, 1, 0}},
        // Embeddings 0 and 3 merge first, so the cut meets the other pair first.
        {"numbered by first appearance, not by the cut",
         {{0, 1, 0}, {1, 0, 0}, {1, 0.05, 0}, {0.01, 1, 0}},
         0.1,
         {0, 1, 1, 0}},
        {"subtree root below the threshold keeps an inner merge above it", kOrthogonalThree, 1.3, {0, 0, 0}},
        {"orthogonal three split below the inverted root", kOrthogonalThree, 1.2, {0, 1, 2}},
        {"merge exactly at the threshold joins", {{1, 0}, {0, 1}}, kSqrt2, {0, 0}},
        {"merge just above the threshold splits", {{1, 0}, {0, 1}}, std::nextafter(kSqrt2, 0.0), {0, 1}},
        {"zero row stays zero, at distance 1 from unit rows", {{0, 0}, {0, 5}}, 1.0, {0, 0}},
        {"zero row apart below distance 1", {{0, 0}, {0, 5}}, 0.99, {0, 1}},
    };
    for (const auto& c : cases) EXPECT_EQ(ahc_.cluster(c.rows, c.threshold), c.expected) << c.name;
    EXPECT_TRUE(ahcMessages().empty());
}

// Unit vectors are at most 2 apart, so 2.5 acts as 2 and joins everything, while -1 acts as 0 and
// joins only rows at distance 0.
TEST_F(AHCClusteringTest, ThresholdOutsideTheRangeIsClampedWithAWarning) {
    struct Case {
        double threshold;
        std::vector<int> expected;
        std::string warning;
    };
    const Rows distinct{{1, 0}, {0, 1}, {-1, 0.1}};
    const Case cases[] = {
        {2.5, {0, 0, 0}, "Clustering threshold 2.5 outside [0, 2]; clamping"},
        {-1.0, {0, 1, 2}, "Clustering threshold -1.0 outside [0, 2]; clamping"},
        {kNaN, {0, 1, 2}, "Clustering threshold is NaN; disabling AHC merging"},
    };
    for (const auto& c : cases) {
        sink_->clear();
        EXPECT_EQ(ahc_.cluster(distinct, c.threshold), c.expected) << c.warning;
        EXPECT_EQ(ahcMessages(), std::vector<std::string>{c.warning});
    }
    // With merging disabled, identical embeddings still merge at distance 0.
    sink_->clear();
    EXPECT_EQ(ahc_.cluster({{2, 0}, {5, 0}, {0, 1}}, kNaN), (std::vector<int>{0, 0, 1}));
}

// Rows 0 and 2 lie about 0.1 apart and would join at 0.6, but the NaN in row 1 makes the whole
// call fall back to separate labels.
TEST_F(AHCClusteringTest, KernelFailureGivesEveryEmbeddingItsOwnCluster) {
    EXPECT_EQ(ahc_.cluster({{1, 0}, {kNaN, 0}, {1, 0.1}, {0, 1}}, 0.6), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(ahcMessages(), std::vector<std::string>{"fastcluster failed with status 5"});
}

// One row too short, too long or empty beside longer ones is enough to give each row its own
// label, even where two rows are identical.
TEST_F(AHCClusteringTest, RowsOfUnequalLengthAreNeverReadPastTheirEnd) {
    const Rows cases[] = {
        {{1, 0, 0}, {1, 0}, {1, 0, 0}},
        {{1, 0}, {1, 0, 0, 0}},
        {{1, 0}, {1, 0}, {}},
    };
    for (const auto& rows : cases) {
        sink_->clear();
        std::vector<int> identity(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) identity[i] = static_cast<int>(i);
        EXPECT_EQ(ahc_.cluster(rows, 0.6), identity);
        // The test has to stop here if nothing was logged, since front() on an empty vector is
        // undefined.
        ASSERT_EQ(ahcMessages().size(), 1u);
        EXPECT_NE(ahcMessages().front().find("values instead of"), std::string::npos);
    }
}

}  // namespace
}  // namespace velora
