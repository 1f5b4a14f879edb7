/*
 * Checks how the contents of a model folder are interpreted: vocabulary JSON becomes a map from id
 * to piece, an input length selects a bucket, and samples are scaled into a batch of one.
 */
#include "velora/asr/RecognizerModelFolder.h"

#include "velora/asr/parakeet/ASRError.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace velora {
namespace {

// Returns the message of an ASRError, or an empty string if the action succeeds. Another exception
// type passes through and fails the test.
std::string failureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const ASRError& error) {
        return error.what();
    }
    return "";
}

TEST(RecognizerModelFolder, VocabularyIsAnArrayOrAnObjectOfStrings) {
    using Map = std::unordered_map<int, std::string>;
    EXPECT_EQ(RecognizerModelFolder::parseVocabulary(R"(["a", "b"])"), (Map{{0, "a"}, {1, "b"}}));
    // The sign is parsed, so "+5" becomes 5, while the non-numeric key "word" is skipped without
    // failing the whole file.
    EXPECT_EQ(RecognizerModelFolder::parseVocabulary(R"({"0": "x", "+5": "y", "word": "z", "-1": "m"})"),
              (Map{{0, "x"}, {5, "y"}, {-1, "m"}}));
    for (const char* broken : {"[1]", R"({"1": 2})", "{", "\"text\"", "7"}) {
        EXPECT_EQ(failureOf([&] { RecognizerModelFolder::parseVocabulary(broken); }),
                  "ASR processing failed: Failed to parse vocab.json (expected array or dict)")
            << broken;
    }
}

TEST(RecognizerModelFolder, Buckets) {
    const std::vector<int64_t> buckets{128, 256, 512};
    EXPECT_EQ(RecognizerModelFolder::pickBucket(buckets, 0), 128);
    // 257 no longer fits 256 and moves up to 512; 513 exceeds every bucket and gets the largest.
    EXPECT_EQ(RecognizerModelFolder::pickBucket(buckets, 257), 512);
    EXPECT_EQ(RecognizerModelFolder::pickBucket(buckets, 513), 512);
}

TEST(RecognizerModelFolder, TheWaveformIsScaledToSixteenBitRange) {
    const std::vector<float> samples{0.5f, -1.0f};
    const auto waveform = RecognizerModelFolder::scaledWaveform(samples, 32768.0f);
    EXPECT_EQ(waveform->shape(), (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(waveform->value(0), 16384.0);
    EXPECT_EQ(waveform->value(1), -32768.0);
}

}  // namespace
}  // namespace velora
