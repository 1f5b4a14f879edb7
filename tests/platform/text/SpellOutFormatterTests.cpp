/*
 * Checks that integers are written as English words by ICU's spell-out rules, where the words end
 * and digits take over, and that one formatter object can be used by several threads at the same
 * time.
 */
#include "platform/text/SpellOutFormatter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::text::SpellOutFormatter;

TEST(SpellOutFormatter, WritesEnglishWordsByTheSpellOutRules) {
    const std::pair<std::int64_t, std::string> cases[] = {
        {0, "zero"},
        {7, "seven"},
        {21, "twenty-one"},
        {112, "one hundred twelve"},
        {1000, "one thousand"},
        {1905, "one thousand nine hundred five"},
        {-5, "minus five"},
        {1000000, "one million"},
    };
    for (const auto& [value, words] : cases) {
        EXPECT_EQ(SpellOutFormatter::english().format(value), words) << value;
    }
}

// The English rules spell up to the quintillions; from 10^18 on they write
// grouped digits, which callers see as "not spelled".
TEST(SpellOutFormatter, SpellsBelowAQuintillionAndWritesDigitsBeyond) {
    const std::string largestSpelled = SpellOutFormatter::english().format(999999999999999999);
    // Searching backwards from position 0 can match at the start only, so this tests for a prefix.
    EXPECT_EQ(largestSpelled.rfind("nine hundred ninety-nine quadrillion", 0), 0u) << largestSpelled;
    EXPECT_EQ(SpellOutFormatter::english().format(1000000000000000000), "1,000,000,000,000,000,000");
    EXPECT_EQ(SpellOutFormatter::english().format(std::numeric_limits<std::int64_t>::max()), "9,223,372,036,854,775,807");
    // The smallest value has no positive counterpart in 64 bits; it is expected in plain digits,
    // without the grouping that the largest one gets.
    EXPECT_EQ(SpellOutFormatter::english().format(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
}

// One ICU formatter formatting on two threads at once corrupts its working
// state; every thread must get the words a single thread gets.
TEST(SpellOutFormatter, OneFormatterServesEightThreadsAtOnce) {
    const SpellOutFormatter formatter;
    constexpr std::int64_t spellOutCount = 400;
    std::vector<std::string> expected;
    // Reference results from a single thread; the multiplier spreads the values from -1000 to
    // 3158681, so negative numbers and texts of different lengths are mixed.
    for (std::int64_t value = 0; value < spellOutCount; ++value) expected.push_back(formatter.format(value * 7919 - 1000));
    std::vector<int> mismatches(8, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 5; ++round) {
                for (std::int64_t value = 0; value < spellOutCount; ++value) {
                    // Each thread starts 37 entries further on than the one before and wraps at
                    // 400, so threads running side by side tend to format different numbers.
                    const auto index = static_cast<std::size_t>((value + t * 37) % spellOutCount);
                    if (formatter.format(static_cast<std::int64_t>(index) * 7919 - 1000) != expected[index]) {
                        // Each thread counts in its own slot, which is read after the joins.
                        ++mismatches[static_cast<std::size_t>(t)];
                    }
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(mismatches[static_cast<std::size_t>(t)], 0) << "thread " << t;
}

}  // namespace
