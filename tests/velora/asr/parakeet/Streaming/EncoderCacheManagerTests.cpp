/*
 * Checks the zero-filled arrays an encoder stream starts from and how caches are picked out of a
 * model's output. The first tests build arrays by shape and type, singly and as a set of three,
 * and compare shape, type, layout and raw bytes. The next feeds in shapes whose element count
 * cannot exist, and the last looks caches up by name in a feature provider. Arrays are held
 * through shared pointers, so comparing pointers tells whether two results are the same array.
 */
#include "velora/asr/parakeet/Streaming/EncoderCacheManager.h"

#include "platform/coreml/MLModelError.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace {

namespace caches = velora::EncoderCacheManager;
using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

// Every byte of the array's storage is zero (0.0f and 0 alike).
bool allZero(const MLMultiArray& array) {
    // Comparing bytes is stricter than comparing numbers: -0.0f equals 0.0f but has its sign bit
    // set, so it would fail here. It also lets one loop serve float and integer arrays of
    // different widths.
    const auto* bytes = static_cast<const unsigned char*>(array.dataPointer());
    for (std::size_t i = 0; i < array.byteExtent(); ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

TEST(EncoderCacheManager, InitialCachesAreZeroFloatFloatAndInt32) {
    const auto initial = caches::createInitialCaches(
        {.channelShape = {1, 24, 70, 1024}, .timeShape = {1, 24, 1024, 8}, .lenShape = {1}});
    const struct {
        // A reference into initial, so initial has to outlive the table.
        const std::shared_ptr<MLMultiArray>& array;
        std::vector<std::int64_t> shape;
        MLMultiArrayDataType type;
    } expected[] = {
        {initial.channel, {1, 24, 70, 1024}, MLMultiArrayDataType::float32},
        {initial.time, {1, 24, 1024, 8}, MLMultiArrayDataType::float32},
        {initial.len, {1}, MLMultiArrayDataType::int32},
    };
    for (const auto& e : expected) {
        // Ends the test on a null array, since the checks after it dereference the pointer.
        ASSERT_NE(e.array, nullptr);
        EXPECT_EQ(e.array->shape(), e.shape);
        EXPECT_EQ(e.array->dataType(), e.type);
        EXPECT_TRUE(e.array->isDense());
        EXPECT_TRUE(allZero(*e.array));
    }
    // Three separate arrays: a stream writes into each on its own.
    EXPECT_NE(initial.channel, initial.time);
}

TEST(EncoderCacheManager, ZeroArraysOfEveryTypeAndShape) {
    const struct {
        std::vector<std::int64_t> shape;
        MLMultiArrayDataType type;
        // The product of the dimensions: {2, 3} gives 6, and a single zero dimension, as in {1, 0,
        // 4}, gives 0 without being an error.
        std::int64_t count;
    } cases[] = {
        {{2, 3}, MLMultiArrayDataType::float16, 6},
        {{5}, MLMultiArrayDataType::float64, 5},
        {{1, 0, 4}, MLMultiArrayDataType::float32, 0},
        {{3, 1, 1}, MLMultiArrayDataType::int32, 3},
    };
    for (const auto& c : cases) {
        const auto array = caches::createZeroArray(c.shape, c.type);
        EXPECT_EQ(array->shape(), c.shape);
        EXPECT_EQ(array->dataType(), c.type);
        EXPECT_EQ(array->count(), c.count);
        EXPECT_TRUE(allZero(*array));
    }
}

TEST(EncoderCacheManager, ShapesThatCannotBeHeldThrowTheModelLayersError) {
    constexpr auto big = std::numeric_limits<std::int64_t>::max();
    // The first two hold a negative dimension. In the last two each dimension is valid on its own
    // but the product is not: big * 2 is 2^64 - 2, past the int64 limit, and an unchecked signed
    // multiplication would overflow.
    const std::vector<std::vector<std::int64_t>> shapes{{1, -24, 70}, {-1}, {big, 2}, {big / 2, big / 2}};
    for (const auto& shape : shapes) {
        EXPECT_THROW(caches::createZeroArray(shape, MLMultiArrayDataType::float32), coreml::MLModelError)
            << ::testing::PrintToString(shape);
    }
    // One bad shape fails the whole set.
    EXPECT_THROW(caches::createInitialCaches({.channelShape = {1, 2}, .timeShape = {1, 2}, .lenShape = {-1}}),
                 coreml::MLModelError);
}

TEST(EncoderCacheManager, CachesAreTheNamedOutputsThemselvesOrNone) {
    const auto channel = caches::createZeroArray({1, 2}, MLMultiArrayDataType::float32);
    const auto len = caches::createZeroArray({1}, MLMultiArrayDataType::int32);
    const auto other = caches::createZeroArray({3}, MLMultiArrayDataType::float32);
    // The encoder entry is a bystander: it must not be taken for the time cache, which this output
    // lacks.
    const coreml::MLDictionaryFeatureProvider output({{"new_cache_channel", coreml::MLFeatureValue(channel)},
                                                      {"new_cache_len", coreml::MLFeatureValue(len)},
                                                      {"encoder", coreml::MLFeatureValue(other)}});

    const auto found = caches::extractCachesFromOutput(output, "new_cache_channel", "new_cache_time", "new_cache_len");
    EXPECT_EQ(found.channel, channel);  // that very array, not a copy
    EXPECT_EQ(found.time, nullptr);     // missing
    EXPECT_EQ(found.len, len);

    // An output with none of the names gives three null pointers instead of an exception, so a
    // caller has to test each one before use.
    const auto none = caches::extractCachesFromOutput(coreml::MLDictionaryFeatureProvider({}), "a", "b", "c");
    EXPECT_EQ(none.channel, nullptr);
    EXPECT_EQ(none.time, nullptr);
    EXPECT_EQ(none.len, nullptr);
}

}  // namespace
