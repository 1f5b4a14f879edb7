/*
 * Exercises the operations that create tensors, together with non_zero, which turns values into
 * coordinates. A test chains named inputs onto an OpTestContext, then either takes the single
 * output from runOne() or hands the unrun context to failsWith with a fragment of the expected
 * message. tensorNear checks shape and values against a list of floats, even for int and boolean
 * results, so the element type needs its own dtype() or storage() check.
 */
#include "OpTestContext.h"

namespace coreml::mil::testing {
namespace {

TEST(OpCreation, FillTakesTheValuesType) {
    const Tensor zeros = OpTestContext("fill").arg("shape", intVector({2, 3})).runOne();
    EXPECT_EQ(zeros.dtype(), DType::fp32);
    EXPECT_TRUE(tensorNear(zeros, {2, 3}, {0, 0, 0, 0, 0, 0}));
    const Tensor sevens = OpTestContext("fill").arg("shape", intVector({2})).arg("value", scalarInt(7)).runOne();
    EXPECT_EQ(sevens.dtype(), DType::int32);
    EXPECT_TRUE(tensorNear(sevens, {2}, {7, 7}));
    const Tensor halves = OpTestContext("fill").arg("shape", intVector({1, 2})).arg("value", floats({}, {0.5f}, DType::fp16)).runOne();
    EXPECT_EQ(halves.dtype(), DType::fp16);
    EXPECT_TRUE(tensorNear(halves, {1, 2}, {0.5f, 0.5f}));
    const Tensor like = OpTestContext("fill_like").arg("ref_tensor", ints({3}, {9, 9, 9})).arg("value", flag(true)).runOne();
    EXPECT_EQ(like.dtype(), DType::boolean);
    EXPECT_TRUE(tensorNear(like, {3}, {1, 1, 1}));

    // Without a value the declared output type decides.
    OpTestContext declared("fill");
    declared.arg("shape", intVector({2})).outputs({DeclaredType{DType::int32, {2}}});
    EXPECT_EQ(declared.runOne().dtype(), DType::int32);

    EXPECT_TRUE(failsWith(OpTestContext("fill").arg("shape", intVector({2, -1})), "negative dimension"));
    // The product is 2^60 elements, which still fits in a signed 64-bit count. A guard that looked
    // only for a wrapped count would let this shape through.
    EXPECT_TRUE(failsWith(OpTestContext("fill").arg("shape", intVector({1 << 20, 1 << 20, 1 << 20})), "is too large"));
    EXPECT_TRUE(failsWith(OpTestContext("fill").arg("shape", intVector({2})).arg("value", floats({2}, {1, 2})), "must be a scalar"));
}

struct RangeCase {
    Tensor start;
    Tensor end;
    Tensor step;
    Storage storage;
    std::vector<float> expected;
};

TEST(OpCreation, RangeFollowsArange) {
    // The end is exclusive: 1 to 8 by 3 stops at 7. A step that points away from the end gives an
    // empty result, not an error. A partial last step still counts, so 0 to 1.1 by 0.5 has
    // ceil(2.2) = 3 elements.
    const std::vector<RangeCase> cases = {
        {scalarInt(0), scalarInt(5), scalarInt(1), Storage::i32, {0, 1, 2, 3, 4}},
        {scalarInt(1), scalarInt(8), scalarInt(3), Storage::i32, {1, 4, 7}},
        {scalarInt(5), scalarInt(0), scalarInt(-2), Storage::i32, {5, 3, 1}},
        {scalarInt(5), scalarInt(0), scalarInt(1), Storage::i32, {}},
        {scalar(0), scalar(1), scalar(0.25f), Storage::f32, {0, 0.25f, 0.5f, 0.75f}},
        {scalar(0), scalar(1.1f), scalar(0.5f), Storage::f32, {0, 0.5f, 1.0f}},
    };
    for (const RangeCase& c : cases) {
        const Tensor result = OpTestContext("range_1d").arg("start", c.start).arg("end", c.end).arg("step", c.step).runOne();
        EXPECT_EQ(result.storage(), c.storage);
        EXPECT_TRUE(tensorNear(result, {static_cast<int64_t>(c.expected.size())}, c.expected));
    }
    EXPECT_TRUE(failsWith(OpTestContext("range_1d").arg("start", scalarInt(0)).arg("end", scalarInt(3)).arg("step", scalarInt(0)),
                          "'step' must not be 0"));
    // About 1e15 elements are asked for, so the length has to be checked before memory is
    // requested.
    EXPECT_TRUE(failsWith(OpTestContext("range_1d").arg("start", scalar(0)).arg("end", scalar(1e12f)).arg("step", scalar(1e-3f)),
                          "range is too long"));
}

TEST(OpCreation, OneHotAndNonZero) {
    const Tensor indices = ints({3}, {2, 0, 5});  // 5 is outside the vector: all off
    EXPECT_TRUE(tensorNear(OpTestContext("one_hot").arg("indices", indices).arg("one_hot_vector_size", scalarInt(3)).runOne(), {3, 3},
                           {0, 0, 1, 1, 0, 0, 0, 0, 0}));
    // With axis 0 the vectors stand as columns. Index 2 lights row 2 of column 0, index 0 lights
    // row 0 of column 1, and column 2 stays at the off value.
    const Tensor columns = OpTestContext("one_hot")
                               .arg("indices", indices)
                               .arg("one_hot_vector_size", scalarInt(3))
                               .arg("axis", scalarInt(0))
                               .arg("on_value", scalar(0.5f))
                               .arg("off_value", scalar(-1))
                               .runOne();
    EXPECT_EQ(columns.storage(), Storage::f32);
    EXPECT_TRUE(tensorNear(columns, {3, 3}, {-1, 0.5f, -1, -1, -1, -1, 0.5f, -1, -1}));

    OpTestContext declaredFloat("one_hot");
    // No on or off value is passed, so the declared type makes the result float. fp16 is only the
    // tag; the elements are held as f32.
    declaredFloat.arg("indices", indices).arg("one_hot_vector_size", scalarInt(3)).outputs({DeclaredType{DType::fp16, {3, 3}}});
    EXPECT_EQ(declaredFloat.runOne().storage(), Storage::f32);

    const Tensor found = OpTestContext("non_zero").arg("x", floats({2, 3}, {0, 1, 0, 2, 0, 3})).runOne();
    // One row of coordinates per hit, in row-major order: (0,1), (1,0), (1,2). With no hits the
    // column count still equals the rank, giving [0, 1].
    EXPECT_TRUE(tensorNear(found, {3, 2}, {0, 1, 1, 0, 1, 2}));
    EXPECT_TRUE(tensorNear(OpTestContext("non_zero").arg("x", bools({2}, {0, 0})).runOne(), {0, 1}, {}));
}

}  // namespace
}  // namespace coreml::mil::testing
