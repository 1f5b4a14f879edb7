#include "tamo/engines/OfflineSpeakers.h"

#include "velora/diarizer/offline/ScriptedEmbeddingModels.h"
#include "velora/diarizer/offline/ScriptedPldaRho.h"
#include "velora/diarizer/offline/ScriptedSegmentation.h"
#include "velora/diarizer/offline/ToneVoices.h"

#include <gtest/gtest.h>

namespace {

using namespace offlinetest;

// A print is the mean of its speaker's window embeddings; a window at a
// change of speaker may lend it a little of the neighbour's voice.
void expectVoice(const std::vector<float>& print, int voice) {
    const auto expected = ScriptedEmbedding::voice(voice);
    ASSERT_EQ(print.size(), expected.size());
    for (std::size_t d = 0; d < print.size(); ++d) EXPECT_NEAR(print[d], expected[d], 0.01) << "voice " << voice;
}

// The offline diarizer on its tone-voice test models: voice 1, then voice 4
// after a 0.3 s gap, each long enough to be kept as a turn.
TEST(OfflineSpeakers, SegmentsAndPrintsKeepTheDiarizersIdsAndTimes) {
    ScriptedSegmentation segmentation;
    ScriptedFBank fbank;
    ScriptedEmbedding embedding;
    ScriptedPldaRho rho{{.scale = 32.0}};
    auto manager = std::make_shared<velora::OfflineDiarizerManager>(velora::OfflineDiarizerConfig::defaultConfig());
    manager->initialize({segmentation.model, fbank.model, embedding.model, rho.model, std::vector<double>(128, 1.0), 0.5});
    tamo::OfflineSpeakers speakers(manager);

    const auto samples = toneRecording({{1, 0.0, 12.0}, {4, 12.3, 24.0}}, 25.0);
    const auto diarization = speakers.diarize(samples);

    ASSERT_EQ(diarization.segments.size(), 2u);
    EXPECT_EQ(diarization.segments[0].speakerId, "S1");
    EXPECT_EQ(diarization.segments[1].speakerId, "S2");
    EXPECT_NEAR(diarization.segments[0].start, 0.0, 0.035);
    EXPECT_NEAR(diarization.segments[0].end, 12.0, 0.035);
    EXPECT_NEAR(diarization.segments[1].start, 12.3, 0.035);
    EXPECT_NEAR(diarization.segments[1].end, 24.0, 0.035);
    ASSERT_EQ(diarization.prints.size(), 2u);
    expectVoice(diarization.prints.at("S1"), 1);
    expectVoice(diarization.prints.at("S2"), 4);
}

}  // namespace
