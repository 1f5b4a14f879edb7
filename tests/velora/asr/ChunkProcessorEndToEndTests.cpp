// Long recordings through the batch recogniser: an in-memory array and a
// disk-backed file go through the chunk processor on recognisers that share
// one content-coded model set, and come back with the scripted transcript.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "ChunkTestSupport.h"
#include "velora/asr/parakeet/AsrManager.h"

namespace velora {
namespace {

constexpr int64_t minute = 60 * 16000;

std::string endToEndTranscriptOf(const content_coded::ScriptedSpeech& speech) {
    return content_coded::textOf(speech.tokens, content_coded::makeVocabulary());
}

TEST(ChunkProcessorEndToEndTest, TenMinuteArrayComesBackExactly) {
    const auto speech = content_coded::makeScriptedSpeech(10 * minute, 7);
    for (int64_t concurrency : {1, 4}) {
        const auto models = std::make_shared<content_coded::Models>();
        const auto manager = AsrManager::create(content_coded::config(concurrency), models->modelSet());
        TdtDecoderState state = TdtDecoderState::make(manager->decoderLayerCount());
        const ASRResult result = manager->transcribe(speech.samples, state);
        EXPECT_EQ(result.text, endToEndTranscriptOf(speech)) << concurrency;
        ASSERT_TRUE(result.tokenTimings);
        EXPECT_EQ(result.tokenTimings->size(), speech.tokens.size()) << concurrency;
        EXPECT_DOUBLE_EQ(result.duration, 600.0);
        // The caller's state is not used for long audio.
        EXPECT_FALSE(state.lastToken) << concurrency;
    }
}

TEST(ChunkProcessorEndToEndTest, HourLongFileComesBackExactly) {
    const auto speech = content_coded::makeScriptedSpeech(60 * minute, 11);
    const auto folder = std::filesystem::temp_directory_path() / ("chunk-end-to-end-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    content_coded::writeWav(folder / "hour.wav", speech.samples);
    for (int64_t concurrency : {1, 4}) {
        const auto models = std::make_shared<content_coded::Models>();
        const auto manager = AsrManager::create(content_coded::config(concurrency), models->modelSet());
        TdtDecoderState state = TdtDecoderState::make(manager->decoderLayerCount());
        const ASRResult result = manager->transcribe(folder / "hour.wav", state);
        EXPECT_EQ(result.text, endToEndTranscriptOf(speech)) << concurrency;
        EXPECT_EQ(result.tokenTimings->size(), speech.tokens.size()) << concurrency;
        EXPECT_DOUBLE_EQ(result.duration, 3600.0);
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace velora
