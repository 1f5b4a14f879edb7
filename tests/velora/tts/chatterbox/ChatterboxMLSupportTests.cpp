// Reading Chatterbox model outputs as floats and seeding decode states from
// prefill caches: layouts, element types, rounding, and checks that come
// before any write.

#include "velora/tts/chatterbox/ChatterboxMLSupport.h"

#include "platform/dsp/HalfPrecision.h"
#include "support/coreml_models/ScriptedModel.h"
#include "velora/tts/chatterbox/ChatterboxError.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <numeric>
#include <string>

namespace velora {
namespace {

using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;
using Values = std::vector<float>;

// An array laid out by `strides` holding `values` in C order; the padding holds 99 so a read of it shows.
std::shared_ptr<MLMultiArray> mlSupportTestsArray(std::vector<std::int64_t> shape, std::vector<std::int64_t> strides,
                                                  const Values& values,
                                                  MLMultiArrayDataType type = MLMultiArrayDataType::float32) {
    auto array = coreml::test::makeStridedArray(shape, type, strides);
    // The fill goes by storage offset and the next loop by logical index, so the fill has to come
    // first or it would wipe the values. With shape [2, 3] and strides [8, 1], the values land at
    // offsets 0 to 2 and 8 to 10, and offsets 3 to 7 keep 99.
    for (std::int64_t i = 0; i < array->extent(); ++i) array->setValueAtOffset(i, 99);
    for (std::size_t i = 0; i < values.size(); ++i) array->setValue(static_cast<std::int64_t>(i), values[i]);
    return array;
}

// Counts up in steps of one: first -2.5 and count 6 give -2.5, -1.5, -0.5, 0.5, 1.5, 2.5. A count
// of 0 gives an empty vector.
Values mlSupportTestsRange(float first, int count) {
    Values values(static_cast<std::size_t>(count));
    std::iota(values.begin(), values.end(), first);
    return values;
}

// Turns the outcome of an action into text, so that one EXPECT_EQ covers both a wrong message and
// a missing throw, which shows up as "no error". An exception of another type is not caught here
// and fails the test through GoogleTest.
std::string mlSupportTestsFailure(const std::function<void()>& action) {
    try {
        action();
    } catch (const ChatterboxError& error) {
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and does
        // not compile in a function that returns a string.
        EXPECT_EQ(error.kind(), ChatterboxError::Kind::processingFailed);
        return error.errorDescription();
    }
    return "no error";
}

TEST(ChatterboxFloatBufferTests, LayoutsAndTypes) {
    struct Case {
        const char* name;
        std::vector<std::int64_t> shape;
        std::vector<std::int64_t> strides;
        MLMultiArrayDataType type;
    };
    // The result must follow C order whatever the memory order is. In the swapped case element [i,
    // j, k] sits at 2i + 4j + k, so row [0, 1] starts at offset 4 but has to come out before row
    // [1, 0], which starts at offset 2. The stride of 77 has no effect, because the index of a
    // unit dimension is always 0.
    const Case cases[] = {
        {"dense", {2, 3}, {3, 1}, MLMultiArrayDataType::float32},
        {"padded rows", {2, 3}, {8, 1}, MLMultiArrayDataType::float32},
        {"dense half", {2, 3}, {3, 1}, MLMultiArrayDataType::float16},
        {"padded half", {2, 3}, {8, 1}, MLMultiArrayDataType::float16},
        {"outer dimensions swapped", {2, 3, 2}, {2, 4, 1}, MLMultiArrayDataType::float32},
        {"padding between the outer rows", {2, 2, 3}, {10, 3, 1}, MLMultiArrayDataType::float16},
        {"a unit dimension with any stride", {2, 1, 3}, {3, 77, 1}, MLMultiArrayDataType::float32},
        {"one dimension", {5}, {1}, MLMultiArrayDataType::float32},
        {"no elements", {0, 3}, {3, 1}, MLMultiArrayDataType::float32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The element count is the product of the dimensions, so the shape [0, 3] gives 0 and the
        // expected result is an empty vector.
        const auto count = static_cast<int>(std::accumulate(c.shape.begin(), c.shape.end(), std::int64_t{1},
                                                            std::multiplies<>()));
        // The range runs from -2.5 to at most 8.5 in these cases. Each of its values is exact in
        // half precision, so the float16 rows can be compared for equality too, and none equals
        // the padding's 99.
        const Values values = mlSupportTestsRange(-2.5f, count);
        const auto array = mlSupportTestsArray(c.shape, c.strides, values, c.type);
        EXPECT_EQ(ChatterboxMLSupport::floatBuffer(*array), values);
    }
}

TEST(ChatterboxFloatBufferTests, HalfValuesWidenExactly) {
    // The edges of the half format: the largest finite value, negative zero, the smallest normal
    // (2^-14), the smallest subnormal (2^-24), the half nearest to one third, and an ordinary
    // negative number. The strides [4, 1] pad each row of two, so widening is tested on a padded
    // layout.
    const Values values = {65504.0f, -0.0f, 6.1035156e-05f, 5.9604645e-08f, 0.33325195f, -1.5f};
    const auto array = mlSupportTestsArray({3, 2}, {4, 1}, values, MLMultiArrayDataType::float16);
    const auto read = ChatterboxMLSupport::floatBuffer(*array);
    // Fatal, because the loop below indexes read by the size of values.
    ASSERT_EQ(read.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Bits are compared because -0.0f == 0.0f holds, so EXPECT_EQ on the floats would miss a
        // lost sign.
        EXPECT_EQ(std::memcmp(&read[i], &values[i], sizeof(float)), 0) << i;
    }
}

TEST(ChatterboxFloatBufferTests, RefusedLayoutsAndTypes) {
    struct Case {
        std::vector<std::int64_t> shape;
        std::vector<std::int64_t> strides;
        MLMultiArrayDataType type;
        std::string failure;
    };
    // The second row has both an unsupported stride and an unsupported type and expects the stride
    // text, which fixes the order of the two checks. The type numbers are Core ML's raw values:
    // 131104 for int32 and 65600 for float64.
    const Case cases[] = {
        {{3, 2}, {1, 2}, MLMultiArrayDataType::float32, "innermost stride [1, 2] unsupported"},
        {{3, 2}, {1, 3}, MLMultiArrayDataType::int32, "innermost stride [1, 3] unsupported"},
        {{2, 3}, {3, 1}, MLMultiArrayDataType::int32, "unexpected MLMultiArray dataType 131104"},
        {{2, 3}, {3, 1}, MLMultiArrayDataType::float64, "unexpected MLMultiArray dataType 65600"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failure);
        const auto array = coreml::test::makeStridedArray(c.shape, c.type, c.strides);
        EXPECT_EQ(mlSupportTestsFailure([&] { ChatterboxMLSupport::floatBuffer(*array); }),
                  "Chatterbox synthesis failed: " + c.failure);
    }
    // With no dimensions there is no innermost stride to look at. The array still points at a real
    // float, so the expected failure comes from the empty stride list and not from absent data.
    float scalar = 1;
    const auto noDimensions = MLMultiArray::make(&scalar, {}, MLMultiArrayDataType::float32, {});
    EXPECT_EQ(mlSupportTestsFailure([&] { ChatterboxMLSupport::floatBuffer(*noDimensions); }),
              "Chatterbox synthesis failed: innermost stride [] unsupported");
}

// A decode state with "kv_k_<n>" and "kv_v_<n>" buffers; `replace` swaps in particular buffers.
class ChatterboxSeedStateTests : public ::testing::Test {
protected:
    // The tests count on a new buffer reading as zeros: allZero() and the untouched tail in
    // LongerBuffersKeepTheirTail both depend on it.
    static std::shared_ptr<MLMultiArray> halfBuffer(std::int64_t elements) {
        return MLMultiArray::make({elements}, MLMultiArrayDataType::float16);
    }
    // An array with a null data pointer and zero elements, for the case where the state exposes a
    // buffer that cannot be written.
    static std::shared_ptr<MLMultiArray> storageless() {
        return MLMultiArray::make(nullptr, {0}, MLMultiArrayDataType::float16, {1});
    }

    // Builds two float16 buffers for each layer from 0 to layers - 1, then applies replace, then
    // omit, so a name given in both ends up missing. Calling it again discards the previous state
    // and its buffers.
    void makeState(int layers, std::int64_t elements,
                   const std::map<std::string, std::shared_ptr<MLMultiArray>>& replace = {},
                   const std::vector<std::string>& omit = {}) {
        std::map<std::string, std::shared_ptr<MLMultiArray>> buffers;
        for (int n = 0; n < layers; ++n) {
            for (const char* prefix : {"kv_k_", "kv_v_"}) buffers[prefix + std::to_string(n)] = halfBuffer(elements);
        }
        for (const auto& [name, buffer] : replace) buffers[name] = buffer;
        for (const auto& name : omit) buffers.erase(name);
        // The fixture keeps the same shared pointers that it hands to the state, which is how
        // contents() and allZero() can see what seedState wrote.
        buffers_ = buffers;
        state_ = std::make_unique<coreml::MLState>(buffers);
    }

    // The buffer's values in C order, widened.
    Values contents(const std::string& name) const {
        Values values;
        for (double v : coreml::test::elements(*buffers_.at(name))) values.push_back(static_cast<float>(v));
        return values;
    }
    // Looks at the logical elements of each buffer, not at padding. A buffer without elements
    // counts as zero.
    bool allZero() const {
        for (const auto& [name, buffer] : buffers_) {
            for (double v : coreml::test::elements(*buffer)) {
                if (v != 0) return false;
            }
        }
        return true;
    }

    // kv_k = 0...7 and kv_v = 10...17 as float32 [2, 4] rows padded to 8.
    std::shared_ptr<MLMultiArray> keys_ = mlSupportTestsArray({2, 4}, {8, 1}, mlSupportTestsRange(0, 8));
    // The key and value ranges have no number in common, so a slice written to the wrong one of
    // the two caches shows up in the comparison.
    std::shared_ptr<MLMultiArray> values_ = mlSupportTestsArray({2, 4}, {8, 1}, mlSupportTestsRange(10, 8));
    std::map<std::string, std::shared_ptr<MLMultiArray>> buffers_;
    std::unique_ptr<coreml::MLState> state_;
};

TEST_F(ChatterboxSeedStateTests, EachLayerGetsItsSliceOfBothCaches) {
    makeState(2, 4);
    // Layer n takes the elements from n * 4 to n * 4 + 3 in C order, so layer 1 of the keys is 4
    // to 7, although those values start at storage offset 8 in the padded source.
    ChatterboxMLSupport::seedState(*state_, *keys_, *values_, 2, 4);
    EXPECT_EQ(contents("kv_k_0"), (Values{0, 1, 2, 3}));
    EXPECT_EQ(contents("kv_k_1"), (Values{4, 5, 6, 7}));
    EXPECT_EQ(contents("kv_v_0"), (Values{10, 11, 12, 13}));
    EXPECT_EQ(contents("kv_v_1"), (Values{14, 15, 16, 17}));
}

TEST_F(ChatterboxSeedStateTests, SlicesThatCrossRowsAndStridedBuffers) {
    // Layers of 6 over rows of 3 padded to 5; the buffers themselves padded too.
    const auto keys = mlSupportTestsArray({4, 3}, {5, 1}, mlSupportTestsRange(1, 12), MLMultiArrayDataType::float16);
    const auto values = mlSupportTestsArray({2, 2, 3}, {12, 3, 1}, mlSupportTestsRange(-6, 12));
    // A destination with padding of its own: its six elements sit at offsets 0 to 2 and 4 to 6.
    // The slice 7 to 12 therefore has to be split into two rows instead of being copied in one
    // run.
    makeState(2, 6, {{"kv_k_1", coreml::test::makeStridedArray({2, 3}, MLMultiArrayDataType::float16, {4, 1})}});
    ChatterboxMLSupport::seedState(*state_, *keys, *values, 2, 6);
    EXPECT_EQ(contents("kv_k_0"), (Values{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(contents("kv_k_1"), (Values{7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(contents("kv_v_0"), (Values{-6, -5, -4, -3, -2, -1}));
    EXPECT_EQ(contents("kv_v_1"), (Values{0, 1, 2, 3, 4, 5}));
    // Only the buffer's logical elements were written, not its padding.
    const auto* padded = buffers_.at("kv_k_1")->data<std::uint16_t>();
    // Offset 3 is the gap between the two rows. A plain copy of six halves would have put 10
    // there.
    EXPECT_EQ(padded[3], 0);
}

TEST_F(ChatterboxSeedStateTests, LongerBuffersKeepTheirTail) {
    // The element count is a minimum for a buffer, not an exact size: six elements are accepted
    // where four are needed, and the last two are left alone.
    makeState(2, 4, {{"kv_v_0", halfBuffer(6)}});
    ChatterboxMLSupport::seedState(*state_, *keys_, *values_, 2, 4);
    EXPECT_EQ(contents("kv_v_0"), (Values{10, 11, 12, 13, 0, 0}));
}

TEST_F(ChatterboxSeedStateTests, HalvesRoundToNearestEven) {
    // Halfway cases between neighbouring halves, and values beyond the half range.
    const Values singles = {1.0f + 0x1p-11f, 1.0f + 3 * 0x1p-11f, 2049.0f, 65520.0f};
    const auto keys = mlSupportTestsArray({4}, {1}, singles);
    makeState(1, 4);
    ChatterboxMLSupport::seedState(*state_, *keys, *keys, 1, 4);
    const auto* bits = buffers_.at("kv_k_0")->data<std::uint16_t>();
    EXPECT_EQ(bits[0], platform::dsp::float32ToFloat16Bits(1.0f));
    EXPECT_EQ(bits[1], platform::dsp::float32ToFloat16Bits(1.0f + 0x1p-9f));
    EXPECT_EQ(bits[2], platform::dsp::float32ToFloat16Bits(2048.0f));
    EXPECT_EQ(bits[3], 0x7C00);  // +inf
}

TEST_F(ChatterboxSeedStateTests, BuffersWithoutStorageAreSkipped) {
    // Having no storage is not an error, unlike the buffer of three values in the contract test
    // below, which is refused as too short. The other buffer of the same layer must still be
    // filled.
    makeState(2, 4, {{"kv_v_1", storageless()}});
    ChatterboxMLSupport::seedState(*state_, *keys_, *values_, 2, 4);
    EXPECT_EQ(contents("kv_k_1"), (Values{4, 5, 6, 7}));
    EXPECT_EQ(contents("kv_v_0"), (Values{10, 11, 12, 13}));
    EXPECT_TRUE(contents("kv_v_1").empty());
}

TEST_F(ChatterboxSeedStateTests, NoLayersStillReadsBothCaches) {
    makeState(0, 4);
    // With zero layers nothing is needed from the caches and nothing is written, yet both are
    // still converted to floats. An unsupported type or stride in either one is therefore reported
    // even then.
    const auto integers = coreml::test::makeStridedArray({2, 4}, MLMultiArrayDataType::int32, {4, 1});
    const auto transposed = coreml::test::makeStridedArray({2, 4}, MLMultiArrayDataType::float32, {1, 2});
    EXPECT_NO_THROW(ChatterboxMLSupport::seedState(*state_, *keys_, *values_, 0, 4));
    EXPECT_EQ(mlSupportTestsFailure([&] { ChatterboxMLSupport::seedState(*state_, *keys_, *integers, 0, 4); }),
              "Chatterbox synthesis failed: unexpected MLMultiArray dataType 131104");
    EXPECT_EQ(mlSupportTestsFailure([&] { ChatterboxMLSupport::seedState(*state_, *transposed, *values_, 0, 4); }),
              "Chatterbox synthesis failed: innermost stride [1, 2] unsupported");
}

TEST_F(ChatterboxSeedStateTests, ContractBreachesAreReportedBeforeAnyWrite) {
    struct Case {
        const char* failure;
        std::map<std::string, std::shared_ptr<MLMultiArray>> replace;
        std::vector<std::string> omit;
        std::shared_ptr<MLMultiArray> keys;
        // Rows that leave out the last fields get 2 layers of 4 elements, which matches the 8
        // values in keys_ and values_.
        std::int64_t layers = 2;
        std::int64_t elements = 4;
    };
    // A null keys entry stands for the fixture's keys_. The 3-layer row supplies 12 keys so that
    // the 8 values in values_ are what falls short. In the last row 2 * 2^62 is 2^63, which does
    // not fit in a signed 64-bit integer, so the layout has to be refused before that product is
    // used.
    const Case cases[] = {
        {"kv_k holds 6 values, 8 needed", {}, {}, mlSupportTestsArray({2, 3}, {3, 1}, mlSupportTestsRange(0, 6))},
        {"kv_v holds 8 values, 12 needed", {}, {}, mlSupportTestsArray({12}, {1}, mlSupportTestsRange(0, 12)), 3},
        {"state buffer 'kv_v_1' missing", {}, {"kv_v_1"}, nullptr},
        {"state buffer 'kv_k_1' is Float32, expected Float16",
         {{"kv_k_1", MLMultiArray::make({4}, MLMultiArrayDataType::float32)}}, {}, nullptr},
        {"state buffer 'kv_v_1' holds 3 values, 4 needed", {{"kv_v_1", halfBuffer(3)}}, {}, nullptr},
        {"state buffer 'kv_k_1' innermost stride [1, 2] unsupported",
         {{"kv_k_1", coreml::test::makeStridedArray({2, 2}, MLMultiArrayDataType::float16, {1, 2})}}, {}, nullptr},
        {"invalid cache layout of -1 layers of 4 values", {}, {}, nullptr, -1},
        {"invalid cache layout of 2 layers of 4611686018427387904 values", {}, {}, nullptr, 2,
         std::int64_t{1} << 62},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failure);
        // A new state for each case, so the zero check below cannot be affected by an earlier one.
        // It has three layers because one row asks for three; the others leave the last layer
        // unused.
        makeState(3, 4, c.replace, c.omit);
        const auto& keys = c.keys ? *c.keys : *keys_;
        EXPECT_EQ(mlSupportTestsFailure(
                      [&] { ChatterboxMLSupport::seedState(*state_, keys, *values_, c.layers, c.elements); }),
                  std::string("Chatterbox synthesis failed: ") + c.failure);
        // In the rows that break a layer 1 buffer, layer 0 is valid. Code that checked and wrote
        // layer by layer would already have put 0, 1, 2, 3 into kv_k_0, and this check would fail.
        EXPECT_TRUE(allZero());
    }
}

}  // namespace
}  // namespace velora
