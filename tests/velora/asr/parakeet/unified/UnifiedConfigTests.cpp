/*
 * Pins the streaming geometry and the names that tie it to model files and model inputs. Window
 * length, latency and encoder suffix are derived from the left, chunk and right frame counts,
 * first for the presets and then for a made-up configuration. Further tests cover the text form of
 * the encoder precision and the feature providers that map input names to arrays.
 */
#include "velora/asr/parakeet/unified/UnifiedConfig.h"

#include "support/coreml_models/ScriptedModel.h"
#include "velora/asr/parakeet/unified/UnifiedFeatureProviders.h"
#include "velora/models/ModelNames.h"
#include "velora/models/UnifiedEncoderPrecision.h"

#include <gtest/gtest.h>

namespace {

using velora::UnifiedConfig;
using velora::UnifiedEncoderPrecision;

// Rows are filled by position, so the order of these fields must match the table below. The suffix
// also labels the row in failure messages.
struct UnifiedPresetRow {
    UnifiedConfig config;
    std::int64_t chunkFrames;
    std::int64_t rightFrames;
    std::int64_t windowSamples;
    std::int64_t latencyMs;
    const char* suffix;
};

TEST(UnifiedConfig, PresetsGiveTheirWindowLatencyAndEncoderName) {
    // The window is (left + chunk + right) × 1280 samples, and the latency counts chunk and right
    // only. For 70, 7, 1 that is 78 × 1280 = 99840 samples and 8 × 80 ms = 640 ms.
    const UnifiedPresetRow rows[] = {
        {UnifiedConfig::latency2080ms(), 13, 13, 122880, 2080, "70_13_13"},
        {UnifiedConfig::latency1120ms(), 7, 7, 107520, 1120, "70_7_7"},
        {UnifiedConfig::latency320ms(), 2, 2, 94720, 320, "70_2_2"},
        {UnifiedConfig::latency640ms(), 7, 1, 99840, 640, "70_7_1"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.suffix);
        const UnifiedConfig& c = row.config;
        EXPECT_EQ(c.leftFrames, 70);
        EXPECT_EQ(c.chunkFrames, row.chunkFrames);
        EXPECT_EQ(c.rightFrames, row.rightFrames);
        EXPECT_EQ(c.sampleRate, 16000);
        EXPECT_EQ(c.frameSamples, 1280);
        EXPECT_EQ(c.melFeatures, 128);
        EXPECT_EQ(c.decoderLayers, 2);
        EXPECT_EQ(c.decoderHidden, 640);
        EXPECT_EQ(c.blankIdx, 1024);
        EXPECT_EQ(c.maxSymbolsPerFrame, 10);
        EXPECT_EQ(c.windowSamples(), row.windowSamples);
        EXPECT_EQ(c.latencyMs(), row.latencyMs);
        EXPECT_EQ(c.contextSuffix(), row.suffix);
        EXPECT_EQ(c.chunkSamples(), row.chunkFrames * 1280);
        EXPECT_EQ(c.rightSamples(), row.rightFrames * 1280);
    }
    EXPECT_EQ(UnifiedConfig::defaultConfig(), UnifiedConfig::latency2080ms());
    // The suffix becomes part of the bundle's file name, so a change to its format would make the
    // lookup ask for another file.
    EXPECT_EQ(velora::ModelNames::ParakeetUnified::streamingEncoderFile(UnifiedEncoderPrecision::int8,
                                                                        UnifiedConfig::latency640ms().contextSuffix()),
              "parakeet_unified_encoder_streaming_70_7_1_int8.mlmodelc");
}

TEST(UnifiedConfig, DerivedValuesFollowAnyGeometry) {
    // Unlike the presets, nothing here is a usual value, so a constant left in a formula would
    // show: (3 + 5 + 0) × 100 = 800 samples.
    const UnifiedConfig odd{.leftFrames = 3, .chunkFrames = 5, .rightFrames = 0, .sampleRate = 8000,
                            .frameSamples = 100, .melFeatures = 80, .decoderLayers = 1, .decoderHidden = 8,
                            .blankIdx = 0, .maxSymbolsPerFrame = 1};
    EXPECT_EQ(odd.contextSuffix(), "3_5_0");
    EXPECT_EQ(odd.windowSamples(), 800);
    EXPECT_EQ(odd.latencyMs(), 62);  // 500 samples at 8 kHz, truncated
    UnifiedConfig silent = odd;
    // A rate of 0 gives a latency of 0 and no division by zero.
    silent.sampleRate = 0;
    EXPECT_EQ(silent.latencyMs(), 0);
}

TEST(UnifiedEncoderPrecision, RawValuesRoundTripAndUnknownTextsGiveNothing) {
    const std::pair<const char*, std::optional<UnifiedEncoderPrecision>> rows[] = {
        {"int8", UnifiedEncoderPrecision::int8}, {"fp16", UnifiedEncoderPrecision::fp16},
        {"int4", std::nullopt}, {"INT8", std::nullopt}, {"", std::nullopt}};
    // The match is exact and case-sensitive: "INT8" gives no value, just as an unknown name does.
    for (const auto& [text, expected] : rows) {
        EXPECT_EQ(velora::unifiedEncoderPrecisionFromRawValue(text), expected) << text;
    }
    ASSERT_EQ(velora::allUnifiedEncoderPrecisions.size(), 2u);
    EXPECT_EQ(velora::allUnifiedEncoderPrecisions[0], UnifiedEncoderPrecision::int8);
    EXPECT_EQ(velora::allUnifiedEncoderPrecisions[1], UnifiedEncoderPrecision::fp16);
}

TEST(UnifiedFeatureProviders, EachNameGetsItsOwnArray) {
    using coreml::MLMultiArray;
    // The arrays have equal contents, so only their identity can tell which one a provider
    // returned.
    auto array = [] { return coreml::test::makeArray({1}, {0}); };
    const auto mel = array(), melLength = array();
    const velora::UnifiedEncoderFeatureProvider encoder(mel, melLength);
    const auto h = array(), c = array(), targets = array(), targetLength = array();
    const velora::UnifiedDecoderFeatureProvider decoder(h, c, targets, targetLength);
    const auto encoderStep = array(), decoderStep = array();
    const velora::UnifiedJointDecisionFeatureProvider joint(encoderStep, decoderStep);

    const std::tuple<const coreml::MLFeatureProvider*, const char*, std::shared_ptr<MLMultiArray>> rows[] = {
        {&encoder, "mel", mel},           {&encoder, "mel_length", melLength},
        {&decoder, "h_in", h},            {&decoder, "c_in", c},
        {&decoder, "targets", targets},   {&decoder, "target_length", targetLength},
        {&joint, "encoder_step", encoderStep}, {&joint, "decoder_step", decoderStep},
    };
    for (const auto& [provider, name, expected] : rows) {
        const auto value = provider->featureValue(name);
        ASSERT_TRUE(value.has_value()) << name;
        // Compares the shared pointers, not the numbers: a swap of h_in and c_in would fail here.
        EXPECT_EQ(value->multiArrayValue(), expected) << name;
    }
    // Callers should take valid names from featureNames(), since featureValue() does not reject
    // others: the encoder provider answers even "anything" with the length array.
    EXPECT_EQ(encoder.featureNames(), (std::set<std::string>{"mel", "mel_length"}));
    EXPECT_EQ(decoder.featureNames(), (std::set<std::string>{"targets", "target_length", "h_in", "c_in"}));
    EXPECT_EQ(joint.featureNames(), (std::set<std::string>{"encoder_step", "decoder_step"}));
    // The names are told apart by length and first letter only.
    EXPECT_EQ(encoder.featureValue("anything")->multiArrayValue(), melLength);
}

}  // namespace
