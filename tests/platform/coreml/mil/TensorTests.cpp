#include "platform/coreml/mil/Tensor.h"
#include "platform/coreml/mil/BufferCache.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <stdexcept>

namespace coreml::mil {
namespace {

// Shapes come from files: a product that int64 cannot hold must never wrap
// into a small count (2^32 × 2^32 once became 0 and got one element of storage).
TEST(TensorElementCount, IsTheProductOrNothingWhenItOverflows) {
    constexpr int64_t max = std::numeric_limits<int64_t>::max();
    struct Case {
        Shape shape;
        std::optional<int64_t> count;
    };
    const Case cases[] = {
        {{}, 1},
        {{2, 3, 4}, 24},
        {{0, int64_t{1} << 62, int64_t{1} << 62}, 0},
        {{max}, max},
        {{3037000499, 3037000499}, int64_t{3037000499} * 3037000499},
        {{int64_t{1} << 32, int64_t{1} << 32}, std::nullopt},
        {{3037000500, 3037000500}, std::nullopt},
        {{max, 2}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(shapeText(c.shape));
        EXPECT_EQ(checkedElementCount(c.shape), c.count);
        if (c.count) {
            EXPECT_EQ(elementCount(c.shape), *c.count);
        } else {
            EXPECT_THROW(elementCount(c.shape), std::length_error);
        }
    }
}

TEST(TensorElementCount, StorageBeyondMemoryIsRefusedBeforeAllocating) {
    EXPECT_THROW(Tensor::zeros(DType::fp32, {int64_t{1} << 32, int64_t{1} << 32}), std::length_error);
    EXPECT_THROW(Tensor::uninitialized(DType::int32, {int64_t{1} << 31, int64_t{1} << 31}), std::length_error);
    const Tensor small = Tensor::zeros(DType::fp16, {2, 3});
    EXPECT_EQ(small.count(), 6);
}

}  // namespace
}  // namespace coreml::mil

namespace coreml::mil {
namespace {

TEST(BufferCache, ReleasedBuffersOfActivationSizeAreReusedWithinTheCapacity) {
    const BufferCache::Limits limits{size_t{64} << 10, size_t{1} << 20, size_t{3} << 20};
    BufferCache cache(limits);
    const size_t size = size_t{256} << 10;
    void* first = cache.allocate(size).get();    // released at once
    EXPECT_EQ(cache.cachedBytes(), size);
    auto again = cache.allocate(size - 100);      // rounds to the same size: the same buffer
    EXPECT_EQ(again.get(), first);
    EXPECT_EQ(cache.cachedBytes(), 0u);

    // Too small or too large to keep: freed on release.
    cache.allocate(limits.smallest / 2).reset();
    cache.allocate(limits.largest + 1).reset();
    EXPECT_EQ(cache.cachedBytes(), 0u);

    // Never more than the capacity held back.
    std::vector<std::shared_ptr<void>> held;
    for (int i = 0; i < 5; ++i) held.push_back(cache.allocate(limits.largest));
    held.clear();
    EXPECT_EQ(cache.cachedBytes(), limits.capacity);
}

}  // namespace
}  // namespace coreml::mil
