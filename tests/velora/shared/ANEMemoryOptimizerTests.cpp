/*
 * Checks the optimizer that hands out aligned arrays, keeps a pool of them by key, copies floats
 * into them and makes views onto them. Its tests each build their own optimizer, so no pool state
 * passes from one to another. Pool tests compare pointers to tell a reused array from a new one,
 * while copy tests compare logical values and, for padded rows, the raw storage too. Failures are
 * caught through a helper that returns the DiarizerError for inspection of its kind and text.
 */
#include "velora/shared/ANEMemoryOptimizer.h"

#include "platform/coreml/MLModelError.h"
#include "velora/diarizer/core/DiarizerError.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;
using velora::ANEMemoryOptimizer;
using velora::DiarizerError;

namespace {

using Shape = std::vector<std::int64_t>;

// Reads by logical index, so the padding between rows never shows up: a {2, 20} array gives 40
// values although its storage holds 64 floats.
std::vector<double> logicalValues(const MLMultiArray& array) {
    std::vector<double> values;
    for (std::int64_t i = 0; i < array.count(); ++i) values.push_back(array.value(i));
    return values;
}

// Catches DiarizerError alone; another exception type leaves the helper and fails the test by
// itself. When nothing is thrown, ADD_FAILURE records the failure without stopping, and the
// returned error merely satisfies the return type.
template <typename Call>
DiarizerError diarizerErrorOf(Call call) {
    try {
        call();
    } catch (const DiarizerError& error) {
        return error;
    }
    ADD_FAILURE() << "no DiarizerError";
    return DiarizerError(DiarizerError::Kind::invalidAudioData);
}

TEST(DiarizerError, Texts) {
    struct Case {
        DiarizerError error;
        const char* text;
    };
    // Only processingFailed adds the caller's detail to its text; the other messages are fixed by
    // the kind.
    const Case cases[] = {
        {DiarizerError::processingFailed("bad chunk"), "Processing failed: bad chunk"},
        {DiarizerError(DiarizerError::Kind::notInitialized),
         "Diarization system not initialized. Call initialize() first."},
        {DiarizerError(DiarizerError::Kind::modelDownloadFailed), "Failed to download required models."},
        {DiarizerError(DiarizerError::Kind::modelCompilationFailed), "Failed to compile CoreML models."},
        {DiarizerError(DiarizerError::Kind::embeddingExtractionFailed),
         "Failed to extract speaker embedding from audio."},
        {DiarizerError(DiarizerError::Kind::invalidAudioData), "Invalid audio data provided."},
        {DiarizerError(DiarizerError::Kind::memoryAllocationFailed), "Failed to allocate ANE-aligned memory."},
        {DiarizerError(DiarizerError::Kind::invalidArrayBounds), "Array bounds exceeded for zero-copy view."},
    };
    for (const auto& c : cases) EXPECT_STREQ(c.error.what(), c.text);
}

TEST(ANEMemoryOptimizer, PooledBufferIsThatVeryArrayWhileShapeAndTypeMatch) {
    ANEMemoryOptimizer optimizer;
    auto first = optimizer.getPooledBuffer("mask", {1, 20}, MLMultiArrayDataType::float32);
    // A row of 20 is padded to the next multiple of 16, which makes the outer stride 32.
    EXPECT_EQ(first->strides(), (Shape{32, 1}));
    // Marks the array, so that the next request can show that its contents survive in the pool.
    first->setValue(3, 9.0);

    auto again = optimizer.getPooledBuffer("mask", {1, 20}, MLMultiArrayDataType::float32);
    EXPECT_EQ(again, first);
    EXPECT_EQ(again->value(3), 9.0) << "a pooled array is not cleared";

    auto otherKey = optimizer.getPooledBuffer("waveform", {1, 20}, MLMultiArrayDataType::float32);
    EXPECT_NE(otherKey, first);

    // One key holds one array: asking for another shape under "mask" puts a new, zeroed array of 2
    // x 20 = 40 elements in place of the old one.
    auto otherShape = optimizer.getPooledBuffer("mask", {2, 20}, MLMultiArrayDataType::float32);
    EXPECT_NE(otherShape, first);
    EXPECT_EQ(logicalValues(*otherShape), std::vector<double>(40, 0.0));
    EXPECT_EQ(optimizer.getPooledBuffer("mask", {2, 20}, MLMultiArrayDataType::float32), otherShape);
    // The test still holds first, so its address cannot be reused and a differing pointer does
    // prove a new array.
    EXPECT_NE(optimizer.getPooledBuffer("mask", {1, 20}, MLMultiArrayDataType::float32), first)
        << "the replaced array left the pool";

    auto otherType = optimizer.getPooledBuffer("mask", {1, 20}, MLMultiArrayDataType::float16);
    EXPECT_EQ(otherType->dataType(), MLMultiArrayDataType::float16);
}

TEST(ANEMemoryOptimizer, InitializeReplacesAndClearEmptiesThePool) {
    ANEMemoryOptimizer optimizer;
    auto first = optimizer.getPooledBuffer("state", {4}, MLMultiArrayDataType::float32);
    first->setValue(0, 1.0);
    // Unlike getPooledBuffer, this replaces the entry even though shape and type match, which is
    // how a caller gets back to zeroed contents.
    optimizer.initializePooledBuffer("state", {4}, MLMultiArrayDataType::float32);
    auto fresh = optimizer.getPooledBuffer("state", {4}, MLMultiArrayDataType::float32);
    EXPECT_NE(fresh, first);
    EXPECT_EQ(fresh->value(0), 0.0);

    optimizer.clearBufferPool();
    EXPECT_NE(optimizer.getPooledBuffer("state", {4}, MLMultiArrayDataType::float32), fresh);
}

TEST(ANEMemoryOptimizer, AllocationFailuresBecomeDiarizerErrorsAndLeaveThePoolAlone) {
    ANEMemoryOptimizer optimizer;
    auto kept = optimizer.getPooledBuffer("k", {8}, MLMultiArrayDataType::float32);
    // The first shape asks for 2^62 x 16 = 2^66 elements, more than 64 bits can count; the second
    // has a negative dimension. Both must surface as memoryAllocationFailed.
    const Shape impossible[] = {{std::int64_t{1} << 62, 16}, {-1, 4}};
    for (const auto& shape : impossible) {
        // The failing request uses the key that is already occupied, so the final check can tell
        // whether the old entry was dropped before the new allocation succeeded.
        auto error = diarizerErrorOf([&] { optimizer.getPooledBuffer("k", shape, MLMultiArrayDataType::float32); });
        EXPECT_EQ(error.kind(), DiarizerError::Kind::memoryAllocationFailed);
        EXPECT_STREQ(error.what(), "Failed to allocate ANE-aligned memory.");
        EXPECT_EQ(diarizerErrorOf([&] { optimizer.createAlignedArray(shape, MLMultiArrayDataType::float32); }).kind(),
                  DiarizerError::Kind::memoryAllocationFailed);
    }
    EXPECT_EQ(optimizer.getPooledBuffer("k", {8}, MLMultiArrayDataType::float32), kept);
}

TEST(ANEMemoryOptimizer, PoolIsSharedSafelyBetweenThreads) {
    ANEMemoryOptimizer optimizer;
    // Sized up front, and each thread writes only its own slot, so the pool is the only state the
    // threads contend for.
    std::vector<std::shared_ptr<MLMultiArray>> seen(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            // The index t is captured by value because the loop variable changes while the threads
            // run. Each slot keeps the last array its thread received.
            for (int n = 0; n < 100; ++n) seen[t] = optimizer.getPooledBuffer("shared", {1, 64}, MLMultiArrayDataType::float32);
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(std::set<std::shared_ptr<MLMultiArray>>(seen.begin(), seen.end()).size(), 1u);
}

TEST(ANEMemoryOptimizer, OptimizedCopyWritesFromTheOffsetAndPads) {
    ANEMemoryOptimizer optimizer;
    const std::vector<float> values = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // Ten values from offset 4 fill elements 4 to 13. Elements 14 and 15 become 0 with padding and
    // keep -1 without it; the four before the offset are left alone either way.
    for (bool pad : {true, false}) {
        auto destination = optimizer.createAlignedArray({16}, MLMultiArrayDataType::float32);
        for (std::int64_t i = 0; i < 16; ++i) destination->setValue(i, -1.0);
        optimizer.optimizedCopy(values, *destination, 4, pad);
        const double tail = pad ? 0.0 : -1.0;
        EXPECT_EQ(logicalValues(*destination),
                  (std::vector<double>{-1, -1, -1, -1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, tail, tail}))
            << "pad " << pad;
    }

    // More values than room: only what fits.
    auto small = optimizer.createAlignedArray({4}, MLMultiArrayDataType::float32);
    // Offset 1 leaves room for three of the ten values, and element 0 keeps its initial zero.
    optimizer.optimizedCopy(values, *small, 1, true);
    EXPECT_EQ(logicalValues(*small), (std::vector<double>{0, 1, 2, 3}));
}

// Rows of 20 padded to 32: values go to logical positions, never into the padding.
TEST(ANEMemoryOptimizer, OptimizedCopyFollowsPaddedRows) {
    ANEMemoryOptimizer optimizer;
    auto destination = optimizer.createAlignedArray({2, 20}, MLMultiArrayDataType::float32);
    float* storage = destination->data<float>();
    // Marks all 2 x 32 stored floats, padding included, to reveal stray writes.
    for (int i = 0; i < 64; ++i) storage[i] = -1.0f;
    std::vector<float> values(30);
    for (int i = 0; i < 30; ++i) values[i] = static_cast<float>(i + 1);

    // From logical position 5, 15 values finish the first row and the other 15 start the second at
    // storage index 32. The last five logical elements, 35 to 39, are zeroed by the pad flag.
    optimizer.optimizedCopy(values, *destination, 5, true);
    std::vector<double> expected(40, 0.0);
    for (int i = 0; i < 5; ++i) expected[i] = -1.0;
    for (int i = 0; i < 30; ++i) expected[5 + i] = i + 1;
    EXPECT_EQ(logicalValues(*destination), expected);
    for (int pad = 20; pad < 32; ++pad) EXPECT_EQ(storage[pad], -1.0f) << "padding at " << pad;
}

TEST(ANEMemoryOptimizer, OptimizedCopyIgnoresOtherTypesAndRefusesBadOffsets) {
    ANEMemoryOptimizer optimizer;
    const std::vector<float> values = {1, 2};
    auto half = optimizer.createAlignedArray({4}, MLMultiArrayDataType::float16);
    // A destination that is not float32 is skipped silently, with no error and no conversion.
    optimizer.optimizedCopy(values, *half, 0, true);
    EXPECT_EQ(logicalValues(*half), (std::vector<double>{0, 0, 0, 0}));

    auto array = optimizer.createAlignedArray({4}, MLMultiArrayDataType::float32);
    EXPECT_THROW(optimizer.optimizedCopy(values, *array, 5, false), std::out_of_range);
    EXPECT_THROW(optimizer.optimizedCopy(values, *array, -1, false), std::out_of_range);
    // An offset equal to the element count is valid and simply leaves no room, whereas 5 is past
    // the end of four elements and throws.
    EXPECT_NO_THROW(optimizer.optimizedCopy(values, *array, 4, true));
    EXPECT_EQ(logicalValues(*array), (std::vector<double>{0, 0, 0, 0}));
}

TEST(ANEMemoryOptimizer, ZeroCopyViewsUseThePaddedLayoutAndReportBoundsAsDiarizerErrors) {
    ANEMemoryOptimizer optimizer;
    auto source = optimizer.createAlignedArray({64}, MLMultiArrayDataType::float32);
    for (std::int64_t i = 0; i < 64; ++i) source->setValue(i, static_cast<double>(i));

    auto view = optimizer.createZeroCopyView(*source, {2, 10}, 16);
    EXPECT_EQ(view->strides(), (Shape{16, 1}));
    // Row 1 starts 16 elements after the offset: 16 + 16 = 32 in the source.
    EXPECT_EQ(view->value(std::vector<std::int64_t>{1, 0}), 32.0);

    // The bounds check counts whole padded rows: 33 + 2 x 16 = 65 exceeds 64, although the last
    // logical element would sit at 33 + 16 + 9 = 58.
    for (std::int64_t offset : {std::int64_t{33}, std::int64_t{-1}}) {
        auto error = diarizerErrorOf([&] { optimizer.createZeroCopyView(*source, {2, 10}, offset); });
        EXPECT_EQ(error.kind(), DiarizerError::Kind::invalidArrayBounds) << offset;
        EXPECT_STREQ(error.what(), "Array bounds exceeded for zero-copy view.");
    }
    // A malformed shape is not a bounds problem, so the platform's MLModelError comes through
    // untranslated.
    EXPECT_THROW(optimizer.createZeroCopyView(*source, {2, -10}, 0), coreml::MLModelError);
}

}  // namespace
