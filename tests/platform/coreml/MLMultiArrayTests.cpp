/*
 * Checks with GoogleTest how a strided multi-array maps a shape onto memory, converts values to
 * its element type, refuses bad input and copies into another array. Arrays come from make or
 * makeOnZeroPages when they bring their own memory, or from make over a caller's buffer with
 * explicit strides, where the raw buffer can be compared after access through the array. Linear
 * indices count in C order, strides count elements rather than bytes, and values pass through
 * double in setValue and value. Layout and shape errors surface as MLModelError, while a bad index
 * surfaces as std::out_of_range. The copy tests build on this element access: it fills their
 * sources and supplies the expected results.
 */
#include "platform/coreml/MLModelError.h"
#include "platform/coreml/MLMultiArray.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

using coreml::MLModelError;
using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

namespace {

using Shape = std::vector<std::int64_t>;

struct DataTypeCase {
    MLMultiArrayDataType type;
    std::int32_t code;
    std::size_t size;
    const char* name;
};

TEST(MLMultiArrayDataType, CodesSizesAndNames) {
    const DataTypeCase cases[] = {
        {MLMultiArrayDataType::float16, 65552, 2, "Float16"},
        {MLMultiArrayDataType::float32, 65568, 4, "Float32"},
        {MLMultiArrayDataType::float64, 65600, 8, "Double"},
        {MLMultiArrayDataType::int32, 131104, 4, "Int32"},
    };
    // The name lookup has to invert dataTypeName, so each row is checked in both directions.
    for (const auto& c : cases) {
        EXPECT_EQ(coreml::dataTypeCode(c.type), c.code) << c.name;
        EXPECT_EQ(coreml::elementSize(c.type), c.size) << c.name;
        EXPECT_EQ(coreml::dataTypeName(c.type), c.name);
        EXPECT_EQ(coreml::dataTypeFromName(c.name), c.type) << c.name;
    }
    // Float64 is accepted as a second spelling on input, although the name given out for that type
    // is Double. Matching is case sensitive, and an unknown name yields an empty optional instead
    // of an exception.
    EXPECT_EQ(coreml::dataTypeFromName("Float64"), MLMultiArrayDataType::float64);
    EXPECT_EQ(coreml::dataTypeFromName("float32"), std::nullopt);
    EXPECT_EQ(coreml::dataTypeFromName("Int8"), std::nullopt);
}

TEST(MLMultiArray, OwnStorageIsDenseZeroedAndAligned) {
    for (auto type : {MLMultiArrayDataType::float16, MLMultiArrayDataType::float32, MLMultiArrayDataType::float64,
                      MLMultiArrayDataType::int32}) {
        // Both factories must give the same observable array, so one set of expectations runs over
        // each. The strides follow from the shape {2, 3, 5}: 1 for the last axis, 5 for the middle
        // one, 3 * 5 = 15 for the first.
        for (const bool onZeroPages : {false, true}) {
            SCOPED_TRACE(onZeroPages ? "on zero pages" : "own storage");
            auto array =
                onZeroPages ? MLMultiArray::makeOnZeroPages({2, 3, 5}, type) : MLMultiArray::make({2, 3, 5}, type);
            EXPECT_EQ(array->shape(), (Shape{2, 3, 5}));
            EXPECT_EQ(array->strides(), (Shape{15, 5, 1}));
            EXPECT_EQ(array->count(), 30);
            EXPECT_TRUE(array->isDense());
            EXPECT_TRUE(array->ownsStorage());
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(array->dataPointer()) % 64, 0u);
            for (std::int64_t i = 0; i < array->count(); ++i) ASSERT_EQ(array->value(i), 0.0);
            // Index 29 is the last of the 30 elements, so the write also shows that the storage is
            // writable up to its end.
            array->setValue(29, 3.0);
            EXPECT_EQ(array->value(29), 3.0);
        }
    }
    // Empty and large shapes on zero pages; a negative dimension is refused as for own storage.
    EXPECT_EQ(MLMultiArray::makeOnZeroPages({0, 4}, MLMultiArrayDataType::float32)->count(), 0);
    // 2 * 1 * 512 * 16 * 64 is 1048576 elements, the same number as 2 * 512 * 1024, so the raw
    // read below lands on the last float.
    const auto large = MLMultiArray::makeOnZeroPages({2, 1, 512, 16, 64}, MLMultiArrayDataType::float32);
    EXPECT_EQ(large->data<float>()[2 * 512 * 1024 - 1], 0.0f);
    EXPECT_THROW(MLMultiArray::makeOnZeroPages({-1, 4}, MLMultiArrayDataType::float32), MLModelError);
}

// A 2 x 3 array laid out with padded rows (stride 4) over a buffer whose padding
// holds a sentinel: element access must go through the strides and never touch it.
TEST(MLMultiArray, ElementAccessFollowsStrides) {
    std::vector<float> storage(8, -7.0f);
    auto array = MLMultiArray::make(storage.data(), {2, 3}, MLMultiArrayDataType::float32, {4, 1});
    // Linear index 3 is row 1, column 0, which the strides place at 1 * 4 + 0 = 4. Slot 3 is
    // padding and is skipped.
    for (std::int64_t i = 0; i < 6; ++i) array->setValue(i, static_cast<double>(i + 1));
    EXPECT_EQ(storage, (std::vector<float>{1, 2, 3, -7, 4, 5, 6, -7}));
    EXPECT_EQ(array->value(std::vector<std::int64_t>{1, 0}), 4.0);
    // Row 1, column 2 is storage slot 1 * 4 + 2 = 6 and linear index 5, so the write must show up
    // through both routes.
    array->setValue(std::vector<std::int64_t>{1, 2}, 9.5);
    EXPECT_EQ(storage[6], 9.5f);
    EXPECT_EQ(array->value(5), 9.5);
    EXPECT_FALSE(array->isDense());
    // The extent counts the last row's padding too: 2 rows of stride 4 give 8, although the last
    // element sits in slot 6. With only 6 elements in those 8 slots the array is not dense.
    EXPECT_EQ(array->extent(), 8);
}

// Column-major strides: the C-order logical index still walks rows first.
TEST(MLMultiArray, LinearIndexIsCOrderWhateverTheStrides) {
    std::vector<std::int32_t> storage = {0, 3, 1, 4, 2, 5};  // [[0,1,2],[3,4,5]] stored column by column
    auto array = MLMultiArray::make(storage.data(), {2, 3}, MLMultiArrayDataType::int32, {1, 2});
    // Index 1 is row 0, column 1, at offset 0 * 1 + 1 * 2 = 2, where the buffer holds 1. Dense
    // here means that there are no gaps, not that the elements are in C order.
    for (std::int64_t i = 0; i < 6; ++i) EXPECT_EQ(array->value(i), static_cast<double>(i));
    EXPECT_TRUE(array->isDense());
}

struct ConversionCase {
    MLMultiArrayDataType type;
    double written;
    double read;
};

TEST(MLMultiArray, ValuesConvertToTheElementType) {
    // Values above the half range, whose largest finite number is 65504, become infinity.
    // Conversion to int32 truncates toward zero, clamps at both limits and turns NaN into 0; a
    // plain cast of such out-of-range values would be undefined behaviour in C++.
    const ConversionCase cases[] = {
        {MLMultiArrayDataType::float16, 1.0 / 3.0, 0.333251953125},  // nearest half
        {MLMultiArrayDataType::float16, 70000.0, std::numeric_limits<double>::infinity()},
        {MLMultiArrayDataType::float16, -2.5, -2.5},
        {MLMultiArrayDataType::float32, 0.1, static_cast<double>(0.1f)},
        {MLMultiArrayDataType::float64, 0.1, 0.1},
        {MLMultiArrayDataType::int32, 2.9, 2.0},
        {MLMultiArrayDataType::int32, -2.9, -2.0},
        {MLMultiArrayDataType::int32, 1e12, 2147483647.0},
        {MLMultiArrayDataType::int32, -1e12, -2147483648.0},
        {MLMultiArrayDataType::int32, std::numeric_limits<double>::quiet_NaN(), 0.0},
    };
    for (const auto& c : cases) {
        auto array = MLMultiArray::make({1}, c.type);
        array->setValue(0, c.written);
        EXPECT_EQ(array->value(0), c.read) << coreml::dataTypeName(c.type) << " " << c.written;
    }
}

TEST(MLMultiArray, IndexOutsideTheArrayIsRefused) {
    auto array = MLMultiArray::make({2, 3}, MLMultiArrayDataType::float32);
    // Index 6 equals the element count, making it the first one past the end.
    EXPECT_THROW(array->value(6), std::out_of_range);
    EXPECT_THROW(array->value(-1), std::out_of_range);
    EXPECT_THROW(array->setValue(std::vector<std::int64_t>{2, 0}, 1.0), std::out_of_range);
    // Each coordinate is checked against its own axis. Flattened, {0, 3} would give linear index
    // 3, which is in range, so a check of the linear index alone would let it through.
    EXPECT_THROW(array->value(std::vector<std::int64_t>{0, 3}), std::out_of_range);
    // The vector is spelled out because a bare {0} would select the linear-index overload. Here it
    // is one coordinate for a two-dimensional array, which is refused.
    EXPECT_THROW(array->value(std::vector<std::int64_t>{0}), std::out_of_range);
    // An empty shape means no elements, not a scalar holding one.
    auto empty = MLMultiArray::make({}, MLMultiArrayDataType::float32);
    EXPECT_EQ(empty->count(), 0);
    EXPECT_THROW(empty->value(0), std::out_of_range);
}

struct ExtentCase {
    Shape shape;
    Shape strides;
    std::int64_t extent;
};

// The expected extents match the largest product of dimension and stride, at least 1 when there
// are elements and 0 when there are none. For the first row that is the maximum of 2 * 96, 3 * 32
// and 20 * 1, so 192.
TEST(MLMultiArray, ExtentCoversEveryReachableElement) {
    const ExtentCase cases[] = {
        {{2, 3, 20}, {96, 32, 1}, 192},  // padded rows: the outer stride decides
        {{3, 2}, {1, 3}, 6},             // column-major: the inner stride reaches further
        {{4}, {0}, 1},                   // broadcast of one element
        {{2, 0}, {16, 1}, 0},            // no elements
        {{}, {}, 0},
    };
    // Large enough for the widest case, 192 elements. The same buffer serves all rows because
    // nothing is written to it.
    std::vector<float> storage(256);
    for (const auto& c : cases) {
        auto array = MLMultiArray::make(storage.data(), c.shape, MLMultiArrayDataType::float32, c.strides);
        EXPECT_EQ(array->extent(), c.extent) << ::testing::PrintToString(c.shape);
    }
}

struct BadLayoutCase {
    const char* what;
    Shape shape;
    Shape strides;
    bool nullMemory;
};

// A failed make must not take ownership: the deallocator stays uncalled and the caller still has
// to free the buffer.
TEST(MLMultiArray, InvalidLayoutIsAnErrorAndLeavesTheMemoryWithTheCaller) {
    const BadLayoutCase cases[] = {
        {"fewer strides than dimensions", {2, 3}, {3}, false},
        {"more strides than dimensions", {6}, {1, 1}, false},
        {"negative dimension", {2, -3}, {3, 1}, false},
        {"negative stride", {2, 3}, {-3, 1}, false},
        {"overflowing extent", {std::int64_t{1} << 40, 2}, {std::int64_t{1} << 40, 1}, false},
        {"null memory", {2, 3}, {3, 1}, true},
    };
    for (const auto& c : cases) {
        // The deallocator below only counts and frees nothing, so the delete[] at the end of the
        // loop is the single release, also in the row that passes null instead of this buffer.
        float* memory = new float[6]();
        int deallocations = 0;
        try {
            MLMultiArray::make(c.nullMemory ? nullptr : memory, c.shape, MLMultiArrayDataType::float32, c.strides,
                               [&](void*) { ++deallocations; });
            // A non-fatal failure is used so that the buffer is still freed and the remaining rows
            // still run.
            ADD_FAILURE() << c.what << " was accepted";
        } catch (const MLModelError& error) {
            EXPECT_EQ(error.domain(), "com.apple.CoreML") << c.what;
            EXPECT_NE(std::string(error.what()).find("Invalid multi-array layout"), std::string::npos) << c.what;
        }
        EXPECT_EQ(deallocations, 0) << c.what;
        delete[] memory;
    }
    EXPECT_THROW(MLMultiArray::make({3, -1}, MLMultiArrayDataType::float32), MLModelError);
    // 2^62 * 8 is 2^65, which wraps to 0 in 64 bits. Without an overflow check the shape would
    // pass for an empty array.
    EXPECT_THROW(MLMultiArray::make({std::int64_t{1} << 62, 8}, MLMultiArrayDataType::float64), MLModelError);
}

TEST(MLMultiArray, DeallocatorRunsOnceWhenTheOwningArrayGoes) {
    std::vector<float> storage(4);
    // The deallocator captures these by reference, so they are declared outside the inner scope
    // and outlive the array that calls it.
    int deallocations = 0;
    void* released = nullptr;
    {
        auto owning = MLMultiArray::make(storage.data(), {4}, MLMultiArrayDataType::float32, {1}, [&](void* p) {
            ++deallocations;
            released = p;
        });
        EXPECT_TRUE(owning->ownsStorage());
        // Made without a deallocator, this array only borrows the buffer. It is destroyed before
        // the owning one, and the final count of 1 shows that its end released nothing.
        auto view = MLMultiArray::make(storage.data(), {2}, MLMultiArrayDataType::float32, {2});
        EXPECT_FALSE(view->ownsStorage());
    }
    EXPECT_EQ(deallocations, 1);
    EXPECT_EQ(released, storage.data());
}

TEST(CopyElements, ConvertsTypeAndFollowsBothLayouts) {
    // Source: float32 [2, 3] with padded rows; destination: float16 dense, then int32 column-major.
    std::vector<float> source(8, 99.0f);
    auto padded = MLMultiArray::make(source.data(), {2, 3}, MLMultiArrayDataType::float32, {4, 1});
    for (std::int64_t i = 0; i < 6; ++i) padded->setValue(i, i + 0.5);

    auto half = MLMultiArray::make({2, 3}, MLMultiArrayDataType::float16);
    coreml::copyElements(*padded, *half);
    // Halves from 0.5 to 5.5 are exact in float16, so equality needs no tolerance.
    for (std::int64_t i = 0; i < 6; ++i) EXPECT_EQ(half->value(i), i + 0.5);

    std::vector<std::int32_t> columns(6, -1);
    auto columnMajor = MLMultiArray::make(columns.data(), {2, 3}, MLMultiArrayDataType::int32, {1, 2});
    coreml::copyElements(*padded, *columnMajor);
    // Going to int32 truncates 0.5 to 0 and 3.5 to 3. Row 1, column 0 lands in slot 1 and row 0,
    // column 1 in slot 2, which gives the interleaved order.
    EXPECT_EQ(columns, (std::vector<std::int32_t>{0, 3, 1, 4, 2, 5}));
    EXPECT_EQ(source[3], 99.0f);
}

TEST(CopyElements, OverlappingStorageIsReadBeforeItIsWritten) {
    // Transpose a 3 x 3 matrix in place: source and destination are two views of one buffer.
    std::vector<float> storage = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    auto rows = MLMultiArray::make(storage.data(), {3, 3}, MLMultiArrayDataType::float32, {3, 1});
    auto columns = MLMultiArray::make(storage.data(), {3, 3}, MLMultiArrayDataType::float32, {1, 3});
    // Logical element 1 is read from slot 1 and written to slot 3, while logical element 3 is read
    // from slot 3 and written to slot 1. Copying one element at a time would overwrite the 3
    // before it is read and leave a 1 in slot 1.
    coreml::copyElements(*rows, *columns);
    EXPECT_EQ(storage, (std::vector<float>{0, 3, 6, 1, 4, 7, 2, 5, 8}));
}

// Both arrays hold six elements, so the shapes themselves have to be compared, not just the
// counts.
TEST(CopyElements, ShapesMustMatch) {
    auto a = MLMultiArray::make({2, 3}, MLMultiArrayDataType::float32);
    auto b = MLMultiArray::make({3, 2}, MLMultiArrayDataType::float32);
    try {
        coreml::copyElements(*a, *b);
        FAIL() << "copy between different shapes was accepted";
    } catch (const MLModelError& error) {
        EXPECT_STREQ(error.what(), "Cannot copy a multi-array of shape [2, 3] into one of shape [3, 2].");
    }
}

// The half/single fast paths give what element-by-element conversion gives,
// for every layout pairing: C-order dense, padded rows, and a permuted layout
// that is dense but not in C order (a whole-buffer conversion would scramble it).
TEST(CopyElements, HalfAndSingleCopiesMatchTheElementPathInEveryLayout) {
    const Shape shape{2, 3, 5};
    const Shape dense{15, 5, 1};
    // Rows of 5 elements start 8 apart, leaving 3 unused slots after each, and planes start 3 * 8
    // = 24 apart.
    const Shape padded{24, 8, 1};
    const Shape permuted{1, 10, 2};   // dense storage, first axis fastest
    struct Case {
        MLMultiArrayDataType from, to;
        Shape fromStrides, toStrides;
    };
    const auto f32 = MLMultiArrayDataType::float32;
    const auto f16 = MLMultiArrayDataType::float16;
    const Case cases[] = {
        {f32, f16, dense, dense},  {f16, f32, dense, dense},    {f32, f16, padded, dense},
        {f16, f32, dense, padded}, {f32, f16, permuted, dense}, {f16, f32, dense, permuted},
        {f32, f32, dense, dense},  {f16, f16, padded, dense},   {f32, f16, padded, padded},
    };
    // These sit at the edges of the half format: 70000 overflows to infinity, -65519 still rounds
    // to -65504, 1e-8 rounds to zero, 6e-8 becomes the smallest subnormal, and -0.0 must keep its
    // sign.
    const double specials[] = {70000.0, -65519.0, 1e-8, 6e-8, -0.0, 0.1};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << coreml::dataTypeName(c.from) << " " << ::testing::PrintToString(c.fromStrides)
                                          << " -> " << coreml::dataTypeName(c.to) << " " << ::testing::PrintToString(c.toStrides));
        // Each buffer has 512 bytes, more than the 48 * 4 = 192 that the padded float32 layout
        // spans. The destination starts with all bits set, which reads as NaN in either type, so
        // an element the copy missed would fail the comparison.
        std::vector<std::uint64_t> sourceMemory(64, 0), destinationMemory(64, ~0ull);
        auto source = MLMultiArray::make(sourceMemory.data(), shape, c.from, c.fromStrides);
        auto destination = MLMultiArray::make(destinationMemory.data(), shape, c.to, c.toStrides);
        for (std::int64_t i = 0; i < source->count(); ++i) source->setValue(i, i < 6 ? specials[i] : i / 3.0 - 2.0);
        const std::vector<std::uint64_t> untouched = destinationMemory;

        coreml::copyElements(*source, *destination);
        auto expected = MLMultiArray::make(shape, c.to);
        // The expectation starts from the value the source really stores, which for a float16
        // source is already rounded, and converts it through setValue alone.
        for (std::int64_t i = 0; i < source->count(); ++i) expected->setValue(i, source->value(i));
        for (std::int64_t i = 0; i < source->count(); ++i) {
            const double got = destination->value(i), want = expected->value(i);
            // Since -0.0 == 0.0 holds, the sign bit is compared separately.
            EXPECT_TRUE(got == want && std::signbit(got) == std::signbit(want)) << "element " << i << ": " << got << " vs " << want;
        }
        // Padding between rows keeps its bytes.
        auto* bytes = reinterpret_cast<const unsigned char*>(destinationMemory.data());
        auto* before = reinterpret_cast<const unsigned char*>(untouched.data());
        // One flag per destination byte marks those belonging to an element; the others, including
        // the tail behind the array, must equal the snapshot.
        std::vector<bool> reached(64 * 8, false);
        for (std::int64_t i = 0; i < destination->count(); ++i) {
            // storageOffset counts elements, so it is scaled to bytes. In the padded float32
            // layout, linear index 5 has offset 8 and starts at byte 32.
            const auto at = static_cast<std::size_t>(destination->storageOffset(i)) * destination->elementSize();
            for (std::size_t b = 0; b < destination->elementSize(); ++b) reached[at + b] = true;
        }
        for (std::size_t b = 0; b < reached.size(); ++b) {
            if (!reached[b]) {
                EXPECT_EQ(bytes[b], before[b]) << "byte " << b;
            }
        }
    }
}

// A half array over the front of the very floats it is converted from.
TEST(CopyElements, OverlappingHalfAndSingleArraysKeepTheirValues) {
    std::vector<float> storage(20);
    auto singles = MLMultiArray::make(storage.data(), {20}, MLMultiArrayDataType::float32, {1});
    // Half i occupies bytes 2 + 2i and 3 + 2i, so half 19 falls on bytes 40 and 41, inside single
    // 10. A copy running from the back without buffering would destroy that single before reading
    // it.
    auto halves = MLMultiArray::make(reinterpret_cast<char*>(storage.data()) + 2, {20}, MLMultiArrayDataType::float16, {1});
    for (std::int64_t i = 0; i < 20; ++i) singles->setValue(i, i * 1.5);
    coreml::copyElements(*singles, *halves);
    // Only the halves are checked, since the copy overwrites the front of the singles. Multiples
    // of 1.5 up to 28.5 are exact in float16.
    for (std::int64_t i = 0; i < 20; ++i) EXPECT_EQ(halves->value(i), i * 1.5) << i;
}

}  // namespace
