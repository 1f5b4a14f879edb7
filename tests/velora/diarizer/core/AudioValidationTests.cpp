/*
 * Checks the tests applied to audio before diarization and to embeddings after extraction. Audio
 * validation collects each problem it finds together with the duration, whereas embedding
 * validation gives a plain yes or no. The cases sit close to the limits to show on which side an
 * exact value falls.
 */
#include "velora/diarizer/core/AudioValidation.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using velora::AudioValidation;
using velora::AudioValidationResult;

const std::string tooShort = "Audio too short (minimum 1 second)";
const std::string noAudio = "No audio data";
const std::string tooQuiet = "Audio too quiet or silent";

TEST(AudioValidationChecks, IssuesComeInCheckOrderWithTheDuration) {
    // Durations follow from 16000 samples per second, so 15999 samples miss the minimum by one.
    // Several issues can be reported together, and their order matters because the lists are
    // compared directly. Empty input gets three, since its energy counts as 0.
    const struct {
        const char* name;
        std::vector<float> samples;
        AudioValidationResult expected;
    } cases[] = {
        {"empty", {}, {false, 0.0f, {tooShort, noAudio, tooQuiet}}},
        {"15999 loud samples", std::vector<float>(15999, 0.5f), {false, 15999.0f / 16000.0f, {tooShort}}},
        {"one second loud", std::vector<float>(16000, -0.5f), {true, 1.0f, {}}},
        {"two seconds of silence", std::vector<float>(32000, 0.0f), {false, 2.0f, {tooQuiet}}},
        {"just below the energy floor", std::vector<float>(32000, 0.0099f), {false, 2.0f, {tooQuiet}}},
        {"short and quiet", std::vector<float>(100, 0.0f), {false, 100.0f / 16000.0f, {tooShort, tooQuiet}}},
    };
    const AudioValidation validation;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(validation.validateAudio(c.samples), c.expected);
    }
}

TEST(AudioValidationChecks, AnRmsOfExactlyTheFloorPasses) {
    const AudioValidation validation;
    // One sample of 0.01 must give back exactly 0.01 after squaring and taking the root, or the
    // boundary check below would be testing another value.
    EXPECT_EQ(validation.calculateRMSEnergy(std::vector<float>{0.01f}), 0.01f);
    EXPECT_EQ(validation.validateAudio(std::vector<float>{0.01f}).issues, std::vector<std::string>{tooShort});
    // The mean of the squares is (9 + 16) / 2 = 12.5.
    EXPECT_EQ(validation.calculateRMSEnergy(std::vector<float>{3.0f, -4.0f}), std::sqrt(12.5f));
    EXPECT_EQ(validation.calculateRMSEnergy({}), 0.0f);
}

TEST(AudioValidationChecks, EmbeddingsNeedFiniteValuesAndANormAboveOneTenth) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    const struct {
        const char* name;
        std::vector<float> embedding;
        bool valid;
    } cases[] = {
        {"empty", {}, false},
        {"all zeros", std::vector<float>(256, 0.0f), false},
        {"norm exactly 0.1", {0.1f}, false},
        {"norm just above 0.1", {0.06f, 0.08f, 0.001f}, true},
        {"unit vector", {0.6f, 0.8f}, true},
        {"a NaN beside large values", {100.0f, nan, 100.0f}, false},
        {"an infinity", {infinity, 1.0f}, false},
        {"a negative infinity", {-infinity}, false},
    };
    const AudioValidation validation;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(validation.validateEmbedding(c.embedding), c.valid);
    }
}

}  // namespace
