/*
 * Exercises a cache that lends arrays by shape and data type and takes them back for reuse.
 * Getting an array removes it from its key's list, or creates a new one when the list is empty, so
 * an array is with either the cache or a caller. The tests tell reuse from creation by comparing
 * pointers, and keep their own references so that a new array cannot turn up at an old address.
 * How many arrays a key may hold depends on the cache's limit divided by the number of keys, which
 * is why the order in which keys appear matters.
 */
#include "velora/shared/MLArrayCache.h"

#include "velora/shared/ANEMemoryUtils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <utility>
#include <vector>

using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;
using velora::MLArrayCache;

namespace {

using Shape = std::vector<std::int64_t>;
constexpr auto f32 = MLMultiArrayDataType::float32;

// Builds the arrays outside the cache, so tests can return more of them than the cache would have
// handed out.
std::vector<std::shared_ptr<MLMultiArray>> freshArrays(int n, const Shape& shape) {
    std::vector<std::shared_ptr<MLMultiArray>> arrays;
    for (int i = 0; i < n; ++i) arrays.push_back(velora::ANEMemoryUtils::createAlignedArray(shape, f32));
    return arrays;
}

// How many of `n` arrays taken from the cache are among `returned`.
int reusedAmong(MLArrayCache& cache, const Shape& shape, int n,
                const std::vector<std::shared_ptr<MLMultiArray>>& returned) {
    // The set holds references as well as addresses, so a newly created array cannot share an
    // address with a returned one and be counted by mistake.
    std::set<std::shared_ptr<MLMultiArray>> known(returned.begin(), returned.end());
    std::vector<std::shared_ptr<MLMultiArray>> taken;
    int reused = 0;
    for (int i = 0; i < n; ++i) {
        // Arrays taken here are not given back during the loop, so a returned array is counted at
        // most once.
        taken.push_back(cache.getArray(shape, f32));
        reused += known.count(taken.back()) ? 1 : 0;
    }
    return reused;
}

TEST(MLArrayCache, ReturnedArrayComesBackAsItWasLeft) {
    MLArrayCache cache;
    auto first = cache.getArray({1, 20}, f32);
    // A row of 20 floats occupies 32 elements, so the storage is larger than the visible shape.
    EXPECT_EQ(first->strides(), (Shape{32, 1}));
    for (std::int64_t i = 0; i < first->count(); ++i) EXPECT_EQ(first->value(i), 0.0);
    first->setValue(7, 3.5);
    cache.returnArray(first);

    auto second = cache.getArray({1, 20}, f32);
    EXPECT_EQ(second, first);
    EXPECT_EQ(second->value(7), 3.5) << "a reused array is not cleared";
    EXPECT_NE(cache.getArray({1, 20}, f32), first) << "the list is empty again";
    EXPECT_NE(cache.getArray({1, 20}, MLMultiArrayDataType::float16), first);
}

TEST(MLArrayCache, OneShapeKeepsAtMostOneHundred) {
    MLArrayCache cache;
    auto arrays = freshArrays(101, {1, 8});
    for (const auto& array : arrays) cache.returnArray(array);
    // With a single key the whole default limit of 100 applies, and the 101st array is dropped.
    EXPECT_EQ(cache.cachedArrayCount({1, 8}, f32), 100u);
    EXPECT_EQ(reusedAmong(cache, {1, 8}, 101, arrays), 100);
}

TEST(MLArrayCache, QuotaShrinksWithTheNumberOfKeys) {
    MLArrayCache cache;
    // This adds a second key before the others arrive, cutting the quota for {3} to 100 / 2 = 50.
    cache.returnArray(velora::ANEMemoryUtils::createAlignedArray({2}, f32));
    auto arrays = freshArrays(51, {3});
    for (const auto& array : arrays) cache.returnArray(array);
    EXPECT_EQ(cache.cachedArrayCount({3}, f32), 50u) << "two keys: 50 each";
    EXPECT_EQ(reusedAmong(cache, {3}, 51, arrays), 50);

    // A key emptied by getArray still counts.
    EXPECT_EQ(cache.keyCount(), 2u);
}

TEST(MLArrayCache, QuotaWithMaxCacheSizeOfTheCache) {
    MLArrayCache cache(4);
    for (const auto& array : freshArrays(6, {5})) cache.returnArray(array);
    EXPECT_EQ(cache.cachedArrayCount({5}, f32), 4u);
}

TEST(MLArrayCache, PrewarmStoresUpToFivePerShape) {
    struct Case {
        int shapes;
        std::size_t perShape;
    };
    // Each shape gets the smaller of 5 and 100 / shapes, rounded down: 100 / 3 = 33 gives 5, 100 /
    // 30 gives 3, and 100 / 101 gives 0. Even with nothing stored, the keys are registered.
    for (const Case c : {Case{1, 5}, Case{3, 5}, Case{30, 3}, Case{101, 0}}) {
        MLArrayCache cache;
        std::vector<std::pair<Shape, MLMultiArrayDataType>> pairs;
        for (int i = 0; i < c.shapes; ++i) pairs.push_back({{1, i + 1}, f32});
        cache.prewarm(pairs);
        EXPECT_EQ(cache.keyCount(), static_cast<std::size_t>(c.shapes));
        EXPECT_EQ(cache.cachedArrayCount({1, 1}, f32), c.perShape) << c.shapes << " shapes";
        // The last shape must match the first. A quota taken from the keys added so far would give
        // the first of 30 shapes 5 arrays and the last only 3.
        EXPECT_EQ(cache.cachedArrayCount({1, c.shapes}, f32), c.perShape) << c.shapes << " shapes";
    }
}

TEST(MLArrayCache, PrewarmReplacesAndSkipsFailingShapes) {
    MLArrayCache cache;
    for (const auto& array : freshArrays(8, {4})) cache.returnArray(array);
    // The two middle pairs cannot be created: one has a negative dimension, and the other has 2^66
    // elements, which overflows 64 bits. Neither leaves a key behind.
    cache.prewarm({{{4}, f32}, {{-1, 4}, f32}, {{std::int64_t{1} << 62, 16}, f32}, {{6}, f32}});
    EXPECT_EQ(cache.cachedArrayCount({4}, f32), 5u) << "replaced, not added to";
    EXPECT_EQ(cache.cachedArrayCount({6}, f32), 5u) << "pairs after a failure are still handled";
    EXPECT_EQ(cache.keyCount(), 2u);
    // An empty list is accepted and leaves the existing keys alone.
    cache.prewarm({});
    EXPECT_EQ(cache.keyCount(), 2u);
}

TEST(MLArrayCache, ClearDropsEverything) {
    MLArrayCache cache;
    auto array = cache.getArray({2, 2}, f32);
    cache.returnArray(array);
    cache.prewarm({{{7}, f32}});
    cache.clear();
    EXPECT_EQ(cache.keyCount(), 0u);
    // The test still holds the old array, so a different pointer really means a new array.
    EXPECT_NE(cache.getArray({2, 2}, f32), array);
}

TEST(MLArrayCache, AnArrayGivenBackTwiceIsHeldOnce) {
    MLArrayCache cache;
    auto array = cache.getArray({3}, f32);
    cache.returnArray(array);
    // Storing the second return would let two later callers receive the same array.
    cache.returnArray(array);
    EXPECT_EQ(cache.cachedArrayCount({3}, f32), 1u);
    EXPECT_EQ(cache.getArray({3}, f32), array);
    EXPECT_NE(cache.getArray({3}, f32), array);
}

TEST(MLArrayCache, ViewsAreNotCached) {
    // A view does not keep its memory alive, so a later user could get freed storage.
    MLArrayCache cache;
    std::vector<float> storage(4);
    cache.returnArray(MLMultiArray::make(storage.data(), {4}, f32, {1}));
    cache.returnArray(nullptr);
    // A refused array must not register a key either, since an extra key would shrink the quota of
    // the others.
    EXPECT_EQ(cache.keyCount(), 0u);
}

// Each worker marks the array it holds and checks the mark is still its own
// before giving the array back: an array handed to two callers shows up here.
TEST(MLArrayCache, ConcurrentCallersNeverShareAnArray) {
    MLArrayCache cache;
    std::atomic<int> clashes{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 8; ++t) {
        // The worker number is captured by value because the loop variable changes while the
        // threads run.
        workers.emplace_back([&, t] {
            for (int n = 0; n < 300; ++n) {
                auto array = cache.getArray({1, 16}, f32);
                array->setValue(0, t);
                // Writes only to elements 1 to 15, leaving the mark in element 0 alone. The loop
                // also lengthens the time during which a wrongly shared array would be noticed.
                for (int spin = 0; spin < 50; ++spin) array->setValue(1 + spin % 15, spin);
                if (array->value(0) != t) ++clashes;
                cache.returnArray(array);
            }
        });
    }
    for (auto& worker : workers) worker.join();
    EXPECT_EQ(clashes.load(), 0);
    // A new array is created only when none is waiting, and eight workers hold at most one each,
    // so no more than eight ever exist.
    EXPECT_LE(cache.cachedArrayCount({1, 16}, f32), 8u);
}

TEST(MLArrayCache, SharedCacheIsOneProcessWideCache) {
    auto& shared = velora::sharedMLArrayCache();
    EXPECT_EQ(&shared, &velora::sharedMLArrayCache());
    // The cache outlives this test, so it is cleared before use to remove leftovers and again at
    // the end to release the large array.
    shared.clear();
    auto array = shared.getArray({1, 240000}, f32);
    shared.returnArray(array);
    EXPECT_EQ(velora::sharedMLArrayCache().getArray({1, 240000}, f32), array);
    shared.clear();
}

}  // namespace
