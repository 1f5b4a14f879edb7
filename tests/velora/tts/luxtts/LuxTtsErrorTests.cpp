/*
 * Checks the error type's fixed messages and the relations between the model's numeric constants.
 * The first test builds errors through their factory functions and compares kind and text, then
 * reads back the stored parts. The second computes some constants from others, so that changing
 * one without its partners fails.
 */
#include "velora/tts/luxtts/LuxTtsConstants.h"
#include "velora/tts/luxtts/LuxTtsError.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velora {
namespace {

// Holds an error with the kind and full text expected of it. The error is copied into the vector
// below, so it has to stay copyable.
struct LuxTtsErrorTextCase {
    LuxTtsError error;
    LuxTtsError::Kind kind;
    std::string text;
};

// The list is written by hand, so a new kind of error is not covered until it gets its own row
// here.
TEST(LuxTtsErrorTests, EveryCaseHasItsFixedText) {
    const std::vector<LuxTtsErrorTextCase> cases{
        {LuxTtsError::downloadFailed("offline"), LuxTtsError::Kind::downloadFailed,
         "LuxTTS model download failed: offline"},
        {LuxTtsError::modelFileNotFound("vocoder/Vocoder282.mlmodelc"), LuxTtsError::Kind::modelFileNotFound,
         "LuxTTS model file not found: vocoder/Vocoder282.mlmodelc"},
        {LuxTtsError::corruptedModel("gpu/TextEncoder.mlmodelc", "bad blob"), LuxTtsError::Kind::corruptedModel,
         "LuxTTS model gpu/TextEncoder.mlmodelc failed to load: bad blob"},
        {LuxTtsError::tokenizerFailed("duplicate token: a"), LuxTtsError::Kind::tokenizerFailed,
         "LuxTTS tokenizer failure: duplicate token: a"},
        {LuxTtsError::invalidPromptAudio("empty"), LuxTtsError::Kind::invalidPromptAudio,
         "LuxTTS prompt audio invalid: empty"},
        {LuxTtsError::inputTooLong("300 tokens"), LuxTtsError::Kind::inputTooLong,
         "LuxTTS input exceeds the fixed CoreML shape bucket: 300 tokens"},
        {LuxTtsError::degenerateDuration(5, 9), LuxTtsError::Kind::degenerateDuration,
         "LuxTTS duration estimate is degenerate: features length 5 < token count 9 yields < 1 frame per token, "
         "which would collapse every frame onto the pad slot (prompt too short or too many tokens)"},
        {LuxTtsError::inferenceFailed("TextEncoder", "no token_embeds"), LuxTtsError::Kind::inferenceFailed,
         "LuxTTS inference failed at TextEncoder: no token_embeds"},
        {LuxTtsError::notInitialized(), LuxTtsError::Kind::notInitialized,
         "LuxTTS is not initialized. Call initialize() first."},
    };
    // The kind is checked apart from the text, since a factory could build the right message under
    // the wrong kind.
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.kind(), c.kind) << c.text;
        EXPECT_EQ(c.error.errorDescription(), c.text);
        // Callers that catch by the standard exception interface see what(), so it must give the
        // same text as errorDescription(). EXPECT_STREQ compares the characters; EXPECT_EQ on two
        // char pointers would compare addresses.
        EXPECT_STREQ(c.error.what(), c.text.c_str());
    }
    // Different one-letter arguments reveal a swap: the file goes to message() and the cause to
    // underlying().
    const auto corrupted = LuxTtsError::corruptedModel("f", "u");
    EXPECT_EQ(corrupted.message(), "f");
    EXPECT_EQ(corrupted.underlying(), "u");
    // Unequal numbers serve the same purpose here, with the features length first and the token
    // count second.
    const auto degenerate = LuxTtsError::degenerateDuration(5, 9);
    EXPECT_EQ(degenerate.featuresLength(), 5);
    EXPECT_EQ(degenerate.tokensCount(), 9);
}

TEST(LuxTtsErrorTests, ConstantsAgreeWithEachOther) {
    // The cast drops any fraction of a sample, so the constant must be the product rounded down.
    EXPECT_EQ(LuxTtsConstants::maxPromptSamples,
              static_cast<int>(LuxTtsConstants::maxPromptSeconds * LuxTtsConstants::melSampleRate));
    // Hop and sample rate both double, so one hop lasts equally long at either rate. Changing only
    // one of them would break that match.
    EXPECT_EQ(LuxTtsConstants::hop48k, 2 * LuxTtsConstants::hopLength);
    EXPECT_EQ(LuxTtsConstants::outputSampleRate, 2 * LuxTtsConstants::melSampleRate);
    // The order matters as well as the values: the smaller bucket comes first.
    EXPECT_EQ(LuxTtsConstants::vocoderBuckets[0], 282);
    EXPECT_EQ(LuxTtsConstants::vocoderBuckets[1], 555);
    EXPECT_EQ(LuxTtsConstants::featDim, LuxTtsConstants::nMels);
}

}  // namespace
}  // namespace velora
