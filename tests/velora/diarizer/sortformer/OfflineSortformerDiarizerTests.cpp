/*
 * Checks whole-recording diarization in overlapping windows: finding the speaker order that ties a
 * window to the merged result, laying out the windows, averaging shared frames, failing and
 * loading models. Audio goes through OfflineSortformerDiarizer to a scripted or tiny model, and
 * the assertions read the returned timeline and the recorded model calls. One output frame spans 8
 * mel frames or 0.08 s, and a full window is 3072 mel frames or 384 output frames of 4 speaker
 * values. A diarizer needs initialize() before processComplete().
 */
#include "platform/audio/TestAudio.h"
#include "support/coreml_bundles/BundleWriter.h"
#include "support/hub/LocalHub.h"
#include "velora/diarizer/core/DiarizerTimelineError.h"
#include "velora/diarizer/sortformer/OfflineSortformerDiarizer.h"
#include "velora/diarizer/sortformer/SortformerError.h"
#include "velora/diarizer/sortformer/SortformerSpeakerStitcher.h"
#include "velora/diarizer/sortformer/SortformerTestModels.h"
#include "velora/shared/CapturingLogSink.h"
#include "velora/shared/download/ModelHub.h"
#include "velora/shared/download/ModelRegistry.h"
#include "velora/shared/download/ScopedEnvironment.h"

#include <gtest/gtest.h>

namespace velora {
namespace {

namespace fs = std::filesystem;
using namespace sortformer_test;
using Precision = ModelNames::Sortformer::ModelPrecision;

// Samples whose centred mel matrix has `frames` frames.
std::size_t samplesForMelFrames(std::int64_t frames) { return static_cast<std::size_t>((frames - 1) * 160 - 112); }

// Entry k of the result names the global column that window column k holds. The chosen order is
// not its own inverse: a result mapped the wrong way round would be {1, 3, 0, 2} and fail.
TEST(SortformerSpeakerStitcher, findsTheWindowOrderThatAgreesMostWithTheRecording) {
    // Four global columns with distinct activity over 6 frames.
    const std::vector<float> global = {
        0.9f, 0.0f, 0.0f, 0.0f,  //
        0.9f, 0.9f, 0.0f, 0.0f,  //
        0.0f, 0.9f, 0.0f, 0.0f,  //
        0.0f, 0.0f, 0.9f, 0.0f,  //
        0.0f, 0.0f, 0.9f, 0.9f,  //
        0.0f, 0.0f, 0.0f, 0.9f,  //
    };
    // The window holds global column g at window column k with g = source[k].
    const std::vector<int> source = {2, 0, 3, 1};
    std::vector<float> window(global.size());
    for (std::size_t f = 0; f < 6; ++f) {
        for (std::size_t k = 0; k < 4; ++k) window[f * 4 + k] = global[f * 4 + static_cast<std::size_t>(source[k])];
    }
    EXPECT_EQ(SortformerSpeakerStitcher::alignment(global, window, 6, 4), source);
    EXPECT_EQ(SortformerSpeakerStitcher::alignment(global, global, 6, 4), (std::vector<int>{0, 1, 2, 3}));
}

// The fallback is the identity order with one entry per speaker, so zero speakers give an empty
// list. The first case is the control: swapped exchanges columns 0 with 1 and 2 with 3, which {1,
// 0, 3, 2} undoes. Three frames of four speakers would need 12 values where the arrays hold 8.
TEST(SortformerSpeakerStitcher, keepsTheIdentityWhenNothingDecidesOrInputsAreShort) {
    const std::vector<int> identity = {0, 1, 2, 3};
    const std::vector<float> some = {0.9f, 0.1f, 0.2f, 0.3f, 0.1f, 0.9f, 0.4f, 0.5f};
    const std::vector<float> swapped = {0.1f, 0.9f, 0.3f, 0.2f, 0.9f, 0.1f, 0.5f, 0.4f};
    struct Case {
        std::vector<float> global, window;
        int frames, speakers;
        std::vector<int> expected;
    };
    const std::vector<Case> cases = {
        {some, swapped, 2, 4, {1, 0, 3, 2}},
        {some, swapped, 0, 4, identity},                       // no frames
        {some, swapped, 3, 4, identity},                       // arrays shorter than 3 frames
        {some, std::vector<float>(8, 0.0f), 2, 4, identity},   // a silent window: every order scores 0
        {{0.9f, 0, 0, 0}, {0.5f, 0.5f, 0.5f, 0.5f}, 1, 4, identity},  // equal totals: the first order tried
        {some, swapped, 2, 0, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SortformerSpeakerStitcher::alignment(c.global, c.window, c.frames, c.speakers), c.expected);
    }
}

// Provides a log capture and models whose scripted tone detector writes its calls to recorder_.
// All models from toneModels() share that recorder, so melLengths() grows across diarizers and
// runs until a test clears it.
class OfflineSortformerTest : public ::testing::Test {
protected:
    OfflineSortformerModels toneModels(const OfflineSortformerConfig& config = OfflineSortformerConfig::offlineV2_1()) {
        return OfflineSortformerModels(config, toneOfflineSortformer(recorder_), 0.0);
    }

    // scope_ takes sink_ in its initializer and members are built in declaration order, so sink_
    // has to stay above it.
    std::shared_ptr<CapturingLogSink> sink_ = std::make_shared<CapturingLogSink>();
    ScopedLogSink scope_{sink_};
    std::shared_ptr<OfflineRecorder> recorder_ = std::make_shared<OfflineRecorder>();
};

// With an overlap of 100 output frames a window advances 284 frames, or 2272 mel frames. The
// windows start at mel frames 0, 2272 and 4544, and the last one gets the remaining 6001 - 4544 =
// 1457.
TEST_F(OfflineSortformerTest, overlappingWindowsKeepEveryVoiceInItsOwnSlot) {
    OfflineSortformerDiarizer diarizer;
    diarizer.initialize(toneModels());
    // 6001 mel frames. The second window (from 22.72 s) hears voice 1 first,
    // so its own columns are swapped; both voices speak in the 8 s it shares
    // with the first window, and voice 1 in the part the third shares.
    const auto samples = samplesForMelFrames(6001);
    const auto audio = toneRecording({{0, 0, 15}, {1, 15, 25}, {0, 25, 35}, {1, 35, 60}},
                                     static_cast<double>(samples) / 16000);
    // The length passes through seconds and back. A lost sample would matter, as
    // samplesForMelFrames() gives the smallest count that reaches the wanted number of mel frames.
    ASSERT_EQ(audio.size(), samples);
    auto timeline = diarizer.processComplete(audio);

    EXPECT_EQ(recorder_->melLengths(), (std::vector<int>{3072, 3072, 1457}));
    EXPECT_EQ(timeline->numFinalizedFrames(), 751);
    EXPECT_EQ(timeline->numTentativeFrames(), 0);
    EXPECT_TRUE(sink_->contains("Offline diarization: 3 window(s), 751 frames"));
    const auto speakers = timeline->speakers();
    ASSERT_EQ(speakers.size(), 2u);
    const std::vector<std::vector<std::pair<double, double>>> turns = {{{0, 15}, {25, 35}}, {{15, 25}, {35, 60}}};
    // Without the reordering, voice 1 would land in slot 0 within the second window. The tolerance
    // of 0.2 s allows 2.5 output frames at the edges of a turn.
    for (int slot = 0; slot < 2; ++slot) {
        const auto segments = speakers.at(slot)->finalizedSegments();
        const auto& expected = turns[static_cast<std::size_t>(slot)];
        ASSERT_EQ(segments.size(), expected.size()) << "slot " << slot;
        for (std::size_t i = 0; i < segments.size(); ++i) {
            EXPECT_NEAR(static_cast<double>(segments[i].startFrame) * 0.08, expected[i].first, 0.2);
            EXPECT_NEAR(static_cast<double>(segments[i].endFrame) * 0.08, expected[i].second, 0.2);
        }
    }
}

// The overlap counts output frames and is held to 0 to 383, so the stride is at least one output
// frame. Windows are cut until one is shorter than 3072 mel frames: at overlap 383 the starts are
// 0, 8, 16, 24 and 32, with 3076 frames left at 24 and 3068 at 32.
TEST_F(OfflineSortformerTest, windowGeometryFollowsTheOverlap) {
    struct Case {
        std::int64_t overlap;
        std::int64_t melFrames;
        std::vector<int> melLengths;
    };
    const std::vector<Case> cases = {
        {0, 6001, {3072, 2929}},                            // tiles without overlap
        {383, 3100, {3072, 3072, 3072, 3072, 3068}},        // stride 8 mel frames
        {1000, 3100, {3072, 3072, 3072, 3072, 3068}},       // behaves as 383
        {-5, 6001, {3072, 2929}},                           // behaves as 0
        {100, 3072, {3072, 800}},                           // a whole window still takes a second one
        {100, 201, {201}},                                  // shorter than one window
    };
    for (const auto& c : cases) {
        recorder_->recorded.clear();
        const OfflineSortformerConfig config(Precision::fp16, c.overlap);
        OfflineSortformerDiarizer diarizer(config);
        diarizer.initialize(toneModels(config));
        auto timeline = diarizer.processComplete(std::vector<float>(samplesForMelFrames(c.melFrames), 0.0f));
        EXPECT_EQ(recorder_->melLengths(), c.melLengths) << "overlap " << c.overlap;
        // Shared frames count once: the total is the mel count divided by 8 and rounded up, for
        // instance 201 to 26, whatever the overlap.
        EXPECT_EQ(timeline->numFinalizedFrames(), (c.melFrames + 7) / 8);
    }
}

TEST_F(OfflineSortformerTest, withoutOverlapEachWindowKeepsItsOwnOrder) {
    OfflineSortformerDiarizer diarizer(OfflineSortformerConfig(Precision::fp16, 0));
    diarizer.initialize(toneModels());
    // The second window (from 30.72 s) hears speaker 1 first and puts it in column 0.
    const auto samples = samplesForMelFrames(6001);
    auto timeline = diarizer.processComplete(
        toneRecording({{0, 0, 20}, {1, 20, 60}}, static_cast<double>(samples) / 16000));
    const auto speakers = timeline->speakers();
    ASSERT_EQ(speakers.size(), 2u);
    EXPECT_EQ(speakers.at(0)->finalizedSegments().size(), 2u);
}

TEST_F(OfflineSortformerTest, sharedFramesAverageWithTheRunningValue) {
    const std::vector<double> perWindow = {1.0, 0.5, 0.8};
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto model = std::make_shared<coreml::test::ScriptedModel>(
        offlineDescription(), [calls, perWindow](const coreml::MLFeatureProvider&, coreml::MLState*) {
            // fetch_add returns the count before the increment, so the first window reads entry 0.
            const double value = perWindow[static_cast<std::size_t>(calls->fetch_add(1))];
            std::vector<double> preds(384 * 4, 0.0);
            for (std::size_t r = 0; r < 384; ++r) preds[r * 4] = value;
            return coreml::test::ScriptedModel::Outputs{{"speaker_preds", coreml::test::makeArray({1, 384, 4}, preds)}};
        });
    OfflineSortformerDiarizer diarizer;
    diarizer.initialize(OfflineSortformerModels(OfflineSortformerConfig::offlineV2_1(), model, 0.0));
    auto timeline = diarizer.processComplete(std::vector<float>(samplesForMelFrames(6001), 0.0f));
    EXPECT_EQ(calls->load(), 3);
    struct Expected {
        std::int64_t frame;
        float value;
    };
    for (const auto& e : {Expected{0, 1.0f}, Expected{283, 1.0f}, Expected{284, 0.75f}, Expected{383, 0.75f},
                          Expected{384, 0.5f}, Expected{568, 0.65f}, Expected{667, 0.65f}, Expected{668, 0.8f},
                          Expected{750, 0.8f}}) {
        EXPECT_FLOAT_EQ(timeline->probability(0, e.frame), e.value) << e.frame;
        EXPECT_FLOAT_EQ(timeline->probability(1, e.frame), 0.0f) << e.frame;
    }
}

// Empty audio gives a timeline with the default four-speaker config and runs no model. The other
// three inputs last one second at 16, 8 and 48 kHz; converted to 16 kHz each has 101 mel frames,
// which round up to 13 output frames.
TEST_F(OfflineSortformerTest, emptyInputGivesAnEmptyTimelineAndOtherRatesAreResampled) {
    OfflineSortformerDiarizer diarizer;
    diarizer.initialize(toneModels());
    auto empty = diarizer.processComplete(std::vector<float>{});
    EXPECT_EQ(empty->numFrames(), 0);
    EXPECT_EQ(empty->config(), DiarizerTimelineConfig::defaultConfig(4, 0.08f));
    EXPECT_TRUE(recorder_->melLengths().empty());

    diarizer.processComplete(std::vector<float>(16000, 0.0f), 16000.0);
    diarizer.processComplete(std::vector<float>(8000, 0.0f), 8000.0);
    coreml::testing::TemporaryFolder folder;
    testaudio::writeWav(folder.path() / "call.wav", {std::vector<float>(48000, 0.0f)}, 48000);
    auto fromFile = diarizer.processComplete(folder.path() / "call.wav");
    EXPECT_EQ(recorder_->melLengths(), (std::vector<int>{101, 101, 101}));
    EXPECT_EQ(fromFile->numFinalizedFrames(), 13);
}

// A failed run, whether it stops at the model output or in the timeline, must keep the installed
// models, so that no new initialize() is needed after it.
TEST_F(OfflineSortformerTest, failuresLeaveTheModelsInstalled) {
    OfflineSortformerDiarizer bare;
    EXPECT_FALSE(bare.isAvailable());
    try {
        bare.processComplete(std::vector<float>(16000, 0.0f));
        ADD_FAILURE() << "ran without models";
    } catch (const SortformerError& error) {
        EXPECT_STREQ(error.what(), "Sortformer diarizer not initialized. Call initialize() first.");
    }

    // Three slots cannot hold 26 frames of four speakers.
    OfflineSortformerDiarizer threeSlots(OfflineSortformerConfig::offlineV2_1(), DiarizerTimelineConfig::defaultConfig(3, 0.08f));
    threeSlots.initialize(toneModels());
    EXPECT_THROW(threeSlots.processComplete(std::vector<float>(samplesForMelFrames(201), 0.0f)), DiarizerTimelineError);
    EXPECT_TRUE(threeSlots.isAvailable());

    // The array has the right shape, 384 * 4 = 1536 values, but goes by the name speaker_logits,
    // so the lookup of speaker_preds fails.
    auto silent = std::make_shared<coreml::test::ScriptedModel>(
        offlineDescription(), [](const coreml::MLFeatureProvider&, coreml::MLState*) {
            return coreml::test::ScriptedModel::Outputs{{"speaker_logits", coreml::test::makeArray({1, 384, 4}, std::vector<double>(1536, 0.0))}};
        });
    OfflineSortformerDiarizer wrongOutput;
    wrongOutput.initialize(OfflineSortformerModels(OfflineSortformerConfig::offlineV2_1(), silent, 0.0));
    try {
        wrongOutput.processComplete(std::vector<float>(16000, 0.0f));
        ADD_FAILURE() << "no error";
    } catch (const SortformerError& error) {
        EXPECT_STREQ(error.what(), "Inference failed: Missing speaker_preds");
    }
    EXPECT_TRUE(wrongOutput.isAvailable());
}

// Downloads from a local hub, then loads the cached copy by path. The environment, the registry
// URL and offline mode are set before initializeFromHuggingFace(), since they decide where the
// bundle comes from and where it is stored.
TEST(OfflineSortformerModels, loadFromAPathAndFromTheHub) {
    velora::testing::ScopedEnvironment environment;
    coreml::testing::TemporaryFolder data;
    environment.clearHubVariables().set("XDG_DATA_HOME", data.path().string());
    testsupport::LocalHub hub;
    ModelRegistry::setBaseURL(hub.baseURL());
    ModelHub::setOfflineMode(false);
    coreml::testing::writeBundle(hub.filePath("Corvane/diar-streaming-sortformer-coreml", "v3/palettized/SortformerOffline_v2.1.mlmodelc"),
                                 tinyOfflineSpec());

    const OfflineSortformerConfig palettized(Precision::palettized, 100);
    OfflineSortformerDiarizer diarizer(palettized);
    diarizer.initializeFromHuggingFace(coreml::MLComputeUnits::cpuOnly, nullptr);
    EXPECT_TRUE(diarizer.isAvailable());
    const auto cached = data.path() / "Velora/Models/sortformer/v3/palettized/SortformerOffline_v2.1.mlmodelc";
    EXPECT_TRUE(fs::exists(cached / "coremldata.bin"));
    auto timeline = diarizer.processComplete(std::vector<float>(16000, 0.0f));
    EXPECT_FLOAT_EQ(timeline->probability(3, 0), 0.25f);

    auto models = OfflineSortformerModels::load(palettized, cached, coreml::MLComputeUnits::cpuAndGPU);
    EXPECT_EQ(models.mainModel()->configuration().computeUnits, coreml::MLComputeUnits::cpuAndGPU);
    // The input has 10 mel frames of 128 values, yet the result covers the full window of 384 * 4
    // = 1536 values, so a caller has to cut it to the frames that hold audio.
    EXPECT_EQ(models.runOffline(std::vector<float>(10 * 128, 1.0f), 10), std::vector<float>(1536, 0.25f));

    // The fp16 bundle is not published here.
    EXPECT_THROW(OfflineSortformerModels::loadFromHuggingFace(OfflineSortformerConfig::offlineV2_1(), std::nullopt,
                                                              coreml::MLComputeUnits::all, nullptr),
                 std::exception);
}

}  // namespace
}  // namespace velora
