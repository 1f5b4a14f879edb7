#include "velora/asr/TokenStreamMerge.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

struct TokenStreamMergeCase {
    const char* name;
    std::vector<int> prefix, suffix;
    int windowTokens, minMatch;
    std::vector<int> merged;
};

std::vector<int> tokenStreamRange(int first, int count) {
    std::vector<int> ids;
    for (int id = first; id < first + count; ++id) ids.push_back(id);
    return ids;
}

std::vector<int> tokenStreamJoined(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<TokenStreamMergeCase> tokenStreamMergeCases() {
    const auto farPrefix = tokenStreamJoined({1, 2, 3, 4}, tokenStreamRange(100, 32));
    const auto farSuffix = tokenStreamJoined(std::vector<int>(32, 7), {1, 2, 3, 4, 5});
    return {
        {"a run of four is dropped from the suffix", {1, 2, 3, 4, 5}, {2, 3, 4, 5, 6, 7}, 32, 4, {1, 2, 3, 4, 5, 6, 7}},
        {"a run below minMatch keeps both whole", {5, 6, 7, 8}, {6, 7, 8, 9}, 32, 4, {5, 6, 7, 8, 6, 7, 8, 9}},
        {"minMatch 3 takes the run of three", {5, 6, 7, 8}, {6, 7, 8, 9}, 32, 3, {5, 6, 7, 8, 9}},
        {"the earliest of equally long runs", {1, 2, 9, 1, 2}, {1, 2, 5, 1, 2, 6}, 32, 2, {1, 2, 9, 1, 2, 5, 1, 2, 6}},
        {"the longest run beats an earlier shorter one", {1, 2, 8, 3, 4, 5}, {1, 2, 3, 4, 5, 6}, 32, 2,
         {1, 2, 8, 3, 4, 5, 6}},
        {"an empty prefix", {}, {1, 2}, 32, 4, {1, 2}},
        {"an empty suffix", {1, 2}, {}, 32, 4, {1, 2}},
        {"a run before the prefix's window", farPrefix, {1, 2, 3, 4, 9}, 32, 4,
         tokenStreamJoined(farPrefix, {1, 2, 3, 4, 9})},
        {"a run past the suffix's window", {1, 2, 3, 4, 5}, farSuffix, 32, 4,
         tokenStreamJoined({1, 2, 3, 4, 5}, farSuffix)},
        {"a window of two sees only two ids", {1, 2, 3, 4}, {3, 4, 5}, 2, 2, {1, 2, 3, 4, 5}},
        {"a negative window sees nothing", {1, 2, 3}, {1, 2, 3}, -1, 0, {1, 2, 3, 1, 2, 3}},
        {"a negative minMatch takes any run", {1, 2, 3}, {3, 4}, 32, -5, {1, 2, 3, 4}},
    };
}

TEST(TokenStreamMerge, JoinsOnTheLongestSharedRunForEveryIdWidth) {
    for (const auto& c : tokenStreamMergeCases()) {
        EXPECT_EQ(velora::TokenStreamMerge::merged(std::span<const int>(c.prefix), std::span<const int>(c.suffix),
                                                   c.windowTokens, c.minMatch),
                  c.merged)
            << c.name;
        const std::vector<std::int64_t> prefix(c.prefix.begin(), c.prefix.end());
        const std::vector<std::int64_t> suffix(c.suffix.begin(), c.suffix.end());
        const std::vector<std::int64_t> merged(c.merged.begin(), c.merged.end());
        EXPECT_EQ(velora::TokenStreamMerge::merged(prefix, suffix, c.windowTokens, c.minMatch), merged) << c.name;
    }
}

TEST(TokenStreamMerge, WideIdsAreComparedWhole) {
    // Ids that agree in their low 32 bits are still different tokens.
    const std::vector<std::int64_t> prefix{1, 2, (std::int64_t{1} << 32) + 3};
    const std::vector<std::int64_t> suffix{1, 2, 3, 4};
    EXPECT_EQ(velora::TokenStreamMerge::merged(prefix, suffix, 32, 3),
              (std::vector<std::int64_t>{1, 2, (std::int64_t{1} << 32) + 3, 1, 2, 3, 4}));
}

}  // namespace
