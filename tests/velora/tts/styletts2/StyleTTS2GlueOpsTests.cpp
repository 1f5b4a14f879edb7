/*
 * Checks the array arithmetic that joins the stages of a speech model, using inputs small enough
 * to work out by hand. Logits become a whole number of frames per token, the durations become a
 * token-by-frame matrix, and multiplying features by that matrix stretches them over the frames.
 * Transposing, shifting by one frame and blending two style vectors complete the set. Matrices are
 * flat and row by row, sizes are passed separately, and a size that does not match its data is
 * refused.
 */
#include "platform/dsp/HalfPrecision.h"
#include "velora/tts/styletts2/StyleTTS2Error.h"
#include "velora/tts/styletts2/StyleTTS2GlueOps.h"
#include "velora/tts/styletts2/StyleTTS2MultiArray.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace velora {
namespace {

using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

// The logit whose logistic value is p.
float glueLogit(double p) { return static_cast<float>(std::log(p / (1.0 - p))); }

TEST(StyleTTS2GlueOps, RoundDurationsSumsLogisticsRoundsHalfAwayAndKeepsOneFrame) {
    struct Case {
        std::string name;
        std::vector<float> logits;
        std::vector<std::int64_t> shape;
        std::vector<std::int64_t> durations;
    };
    // The logistic values of a token's last axis are summed, rounded and raised to at least 1.
    // Four zeros give 4 * 0.5 = 2, and five give 2.5, which becomes 3 where rounding half to even
    // would give 2. A sum of 0.4 rounds to 0 and is lifted to 1. glueLogit needs a p strictly
    // between 0 and 1 to stay finite.
    const std::vector<Case> cases = {
        {"zeros", std::vector<float>(8, 0.0f), {1, 2, 4}, {2, 2}},
        {"exactly 2.5", std::vector<float>(5, 0.0f), {1, 1, 5}, {3}},
        {"1.49", {100.0f, glueLogit(0.49)}, {1, 1, 2}, {1}},
        {"0.4", {glueLogit(0.4)}, {1, 1, 1}, {1}},
        {"very negative", std::vector<float>(6, -200.0f), {1, 3, 2}, {1, 1, 1}},
        {"very positive", std::vector<float>(6, 200.0f), {1, 2, 3}, {3, 3}},
        {"no tokens", {}, {1, 0, 4}, {}},
    };
    for (const auto& c : cases) {
        const auto array = StyleTTS2MultiArray::makeFloat32(c.logits, c.shape);
        EXPECT_EQ(StyleTTS2GlueOps::roundDurations(*array), c.durations) << c.name;
    }
}

TEST(StyleTTS2GlueOps, RoundDurationsReadsStridedFloat16Logits) {
    // [1, 2, 4] with rows padded to 8 values; the padding holds NaN, so reading it would fail.
    const std::uint16_t nan = platform::dsp::float32ToFloat16Bits(std::numeric_limits<float>::quiet_NaN());
    std::vector<std::uint16_t> storage(16, nan);
    for (int j = 0; j < 4; ++j) {
        storage[static_cast<std::size_t>(j)] = platform::dsp::float32ToFloat16Bits(0.0f);
        storage[static_cast<std::size_t>(8 + j)] = platform::dsp::float32ToFloat16Bits(10.0f);
    }
    // The strides put the second token at value 8, not 4. Its four logits of 10 sum to about
    // 3.9998, which rounds to 4, and the first token's zeros give 2.
    auto logits = MLMultiArray::make(storage.data(), {1, 2, 4}, MLMultiArrayDataType::float16, {16, 8, 1});
    EXPECT_EQ(StyleTTS2GlueOps::roundDurations(*logits), (std::vector<std::int64_t>{2, 4}));
}

// The two failures have to stay distinguishable: a wrong rank names the tensor with its expected
// and actual shape, while a NaN is reported as a failed inference. Both messages are compared in
// full.
TEST(StyleTTS2GlueOps, RoundDurationsRejectsWrongRankAndNonFiniteLogits) {
    const auto flat = StyleTTS2MultiArray::makeFloat32(std::vector<float>(600, 0.0f), {12, 50});
    try {
        StyleTTS2GlueOps::roundDurations(*flat);
        FAIL() << "a two-axis array was accepted";
    } catch (const StyleTTS2Error& error) {
        EXPECT_EQ(error.kind(), StyleTTS2Error::Kind::invalidTensorShape);
        EXPECT_STREQ(error.what(),
                     "StyleTTS2 duration_logits tensor shape mismatch: expected [1, T, C], got [12, 50]");
    }
    const auto withNaN =
        StyleTTS2MultiArray::makeFloat32({0.0f, std::numeric_limits<float>::quiet_NaN()}, {1, 1, 2});
    try {
        StyleTTS2GlueOps::roundDurations(*withNaN);
        FAIL() << "a NaN logit was accepted";
    } catch (const StyleTTS2Error& error) {
        EXPECT_STREQ(error.what(), "StyleTTS2 duration_predictor inference failed: non-finite duration logits");
    }
}

TEST(StyleTTS2GlueOps, AlignmentCoversEachTokensFramesAndMultipliesFeaturesOntoThem) {
    const auto alignment = StyleTTS2GlueOps::buildAlignmentMatrix({2, 1, 3});
    ASSERT_EQ(alignment.totalFrames, 6);
    // One row per token and one column per frame. Durations 2, 1 and 3 claim frames 0 to 1, 2, and
    // 3 to 5, so each column holds a single 1.
    const std::vector<float> expected = {1, 1, 0, 0, 0, 0,  //
                                         0, 0, 1, 0, 0, 0,  //
                                         0, 0, 0, 1, 1, 1};
    EXPECT_EQ(alignment.matrix, expected);

    // A token of zero frames keeps its row, all zeros, but takes no column.
    const auto withEmpty = StyleTTS2GlueOps::buildAlignmentMatrix({1, 0, 1});
    EXPECT_EQ(withEmpty.matrix, (std::vector<float>{1, 0, 0, 0, 0, 1}));
    EXPECT_THROW(StyleTTS2GlueOps::buildAlignmentMatrix({2, -1}), std::invalid_argument);

    // Two channels of three tokens: every frame is the column of its token.
    const std::vector<float> features = {10, 20, 30, -1, -2, -3};
    // Frame 2 belongs to token 1, so it gets 20 in the first channel and -2 in the second.
    const auto frames = StyleTTS2GlueOps::matmulAligned(features, 2, 3, alignment.matrix, 6);
    EXPECT_EQ(frames, (std::vector<float>{10, 10, 20, 30, 30, 30, -1, -1, -2, -3, -3, -3}));
    // Four tokens would need 2 * 4 = 8 features and there are 6; seven frames would need a matrix
    // of 21 values and there are 18.
    EXPECT_THROW(StyleTTS2GlueOps::matmulAligned(features, 2, 4, alignment.matrix, 6), std::invalid_argument);
    EXPECT_THROW(StyleTTS2GlueOps::matmulAligned(features, 2, 3, alignment.matrix, 7), std::invalid_argument);
    EXPECT_EQ(StyleTTS2GlueOps::matmulAligned({}, 0, 3, alignment.matrix, 6).size(), 0u);
}

// The forms that write into memory the caller keeps: whatever it held before
// (here NaN) never shows, and a place of the wrong size is refused.
TEST(StyleTTS2GlueOps, WritingIntoKeptMemorySetsEveryValue) {
    const float stale = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> matrix(12, stale);
    StyleTTS2GlueOps::writeAlignmentMatrix({2, 0, 2}, 4, matrix);
    EXPECT_EQ(matrix, StyleTTS2GlueOps::buildAlignmentMatrix({2, 0, 2}).matrix);
    // The durations add up to 4, not 5. The refused call must leave the matrix as it was, because
    // the multiplication below still uses it.
    EXPECT_THROW(StyleTTS2GlueOps::writeAlignmentMatrix({2, 0, 2}, 5, matrix), std::invalid_argument);
    std::vector<float> tooSmall(11, stale);
    EXPECT_THROW(StyleTTS2GlueOps::writeAlignmentMatrix({2, 0, 2}, 4, tooSmall), std::invalid_argument);

    const std::vector<float> features = {1, 2, 3, 4, 5, 6};
    std::vector<float> frames(8, stale);
    StyleTTS2GlueOps::matmulAlignedInto(features, 2, 3, matrix, 4, frames);
    // The middle token has no frames, so its features 2 and 5 do not appear.
    EXPECT_EQ(frames, (std::vector<float>{1, 1, 3, 3, 4, 4, 6, 6}));
    std::vector<float> noTokens(8, stale);
    StyleTTS2GlueOps::matmulAlignedInto({}, 2, 0, {}, 4, noTokens);
    // With no tokens each sum is empty, so the stale NaN has to be overwritten with zeros.
    EXPECT_EQ(noTokens, std::vector<float>(8, 0.0f));
    // Here the 11 places are more than the 2 * 4 = 8 needed, so the size must match exactly and
    // not merely suffice.
    EXPECT_THROW(StyleTTS2GlueOps::matmulAlignedInto(features, 2, 3, matrix, 4, tooSmall), std::invalid_argument);

    std::vector<float> transposed(6, stale);
    StyleTTS2GlueOps::transposeLast2DInto(features, 2, 3, transposed);
    EXPECT_EQ(transposed, (std::vector<float>{1, 4, 2, 5, 3, 6}));
    EXPECT_THROW(StyleTTS2GlueOps::transposeLast2DInto(features, 2, 3, frames), std::invalid_argument);

    StyleTTS2GlueOps::hifiganShiftInPlace(frames, 2, 4);
    // Each row moves one frame later and repeats its first value. Copying forward in place would
    // spread that value over the row, turning 1, 1, 3, 3 into 1, 1, 1, 1.
    EXPECT_EQ(frames, (std::vector<float>{1, 1, 1, 3, 4, 4, 4, 6}));
    EXPECT_THROW(StyleTTS2GlueOps::hifiganShiftInPlace(frames, 2, 3), std::invalid_argument);
}

TEST(StyleTTS2GlueOps, TransposeShiftAndBlend) {
    EXPECT_EQ(StyleTTS2GlueOps::transposeLast2D({1, 2, 3, 4, 5, 6}, 2, 3), (std::vector<float>{1, 4, 2, 5, 3, 6}));
    EXPECT_THROW(StyleTTS2GlueOps::transposeLast2D({1, 2, 3}, 2, 2), std::invalid_argument);

    EXPECT_EQ(StyleTTS2GlueOps::hifiganShift({1, 2, 3, 4, 5, 6, 7, 8}, 2, 4),
              (std::vector<float>{1, 1, 2, 3, 5, 5, 6, 7}));
    // With a single frame there is nothing to move, so the values come back unchanged.
    EXPECT_EQ(StyleTTS2GlueOps::hifiganShift({4, 5, 6}, 3, 1), (std::vector<float>{4, 5, 6}));
    EXPECT_TRUE(StyleTTS2GlueOps::hifiganShift({}, 0, 0).empty());
    // Channels without frames have no first value to repeat, unlike the accepted case of no
    // channels at all.
    EXPECT_THROW(StyleTTS2GlueOps::hifiganShift({}, 2, 0), std::invalid_argument);

    // The first 128 values form ref128 and the rest s128. The first factor weighs the prediction
    // in ref128 and the second in s128; the reference gets the remainder. So ref128[0] is 0.3 * 1,
    // s128[0] is (1 - 0.7) * 1, and s128[127] is 0.7 * 2 + 0.3 * 4 = 2.6.
    std::vector<float> predicted(256, 0.0f);
    std::vector<float> reference(256, 0.0f);
    predicted[0] = 1.0f;
    reference[128] = 1.0f;
    predicted[255] = 2.0f;
    reference[255] = 4.0f;
    const auto style = StyleTTS2GlueOps::blendStyle(predicted, reference, 0.3f, 0.7f);
    ASSERT_EQ(style.ref128.size(), 128u);
    ASSERT_EQ(style.s128.size(), 128u);
    EXPECT_FLOAT_EQ(style.ref128[0], 0.3f);
    EXPECT_FLOAT_EQ(style.s128[0], 0.3f);
    EXPECT_FLOAT_EQ(style.s128[127], 2.0f * 0.7f + 0.3f * 4.0f);
    // A second factor of 0 leaves the reference alone in s128, so its 4 comes through exactly.
    EXPECT_EQ(StyleTTS2GlueOps::blendStyle(predicted, reference, 1.0f, 0.0f).s128[127], 4.0f);
    EXPECT_THROW(StyleTTS2GlueOps::blendStyle(std::vector<float>(255), reference, 0.3f, 0.7f),
                 std::invalid_argument);
}

}  // namespace
}  // namespace velora
