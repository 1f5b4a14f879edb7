// Long recordings through the batch recogniser: an in-memory array and a
// disk-backed file go through the chunk processor on recognisers that share
// one content-coded model set, and come back with the scripted transcript.
#include <gtest/gtest.h>

#include "ChunkTestSupport.h"
#include "support/coreml_bundles/BundleWriter.h"
#include "velora/asr/parakeet/AsrManager.h"

namespace velora {
namespace {

constexpr int64_t minute = 60 * 16000;

std::string endToEndTranscriptOf(const content_coded::ScriptedSpeech& speech) {
    return content_coded::textOf(speech.tokens, content_coded::makeVocabulary());
}

TEST(ChunkProcessorEndToEndTest, MinutesOfArrayComeBackExactly) {
    const auto speech = content_coded::makeScriptedSpeech(4 * minute, 7);
    for (int64_t concurrency : {1, 4}) {
        const auto models = std::make_shared<content_coded::Models>();
        const auto manager = AsrManager::create(content_coded::config(concurrency), models->modelSet());
        TdtDecoderState state = TdtDecoderState::make(manager->decoderLayerCount());
        const ASRResult result = manager->transcribe(speech.samples, state);
        EXPECT_EQ(result.text, endToEndTranscriptOf(speech)) << concurrency;
        ASSERT_TRUE(result.tokenTimings);
        EXPECT_EQ(result.tokenTimings->size(), speech.tokens.size()) << concurrency;
        EXPECT_DOUBLE_EQ(result.duration, 240.0);
        // The caller's state is not used for long audio.
        EXPECT_FALSE(state.lastToken) << concurrency;
    }
}

// Twenty minutes: past 2^24 samples, where a sample position held in single
// precision would no longer be exact.
TEST(ChunkProcessorEndToEndTest, LongFileComesBackExactly) {
    const auto speech = content_coded::makeScriptedSpeech(20 * minute, 11);
    ASSERT_GT(static_cast<int64_t>(speech.samples.size()), int64_t{1} << 24);
    const coreml::testing::TemporaryFolder temporary;
    const auto& folder = temporary.path();
    content_coded::writeWav(folder / "long.wav", speech.samples);
    for (int64_t concurrency : {1, 4}) {
        const auto models = std::make_shared<content_coded::Models>();
        const auto manager = AsrManager::create(content_coded::config(concurrency), models->modelSet());
        TdtDecoderState state = TdtDecoderState::make(manager->decoderLayerCount());
        const ASRResult result = manager->transcribe(folder / "long.wav", state);
        EXPECT_EQ(result.text, endToEndTranscriptOf(speech)) << concurrency;
        EXPECT_EQ(result.tokenTimings->size(), speech.tokens.size()) << concurrency;
        EXPECT_DOUBLE_EQ(result.duration, 1200.0);
    }
}

}  // namespace
}  // namespace velora
