/*
 * Checks where the upsample and resize ops sample their source, by running them on data that is
 * linear in the index. On such a ramp a bilinear result reveals the source position directly, so a
 * wrong grid formula shows up as a wrong number. One table drives the width-only cases through
 * OpTestContext, separate calls cover the generic resize op, and a final test combines both axes
 * and checks rejected parameters.
 */
#include "OpTestContext.h"

namespace coreml::mil::testing {
namespace {

struct GridCase {
    const char* name;
    const char* op;
    // Extra parameters attached after x; whatever a row leaves out tests the op's default.
    std::vector<std::pair<const char*, Tensor>> params;
    std::vector<float> expected;  // 10 × the sampled (clamped) source position
};

// Input rows are 0, 10, 20: linear in the index, so every interpolated value is
// 10 × its source position and the table states each sampling grid directly.
TEST(OpResampling, SamplingGridsAlongTheWidth) {
    // With output index i, input width 3 and output width n, the bilinear rows fit these
    // positions, clamped to 0..2: aligned corners i * 2 / (n - 1); half pixels and UNALIGN_CORNERS
    // (i + 0.5) * 3 / n - 0.5; the legacy grid and DEFAULT i * 3 / n; OFFSET_CORNERS (i + 0.5) * 2
    // / n. For n = 5 and i = 1, UNALIGN_CORNERS gives 0.4, hence 4. Aligning corners to a single
    // output takes the centre, position 1.
    const std::vector<GridCase> cases = {
        {"upsample nearest ×2", "upsample_nearest_neighbor", {{"scale_factor_width", scalar(2)}}, {0, 0, 10, 10, 20, 20}},
        {"upsample nearest ×1.5", "upsample_nearest_neighbor", {{"scale_factor_width", scalar(1.5f)}}, {0, 0, 10, 20}},
        {"upsample bilinear, corners aligned", "upsample_bilinear", {{"scale_factor_width", scalar(2)}}, {0, 4, 8, 12, 16, 20}},
        {"upsample bilinear, half pixels", "upsample_bilinear",
         {{"scale_factor_width", scalar(2)}, {"align_corners", flag(false)}}, {0, 2.5f, 7.5f, 12.5f, 17.5f, 20}},
        {"upsample bilinear, legacy grid", "upsample_bilinear",
         {{"scale_factor_width", scalar(2)}, {"align_corners", flag(false)}, {"half_pixel_centers", flag(false)}},
         {0, 5, 10, 15, 20, 20}},
        {"resize nearest", "resize_nearest_neighbor", {{"target_size_height", scalarInt(1)}, {"target_size_width", scalarInt(2)}}, {0, 10}},
        {"STRICT_ALIGN_CORNERS", "resize_bilinear",
         {{"target_size_height", scalarInt(1)}, {"target_size_width", scalarInt(5)}, {"sampling_mode", text("STRICT_ALIGN_CORNERS")}},
         {0, 5, 10, 15, 20}},
        {"ALIGN_CORNERS to one", "resize_bilinear",
         {{"target_size_height", scalarInt(1)}, {"target_size_width", scalarInt(1)}, {"sampling_mode", text("ALIGN_CORNERS")}}, {10}},
        {"DEFAULT", "resize_bilinear", {{"target_size_height", scalarInt(1)}, {"target_size_width", scalarInt(5)}}, {0, 6, 12, 18, 20}},
        {"OFFSET_CORNERS", "resize_bilinear",
         {{"target_size_height", scalarInt(1)}, {"target_size_width", scalarInt(5)}, {"sampling_mode", text("OFFSET_CORNERS")}},
         {2, 6, 10, 14, 18}},
        {"UNALIGN_CORNERS", "resize_bilinear",
         {{"target_size_height", scalarInt(1)}, {"target_size_width", scalarInt(5)}, {"sampling_mode", text("UNALIGN_CORNERS")}},
         {0, 4, 10, 16, 20}},
    };
    for (const GridCase& c : cases) {
        SCOPED_TRACE(c.name);
        OpTestContext op(c.op);
        op.arg("x", floats({1, 1, 1, 3}, {0, 10, 20}));
        for (const auto& [name, value] : c.params) op.arg(name, value);
        // The output width comes from the length of the expected list: a scale of 1.5 turns 3 into
        // 4.5, which is cut to 4.
        EXPECT_TRUE(tensorNear(op.runOne(), {1, 1, 1, static_cast<int64_t>(c.expected.size())}, c.expected, 1e-6f));
    }
    // The 0 in shape keeps the dimension of x, so {0, 5} resolves to {1, 5}. The values repeat the
    // DEFAULT grid.
    const Tensor resized = OpTestContext("resize")
                               .arg("x", floats({1, 3}, {0, 10, 20}))
                               .arg("shape", intVector({0, 5}))
                               .arg("resized_dims", scalarInt(2))
                               .runOne();
    EXPECT_TRUE(tensorNear(resized, {1, 5}, {0, 6, 12, 18, 20}, 1e-6f));
    // With resized_dims of 1 the shape covers only the last dimension, and the leading 1 passes
    // through.
    const Tensor nearest = OpTestContext("resize")
                               .arg("x", floats({1, 3}, {0, 10, 20}))
                               .arg("shape", intVector({6}))
                               .arg("resized_dims", scalarInt(1))
                               .arg("interpolation_mode", text("NEAREST_NEIGHBOR"))
                               .runOne();
    EXPECT_TRUE(tensorNear(nearest, {1, 6}, {0, 0, 10, 10, 20, 20}));
}

TEST(OpResampling, BilinearCombinesBothAxes) {
    // value = 2·row + column, so bilinear sampling returns 2·r + c at each source position
    const Tensor result = OpTestContext("upsample_bilinear")
                              .arg("x", floats({1, 1, 2, 2}, {0, 1, 2, 3}))
                              .arg("scale_factor_height", scalar(2))
                              .arg("scale_factor_width", scalar(2))
                              .runOne();
    // Corners are aligned by default, so four outputs step over two sources by 1/3. At i = 1, j =
    // 2 the position is (1/3, 2/3), giving 2/3 + 2/3 = 4/3.
    std::vector<float> expected;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) expected.push_back(2.0f * i / 3.0f + j / 3.0f);
    EXPECT_TRUE(tensorNear(result, {1, 1, 4, 4}, expected, 1e-6f));

    const Tensor x = floats({1, 1, 2, 2}, {0, 1, 2, 3});
    EXPECT_TRUE(failsWith(OpTestContext("resize_bilinear").arg("x", x).arg("sampling_mode", text("NEAREST")), "unknown sampling_mode"));
    // Zero is the boundary value: it is rejected just as a negative factor would be.
    EXPECT_TRUE(failsWith(OpTestContext("upsample_bilinear").arg("x", x).arg("scale_factor_height", scalar(0)), "must be positive"));
    EXPECT_TRUE(failsWith(OpTestContext("upsample_nearest_neighbor").arg("x", floats({2, 2}, {0, 1, 2, 3})), "rank 3 or more"));
}

}  // namespace
}  // namespace coreml::mil::testing
