#include "platform/dsp/ArgMax.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using platform::dsp::argMax;
using platform::dsp::maxWithIndex;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

TEST(ArgMax, FirstOfEqualMaximaWinsAtAnyPosition) {
    const struct {
        std::vector<float> values;
        std::size_t index;
    } cases[] = {
        {{3}, 0},
        {{1, 5, 5, 2}, 1},
        {{-3, -1, -2}, 1},
        {{-inf, -inf}, 0},
        {{0.0f, -0.0f, -1}, 0},
        {{-0.0f, 0.0f}, 0},          // the two zeros are equal
        {{nan, 2, nan, 7, 7}, 3},    // NaN is never the maximum
        {{nan, nan}, 0},
        {{1, inf, inf}, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(argMax(c.values), c.index) << ::testing::PrintToString(c.values);
    EXPECT_EQ(argMax({}), std::nullopt);

    // Lengths around the vector width: the maximum in the tail, in a lane, and repeated across lanes.
    for (std::size_t size : {15u, 16u, 17u, 31u, 33u, 1025u}) {
        for (std::size_t at : {std::size_t{0}, size / 2, size - 1}) {
            std::vector<float> values(size, 0.25f);
            values[at] = 9.0f;
            if (at + 16 < size) values[at + 16] = 9.0f;  // a later equal maximum in the same lane
            const auto found = maxWithIndex(values);
            ASSERT_TRUE(found.has_value());
            EXPECT_EQ(found->index, at) << size;
            EXPECT_EQ(found->value, 9.0f);
        }
    }
}

}  // namespace
