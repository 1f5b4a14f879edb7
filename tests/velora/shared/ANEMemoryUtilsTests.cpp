/*
 * Checks the free functions beneath the optimizer: padded strides, aligned allocation, views onto
 * existing storage, stride-aware copies, float16 conversion, and the reset, copy and prefetch
 * helpers. The recurring distinction is between logical elements, counted in C order, and storage
 * elements, which include the padding after each row. Helpers fill and read arrays logically, and
 * tests go to the raw pointer when padding matters. Errors come in three types, ANEMemoryError,
 * the platform's MLModelError and std::invalid_argument, and the tests pin down which one each
 * misuse produces.
 */
#include "velora/shared/ANEMemoryUtils.h"

#include "platform/coreml/MLModelError.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

using coreml::MLModelError;
using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;
using velora::ANEMemoryUtils::ANEMemoryError;
namespace ane = velora::ANEMemoryUtils;

namespace {

using Shape = std::vector<std::int64_t>;

// Goes through value(i), so arrays with different strides can be compared directly: equal logical
// contents give equal vectors.
std::vector<double> utilsLogicalValues(const MLMultiArray& array) {
    std::vector<double> values;
    for (std::int64_t i = 0; i < array.count(); ++i) values.push_back(array.value(i));
    return values;
}

// Element i gets start + i in C order, so a misplaced element shows up as a wrong number. Padding
// is not written.
void fillLogical(MLMultiArray& array, double start) {
    for (std::int64_t i = 0; i < array.count(); ++i) array.setValue(i, start + i);
}

// Reduces the caught error to its kind. Without a throw, the recorded failure fails the test even
// if the caller happens to expect the allocationFailed returned at the end.
template <typename Call>
ANEMemoryError::Kind aneErrorOf(Call call) {
    try {
        call();
    } catch (const ANEMemoryError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no ANEMemoryError";
    return ANEMemoryError::Kind::allocationFailed;
}

TEST(ANEMemoryUtils, PaddedStrides) {
    struct Case {
        Shape shape;
        Shape strides;
    };
    // The innermost stride is 1 and the last dimension is rounded up to a multiple of 16 before
    // the outer strides are multiplied up. For {2, 3, 20}, 20 becomes 32 and 3 x 32 gives 96. A
    // single dimension has no outer stride to pad, and a last dimension of 0 gives an outer stride
    // of 0.
    const Case cases[] = {
        {{2, 3, 20}, {96, 32, 1}}, {{1, 10}, {16, 1}},  {{4, 16}, {16, 1}},
        {{3, 100}, {112, 1}},      {{10}, {1}},         {{}, {}},
        {{2, 0}, {0, 1}},          {{2, 3, 4, 5}, {192, 64, 16, 1}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ane::calculateOptimalStrides(c.shape), c.strides) << ::testing::PrintToString(c.shape);
    }
}

// The whole rounded allocation is written: under AddressSanitizer a smaller
// allocation fails this test.
TEST(ANEMemoryUtils, AlignedArrayStorageIsPaddedAlignedAndRounded) {
    struct Case {
        Shape shape;
        MLMultiArrayDataType type;
        Shape strides;
        std::size_t allocatedBytes;
    };
    // Sizes are the padded element count times the element size, rounded up to 64 bytes. For {3,
    // 100} in float16 that is 3 x 112 x 2 = 672, rounded to 704. A shape without dimensions still
    // takes one 64-byte block.
    const Case cases[] = {
        {{1, 10}, MLMultiArrayDataType::float32, {16, 1}, 64},
        {{10}, MLMultiArrayDataType::float32, {1}, 64},
        {{3, 100}, MLMultiArrayDataType::float16, {112, 1}, 704},
        {{2, 3, 20}, MLMultiArrayDataType::float32, {96, 32, 1}, 768},
        {{2, 3}, MLMultiArrayDataType::float64, {16, 1}, 256},
        {{}, MLMultiArrayDataType::int32, {}, 64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.shape));
        auto array = ane::createAlignedArray(c.shape, c.type, true);
        EXPECT_EQ(array->strides(), c.strides);
        EXPECT_EQ(array->dataType(), c.type);
        EXPECT_TRUE(array->ownsStorage());
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(array->dataPointer()) % 64, 0u);
        const auto* bytes = static_cast<const unsigned char*>(array->dataPointer());
        // The whole rounded block must read as zero, including row padding and the bytes added by
        // rounding.
        EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + c.allocatedBytes),
                  std::vector<unsigned char>(c.allocatedBytes, 0));
        std::memset(array->dataPointer(), 0xAB, c.allocatedBytes);
    }
}

TEST(ANEMemoryUtils, AllocationErrors) {
    // The product 2^62 x 16 = 2^66 does not fit in 64 bits, so the size calculation has to notice
    // the overflow rather than wrap to a small allocation.
    EXPECT_EQ(aneErrorOf([] { ane::createAlignedArray({std::int64_t{1} << 62, 16}, MLMultiArrayDataType::float32); }),
              ANEMemoryError::Kind::allocationFailed);
    // The platform refuses the layout after the memory is taken: the error passes
    // through and the memory is freed (the leak checker watches this).
    EXPECT_THROW(ane::createAlignedArray({-1, 4}, MLMultiArrayDataType::float32), MLModelError);
}

TEST(ANEMemoryUtils, ZeroCopyViewSharesTheSourceStorage) {
    auto source = ane::createAlignedArray({64}, MLMultiArrayDataType::float32);
    fillLogical(*source, 0);
    // The view covers elements 48 to 63 and so ends exactly at the end of the source. A write to
    // its element 1 must appear at source element 49.
    auto view = ane::createZeroCopyView(*source, 48, {16});
    EXPECT_FALSE(view->ownsStorage());
    EXPECT_EQ(view->value(0), 48.0);
    EXPECT_EQ(view->value(15), 63.0);
    view->setValue(1, -1.0);
    EXPECT_EQ(source->value(49), -1.0);

    // The second row of a padded [2, 20] array.
    auto padded = ane::createAlignedArray({2, 20}, MLMultiArrayDataType::float32);
    fillLogical(*padded, 0);
    // The offset counts storage elements, not logical ones: the second row begins at 32, where
    // logical element 20 is stored.
    auto row = ane::createZeroCopyView(*padded, 32, {1, 20});
    EXPECT_EQ(row->strides(), (Shape{32, 1}));
    EXPECT_EQ(utilsLogicalValues(*row).front(), 20.0);
    EXPECT_EQ(utilsLogicalValues(*row).back(), 39.0);
}

TEST(ANEMemoryUtils, ZeroCopyViewMustFitInsideItsSource) {
    auto source = ane::createAlignedArray({64}, MLMultiArrayDataType::float32);
    struct Case {
        const char* what;
        std::int64_t offset;
        Shape shape;
        std::optional<Shape> strides;
    };
    // The room a view needs is taken from dimension times stride, not just from its last element.
    // A shape of {4} with stride 20 would end at element 60, yet 4 x 20 = 80 is refused. An offset
    // of 65 fails even for a view with no elements.
    const Case cases[] = {
        {"one element past the end", 49, {16}, std::nullopt},
        {"offset past the end", 65, {0}, std::nullopt},
        {"negative offset", -1, {4}, std::nullopt},
        {"padded rows past the end", 0, {5, 10}, std::nullopt},  // 5 x 16 = 80 elements
        {"outer stride past the end", 0, {4}, Shape{20}},
        // stride(0) x shape(0) is only 2, but the inner dimension reaches element 121.
        {"inner stride past the end", 0, {2, 4}, Shape{1, 40}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(aneErrorOf([&] { ane::createZeroCopyView(*source, c.offset, c.shape, c.strides); }),
                  ANEMemoryError::Kind::invalidShape)
            << c.what;
    }
    // These two sit exactly on the limit: 4 x 16 fills all 64 elements, and an empty view may
    // start at the very end.
    EXPECT_NO_THROW(ane::createZeroCopyView(*source, 0, {4, 16}));
    EXPECT_NO_THROW(ane::createZeroCopyView(*source, 64, {0}));
    // A negative stride or a stride count that differs from the shape is reported by the platform
    // as MLModelError, not as invalidShape.
    EXPECT_THROW(ane::createZeroCopyView(*source, 0, {2, 2}, Shape{2, -1}), MLModelError);
    EXPECT_THROW(ane::createZeroCopyView(*source, 0, {2, 2}, Shape{2}), MLModelError);
}

TEST(ANEMemoryUtils, StrideAwareCopyBetweenPaddedAndDenseRows) {
    auto padded = ane::createAlignedArray({2, 20}, MLMultiArrayDataType::float32);  // strides [32, 1]
    std::vector<float> denseStorage(40, -1.0f);
    // Wraps the vector's memory without padding, so denseStorage has to outlive the array.
    auto dense = MLMultiArray::make(denseStorage.data(), {2, 20}, MLMultiArrayDataType::float32, {20, 1});
    fillLogical(*padded, 0);
    ane::strideAwareCopy(*padded, *dense);
    // The values come out contiguous: the 12 padding elements after the first source row must not
    // be copied along.
    for (int i = 0; i < 40; ++i) EXPECT_EQ(denseStorage[i], i) << i;

    // And back, into a padded array whose padding must keep its contents.
    auto back = ane::createAlignedArray({2, 20}, MLMultiArrayDataType::float32);
    velora::resetData(*back, 0);
    float* backStorage = back->data<float>();
    // Storage indexes 20 to 31 are the padding of row 0; the 7s there reveal a copy that writes
    // whole strides instead of 20 elements.
    for (int i = 20; i < 32; ++i) backStorage[i] = 7.0f;
    fillLogical(*dense, 100);
    ane::strideAwareCopy(*dense, *back);
    EXPECT_EQ(utilsLogicalValues(*back), utilsLogicalValues(*dense));
    for (int i = 20; i < 32; ++i) EXPECT_EQ(backStorage[i], 7.0f);
}

TEST(ANEMemoryUtils, StrideAwareCopyWithEqualStridesMovesTheWholeStorage) {
    auto a = ane::createAlignedArray({3, 5}, MLMultiArrayDataType::int32);
    auto b = ane::createAlignedArray({3, 5}, MLMultiArrayDataType::int32);
    // Fills through the raw pointer over extent(), so padding gets values too. Finding them in b
    // shows that equal strides lead to one block copy, unlike the row-wise case, where padding is
    // preserved.
    for (std::int64_t i = 0; i < a->extent(); ++i) a->data<std::int32_t>()[i] = static_cast<std::int32_t>(i);
    ane::strideAwareCopy(*a, *b);
    for (std::int64_t i = 0; i < a->extent(); ++i) EXPECT_EQ(b->data<std::int32_t>()[i], i);
}

TEST(ANEMemoryUtils, StrideAwareCopyRefusesMismatchedArrays) {
    auto f32 = ane::createAlignedArray({2, 3}, MLMultiArrayDataType::float32);
    auto otherShape = ane::createAlignedArray({3, 2}, MLMultiArrayDataType::float32);
    auto otherType = ane::createAlignedArray({2, 3}, MLMultiArrayDataType::float16);
    std::vector<float> storage(6);
    // Shape and type match f32, but the innermost stride is 2 instead of 1, and that layout is
    // refused.
    auto columnMajor = MLMultiArray::make(storage.data(), {2, 3}, MLMultiArrayDataType::float32, {1, 2});
    EXPECT_THROW(ane::strideAwareCopy(*f32, *otherShape), std::invalid_argument);
    EXPECT_THROW(ane::strideAwareCopy(*f32, *otherType), std::invalid_argument);
    EXPECT_THROW(ane::strideAwareCopy(*f32, *columnMajor), std::invalid_argument);
    auto empty = ane::createAlignedArray({}, MLMultiArrayDataType::float32);
    EXPECT_NO_THROW(ane::strideAwareCopy(*empty, *empty));
}

TEST(ANEMemoryUtils, Float16ConversionFollowsBothLayouts) {
    // 100 is not a multiple of 16: rows land at 0 and 112 in the half array.
    auto source = ane::createAlignedArray({3, 100}, MLMultiArrayDataType::float32);
    // The largest value is 299 x 0.25 = 74.75. Quarters of this size are exact in half precision,
    // so the comparison below needs no tolerance.
    for (std::int64_t i = 0; i < source->count(); ++i) source->setValue(i, i * 0.25);
    auto half = ane::convertToFloat16(*source);
    EXPECT_EQ(half->dataType(), MLMultiArrayDataType::float16);
    EXPECT_EQ(half->shape(), (Shape{3, 100}));
    EXPECT_EQ(half->strides(), (Shape{112, 1}));
    EXPECT_EQ(utilsLogicalValues(*half), utilsLogicalValues(*source));

    auto oneDimension = ane::createAlignedArray({3}, MLMultiArrayDataType::float32);
    // Three outcomes of narrowing: 1/3 is rounded to the nearest half, 65504 is the largest finite
    // half and stays exact, and 1e6 overflows to infinity.
    oneDimension->setValue(0, 1.0 / 3.0);
    oneDimension->setValue(1, 65504.0);
    oneDimension->setValue(2, 1e6);
    EXPECT_EQ(utilsLogicalValues(*ane::convertToFloat16(*oneDimension)),
              (std::vector<double>{0.333251953125, 65504.0, std::numeric_limits<double>::infinity()}));
}

TEST(ANEMemoryUtils, Float16ConversionNeedsFloat32) {
    // An array that is already float16 is refused too, rather than copied, so callers must check
    // the type first.
    for (auto type : {MLMultiArrayDataType::int32, MLMultiArrayDataType::float16, MLMultiArrayDataType::float64}) {
        auto array = ane::createAlignedArray({2, 2}, type);
        EXPECT_EQ(aneErrorOf([&] { ane::convertToFloat16(*array); }), ANEMemoryError::Kind::unsupportedDataType);
    }
}

TEST(ResetData, FillsEveryLogicalElementAndNoPadding) {
    struct Case {
        Shape shape;
        MLMultiArrayDataType type;
        double value;
        double expected;
    };
    // The cases cover dense and padded layouts, and a fractional value for int32, which is
    // truncated: 3.7 is stored as 3.
    const Case cases[] = {
        {{4, 16}, MLMultiArrayDataType::float32, 2.5, 2.5},   // dense: plain fill
        {{2, 20}, MLMultiArrayDataType::float32, 0.0, 0.0},   // padded: element by element
        {{2, 20}, MLMultiArrayDataType::float32, -1.5, -1.5},
        {{2, 16}, MLMultiArrayDataType::float16, 0.0, 0.0},   // dense half: bytes cleared
        {{2, 16}, MLMultiArrayDataType::float16, 0.5, 0.5},   // dense half, non-zero: element by element
        {{32}, MLMultiArrayDataType::int32, 3.7, 3.0},
        {{3, 16}, MLMultiArrayDataType::float64, 1e-3, 1e-3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.shape) + " " + std::string(coreml::dataTypeName(c.type)));
        auto array = ane::createAlignedArray(c.shape, c.type);
        const std::size_t storageBytes = array->byteExtent();
        std::memset(array->dataPointer(), 0x3C, storageBytes);  // a recognisable non-zero pattern
        // The reset works in place, so the bytes are saved first to compare the padding
        // afterwards.
        std::vector<unsigned char> before(static_cast<unsigned char*>(array->dataPointer()),
                                          static_cast<unsigned char*>(array->dataPointer()) + storageBytes);
        velora::resetData(*array, c.value);
        EXPECT_EQ(utilsLogicalValues(*array), std::vector<double>(static_cast<std::size_t>(array->count()), c.expected));
        // Padding keeps its bytes.
        const auto* after = static_cast<const unsigned char*>(array->dataPointer());
        const std::int64_t row = c.shape.back();
        // Handles one or two dimensions, which is all the table has. With one dimension the stride
        // equals the row length and the padding loop does not run.
        const std::int64_t stride = c.shape.size() > 1 ? array->strides()[0] : row;
        const std::size_t size = array->elementSize();
        for (std::int64_t r = 0; r < array->count() / row; ++r) {
            for (std::int64_t pad = row; pad < stride; ++pad) {
                // For {2, 20} in float32, the first padding element of row 1 is 1 x 32 + 20 = 52,
                // at byte 208.
                const std::size_t at = static_cast<std::size_t>(r * stride + pad) * size;
                EXPECT_EQ(std::memcmp(after + at, before.data() + at, size), 0) << "padding of row " << r;
            }
        }
    }
}

TEST(CopyData, CopiesLogicalElementsAcrossLayoutsAndTypes) {
    auto dense = MLMultiArray::make({2, 20}, MLMultiArrayDataType::int32);
    fillLogical(*dense, 1);
    auto padded = ane::createAlignedArray({2, 20}, MLMultiArrayDataType::float32);
    // Source and destination differ in type, so values must be converted from int32 to float32 one
    // by one rather than moved as bytes.
    velora::copyData(*padded, *dense);
    EXPECT_EQ(utilsLogicalValues(*padded), utilsLogicalValues(*dense));

    // Same layout: the block move.
    auto twin = ane::createAlignedArray({4, 16}, MLMultiArrayDataType::float32);
    auto original = ane::createAlignedArray({4, 16}, MLMultiArrayDataType::float32);
    fillLogical(*original, 10);
    velora::copyData(*twin, *original);
    EXPECT_EQ(utilsLogicalValues(*twin), utilsLogicalValues(*original));

    // A larger source of another shape gives its first elements in C order.
    auto longer = MLMultiArray::make({3, 4}, MLMultiArrayDataType::float32);
    fillLogical(*longer, 0);
    auto shorter = MLMultiArray::make({5}, MLMultiArrayDataType::float64);
    // Five of the twelve elements are taken: the whole first row of four and the first of the
    // second row, converted to float64.
    velora::copyData(*shorter, *longer);
    EXPECT_EQ(utilsLogicalValues(*shorter), (std::vector<double>{0, 1, 2, 3, 4}));

    // The reverse has only 5 elements for 12 places and is refused instead of being filled partly.
    EXPECT_THROW(velora::copyData(*longer, *shorter), std::invalid_argument);
}

TEST(PrefetchToNeuralEngine, LeavesArraysAsTheyAre) {
    // An array without elements has nothing to touch, and the call must still return normally.
    auto empty = MLMultiArray::make({0}, MLMultiArrayDataType::float32);
    EXPECT_NO_THROW(velora::prefetchToNeuralEngine(*empty));
    auto array = MLMultiArray::make({3}, MLMultiArrayDataType::float32);
    fillLogical(*array, 1);
    velora::prefetchToNeuralEngine(*array);
    EXPECT_EQ(utilsLogicalValues(*array), (std::vector<double>{1, 2, 3}));
}

}  // namespace
