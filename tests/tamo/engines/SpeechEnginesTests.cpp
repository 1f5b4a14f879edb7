#include "support/coreml_bundles/BundleWriter.h"
#include "support/hub/LocalHub.h"
#include "support/pipeline/ScriptedEngines.h"
#include "support/speech_bundles/SpeechBundles.h"
#include "tamo/core/Pipeline.h"
#include "tamo/engines/AsrWords.h"
#include "tamo/engines/SpeechEngines.h"
#include "velora/asr/AsrManagerTestSupport.h"
#include "velora/asr/ParakeetModelFixtures.h"
#include "velora/asr/parakeet/AsrModelsError.h"
#include "velora/diarizer/nemotron3/NemotronBundles.h"
#include "velora/shared/download/ModelHub.h"
#include "velora/shared/download/ModelRegistry.h"
#include "velora/shared/download/ScopedEnvironment.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using velora::AsrModelVersion;
using velora::scripted_parakeet::ScriptedParakeetModels;

constexpr std::string_view nemotronRepo = "Corvane/nemotron-3-diarization-coreml";

// The recogniser on scripted models (its words: alpha bravo charlie in every
// window), the end-to-end diarizer through the production loader from the
// local hub, and a scripted offline diarizer.
class MixedLoader : public tamo::EngineLoader {
public:
    MixedLoader(std::shared_ptr<velora::AsrManager> manager, std::shared_ptr<tamo::testing::ScriptedLoader> offline)
        : manager_(std::move(manager)), offline_(std::move(offline)) {}
    std::shared_ptr<tamo::WordsEngine> loadWords(const fs::path&) override {
        return std::make_shared<tamo::AsrWords>(manager_);
    }
    std::shared_ptr<tamo::SpeakersEngine> loadSpeakers() override { return tamo::SpeechEngines().loadSpeakers(); }
    std::shared_ptr<tamo::OfflineEngine> loadOffline() override { return offline_->loadOffline(); }

private:
    std::shared_ptr<velora::AsrManager> manager_;
    std::shared_ptr<tamo::testing::ScriptedLoader> offline_;
};

class SpeechEnginesTest : public ::testing::Test {
protected:
    SpeechEnginesTest() {
        environment_.clearHubVariables().set("XDG_DATA_HOME", data_.path().string());
        velora::ModelRegistry::setBaseURL(hub_.baseURL());
        velora::ModelHub::setOfflineMode(false);
        velora::nemotron_test::writeRepository(hub_.filePath(std::string(nemotronRepo), ""),
                                               velora::Nemotron3Config::fast128());
    }

    velora::testing::ScopedEnvironment environment_;
    coreml::testing::TemporaryFolder data_;
    testsupport::LocalHub hub_;
};

TEST_F(SpeechEnginesTest, AMeetingThroughTheRealRecogniserAndDiarizer) {
    ScriptedParakeetModels models(AsrModelVersion::ultra, {{1, 100}, {2, 101}, {3, 102}},
                                  velora::asr_manager_test::wordVocabulary());
    auto manager = velora::AsrManager::create(velora::asr_manager_test::makeConfig(), models.modelSet());
    auto offline = std::make_shared<tamo::testing::ScriptedLoader>();
    tamo::Pipeline pipeline(std::make_shared<MixedLoader>(manager, offline));
    pipeline.prepare(data_.path() / "unused");
    ASSERT_TRUE(pipeline.ready());

    // The mic hears exactly what the speakers play: all of it is echo.
    const auto others = velora::asr_manager_test::loudAudio(3 * 16000);
    const auto result = pipeline.process(others, others);
    ASSERT_EQ(result.turns.size(), 1u);
    EXPECT_EQ(result.turns[0].speaker, "Speaker 1");
    EXPECT_EQ(result.turns[0].text, "alpha bravo charlie");
    EXPECT_NEAR(result.turns[0].start, 0.0, 1e-6);
    EXPECT_NEAR(result.turns[0].end, 0.24, 1e-6);
    EXPECT_EQ(result.speakers, (std::vector<std::string>{"Speaker 1"}));
    EXPECT_EQ(result.timings.at("mic_words_heard"), 3);
    EXPECT_EQ(result.timings.at("mic_words_kept"), 0);
    EXPECT_TRUE(result.timings.contains("nemotron"));
    EXPECT_TRUE(result.timings.contains("vbx"));
    EXPECT_FALSE(result.timings.contains("diarizer_vbx"));
    EXPECT_EQ(offline->calls(), (std::vector<std::string>{"offline:48000"}));
    EXPECT_TRUE(fs::exists(data_.path() / "Velora" / "Models" / "nemotron-3-diarization"));
}

TEST_F(SpeechEnginesTest, RecogniserComesFromTheSpeechModelFolder) {
    const fs::path folder = data_.path() / "parakeet-ultra-coreml";
    EXPECT_THROW(tamo::SpeechEngines().loadWords(folder), velora::AsrModelsError);
    velora::testing::writeModelSet(folder, AsrModelVersion::ultra);
    EXPECT_NE(tamo::SpeechEngines().loadWords(folder), nullptr);
}

// The test recogniser gives each stretch's word at its start wherever a
// loud stretch ends within its 80 ms frames: a frame that is part loud is no
// soft word standing in for the next stretch's (which the decoder would drop
// as a repeat, so words would move between voices with the recording's start).
TEST_F(SpeechEnginesTest, TheTestRecogniserHearsOneWordPerStretchAtEveryPhase) {
    namespace bundles = testsupport::speech_bundles;
    const fs::path folder = data_.path() / "speech";
    bundles::writeRecogniser(folder);
    const auto recogniser = tamo::SpeechEngines().loadWords(folder);
    // The loud stretch ends 60 ms into a frame, plus the shift: the shifts
    // sweep the frame's last 10 ms hop, where a partly loud hop is quieter
    // than loud.
    for (double shift = 0; shift <= 20; shift += 2.5) {
        SCOPED_TRACE(shift);
        const double offset = shift / 1000.0;
        const auto samples = bundles::recording(
            {{bundles::voiceB, 0.5 + offset, 1.5 + offset}, {bundles::voiceA, 2.0 + offset, 3.0 + offset}}, 4, 16000);
        const auto words = recogniser->words(samples);
        ASSERT_EQ(words.size(), 2u);
        EXPECT_EQ(words[0].word, bundles::loudWord);
        EXPECT_EQ(words[1].word, bundles::softWord);
        // The soft word is timed at its stretch's start, give or take a frame.
        EXPECT_NEAR(words[1].startTime, 2.0 + offset, 0.1);
    }
}

// The hub serves the recogniser's and the end-to-end diarizer's models but
// not the offline diarizer's: the pipeline stays not ready.
TEST_F(SpeechEnginesTest, AnOfflineDiarizerThatCannotLoadKeepsThePipelineNotReady) {
    tamo::Pipeline pipeline(std::make_shared<tamo::SpeechEngines>());
    const fs::path folder = data_.path() / "parakeet-ultra-coreml";
    velora::testing::writeModelSet(folder, AsrModelVersion::ultra);
    EXPECT_ANY_THROW(pipeline.prepare(folder));
    EXPECT_FALSE(pipeline.ready());
}

}  // namespace
