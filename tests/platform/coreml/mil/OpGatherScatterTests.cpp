/*
 * Tests the operations that read or write tensor elements through an index tensor: the gather and
 * scatter families, each in a plain, an along-axis and an nd form. Gather inputs are mostly filled
 * with iota, so an element's value equals its flat offset and the expected numbers show which
 * positions were read. Scatter tests start from small or zero data, so the combined or overwritten
 * cells stand out. Both families count negative indices from the end and report an error for
 * indices outside the dimension.
 */
#include "OpTestContext.h"

#include <numeric>

namespace coreml::mil::testing {
namespace {

// x holds only a shape, since the test fills it with 0, 1, 2 and so on. In a [3, 4] input the
// value 9 therefore means row 2, column 1.
struct GatherCase {
    const char* name;
    Shape x;
    Tensor indices;
    int axis;
    int batchDims;
    Shape expected;
    std::vector<float> values;
};

TEST(OpGatherScatter, GatherPicksAlongTheAxis) {
    // The output shape is x's shape with the axis replaced by the index dimensions left after the
    // batch dims. Shape [3, 4] with [2, 2] indices on axis 1 gives [3, 2, 2], and a scalar index
    // adds nothing, leaving [3]. With one batch dim, row i of the indices reads only row i of x:
    // row 1 with [1, 1] gives 4, 4.
    const std::vector<GatherCase> cases = {
        {"rows", {3, 4}, ints({2}, {2, 0}), 0, 0, {2, 4}, {8, 9, 10, 11, 0, 1, 2, 3}},
        {"columns with 2-d indices, negative wraps", {3, 4}, ints({2, 2}, {0, -1, 1, 1}), 1, 0, {3, 2, 2},
         {0, 3, 1, 1, 4, 7, 5, 5, 8, 11, 9, 9}},
        {"scalar index drops the axis", {3, 4}, scalarInt(1), -1, 0, {3}, {1, 5, 9}},
        {"batch dims", {2, 3}, ints({2, 2}, {2, 0, 1, 1}), 1, 1, {2, 2}, {2, 0, 4, 4}},
    };
    for (const GatherCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Tensor result = OpTestContext("gather")
                                  .arg("x", floats(c.x, iota(elementCount(c.x))))
                                  .arg("indices", c.indices)
                                  .arg("axis", scalarInt(c.axis))
                                  .arg("batch_dims", scalarInt(c.batchDims))
                                  .runOne();
        EXPECT_TRUE(tensorNear(result, c.expected, c.values));
    }
    // -4 is the lowest valid index for size 4 and wraps to element 0. Integer data stays in
    // integer storage.
    const Tensor ints4 = OpTestContext("gather").arg("x", ints({4}, {5, 6, 7, 8})).arg("indices", ints({2}, {3, -4})).runOne();
    EXPECT_EQ(ints4.storage(), Storage::i32);
    EXPECT_TRUE(tensorNear(ints4, {2}, {8, 5}));
}

TEST(OpGatherScatter, GatherRefusesIndicesOutOfBounds) {
    const Tensor x = floats({3, 4}, iota(12));
    // For size 3 the valid range is -3 to 2, so 3 and -4 are the nearest misses on either side. 1
    // << 30 times the row width of 4 is 2^32, which wraps to 0 in 32 bits, so the index itself
    // must be checked before an offset is formed.
    for (int32_t bad : {3, -4, 1 << 30}) {
        SCOPED_TRACE(bad);
        EXPECT_TRUE(failsWith(OpTestContext("gather").arg("x", x).arg("indices", ints({2}, {0, bad})),
                              "index " + std::to_string(bad) + " is out of range for a dimension of size 3"));
        EXPECT_TRUE(failsWith(OpTestContext("gather_along_axis").arg("x", x).arg("indices", ints({1, 4}, {0, 1, bad, 2})),
                              "is out of range"));
        EXPECT_TRUE(failsWith(OpTestContext("gather_nd").arg("x", x).arg("indices", ints({1, 2}, {bad, 0})), "is out of range"));
        EXPECT_TRUE(failsWith(OpTestContext("scatter")
                                  .arg("data", x)
                                  .arg("indices", ints({1}, {bad}))
                                  .arg("updates", floats({1, 4}, {1, 1, 1, 1})),
                              "is out of range"));
    }
    EXPECT_TRUE(failsWith(OpTestContext("gather").arg("x", x).arg("indices", floats({1}, {1})), "'indices' must be integers"));
    // One batch dim requires the leading sizes to agree, and here they are 3 and 2.
    EXPECT_TRUE(failsWith(OpTestContext("gather").arg("x", x).arg("indices", ints({2, 1}, {0, 0})).arg("axis", scalarInt(1)).arg("batch_dims", scalarInt(1)),
                          "batch dims of x [3, 4] and indices [2, 1] differ"));
}

TEST(OpGatherScatter, GatherAlongAxisAndGatherNd) {
    const Tensor x = floats({2, 3}, iota(6));
    // An index replaces only the coordinate on the axis; the other coordinates come from its own
    // position. In row 1 the indices 0, 0, -1 read offsets 3, 3 and 5.
    EXPECT_TRUE(tensorNear(OpTestContext("gather_along_axis").arg("x", x).arg("indices", ints({2, 3}, {2, 0, 1, 0, 0, -1})).arg("axis", scalarInt(1)).runOne(),
                           {2, 3}, {2, 0, 1, 3, 3, 5}));
    // The output has the shape of the indices, so one row of them gives one row: column 0 takes
    // row 1 (3), column 1 row 0 (1), column 2 row 1 (5).
    EXPECT_TRUE(tensorNear(OpTestContext("gather_along_axis").arg("x", x).arg("indices", ints({1, 3}, {1, 0, 1})).arg("axis", scalarInt(0)).runOne(),
                           {1, 3}, {3, 1, 5}));
    EXPECT_TRUE(failsWith(OpTestContext("gather_along_axis").arg("x", x).arg("indices", ints({3}, {0, 0, 0})),
                          "must have the rank of"));

    const Tensor cube = floats({2, 3, 4}, iota(24));
    // The last index dimension holds a coordinate prefix, and the remaining axes are copied whole.
    // (1, 2) starts at 1 * 12 + 2 * 4 = 20 and yields the four values from there.
    EXPECT_TRUE(tensorNear(OpTestContext("gather_nd").arg("x", cube).arg("indices", ints({2, 2}, {0, 1, 1, 2})).runOne(), {2, 4},
                           {4, 5, 6, 7, 20, 21, 22, 23}));
    EXPECT_TRUE(tensorNear(OpTestContext("gather_nd").arg("x", cube).arg("indices", ints({1, 3}, {1, 2, -1})).runOne(), {1}, {23}));
    // The batch dim supplies the first coordinate, so the indices name only the second: block 0
    // gives row 2 (from 8), block 1 gives row 0 (from 12).
    EXPECT_TRUE(tensorNear(OpTestContext("gather_nd").arg("x", cube).arg("indices", ints({2, 1, 1}, {2, 0})).arg("batch_dims", scalarInt(1)).runOne(),
                           {2, 1, 4}, {8, 9, 10, 11, 12, 13, 14, 15}));
    EXPECT_TRUE(failsWith(OpTestContext("gather_nd").arg("x", cube).arg("indices", ints({1, 4}, {0, 0, 0, 0})),
                          "index vectors of length 4 do not fit"));
}

struct ScatterCase {
    const char* mode;
    std::vector<float> expected;
};

TEST(OpGatherScatter, ScatterModesCombineWithTheData) {
    // data [[1, 2], [3, 4], [5, 6]]; rows 2 and 0 receive [10, 20] and [30, 40]
    const std::vector<ScatterCase> cases = {
        {"update", {30, 40, 3, 4, 10, 20}},
        {"add", {31, 42, 3, 4, 15, 26}},
        {"sub", {-29, -38, 3, 4, -5, -14}},
        {"mul", {30, 80, 3, 4, 50, 120}},
        {"div", {1 / 30.f, 2 / 40.f, 3, 4, 0.5f, 0.3f}},
        {"max", {30, 40, 3, 4, 10, 20}},
        {"min", {1, 2, 3, 4, 5, 6}},
    };
    for (const ScatterCase& c : cases) {
        SCOPED_TRACE(c.mode);
        // Index -3 wraps to row 0, so the second update row lands there. Data is the left operand:
        // sub gives 1 - 30 = -29 and div gives 5 / 10 = 0.5. Row 1 is not addressed and keeps 3, 4
        // in each mode.
        const Tensor result = OpTestContext("scatter")
                                  .arg("data", floats({3, 2}, {1, 2, 3, 4, 5, 6}))
                                  .arg("indices", ints({2}, {2, -3}))
                                  .arg("updates", floats({2, 2}, {10, 20, 30, 40}))
                                  .arg("mode", text(c.mode))
                                  .runOne();
        EXPECT_TRUE(tensorNear(result, {3, 2}, c.expected, 1e-6f));
    }
    // Default mode is add; duplicates accumulate; axis 1 scatters columns.
    const Tensor columns = OpTestContext("scatter")
                               .arg("data", ints({2, 3}, {0, 0, 0, 0, 0, 0}))
                               .arg("indices", ints({2}, {1, 1}))
                               .arg("updates", ints({2, 2}, {1, 2, 3, 4}))
                               .arg("axis", scalarInt(1))
                               .runOne();
    EXPECT_EQ(columns.storage(), Storage::i32);
    // Both updates of a row go to column 1 and are summed: 1 + 2 = 3 and 3 + 4 = 7. Reading the
    // old value once for both would lose one of them.
    EXPECT_TRUE(tensorNear(columns, {2, 3}, {0, 3, 0, 0, 7, 0}));
    EXPECT_TRUE(failsWith(OpTestContext("scatter")
                              .arg("data", ints({2}, {4, 4}))
                              .arg("indices", ints({1}, {0}))
                              .arg("updates", ints({1}, {0}))
                              .arg("mode", text("div")),
                          "integer division by zero"));
    EXPECT_TRUE(failsWith(OpTestContext("scatter")
                              .arg("data", floats({3, 2}, iota(6)))
                              .arg("indices", ints({2}, {0, 1}))
                              .arg("updates", floats({2, 3}, iota(6))),
                          "updates of shape [2, 3] should be [2, 2]"));
    EXPECT_TRUE(failsWith(OpTestContext("scatter")
                              .arg("data", floats({2}, iota(2)))
                              .arg("indices", ints({1}, {0}))
                              .arg("updates", floats({1}, {1}))
                              .arg("mode", text("xor")),
                          "unknown mode \"xor\""));
}

TEST(OpGatherScatter, ScatterAlongAxisAndScatterNd) {
    const Tensor along = OpTestContext("scatter_along_axis")
                             .arg("data", floats({2, 3}, {0, 0, 0, 0, 0, 0}))
                             .arg("indices", ints({2, 3}, {1, 0, 2, 2, 2, 0}))
                             .arg("updates", floats({2, 3}, {1, 2, 3, 4, 5, 6}))
                             .arg("axis", scalarInt(1))
                             .arg("mode", text("update"))
                             .runOne();
    // In row 1, 4 and then 5 go to column 2, so 5 remains. This depends on updates to the same
    // target being applied in index order.
    EXPECT_TRUE(tensorNear(along, {2, 3}, {2, 1, 3, 6, 0, 5}));  // duplicate target: the last write wins

    const Tensor rows = OpTestContext("scatter_nd")
                            .arg("data", floats({3, 2}, {0, 0, 0, 0, 0, 0}))
                            .arg("indices", ints({2, 1}, {2, 0}))
                            .arg("updates", floats({2, 2}, {1, 2, 3, 4}))
                            .runOne();
    // Coordinates of length 1 address whole rows, so each update is a row of 2. In the next case
    // length 2 addresses single cells and the updates are a plain vector.
    EXPECT_TRUE(tensorNear(rows, {3, 2}, {3, 4, 0, 0, 1, 2}));
    const Tensor elements = OpTestContext("scatter_nd")
                                .arg("data", floats({3, 2}, {0, 0, 0, 0, 0, 0}))
                                .arg("indices", ints({2, 2}, {0, 1, 2, 0}))
                                .arg("updates", floats({2}, {5, 6}))
                                .arg("mode", text("update"))
                                .runOne();
    EXPECT_TRUE(tensorNear(elements, {3, 2}, {0, 5, 0, 0, 6, 0}));
    // The expected updates shape is the index shape without its last dimension, [2], followed by
    // the data axes not indexed, [2].
    EXPECT_TRUE(failsWith(OpTestContext("scatter_nd")
                              .arg("data", floats({3, 2}, iota(6)))
                              .arg("indices", ints({2, 1}, {0, 1}))
                              .arg("updates", floats({2}, {1, 2})),
                          "should be [2, 2]"));
}

}  // namespace
}  // namespace coreml::mil::testing
