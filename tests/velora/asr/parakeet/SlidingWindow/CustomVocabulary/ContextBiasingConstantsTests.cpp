/*
 * Checks the tuning values that are worked out on each call: the rescorer settings chosen by
 * vocabulary size and the defaults read from environment variables. A typical environment case
 * opens a ScopedEnvironment, sets or unsets one variable and only then calls the getter. The
 * tables mix well-formed and malformed text, because malformed text has to give the built-in
 * default and not an error.
 */
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.h"
#include "velora/shared/download/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velora {
namespace {

namespace cbc = ContextBiasingConstants;
using testing::ScopedEnvironment;

// Sets `name` to `value`, or unsets it for a null value, for the environment's scope.
void setOrUnset(ScopedEnvironment& environment, const char* name, const char* value) {
    if (value) {
        environment.set(name, value);
    } else {
        environment.unset(name);
    }
}

// Upper bounds belong to the lower tier: 10 terms still give 0.5 while 11 give 0.55, and 100 gives
// 0.55 while 101 gives 0.6. The second setting stays at 4.5 in every tier.
TEST(ContextBiasingConstants, vocabularySizeTiersHaveStrictBoundaries) {
    const struct {
        std::int64_t size;
        float minSimilarity;
    } cases[] = {{0, 0.5f}, {10, 0.5f}, {11, 0.55f}, {100, 0.55f}, {101, 0.6f}, {100000, 0.6f}};
    for (const auto& c : cases) {
        EXPECT_EQ(cbc::rescorerConfig(c.size), (cbc::VocabSizeConfig{c.minSimilarity, 4.5f})) << c.size;
    }
}

// The default is 1, and the whole string must parse. The smallest 64-bit value is accepted, but
// one past the largest falls back to 1 instead of being clamped.
TEST(ContextBiasingConstants, taperPivotAcceptsASignAndDigitsOnly) {
    const struct {
        const char* value;  // null: unset
        std::int64_t expected;
    } cases[] = {
        {"4", 4},   {"+4", 4}, {"-2", -2}, {"007", 7},  {" 4", 1}, {"4 ", 1}, {"4.0", 1}, {"4x", 1},
        {"", 1},    {"+", 1},  {"-", 1},   {"+-4", 1},  {nullptr, 1},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", 1},
    };
    for (const auto& c : cases) {
        // A new scope for each case keeps one case's variable from reaching the next, which
        // matters for the unset case.
        ScopedEnvironment environment;
        setOrUnset(environment, "VELORA_CBW_TAPER_PIVOT", c.value);
        EXPECT_EQ(cbc::defaultShortTermCbwTaperPivot(), c.expected) << (c.value ? c.value : "unset");
    }
}

// The default is 2. Hexadecimal floats count as numbers, so 0x1p2 is 1 times 2 squared, or 4.
TEST(ContextBiasingConstants, numbersAreWholeCLocaleFloats) {
    const struct {
        const char* value;
        float expected;
    } cases[] = {
        {"1.5", 1.5f}, {"1e0", 1.0f}, {"-0.25", -0.25f}, {"+3", 3.0f}, {"0x1p2", 4.0f}, {".5", 0.5f},
        {"abc", 2.0f}, {"", 2.0f},    {" 1.5", 2.0f},    {"1.5 ", 2.0f}, {"1,5", 2.0f}, {"1.5x", 2.0f},
    };
    for (const auto& c : cases) {
        ScopedEnvironment environment;
        environment.set("VELORA_CBW_TAPER_EXP", c.value);
        EXPECT_EQ(cbc::defaultShortTermCbwTaperExponent(), c.expected) << c.value;
    }
    // Infinity and NaN pass as valid numbers and do not trigger the default. NaN differs even from
    // itself, hence isnan.
    ScopedEnvironment environment;
    environment.set("VELORA_SPOTTER_MIN_SIM", "inf").set("VELORA_SPOTTER_MIN_SIM_MULTI", "nan");
    EXPECT_EQ(cbc::defaultSpotterRescueMinSimilarity(), std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isnan(cbc::defaultSpotterRescueMultiWordMinSimilarity()));
}

// The default is on, so unknown, padded or empty text leaves the rescue enabled.
TEST(ContextBiasingConstants, rescueFlagReadsWordsInAnyCase) {
    const struct {
        const char* value;
        bool expected;
    } cases[] = {
        {"OFF", false}, {"off", false}, {"No", false},  {"0", false},    {"FALSE", false},
        {"ON", true},   {"True", true}, {"yes", true},  {"1", true},     {"maybe", true},
        {"", true},     {" off", true}, {"off ", true}, {nullptr, true},
    };
    for (const auto& c : cases) {
        ScopedEnvironment environment;
        setOrUnset(environment, "VELORA_SPOTTER_RESCUE", c.value);
        EXPECT_EQ(cbc::defaultSpotterRescueEnabled(), c.expected) << (c.value ? c.value : "unset");
    }
}

TEST(ContextBiasingConstants, everyReadSeesTheEnvironmentAsItIsNow) {
    ScopedEnvironment environment;
    environment.set("VELORA_SPOTTER_MIN_SIM", "0.7");
    EXPECT_EQ(cbc::defaultSpotterRescueMinSimilarity(), 0.7f);
    environment.set("VELORA_SPOTTER_MIN_SIM", "0.9");
    EXPECT_EQ(cbc::defaultSpotterRescueMinSimilarity(), 0.9f);
    environment.unset("VELORA_SPOTTER_MIN_SIM");
    EXPECT_EQ(cbc::defaultSpotterRescueMinSimilarity(), 0.0f);
}

}  // namespace
}  // namespace velora
