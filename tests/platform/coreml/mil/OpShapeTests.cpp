/*
 * Checks the ops that change a tensor's shape, element order or element type. Inputs are mostly
 * counting sequences, so a value identifies the position it came from and any misplaced element is
 * visible. Tests either compare against literal lists or build the expected order with explicit
 * index arithmetic, then run the op through OpTestContext and compare with tensorNear. Rejected
 * parameters are checked with failsWith, which matches part of the error message. Where type
 * matters, storage or dtype is asserted separately from the values.
 */
#include "OpTestContext.h"

#include <cmath>
#include <limits>
#include <numeric>

namespace coreml::mil::testing {
namespace {

struct ReshapeCase {
    Shape x;
    // The requested dims before resolution: -1 is inferred from the element count and 0 is copied
    // from x.
    std::vector<int32_t> shape;
    Shape expected;
};

TEST(OpShape, ReshapeInfersAndCopiesDims) {
    // In {0, 0, 2, -1} the first 0 is fourth from the end, where {2, 3, 4} has nothing, so it
    // becomes 1; the second lines up with the 2; the -1 is then 24 / (1 * 2 * 2) = 6. In the last
    // row -1 resolves to 0 / 3 = 0, so an empty tensor can still be inferred as long as the known
    // dims are not zero.
    const std::vector<ReshapeCase> cases = {
        {{2, 3, 4}, {4, -1}, {4, 6}},
        // A 0 copies x's dim at the same distance from the end; without a counterpart it is 1.
        {{2, 3, 4}, {0, 0, 0}, {2, 3, 4}},
        {{2, 3, 4}, {0, -1}, {3, 8}},
        {{2, 3, 4}, {0, 0, 2, -1}, {1, 2, 2, 6}},
        {{1, 6}, {0, 0, 0, -1}, {1, 1, 1, 6}},
        {{6}, {-1}, {6}},
        {{0, 3}, {3, -1}, {3, 0}},
    };
    for (const ReshapeCase& c : cases) {
        SCOPED_TRACE(shapeText(c.x) + " -> " + shapeText(std::vector<int64_t>(c.shape.begin(), c.shape.end())));
        // Reshaping leaves row-major order untouched, so the input values double as the expected
        // output.
        const std::vector<float> values = iota(elementCount(c.x));
        const Tensor result = OpTestContext("reshape").arg("x", floats(c.x, values)).arg("shape", intVector(c.shape)).runOne();
        EXPECT_TRUE(tensorNear(result, c.expected, values));
    }
    const Tensor x = floats({2, 3, 4}, iota(24));
    EXPECT_TRUE(failsWith(OpTestContext("reshape").arg("x", x).arg("shape", intVector({-1, -1})), "more than one -1"));
    // 24 elements do not divide by 5, so no value for -1 fits.
    EXPECT_TRUE(failsWith(OpTestContext("reshape").arg("x", x).arg("shape", intVector({5, -1})), "cannot reshape [2, 3, 4] into [5, -1]"));
    EXPECT_TRUE(failsWith(OpTestContext("reshape").arg("x", x).arg("shape", intVector({4, 5})), "cannot reshape"));
    // Only -1 has a special meaning; any other negative dim is an error.
    EXPECT_TRUE(failsWith(OpTestContext("reshape").arg("x", x).arg("shape", intVector({-2, 12})), "negative dimension"));
    // The 0 copies the 4 from x, so the request is 2^48 * 4 = 2^50 elements. That exceeds 32 bits
    // and must still be reported as a plain mismatch with 24.
    EXPECT_TRUE(failsWith(OpTestContext("reshape").arg("x", x).arg("shape", intVector({65536, 65536, 65536, 0})),
                          "cannot reshape"));
}

TEST(OpShape, ReshapeLikeJoinsPiecesOfReferenceShapes) {
    const Tensor x = floats({24}, iota(24));
    // For b the begin of -1 means dim 1, and the true end mask overrides the end of 0, so the
    // piece runs to the end of the shape and yields [4]. Only the shapes of a and b matter, not
    // their values.
    const Tensor a = floats({2, 3, 5}, iota(30)), b = floats({7, 4}, iota(28));
    // a.shape[0:2] + b.shape[-1:] = [2, 3, 4]
    const Tensor result = OpTestContext("reshape_like")
                              .arg("x", x)
                              .list("ref_tensors", {a, b})
                              .list("begins", {scalarInt(0), scalarInt(-1)})
                              .list("ends", {scalarInt(2), scalarInt(0)})
                              .list("end_masks", {flag(false), flag(true)})
                              .runOne();
    EXPECT_TRUE(tensorNear(result, {2, 3, 4}, iota(24)));
    // Dims 0 to 3 cover the whole of a, which has 30 elements against the 24 of x. A single
    // reference can take its bounds as plain arguments instead of lists.
    EXPECT_TRUE(failsWith(OpTestContext("reshape_like")
                              .arg("x", x)
                              .list("ref_tensors", {a})
                              .arg("begins", scalarInt(0))
                              .arg("ends", scalarInt(3))
                              .arg("end_masks", flag(false)),
                          "cannot reshape [24] into [2, 3, 5]"));
    // The begin lies after the end, so the range is refused rather than treated as empty.
    EXPECT_TRUE(failsWith(OpTestContext("reshape_like")
                              .arg("x", x)
                              .list("ref_tensors", {a})
                              .arg("begins", scalarInt(2))
                              .arg("ends", scalarInt(1))
                              .arg("end_masks", flag(false)),
                          "does not fit reference shape"));
}

TEST(OpShape, ExpandDimsSqueezeAndFlatten) {
    const Tensor x = floats({3, 1, 2, 1}, iota(6));
    struct Case { const char* op; std::vector<std::pair<const char*, Tensor>> params; Shape expected; };
    // Axes of expand_dims refer to the output rank: {-1, 1} on rank 4 gives rank 6, so the new
    // dims land at 5 and 1. flatten2d multiplies the dims before the axis into the first output
    // dim and the rest into the second. Its default matches axis 1, and axis 0 or axis 4, the rank
    // itself, leaves one side as an empty product of 1.
    const std::vector<Case> cases = {
        {"expand_dims", {{"axes", intVector({0})}}, {1, 3, 1, 2, 1}},
        {"expand_dims", {{"axes", intVector({-1, 1})}}, {3, 1, 1, 2, 1, 1}},
        {"expand_dims", {{"axes", intVector({4})}}, {3, 1, 2, 1, 1}},
        {"squeeze", {}, {3, 2}},
        {"squeeze", {{"axes", intVector({-1})}}, {3, 1, 2}},
        {"squeeze", {{"axes", intVector({0, 1})}}, {3, 2, 1}},  // dim 0 is not 1: left alone
        {"flatten2d", {}, {3, 2}},
        {"flatten2d", {{"axis", scalarInt(-1)}}, {6, 1}},
        {"flatten2d", {{"axis", scalarInt(0)}}, {1, 6}},
        {"flatten2d", {{"axis", scalarInt(4)}}, {6, 1}},
    };
    for (const Case& c : cases) {
        OpTestContext op(c.op);
        op.arg("x", x);
        for (const auto& [name, value] : c.params) op.arg(name, value);
        SCOPED_TRACE(std::string(c.op) + " " + shapeText(c.expected));
        EXPECT_TRUE(tensorNear(op.runOne(), c.expected, iota(6)));
    }
    // One added axis makes the output rank 5, so 4 is the last valid position.
    EXPECT_TRUE(failsWith(OpTestContext("expand_dims").arg("x", x).arg("axes", intVector({5})), "out of range"));
    // With two added axes the output rank is 6, where -6 and 0 name the same position.
    EXPECT_TRUE(failsWith(OpTestContext("expand_dims").arg("x", x).arg("axes", intVector({0, -6})), "listed twice"));
    // When every dim is 1, squeezing without axes leaves a scalar.
    EXPECT_TRUE(tensorNear(OpTestContext("squeeze").arg("x", floats({1, 1}, {7})).runOne(), {}, {7}));
}

TEST(OpShape, TransposeAndReverse) {
    const std::vector<float> x = iota(24);  // [2, 3, 4]
    std::vector<float> transposed, reversed;
    // perm {2, 0, 1} makes the output dims k, i, j, so the loops nest in that order while the
    // index expression stays that of x.
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 3; ++j) transposed.push_back(x[(i * 3 + j) * 4 + k]);
    // Axes 0 and 2 are mirrored and j is left alone; the first output is therefore element (1 * 3
    // + 0) * 4 + 3 = 15.
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 4; ++k) reversed.push_back(x[((1 - i) * 3 + j) * 4 + (3 - k)]);
    EXPECT_TRUE(tensorNear(OpTestContext("transpose").arg("x", floats({2, 3, 4}, x)).arg("perm", intVector({2, 0, 1})).runOne(),
                           {4, 2, 3}, transposed));
    EXPECT_TRUE(tensorNear(OpTestContext("reverse").arg("x", floats({2, 3, 4}, x)).arg("axes", intVector({0, -1})).runOne(),
                           {2, 3, 4}, reversed));
    // Without axes every dimension is reversed, here on integer input.
    EXPECT_TRUE(tensorNear(OpTestContext("reverse").arg("x", ints({3}, {1, 2, 3})).runOne(), {3}, {3, 2, 1}));
    // The last two dimensions swapped, wider than one group of lines and ragged.
    const std::vector<float> wide = iota(3 * 37 * 21);   // [3, 37, 21]
    // The outer index b stays in place and the inner two trade roles, so the second value is
    // element 21, one row down in the same column.
    std::vector<float> swapped;
    for (int b = 0; b < 3; ++b)
        for (int j = 0; j < 21; ++j)
            for (int i = 0; i < 37; ++i) swapped.push_back(wide[(b * 37 + i) * 21 + j]);
    EXPECT_TRUE(tensorNear(OpTestContext("transpose").arg("x", floats({3, 37, 21}, wide)).arg("perm", intVector({0, 2, 1})).runOne(),
                           {3, 21, 37}, swapped));
    // A permutation must name each axis once; here 0 appears twice and 2 is missing.
    EXPECT_TRUE(failsWith(OpTestContext("transpose").arg("x", floats({2, 3, 4}, x)).arg("perm", intVector({0, 0, 1})),
                          "listed twice"));
    EXPECT_TRUE(failsWith(OpTestContext("transpose").arg("x", floats({2, 3, 4}, x)).arg("perm", intVector({1, 0})),
                          "does not fit rank 3"));
}

TEST(OpShape, ReverseSequenceFlipsEachBatchPrefix) {
    // x [batch 2, time 4]: batch 0 reverses 3 steps, batch 1 all 4
    const Tensor result = OpTestContext("reverse_sequence")
                              .arg("x", floats({2, 4}, {1, 2, 3, 4, 5, 6, 7, 8}))
                              .arg("lengths", intVector({3, 4}))
                              .arg("seq_axis", scalarInt(1))
                              .arg("batch_axis", scalarInt(0))
                              .runOne();
    // Elements past the given length stay put: the first row becomes 3, 2, 1 and keeps its
    // trailing 4.
    EXPECT_TRUE(tensorNear(result, {2, 4}, {3, 2, 1, 4, 8, 7, 6, 5}));
    // A length may not exceed the 4 steps along the sequence axis.
    EXPECT_TRUE(failsWith(OpTestContext("reverse_sequence")
                              .arg("x", floats({2, 4}, iota(8)))
                              .arg("lengths", intVector({5, 1}))
                              .arg("seq_axis", scalarInt(1)),
                          "length 5 is out of range"));
}

TEST(OpShape, ConcatJoinsAndInterleaves) {
    const Tensor a = floats({2, 1}, {1, 2});
    const Tensor b = floats({2, 2}, {3, 4, 5, 6});
    // Joining on the last axis takes one row's worth from each input in turn: 1 then 3, 4,
    // followed by 2 then 5, 6.
    EXPECT_TRUE(tensorNear(OpTestContext("concat").list("values", {a, b}).arg("axis", scalarInt(-1)).runOne(), {2, 3},
                           {1, 3, 4, 2, 5, 6}));
    // On axis 0 the inputs are simply laid end to end, and the same tensor may be listed twice.
    EXPECT_TRUE(tensorNear(OpTestContext("concat").list("values", {b, b}).arg("axis", scalarInt(0)).runOne(), {4, 2},
                           {3, 4, 5, 6, 3, 4, 5, 6}));
    // Interleave along axis 1: rows alternate a0, b0, a1, b1.
    const Tensor p = floats({1, 2, 2}, {1, 2, 3, 4});
    const Tensor q = floats({1, 2, 2}, {5, 6, 7, 8});
    // Slices of two elements alternate between p and q, so 1, 2 is followed by 5, 6.
    EXPECT_TRUE(tensorNear(OpTestContext("concat").list("values", {p, q}).arg("axis", scalarInt(1)).arg("interleave", flag(true)).runOne(),
                           {1, 4, 2}, {1, 2, 5, 6, 3, 4, 7, 8}));
    // Int and bool keep their storage; int with float is read as float.
    const Tensor joinedInts = OpTestContext("concat").list("values", {ints({1}, {1}), ints({2}, {2, 3})}).arg("axis", scalarInt(0)).runOne();
    EXPECT_EQ(joinedInts.storage(), Storage::i32);
    const Tensor joinedBools = OpTestContext("concat").list("values", {bools({1}, {1}), bools({1}, {0})}).arg("axis", scalarInt(0)).runOne();
    EXPECT_EQ(joinedBools.storage(), Storage::u8);
    EXPECT_TRUE(tensorNear(OpTestContext("concat").list("values", {ints({1}, {1}), floats({1}, {2.5f})}).arg("axis", scalarInt(0)).runOne(),
                           {2}, {1, 2.5f}));

    // Dim 0 is 3 against 2; inputs may differ only along the joined axis.
    EXPECT_TRUE(failsWith(OpTestContext("concat").list("values", {a, floats({3, 1}, {1, 2, 3})}).arg("axis", scalarInt(1)),
                          "does not match [2, 1] outside the axis"));
    // Interleaving takes slices alternately, so the inputs need equal dims on the axis too; here
    // they are 1 and 2.
    EXPECT_TRUE(failsWith(OpTestContext("concat").list("values", {a, b}).arg("axis", scalarInt(1)).arg("interleave", flag(true)),
                          "for interleaving"));
    EXPECT_TRUE(failsWith(OpTestContext("concat").list("values", {}).arg("axis", scalarInt(0)), "'values' is empty"));
}

TEST(OpShape, SplitAndStack) {
    const Tensor x = floats({2, 6}, iota(12));
    // Six columns in three parts gives two each, so part 1 holds columns 2 and 3 of both rows: 2,
    // 3 and 8, 9.
    const std::vector<Tensor> equal = OpTestContext("split").arg("x", x).arg("axis", scalarInt(1)).arg("num_splits", scalarInt(3)).run();
    ASSERT_EQ(equal.size(), 3u);
    EXPECT_TRUE(tensorNear(equal[1], {2, 2}, {2, 3, 8, 9}));
    // A size of 0 is legal and still produces an output, so three parts come back and the later
    // ones keep their position in the list.
    const std::vector<Tensor> sized = OpTestContext("split").arg("x", x).arg("axis", scalarInt(-1)).arg("split_sizes", intVector({1, 0, 5})).run();
    ASSERT_EQ(sized.size(), 3u);
    EXPECT_TRUE(tensorNear(sized[0], {2, 1}, {0, 6}));
    EXPECT_TRUE(tensorNear(sized[1], {2, 0}, {}));
    EXPECT_TRUE(tensorNear(sized[2], {2, 5}, {1, 2, 3, 4, 5, 7, 8, 9, 10, 11}));
    // With neither parameter the declared outputs give the count.
    OpTestContext declared("split");
    // The declared types are default-constructed and serve only to supply the count; the two rows
    // are then split into one each.
    declared.arg("x", x).arg("axis", scalarInt(0)).outputs({DeclaredType{}, DeclaredType{}});
    EXPECT_EQ(declared.run().size(), 2u);
    // Along the outermost non-unit dimension the parts share the input's storage.
    const Tensor batchOfOne = floats({1, 6, 2}, iota(12));
    // Only a dim of 1 precedes the split axis, so each part is one contiguous run. With 2 values
    // per step, sizes 2, 0 and 4 start at elements 0, 4 and 4.
    const std::vector<Tensor> runs = OpTestContext("split").arg("x", batchOfOne).arg("axis", scalarInt(1))
                                         .arg("split_sizes", intVector({2, 0, 4})).run();
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_TRUE(tensorNear(runs[0], {1, 2, 2}, {0, 1, 2, 3}));
    EXPECT_TRUE(tensorNear(runs[1], {1, 0, 2}, {}));
    EXPECT_TRUE(tensorNear(runs[2], {1, 4, 2}, {4, 5, 6, 7, 8, 9, 10, 11}));
    // This local name hides the ints helper for the rest of the test, so integer tensors can no
    // longer be built with it below this line.
    const std::vector<Tensor> ints = OpTestContext("split").arg("x", intVector({5, 6, 7, 8})).arg("axis", scalarInt(0))
                                         .arg("num_splits", scalarInt(2)).run();
    ASSERT_EQ(ints.size(), 2u);
    EXPECT_EQ(ints[1].intList(), (std::vector<int64_t>{7, 8}));
    EXPECT_TRUE(failsWith(OpTestContext("split").arg("x", x).arg("axis", scalarInt(1)).arg("num_splits", scalarInt(4)),
                          "cannot be split into 4 equal parts"));
    // Explicit sizes must cover the axis exactly: 2 + 2 is 4, not 6.
    EXPECT_TRUE(failsWith(OpTestContext("split").arg("x", x).arg("axis", scalarInt(1)).arg("split_sizes", intVector({2, 2})),
                          "do not add up to 6"));

    const Tensor a = floats({2}, {1, 2}), b = floats({2}, {3, 4});
    EXPECT_TRUE(tensorNear(OpTestContext("stack").list("values", {a, b}).arg("axis", scalarInt(0)).runOne(), {2, 2}, {1, 2, 3, 4}));
    // The axis counts in the output's rank, which is one more than the inputs'. On -1 the elements
    // pair up as 1, 3 and 2, 4.
    EXPECT_TRUE(tensorNear(OpTestContext("stack").list("values", {a, b}).arg("axis", scalarInt(-1)).runOne(), {2, 2}, {1, 3, 2, 4}));
    // Stacking adds a dimension, so unlike concat it has no axis along which the inputs may
    // differ.
    EXPECT_TRUE(failsWith(OpTestContext("stack").list("values", {a, floats({3}, {1, 2, 3})}).arg("axis", scalarInt(0)), "does not match"));
}

TEST(OpShape, TileRepeatsLikeNumPy) {
    const Tensor x = floats({2, 2}, {1, 2, 3, 4});
    // Each row is repeated three times first, and the resulting 2 x 6 block is then written twice.
    EXPECT_TRUE(tensorNear(OpTestContext("tile").arg("x", x).arg("reps", intVector({2, 3})).runOne(), {4, 6},
                           {1, 2, 1, 2, 1, 2, 3, 4, 3, 4, 3, 4, 1, 2, 1, 2, 1, 2, 3, 4, 3, 4, 3, 4}));
    // More counts than dims: x is treated as {1, 2, 2}, so the extra leading count of 2 creates a
    // new dimension.
    EXPECT_TRUE(tensorNear(OpTestContext("tile").arg("x", x).arg("reps", intVector({2, 1, 1})).runOne(), {2, 2, 2},
                           {1, 2, 3, 4, 1, 2, 3, 4}));
    // A count of 0 is allowed and empties that dimension; only negative counts are errors.
    EXPECT_TRUE(tensorNear(OpTestContext("tile").arg("x", x).arg("reps", intVector({0, 1})).runOne(), {0, 2}, {}));
    EXPECT_TRUE(failsWith(OpTestContext("tile").arg("x", x).arg("reps", intVector({-1, 1})), "negative count"));
}

struct PadCase {
    const char* mode;
    // Before and after amounts in pairs, covering the last pad.size() / 2 dims in dimension order.
    // {1, 0, 0, 1} adds one row above and one column on the right.
    std::vector<int32_t> pad;
    Shape expected;
    std::vector<float> values;
};

// Reflect mirrors around the edge without repeating it, so 1, 2, 3 padded by {2, 1} becomes 3, 2,
// 1, 2, 3, 2, whereas replicate gives 1, 1, 1, 2, 3, 3. When two dims are padded the corners
// follow the same rule: in the fourth case the added top row is a copy of 4, 5, 6 extended by 5.
TEST(OpShape, PadModesOnTheLastDims) {
    // x = [[1, 2, 3], [4, 5, 6]]
    const std::vector<PadCase> cases = {
        {"constant", {1, 2}, {2, 6}, {9, 1, 2, 3, 9, 9, 9, 4, 5, 6, 9, 9}},
        {"reflect", {2, 1}, {2, 6}, {3, 2, 1, 2, 3, 2, 6, 5, 4, 5, 6, 5}},
        {"replicate", {2, 1}, {2, 6}, {1, 1, 1, 2, 3, 3, 4, 4, 4, 5, 6, 6}},
        {"reflect", {1, 0, 0, 1}, {3, 4}, {4, 5, 6, 5, 1, 2, 3, 2, 4, 5, 6, 5}},
        {"constant", {0, 1, 1, 0}, {3, 4}, {9, 1, 2, 3, 9, 4, 5, 6, 9, 9, 9, 9}},
    };
    for (const PadCase& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.pad.size()));
        // The fill value is passed in every mode. No 9 appears in the reflect and replicate
        // results, so those modes must ignore it.
        const Tensor result = OpTestContext("pad")
                                  .arg("x", floats({2, 3}, {1, 2, 3, 4, 5, 6}))
                                  .arg("pad", intVector(c.pad))
                                  .arg("mode", text(c.mode))
                                  .arg("constant_val", scalar(9))
                                  .runOne();
        EXPECT_TRUE(tensorNear(result, c.expected, c.values));
    }
    // Leaving out mode and fill value gives constant padding with 0, and integer input stays
    // integer.
    const Tensor padded = OpTestContext("pad").arg("x", ints({2}, {1, 2})).arg("pad", intVector({1, 1})).runOne();
    EXPECT_EQ(padded.storage(), Storage::i32);
    EXPECT_TRUE(tensorNear(padded, {4}, {0, 1, 2, 0}));
    const Tensor x = floats({2, 3}, iota(6));
    // A dim of 3 has just two elements beyond the edge to mirror, so 2 is the largest reflect
    // padding it allows.
    EXPECT_TRUE(failsWith(OpTestContext("pad").arg("x", x).arg("pad", intVector({3, 0})).arg("mode", text("reflect")),
                          "reflect padding of 3 needs a dim larger than 3"));
    EXPECT_TRUE(failsWith(OpTestContext("pad").arg("x", x).arg("pad", intVector({-1, 0})), "must not be negative"));
    // Six amounts describe three dims, but x has two.
    EXPECT_TRUE(failsWith(OpTestContext("pad").arg("x", x).arg("pad", intVector({1, 1, 1, 1, 1, 1})), "does not fit rank 2"));
    EXPECT_TRUE(failsWith(OpTestContext("pad").arg("x", x).arg("pad", intVector({1, 1})).arg("mode", text("symmetric")),
                          "unknown mode"));
}

TEST(OpShape, DepthAndSpaceRearrangements) {
    // Four input channels feed each output channel, one for each position in a 2 x 2 block, so 8
    // channels become 2.
    const int64_t n = 1, c = 8, h = 2, w = 3, b = 2, cOut = c / (b * b);
    const std::vector<float> x = iota(n * c * h * w);
    std::vector<float> depthMajor, channelMajor;
    // The loops follow the output order of channel, row and column. With n = 1 no batch loop is
    // needed.
    for (int64_t co = 0; co < cOut; ++co)
        for (int64_t y = 0; y < h * b; ++y)
            for (int64_t z = 0; z < w * b; ++z) {
                // The offset inside the block selects the input channel, while y / b and z / b
                // select the input pixel.
                const int64_t i = y % b, j = z % b;
                // The two layouts differ only in how the input channel is numbered. For co = 1, i
                // = 0, j = 1 this one reads channel (0 * 2 + 1) * 2 + 1 = 3, while the next reads
                // 1 * 4 + 0 * 2 + 1 = 5. At pixel (0, 0) those are the values 18 and 30.
                depthMajor.push_back(x[(((i * b + j) * cOut + co) * h + y / b) * w + z / b]);
                channelMajor.push_back(x[((co * b * b + i * b + j) * h + y / b) * w + z / b]);
            }
    const Tensor input = floats({n, c, h, w}, x);
    const Tensor d2s = OpTestContext("depth_to_space").arg("x", input).arg("block_size", scalarInt(2)).runOne();
    EXPECT_TRUE(tensorNear(d2s, {1, 2, 4, 6}, depthMajor));
    const Tensor shuffled = OpTestContext("pixel_shuffle").arg("x", input).arg("upscale_factor", scalarInt(2)).runOne();
    EXPECT_TRUE(tensorNear(shuffled, {1, 2, 4, 6}, channelMajor));
    // Each inverse restores the input.
    EXPECT_TRUE(tensorNear(OpTestContext("space_to_depth").arg("x", d2s).arg("block_size", scalarInt(2)).runOne(), {1, 8, 2, 3}, x));
    EXPECT_TRUE(tensorNear(OpTestContext("pixel_unshuffle").arg("x", shuffled).arg("downscale_factor", scalarInt(2)).runOne(),
                           {1, 8, 2, 3}, x));
    // Block size 3 needs a channel count divisible by 3 * 3.
    EXPECT_TRUE(failsWith(OpTestContext("depth_to_space").arg("x", input).arg("block_size", scalarInt(3)), "do not divide by 9"));
}

TEST(OpShape, SlidingWindowsBandPartShapeAndIdentity) {
    const Tensor windows = OpTestContext("sliding_windows")
                               .arg("x", floats({2, 5}, iota(10)))
                               .arg("axis", scalarInt(1))
                               .arg("size", scalarInt(3))
                               .arg("stride", scalarInt(2))
                               .runOne();
    // The axis of 5 becomes a window count of (5 - 3) / 2 + 1 = 2 followed by the window size 3.
    // Windows start at columns 0 and 2, so column 2 appears in both.
    EXPECT_TRUE(tensorNear(windows, {2, 2, 3}, {0, 1, 2, 2, 3, 4, 5, 6, 7, 7, 8, 9}));

    // lower and upper say how many diagonals survive below and above the main one, and a negative
    // count keeps that whole side. With {1, 0} the 7 sits two below the diagonal and becomes 0,
    // while 4 and 8 stay.
    struct BandCase { int lower; int upper; std::vector<float> expected; };
    // x [3, 3] = 1..9
    for (const BandCase& c : std::vector<BandCase>{{0, -1, {1, 2, 3, 0, 5, 6, 0, 0, 9}},
                                                   {-1, 0, {1, 0, 0, 4, 5, 0, 7, 8, 9}},
                                                   {1, 0, {1, 0, 0, 4, 5, 0, 0, 8, 9}},
                                                   {-1, -1, {1, 2, 3, 4, 5, 6, 7, 8, 9}}}) {
        SCOPED_TRACE(std::to_string(c.lower) + "," + std::to_string(c.upper));
        const Tensor result = OpTestContext("band_part")
                                  .arg("x", floats({1, 3, 3}, iota(9, 1)))
                                  .arg("lower", scalarInt(c.lower))
                                  .arg("upper", scalarInt(c.upper))
                                  .runOne();
        EXPECT_TRUE(tensorNear(result, {1, 3, 3}, c.expected));
    }
    // The op reports dims, so an input without any elements is valid.
    const Tensor shape = OpTestContext("shape").arg("x", floats({2, 0, 3}, {})).runOne();
    EXPECT_EQ(shape.dtype(), DType::int32);
    EXPECT_TRUE(tensorNear(shape, {3}, {2, 0, 3}));
    // A scalar has no dims, so its shape is a vector of length 0.
    EXPECT_TRUE(tensorNear(OpTestContext("shape").arg("x", scalar(1)).runOne(), {0}, {}));
    EXPECT_TRUE(tensorNear(OpTestContext("identity").arg("x", ints({2}, {4, 5})).runOne(), {2}, {4, 5}));
}

struct CastCase {
    const char* dtype;
    Tensor x;
    DType expectedType;
    std::vector<float> expected;
};

TEST(OpShape, CastTruncatesClampsAndRounds) {
    // Covers truncation toward zero on both signs, saturation beyond the int32 range in both
    // directions, and NaN, which becomes 0 as an integer.
    const Tensor mixed = floats({6}, {2.7f, -2.7f, 3e9f, -3e9f, NAN, 0.5f});
    // Out-of-range integers clamp rather than wrap: 260 becomes 255, not 4. For bool any nonzero
    // value counts, so -0.1 gives 1 although truncating it first would give 0, and NaN gives 1.
    // 16777217 is 2^24 + 1, which float cannot hold, so it rounds to the even neighbour. In fp16,
    // 65520 lies halfway between the largest finite value 65504 and 65536 and rounds to infinity.
    const std::vector<CastCase> cases = {
        {"int32", mixed, DType::int32, {2, -2, 2147483647.0f, -2147483648.0f, 0, 0}},
        {"int8", floats({3}, {300, -300, -1.5f}), DType::int8, {127, -128, -1}},
        {"uint8", ints({3}, {-5, 260, 7}), DType::uint8, {0, 255, 7}},
        {"int16", floats({2}, {40000, -40000}), DType::int16, {32767, -32768}},
        {"uint16", floats({1}, {70000}), DType::uint16, {65535}},
        {"bool", floats({3}, {0, -0.1f, NAN}), DType::boolean, {0, 1, 1}},
        {"bool", ints({2}, {0, 3}), DType::boolean, {0, 1}},
        {"fp32", bools({2}, {1, 0}), DType::fp32, {1, 0}},
        {"fp32", ints({1}, {16777217}), DType::fp32, {16777216}},
        {"fp16", floats({4}, {1.0001f, 65520, -70000, 0.1f}), DType::fp16, {1, kInf, -kInf, 0.0999755859375f}},
    };
    for (const CastCase& c : cases) {
        SCOPED_TRACE(c.dtype);
        const Tensor result = OpTestContext("cast").arg("x", c.x).arg("dtype", text(c.dtype)).runOne();
        EXPECT_EQ(result.dtype(), c.expectedType);
        // A tolerance of 0 demands exact values, so a rounding step that is slightly off fails.
        EXPECT_TRUE(tensorNear(result, c.x.shape(), c.expected, 0));
    }
    EXPECT_TRUE(failsWith(OpTestContext("cast").arg("x", mixed).arg("dtype", text("int4")), "unsupported dtype \"int4\""));
    // The type is spelled "fp32" in the table above; the common alias is not accepted.
    EXPECT_TRUE(failsWith(OpTestContext("cast").arg("x", mixed).arg("dtype", text("float")), "unsupported dtype"));
}

}  // namespace
}  // namespace coreml::mil::testing
