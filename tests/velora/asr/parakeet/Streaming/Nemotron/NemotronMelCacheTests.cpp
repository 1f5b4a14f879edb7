/*
 * Checks how a mel window is put together from carried frames and a new chunk, and which frames of
 * a chunk are carried on. Both functions work on arrays shaped [1, bands, frames] and limit what
 * they copy to what the sources and the target can hold. Small arrays with a distinct value in
 * each place show where every element ends up.
 */
#include "velora/asr/parakeet/Streaming/Nemotron/NemotronMelCache.h"

#include "support/coreml_models/ScriptedModel.h"
#include "velora/asr/parakeet/ASRError.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

namespace MelCache = velora::NemotronMelCache;

TEST(NemotronMelCache, TheWindowHoldsTheCacheThenTheChunkWhateverTheSizes) {
    // chunk [1, 2, 3] = 10 * band + frame + 1, in half precision to read through values.
    const auto chunk = coreml::test::makeArray({1, 2, 3}, {1, 2, 3, 11, 12, 13}, coreml::MLMultiArrayDataType::float16);
    // Negative values tell cache frames apart from chunk frames and from zero filling.
    const auto cache = coreml::test::makeArray({1, 2, 2}, {-1, -2, -11, -12});
    const struct {
        const char* name;
        bool withCache;
        std::int64_t totalFrames, melFeatures, preEncodeCache;
        // One band after another, so element [0, band, frame] sits at band * totalFrames + frame.
        // In the first case band 1 starts at index 5 with -11.
        std::vector<double> window;
    } cases[] = {
        {"cache then chunk", true, 5, 2, 2, {-1, -2, 1, 2, 3, -11, -12, 11, 12, 13}},
        {"the chunk cut at the window's end", true, 4, 2, 2, {-1, -2, 1, 2, -11, -12, 11, 12}},
        {"no cache leaves zeros", false, 4, 2, 1, {0, 1, 2, 3, 0, 11, 12, 13}},
        {"a negative pre-encode length starts the chunk at 0", false, 3, 1, -4, {1, 2, 3}},
        {"a pre-encode length past the window copies no chunk", true, 2, 1, 7, {-1, -2}},
        {"more bands asked than the sources hold", false, 2, 3, 0, {1, 2, 11, 12, 0, 0}},
    };
    for (const auto& c : cases) {
        // The chunk starts at frame preEncodeCache even without a cache: with 1 and four frames,
        // frame 0 stays zero and the chunk fills frames 1 to 3.
        const auto window = MelCache::window(c.withCache ? cache.get() : nullptr, *chunk, c.totalFrames, c.melFeatures,
                                             c.preEncodeCache);
        EXPECT_EQ(window->shape(), (std::vector<std::int64_t>{1, c.melFeatures, c.totalFrames})) << c.name;
        // Exact comparison works for the float16 chunk too, since half precision holds these small
        // whole numbers exactly.
        EXPECT_EQ(coreml::test::elements(*window), c.window) << c.name;
    }
}

TEST(NemotronMelCache, TheCarriedFramesAreTheChunksLastOnes) {
    const auto chunk = coreml::test::makeArray({1, 2, 3}, {1, 2, 3, 11, 12, 13});
    // Asking for 2 of 3 frames skips the first in each band. Asking for 5 is cut to the 3 there
    // are, and zero or less gives an empty array.
    const struct {
        std::int64_t preEncodeCache;
        std::vector<double> carried;
    } cases[] = {{2, {2, 3, 12, 13}}, {5, {1, 2, 3, 11, 12, 13}}, {0, {}}, {-1, {}}};
    for (const auto& c : cases) {
        EXPECT_EQ(coreml::test::elements(*MelCache::carried(*chunk, 2, c.preEncodeCache)), c.carried) << c.preEncodeCache;
    }
    // The same six values without the leading dimension are refused: the rank counts, not just the
    // number of elements.
    EXPECT_THROW(MelCache::carried(*coreml::test::makeArray({2, 3}, {1, 2, 3, 4, 5, 6}), 2, 1), velora::ASRError);
}

}  // namespace
