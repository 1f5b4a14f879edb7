/*
 * Checks the helpers that build, copy, read and classify CoreML multi-arrays in int32, float16 and
 * float32. Values go in through a builder or a test array with chosen strides and come back
 * through readFloats, which is expected to give them in logical row-major order whatever the
 * memory layout. Refusals are compared by their full message, which names the element count of the
 * shape and the number of values offered.
 */
#include "support/coreml_models/ScriptedModel.h"
#include "velora/tts/rorudivur/V3/RorudiVurV3Arrays.h"
#include "velora/tts/rorudivur/V3/RorudiVurV3Error.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace velora {
namespace {

using coreml::MLMultiArrayDataType;
namespace v3arrays = RorudiVurV3Arrays;
using V3ArraysShape = std::vector<std::int64_t>;

// Turns an outcome into text, so that a table row can compare it in one expectation. A call that
// returns gives "(no error)"; something thrown that is not a std::exception passes through and
// fails the test.
template <class Call>
std::string v3ArraysErrorText(const Call& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(no error)";
}

TEST(RorudiVurV3ArraysTest, BuildersHoldTheValuesInTheirType) {
    // 65504 is the largest finite half, 0.1 has no exact half, and 1.0e-8 lies below the smallest
    // half and rounds to zero, so the float16 comparison below covers the edges of the type.
    const std::vector<float> values{1.5f, -2.0f, 0.1f, 65504.0f, 1.0e-8f, 3.0f};
    const auto ints = v3arrays::int32Array({2, 3}, {1, -2, 3, 4, 5, 2147483647});
    EXPECT_EQ(ints->dataType(), MLMultiArrayDataType::int32);
    EXPECT_EQ(ints->shape(), (V3ArraysShape{2, 3}));
    EXPECT_EQ(coreml::test::elements(*ints), (std::vector<double>{1, -2, 3, 4, 5, 2147483647}));

    const auto singles = v3arrays::float32Array({1, 2, 3}, values);
    EXPECT_EQ(singles->dataType(), MLMultiArrayDataType::float32);
    EXPECT_EQ(v3arrays::readFloats(*singles), values);

    const auto halves = v3arrays::float16Array({3, 2}, values);
    EXPECT_EQ(halves->dataType(), MLMultiArrayDataType::float16);
    const auto read = v3arrays::readFloats(*halves);
    // The expected value makes the same trip, narrowed to _Float16 and widened again, because 0.1f
    // does not survive it unchanged.
    for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(read[i], float(_Float16(values[i]))) << i;
    EXPECT_EQ(read[2], 0.0999755859375f) << "rounded to the nearest half";

    std::vector<float> adopted(values);
    // Taken before the move: moving a vector hands over its buffer, so an equal address afterwards
    // shows that the array uses this very storage.
    const float* storage = adopted.data();
    const auto owner = v3arrays::float32ArrayAdopting({2, 3}, std::move(adopted));
    EXPECT_EQ(owner->dataPointer(), storage) << "no copy";
    EXPECT_EQ(owner->shape(), (V3ArraysShape{2, 3}));
    EXPECT_EQ(v3arrays::readFloats(*owner), values);

    // An empty shape holds one value.
    const auto scalar = v3arrays::float16Array({}, std::vector<float>{2.5f});
    EXPECT_EQ(scalar->count(), 1);
    EXPECT_EQ(v3arrays::readFloats(*scalar), std::vector<float>{2.5f});

    // The count comes from multiplying the dimensions: {2, 2} needs 4 values and refuses 3. An
    // empty shape multiplies to 1, so it refuses an empty list.
    struct Row {
        std::string label;
        std::function<void()> build;
        std::string error;
    };
    const std::vector<Row> rows = {
        {"int32 short", [] { v3arrays::int32Array({1, 3}, {1, 2}); }, "Array of 3 elements cannot take 2 values"},
        {"float16 long", [] { v3arrays::float16Array({2}, {1, 2, 3}); }, "Array of 2 elements cannot take 3 values"},
        {"float32 empty shape", [] { v3arrays::float32Array({}, {}); }, "Array of 1 elements cannot take 0 values"},
        {"adopting short", [] { v3arrays::float32ArrayAdopting({2, 2}, {1, 2, 3}); },
         "Array of 4 elements cannot take 3 values"},
        {"copy of another count", [] { v3arrays::float32Array({4}, *v3arrays::float16Array({3}, {1, 2, 3})); },
         "Array of 4 elements cannot take 3 values"},
    };
    for (const auto& row : rows) EXPECT_EQ(v3ArraysErrorText(row.build), row.error) << row.label;
}

TEST(RorudiVurV3ArraysTest, CopiesConvertEveryElementTypeAndLayout) {
    // Each of these has an exact half, so one expected list serves all the source types.
    const std::vector<double> values{0.5, -1.25, 3.0, 7.75, -0.125, 10.0};
    // The same logical elements stored transposed (column-major).
    const auto stridedSingles = coreml::test::makeStridedArray({2, 3}, MLMultiArrayDataType::float32, {1, 2});
    const auto stridedHalves = coreml::test::makeStridedArray({2, 3}, MLMultiArrayDataType::float16, {1, 2});
    // Every row padded to 5 elements.
    const auto padded = coreml::test::makeStridedArray({2, 3}, MLMultiArrayDataType::float32, {5, 1});
    // The index is logical, not a storage offset. With strides {1, 2}, element 1 is row 0, column
    // 1 and lands at offset 2; with {5, 1}, element 3 is row 1, column 0 and lands at offset 5.
    for (int i = 0; i < 6; ++i) {
        stridedSingles->setValue(i, values[i]);
        stridedHalves->setValue(i, values[i]);
        padded->setValue(i, values[i]);
    }
    const std::vector<std::pair<std::string, std::shared_ptr<coreml::MLMultiArray>>> sources = {
        {"float32", coreml::test::makeArray({2, 3}, values, MLMultiArrayDataType::float32)},
        {"float16", coreml::test::makeArray({2, 3}, values, MLMultiArrayDataType::float16)},
        {"double", coreml::test::makeArray({2, 3}, values, MLMultiArrayDataType::float64)},
        {"strided float32", stridedSingles},
        {"strided float16", stridedHalves},
        {"padded float32", padded},
    };
    const std::vector<float> expected(values.begin(), values.end());
    for (const auto& [label, source] : sources) {
        EXPECT_EQ(v3arrays::readFloats(*source), expected) << label;
        // The target shape differs from the source's {2, 3}. Only the counts have to agree, and
        // the elements keep their row-major order rather than being transposed.
        const auto half = v3arrays::float16Array({3, 2}, *source);
        EXPECT_EQ(half->dataType(), MLMultiArrayDataType::float16) << label;
        EXPECT_EQ(half->shape(), (V3ArraysShape{3, 2})) << label;
        EXPECT_EQ(v3arrays::readFloats(*half), expected) << label;
        EXPECT_TRUE(v3arrays::isContiguous(*half)) << label;
        const auto single = v3arrays::float32Array({6}, *source);
        EXPECT_EQ(single->dataType(), MLMultiArrayDataType::float32) << label;
        EXPECT_EQ(v3arrays::readFloats(*single), expected) << label;
    }
    // 70000 is beyond the range of a half, so this source is copied to float32 only.
    const auto ints = coreml::test::makeArray({3}, {1, -2, 70000}, MLMultiArrayDataType::int32);
    EXPECT_EQ(v3arrays::readFloats(*v3arrays::float32Array({3}, *ints)), (std::vector<float>{1, -2, 70000}));
    EXPECT_EQ(v3arrays::readFloats(*ints), (std::vector<float>{1, -2, 70000}));
}

TEST(RorudiVurV3ArraysTest, ContiguityIsTheDenseRowMajorLayout) {
    struct Row {
        V3ArraysShape shape;
        V3ArraysShape strides;
        bool contiguous;
    };
    // Dense strides are the products of the later dimensions: {2, 3, 4} gives 12, 4, 1. A stride
    // of 16 leaves gaps between the blocks, and {4} with stride 2 skips every other element.
    const std::vector<Row> rows = {
        {{2, 3, 4}, {12, 4, 1}, true},
        {{1, 3, 4}, {99, 4, 1}, true},   // a dimension of 1 never disqualifies
        {{2, 1, 4}, {4, 7, 1}, true},
        {{2, 3, 4}, {16, 4, 1}, false},  // padded rows
        {{2, 3}, {1, 2}, false},         // transposed
        {{3, 1}, {1, 5}, true},
        {{4}, {2}, false},
    };
    for (const auto& row : rows) {
        const auto array = coreml::test::makeStridedArray(row.shape, MLMultiArrayDataType::float32, row.strides);
        EXPECT_EQ(v3arrays::isContiguous(*array), row.contiguous) << row.strides[0] << " " << row.strides.back();
    }
}

}  // namespace
}  // namespace velora
