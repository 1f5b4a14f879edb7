/*
 * The tests run the slicing kernels on small tensors whose elements equal their own flat index, so
 * an expected list shows directly which elements were picked. Each op statement is built as an
 * OpTestContext, run through the registered kernel, and compared by shape and value with
 * tensorNear, or by error text with failsWith. slice_by_index clamps ranges as Python does, while
 * slice_by_size refuses a range that does not fit. slice_update writes through the same kind of
 * begin, end, stride and squeeze selection.
 */
#include "OpTestContext.h"

#include <numeric>

namespace coreml::mil::testing {
namespace {

struct SliceCase {
    const char* python;  // the same slice written in Python
    int begin;
    int end;
    int stride;
    // A set mask makes the kernel ignore the matching bound. The row x[:3] proves it by passing
    // begin 5, which would give an empty result if it were read.
    bool beginMask;
    bool endMask;
    std::vector<float> expected;
};

TEST(OpSlice, SliceByIndexFollowsPythonSlicing) {
    // Bounds outside the ten elements clamp instead of failing. With a negative stride the end
    // clamps to just before element 0, so x[9:-100:-3] still reaches 0 and yields 9, 6, 3, 0.
    const std::vector<SliceCase> cases = {
        {"x[2:7]", 2, 7, 1, false, false, {2, 3, 4, 5, 6}},
        {"x[-3:10]", -3, 10, 1, false, false, {7, 8, 9}},
        {"x[1:100:3]", 1, 100, 3, false, false, {1, 4, 7}},
        {"x[-100:3]", -100, 3, 1, false, false, {0, 1, 2}},
        {"x[5:5]", 5, 5, 1, false, false, {}},
        {"x[7:2]", 7, 2, 1, false, false, {}},
        {"x[8:2:-2]", 8, 2, -2, false, false, {8, 6, 4}},
        {"x[9:-100:-3]", 9, -100, -3, false, false, {9, 6, 3, 0}},
        {"x[100:7:-1]", 100, 7, -1, false, false, {9, 8}},
        {"x[::-1]", 0, 0, -1, true, true, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}},
        {"x[:3]", 5, 3, 1, true, false, {0, 1, 2}},
        {"x[3::-1]", 3, 0, -1, false, true, {3, 2, 1, 0}},
        {"x[-2:]", -2, 0, 1, false, true, {8, 9}},
    };
    for (const SliceCase& c : cases) {
        SCOPED_TRACE(c.python);
        const Tensor result = OpTestContext("slice_by_index")
                                  .arg("x", floats({10}, iota(10)))
                                  .arg("begin", intVector({c.begin}))
                                  .arg("end", intVector({c.end}))
                                  .arg("stride", intVector({c.stride}))
                                  .arg("begin_mask", boolVector({c.beginMask}))
                                  .arg("end_mask", boolVector({c.endMask}))
                                  .runOne();
        // The expected shape comes from the expected count, so an empty slice must keep its
        // dimension and return shape [0], not a scalar.
        EXPECT_TRUE(tensorNear(result, {static_cast<int64_t>(c.expected.size())}, c.expected));
    }
}

TEST(OpSlice, SliceByIndexSqueezesAndChecksItsParameters) {
    const Tensor x = floats({3, 4}, iota(12));
    // The context is returned by value so that each check can chain further arguments onto its own
    // copy.
    auto slice = [&](std::vector<int32_t> begin, std::vector<int32_t> end) {
        OpTestContext op("slice_by_index");
        op.arg("x", x).arg("begin", intVector(std::move(begin))).arg("end", intVector(std::move(end)));
        return op;
    };
    EXPECT_TRUE(tensorNear(slice({1, 0}, {2, 4}).arg("squeeze_mask", boolVector({1, 0})).runOne(), {4}, {4, 5, 6, 7}));
    // A squeezed dim takes the single index in begin, and its end of 0 plays no part. Row -1 is
    // row 2, so the element is 2 * 4 + 2 = 10, and squeezing both dims leaves a scalar.
    EXPECT_TRUE(tensorNear(slice({-1, 2}, {0, 0}).arg("squeeze_mask", boolVector({1, 1})).runOne(), {}, {10}));
    // Rows 0 and 2 and columns 1 and 3 are taken, at flat positions 1, 3, 9 and 11.
    EXPECT_TRUE(tensorNear(slice({0, 1}, {3, 4}).arg("stride", intVector({2, 2})).runOne(), {2, 2}, {1, 3, 9, 11}));
    // The shifted-cache slice of a stateful model: drop the oldest row.
    const Tensor cache = floats({1, 4, 2}, iota(8));
    EXPECT_TRUE(tensorNear(OpTestContext("slice_by_index").arg("x", cache).arg("begin", intVector({0, 1, 0})).arg("end", intVector({1, 4, 2})).runOne(),
                           {1, 3, 2}, {2, 3, 4, 5, 6, 7}));

    // A squeezed index must exist: 3 is refused for a dim of size 3, although an unsqueezed range
    // would clamp there.
    EXPECT_TRUE(failsWith(slice({3, 0}, {4, 4}).arg("squeeze_mask", boolVector({1, 0})), "index 3 is out of range"));
    EXPECT_TRUE(failsWith(slice({0, 0}, {3, 4}).arg("stride", intVector({1, 0})), "'stride' must not be 0"));
    EXPECT_TRUE(failsWith(slice({0}, {3, 4}), "'begin' has 1 values, expected 2"));
    EXPECT_TRUE(failsWith(OpTestContext("slice_by_index").arg("x", x).arg("begin", intVector({0, 0})), "missing argument 'end'"));
}

TEST(OpSlice, SliceBySize) {
    const Tensor x = floats({3, 4}, iota(12));
    auto slice = [&](std::vector<int32_t> begin, std::vector<int32_t> size) {
        OpTestContext op("slice_by_size");
        op.arg("x", x).arg("begin", intVector(std::move(begin))).arg("size", intVector(std::move(size)));
        return op;
    };
    EXPECT_TRUE(tensorNear(slice({1, 1}, {2, 2}).runOne(), {2, 2}, {5, 6, 9, 10}));
    // A negative begin counts from the end, and size -1 means everything from begin on: rows 1 to
    // 2 and columns 2 to 3.
    EXPECT_TRUE(tensorNear(slice({1, -2}, {-1, -1}).runOne(), {2, 2}, {6, 7, 10, 11}));
    // Beginning exactly at the end of a dim is legal when the size is 0, and the other dim keeps
    // its 4 in the empty shape.
    EXPECT_TRUE(tensorNear(slice({3, 0}, {0, 4}).runOne(), {0, 4}, {}));
    // 2 + 2 exceeds the 3 rows, and this op reports that rather than shortening the slice.
    EXPECT_TRUE(failsWith(slice({2, 0}, {2, 4}), "does not fit dim 0 of size 3"));
    // -5 + 4 is still negative, so the begin lies before the first column.
    EXPECT_TRUE(failsWith(slice({0, -5}, {1, 1}), "does not fit dim 1"));
    EXPECT_TRUE(failsWith(slice({0, 0}, {1}), "'size' has 1 values, expected 2"));
}

TEST(OpSlice, SliceUpdateReplacesOnlyTheSelectedElements) {
    const Tensor x = floats({3, 4}, iota(12));
    const Tensor strided = OpTestContext("slice_update")
                               .arg("x", x)
                               .arg("update", floats({2, 2}, {-1, -2, -3, -4}))
                               .arg("begin", intVector({0, 1}))
                               .arg("end", intVector({3, 4}))
                               .arg("stride", intVector({2, 2}))
                               .runOne();
    // The update is consumed in row-major order: -1, -2, -3 and -4 land at flat positions 1, 3, 9
    // and 11.
    EXPECT_TRUE(tensorNear(strided, {3, 4}, {0, -1, 2, -2, 4, 5, 6, 7, 8, -3, 10, -4}));
    // A squeezed dim may be left out of the update's shape.
    const Tensor row = OpTestContext("slice_update")
                           .arg("x", x)
                           .arg("update", ints({4}, {7, 7, 7, 7}))
                           .arg("begin", intVector({-1, 0}))
                           .arg("end", intVector({0, 4}))
                           .arg("squeeze_mask", boolVector({1, 0}))
                           .runOne();
    // The update holds integers, but the result keeps the storage of x, so the sevens are
    // converted to float.
    EXPECT_EQ(row.storage(), Storage::f32);
    EXPECT_TRUE(tensorNear(row, {3, 4}, {0, 1, 2, 3, 4, 5, 6, 7, 7, 7, 7, 7}));
    // The input is not modified.
    EXPECT_TRUE(tensorNear(x, {3, 4}, iota(12)));
    // Without a squeeze mask the slice has shape [1, 4], and an update of three values is refused,
    // not broadcast.
    EXPECT_TRUE(failsWith(OpTestContext("slice_update")
                              .arg("x", x)
                              .arg("update", floats({3}, {1, 2, 3}))
                              .arg("begin", intVector({0, 0}))
                              .arg("end", intVector({1, 4})),
                          "does not match the slice [1, 4]"));
}

}  // namespace
}  // namespace coreml::mil::testing
