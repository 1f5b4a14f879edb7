/*
 * Checks three in-place audio filters, a high-pass, a low-pass and a shelf that lowers the highs,
 * and the chain that runs them. Single filters are held against tables of expected samples, an
 * independently written recurrence and their gain at the two ends of the spectrum. The chain is
 * then compared with the same filters called one by one, so its test settles order and conditions
 * but relies on the earlier tests for the sound itself. Since the filters overwrite their buffer,
 * the tests work on copies wherever the input is needed again.
 */
#include "velora/tts/shared/AudioPostProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace post = velora::AudioPostProcessor;
using Samples = std::vector<float>;

namespace {

// Tables hold seven decimals of the exact 32-bit results.
constexpr float tolerance = 2e-7f;

// The size check comes first because the loop indexes both vectors by the length of the first. Its
// failure leaves only this helper, and the calling test carries on.
void expectNear(const Samples& actual, const Samples& expected, float within, const std::string& label) {
    ASSERT_EQ(actual.size(), expected.size()) << label;
    for (std::size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], within) << label << " [" << i << "]";
}

// Deterministic noise in [-1, 1).
Samples noise(std::size_t count) {
    Samples samples(count);
    std::uint32_t state = 12345;
    for (auto& sample : samples) {
        // Unsigned arithmetic wraps modulo 2^32 by definition, so the sequence is the same on
        // every platform.
        state = state * 1664525u + 1013904223u;
        // The shift leaves 24 bits, which a float holds exactly. Dividing by 2^23 gives 0 up to
        // just under 2, and subtracting 1 centres that on zero.
        sample = static_cast<float>(state >> 8) / static_cast<float>(1u << 23) - 1.0f;
    }
    return samples;
}

TEST(AudioPostProcessor, FiltersGiveTheirDefinedSamples) {
    struct Case {
        const char* call;
        std::function<void(Samples&)> apply;
        Samples input;
        Samples expected;
    };
    // The high-pass rows show that the first sample passes unchanged while the filter's output
    // memory starts at 0. At 1000 Hz with cut-off 100 the factor is about 0.61413, so {0.5, 1, 0}
    // gives 0.61413 * (0 + 0.5) = 0.30707 and then 0.61413 * (0.30707 - 1) = -0.42555. This is
    // also why a constant drops to 0 from its second sample on.
    const Case cases[] = {
        {"removeRumble 1000 Hz, cut-off 100", [](Samples& x) { post::removeRumble(x, 1000, 100); },
         {0.5f, 1, 0}, {0.5f, 0.3070652f, -0.4255524f}},
        {"removeRumble 24000 Hz, cut-off 80", [](Samples& x) { post::removeRumble(x, 24000, 80); },
         {0, 1, 1, 1}, {0, 0.9794857f, 0.9593922f, 0.9397110f}},
        {"removeRumble of a constant", [](Samples& x) { post::removeRumble(x, 24000, 80); },
         {2, 2, 2, 2}, {2, 0, 0, 0}},
        {"smoothHighFrequencies 1000 Hz, cut-off 100",
         [](Samples& x) { post::smoothHighFrequencies(x, 1000, 100); }, {0, 1, 1}, {0, 0.3858695f, 0.6228438f}},
        {"deEss impulse", [](Samples& x) { post::deEss(x, 24000, 6000, -3); },
         {1, 0, 0, 0}, {0.8413951f, 0.1700634f, 0.0171867f, -0.0277361f}},
        {"deEss at 0 dB", [](Samples& x) { post::deEss(x, 24000, 6000, 0); },
         {1, 0.5f, -0.25f}, {1, 0.5f, -0.25f}},
    };
    for (const auto& c : cases) {
        Samples samples = c.input;
        c.apply(samples);
        expectNear(samples, c.expected, tolerance, c.call);
    }
}

TEST(AudioPostProcessor, ShortBuffersAreLeftAlone) {
    const std::vector<std::pair<const char*, std::function<void(Samples&)>>> filters = {
        {"removeRumble", [](Samples& x) { post::removeRumble(x, 24000, 80); }},
        {"smoothHighFrequencies", [](Samples& x) { post::smoothHighFrequencies(x, 24000, 10000); }},
        {"deEss", [](Samples& x) { post::deEss(x, 24000, 6000, -3); }},
        {"chain", [](Samples& x) { post::applyTtsPostProcessing(x, 24000, -3, true); }},
    };
    for (const auto& [name, apply] : filters) {
        for (const Samples& input : {Samples{}, Samples{0.75f}}) {
            Samples samples = input;
            apply(samples);
            EXPECT_EQ(samples, input) << name << " of " << input.size();
        }
    }
    // The de-esser needs more samples than the other filters: two also come back untouched.
    Samples two{0.75f, -0.5f};
    post::deEss(two, 24000, 6000, -3);
    EXPECT_EQ(two, (Samples{0.75f, -0.5f}));
}

// Transposed direct form II with the coefficients of a 6000 Hz, -3 dB shelf
// at 24000 Hz, worked out independently.
TEST(AudioPostProcessor, DeEsserUsesTheShelfCoefficients) {
    // The coefficients are already divided by a0. Their gain at 0 Hz is (b0 + b1 + b2) / (1 + a1 +
    // a2) = 1.07225 / 1.07225 = 1, and at half the sample rate (b0 - b1 + b2) / (1 - a1 + a2) =
    // 0.90218 / 1.27437 = 0.708, which is -3 dB.
    const float b0 = 0.84139514f, b1 = 0.085031606f, b2 = 0.14581876f, a1 = -0.10106043f, a2 = 0.17330593f;
    const Samples input = noise(256);
    Samples expected(input.size());
    float s1 = 0, s2 = 0;
    for (std::size_t i = 0; i < input.size(); ++i) {
        const float y = b0 * input[i] + s1;
        // s1 needs the s2 of the previous sample, so it has to be updated before s2 is
        // overwritten.
        s1 = s2 + (b1 * input[i] - a1 * y);
        s2 = b2 * input[i] - a2 * y;
        expected[i] = y;
    }
    Samples samples = input;
    post::deEss(samples, 24000, 6000, -3);
    expectNear(samples, expected, 1e-6f, "deEss");
}

TEST(AudioPostProcessor, DeEsserCutsOnlyTheHighs) {
    // Unity gain at 0 Hz; the reduction at half the sample rate.
    Samples constant(400, 0.5f);
    post::deEss(constant, 24000, 6000, -6);
    // Only the last sample is checked, after 400 samples have let the filter's start-up ripple die
    // away.
    EXPECT_NEAR(constant.back(), 0.5f, 1e-5f);
    Samples alternating(400);
    for (std::size_t i = 0; i < alternating.size(); ++i) alternating[i] = i % 2 == 0 ? 0.5f : -0.5f;
    post::deEss(alternating, 24000, 6000, -6);
    // Samples of alternating sign are a tone at half the sample rate, where -6 dB leaves 0.5 *
    // 0.501 = 0.251. The absolute value is taken because the last sample is negative.
    EXPECT_NEAR(std::fabs(alternating.back()), 0.5f * std::pow(10.0f, -6.0f / 20), 1e-4f);
}

TEST(AudioPostProcessor, ChainIsRumbleThenDeEssThenSmoothing) {
    const Samples input = noise(500);
    const auto rumble = [&] {
        Samples x = input;
        post::removeRumble(x, 24000, 80);
        return x;
    };
    struct Case {
        float amount;
        bool smoothing;
        bool deEssed;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Only a negative amount switches the de-esser on. Zero and positive amounts skip it, and so
    // does NaN, for which an ordered comparison is false.
    const Case cases[] = {
        {-3, false, true}, {-6, true, true}, {0, false, false}, {2, false, false}, {nan, false, false},
        {0, true, false}, {-3, true, true},
    };
    for (const auto& c : cases) {
        Samples expected = rumble();
        if (c.deEssed) post::deEss(expected, 24000, 6000, c.amount);
        if (c.smoothing) post::smoothHighFrequencies(expected, 24000, 10000);
        Samples samples = input;
        post::applyTtsPostProcessing(samples, 24000, c.amount, c.smoothing);
        // Exact equality is intended: a different order of filters would already show in the
        // rounding.
        EXPECT_EQ(samples, expected) << "amount " << c.amount << (c.smoothing ? " smoothing" : "");
    }
    // Too short to de-ess: the high-pass, then the low-pass when asked.
    for (const bool smoothing : {false, true}) {
        Samples two{0.25f, 1};
        post::applyTtsPostProcessing(two, 24000, -3, smoothing);
        Samples expected{0.25f, 1};
        post::removeRumble(expected, 24000, 80);
        if (smoothing) post::smoothHighFrequencies(expected, 24000, 10000);
        EXPECT_EQ(two, expected) << smoothing;
    }
}

}  // namespace
