/*
 * Pins down the values that speech segmentation rests on: how a configuration and a detector
 * threshold give a speech and a silence threshold, which constructor arguments are refused, how
 * segment times become sample positions, and what initial states and error texts contain. The
 * first two tests walk through tables whose row names appear in failures. No model or audio is
 * involved.
 */
#include "velora/vad/VadConfig.h"
#include "velora/vad/VadError.h"
#include "velora/vad/VadSegment.h"
#include "velora/vad/VadStream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

using velora::VadSegmentationConfig;

constexpr double infinity = std::numeric_limits<double>::infinity();
// Inside this namespace the constant hides the function `nan`, which <cmath> may also declare
// globally.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(VadThresholds, SpeechAndSilenceThresholdsFromTheConfiguration) {
    struct Case {
        const char* name;
        std::optional<float> negative;
        float offset;
        float detector;
        float speech;
        float silence;
    };
    // Without a configured silence threshold, the detector's value is the speech threshold and
    // silence lies one offset below it, but not under 0.01: 0.1 - 0.15 is negative and becomes
    // 0.01. A configured one replaces the detector's 0.85 altogether: 0.9 + 0.15 is capped at 1,
    // while 0.4 + 0.15 stays 0.55.
    const Case cases[] = {
        {"defaults", std::nullopt, 0.15f, 0.85f, 0.85f, 0.85f - 0.15f},
        {"low speech threshold keeps silence at 0.01", std::nullopt, 0.15f, 0.1f, 0.1f, 0.01f},
        {"configured silence threshold caps speech at 1", 0.9f, 0.15f, 0.85f, 1.0f, 0.9f},
        {"configured silence threshold below the cap", 0.4f, 0.15f, 0.85f, 0.4f + 0.15f, 0.4f},
    };
    for (const auto& c : cases) {
        VadSegmentationConfig config;
        config.negativeThreshold = c.negative;
        config.negativeThresholdOffset = c.offset;
        const auto [speech, silence] = config.thresholds(c.detector);
        // Exact equality works because the table spells out the same float arithmetic; a rounded
        // decimal could differ in the last bit.
        EXPECT_EQ(speech, c.speech) << c.name;
        EXPECT_EQ(silence, c.silence) << c.name;
    }
    VadSegmentationConfig config;
    // Set directly on the field, the NaN meets no constructor check. The floor must still win, and
    // with std::max that depends on the order of the arguments.
    config.negativeThresholdOffset = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(config.effectiveNegativeThreshold(0.85f), 0.01f);
}

TEST(VadSegmentationConfig, TheConstructorAcceptsOnlyValuesInTheirRanges) {
    struct Case {
        const char* name;
        // These defaults form an accepted configuration, and each refused row changes one value,
        // which alone explains the refusal. Designated initializers have to follow this
        // declaration order.
        double minSpeech = 0.15, minSilence = 0.75, maxSpeech = 14.0, padding = 0.1;
        float split = 0.3f;
        std::optional<float> negative = std::nullopt;
        float offset = 0.15f;
        double minSilenceAtMax = 0.098;
        bool accepted = true;
    };
    // Infinity is accepted as the longest speech but not as the shortest. NaN makes every ordered
    // comparison false, so a check such as `x < 0 || x > 1` would let it through.
    const Case cases[] = {
        {"defaults"},
        {.name = "endless speech", .maxSpeech = infinity},
        {.name = "split threshold 1", .split = 1.0f},
        {.name = "silence threshold 0", .negative = 0.0f},
        {.name = "zero durations", .minSpeech = 0, .minSilence = 0, .padding = 0, .minSilenceAtMax = 0},
        {.name = "no longest speech", .maxSpeech = 0, .accepted = false},
        {.name = "negative offset", .offset = -0.01f, .accepted = false},
        {.name = "negative padding", .padding = -0.1, .accepted = false},
        {.name = "silence threshold above 1", .negative = 1.01f, .accepted = false},
        {.name = "split threshold NaN", .split = std::numeric_limits<float>::quiet_NaN(), .accepted = false},
        {.name = "NaN longest speech", .maxSpeech = nan, .accepted = false},
        {.name = "endless minimum speech", .minSpeech = infinity, .accepted = false},
        {.name = "NaN minimum silence", .minSilence = nan, .accepted = false},
    };
    for (const auto& c : cases) {
        auto make = [&] {
            return VadSegmentationConfig(c.minSpeech, c.minSilence, c.maxSpeech, c.padding, c.split, c.negative, c.offset,
                                         c.minSilenceAtMax, true);
        };
        if (c.accepted) EXPECT_NO_THROW(make()) << c.name;
        else EXPECT_THROW(make(), std::invalid_argument) << c.name;
    }
}

TEST(VadValues, SegmentSamplesStatesAndErrorTexts) {
    const velora::VadSegment segment{1.0, 2.5};
    EXPECT_EQ(segment.duration(), 1.5);
    EXPECT_EQ(segment.startSample(16000), 16000);
    EXPECT_EQ(segment.endSample(16000), 40000);
    EXPECT_EQ(segment.sampleCount(16000), 24000);
    // Each end is truncated before subtracting: 15999.84 becomes 15999 and 16000.16 becomes 16000,
    // giving 1. Truncating the difference of 0.32 would give 0.
    EXPECT_EQ((velora::VadSegment{0.99999, 1.00001}.sampleCount(16000)), 16000 - 15999);

    const auto state = velora::VadState::initial();
    EXPECT_EQ(state.hiddenState, std::vector<float>(128, 0.0f));
    EXPECT_EQ(state.cellState, std::vector<float>(128, 0.0f));
    EXPECT_EQ(state.context, std::vector<float>(64, 0.0f));
    const auto stream = velora::VadStreamState::initial();
    EXPECT_FALSE(stream.triggered);
    EXPECT_FALSE(stream.tempEndSample.has_value());
    EXPECT_EQ(stream.processedSamples, 0);

    EXPECT_STREQ(velora::VadError::modelProcessingFailed("No VAD output").what(), "Model processing failed: No VAD output");
    EXPECT_STREQ(velora::VadError::notInitialized().what(), "VAD system not initialized");
    EXPECT_STREQ(velora::VadError::modelLoadingFailed().what(), "Failed to load VAD model");
}

}  // namespace
