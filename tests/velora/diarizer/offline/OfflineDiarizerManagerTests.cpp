/*
 * Checks how the offline diarizer manager prepares a recording and how it gets its models. The
 * prepare tests hand scripted models to initialize, run prepare on samples in memory, and look at
 * the progress calls, the embeddings, the error text or the cancellation. The load tests go
 * through prepareModels against a scripted hub and judge the outcome by the models held, the hub's
 * request count and the captured log lines. Order matters there: publish comes first, and log or
 * request snapshots are taken between the steps being compared.
 */
#include "velora/diarizer/offline/OfflineDiarizerManager.h"

#include "DiarizerHubFixture.h"
#include "ScriptedEmbeddingModels.h"
#include "ScriptedPldaRho.h"
#include "ScriptedSegmentation.h"
#include "platform/dispatch/CancellationToken.h"
#include "velora/diarizer/offline/OfflineDiarizationError.h"
#include "velora/diarizer/offline/OfflineEmbeddingExtractor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

namespace {

using namespace offlinetest;
using velora::OfflineDiarizationError;
using velora::OfflineDiarizerConfig;
using velora::OfflineDiarizerManager;
using velora::OfflineDiarizerModels;

// Models that cost nothing: silence everywhere, so no mask is ever embedded.
std::shared_ptr<coreml::test::ScriptedModel> zeros(const std::string& input, const std::string& output,
                                                   std::function<std::vector<std::int64_t>(std::int64_t)> shape) {
    // The description admits batches of 1 to 32 windows with one channel and an open length. A
    // caller that sizes its batches by this constraint can therefore send several windows at once,
    // although the default shape holds one.
    coreml::MLModelDescription description;
    description.inputDescriptionsByName[input] = coreml::test::arrayFeature(input, {1, 1, 160000});
    description.inputDescriptionsByName[input].shapeConstraint.type = coreml::MLMultiArrayShapeConstraintType::range;
    description.inputDescriptionsByName[input].shapeConstraint.sizeRangeForDimension = {{1, 32}, {1, 1}, {1, std::nullopt}};
    description.outputDescriptionsByName[output] = coreml::test::arrayFeature(output, shape(1));
    return std::make_shared<coreml::test::ScriptedModel>(
        description, [input, output, shape](const coreml::MLFeatureProvider& inputs, coreml::MLState*) {
            // The batch size is read from the actual input, so a shorter last batch gets an output
            // of matching length. The shape function decides whether to use it.
            const auto batch = inputs.featureValue(input)->multiArrayValue()->shape()[0];
            return coreml::test::ScriptedModel::Outputs{
                {output, coreml::MLMultiArray::make(shape(batch), coreml::MLMultiArrayDataType::float32)}};
        });
}

// Keeps the scripted parts next to the models they provide, so a test can inspect what a model was
// asked for, or build a second consumer from the same models, after the manager has been
// initialized.
struct ScriptedStack {
    ScriptedSegmentation segmentation;
    ScriptedFBank fbank;
    ScriptedEmbedding embedding;
    ScriptedPldaRho rho{{.scale = 1.0}};

    explicit ScriptedStack(ScriptedEmbeddingOptions embeddingOptions = {}) : embedding(embeddingOptions) {}

    OfflineDiarizerModels models() const {
        return {segmentation.model, fbank.model, embedding.model, rho.model, std::vector<double>(128, 1.0), 0.5};
    }
};

// The segmentation output grows with the batch, b windows of 589 frames by 8 classes, while the
// filterbank output keeps one fixed shape whatever the batch. Psi is left empty because these runs
// stop before clustering.
OfflineDiarizerModels zeroCostModels() {
    ScriptedEmbedding embedding;
    ScriptedPldaRho rho;
    return {zeros("audio", "segments", [](std::int64_t b) { return std::vector<std::int64_t>{b, 589, 8}; }),
            zeros("audio", "fbank_features", [](std::int64_t) { return std::vector<std::int64_t>{1, 1, 80, 998}; }),
            embedding.model, rho.model, {}, 0};
}

// Runs the manager and then the extractor alone on the same segmentation, to show that working in
// one pipeline does not change the embeddings. The loop builds five turns of 2.5 s for voices 3
// and 6 in alternation; the fifth would end at 12.5 s and is cut to 12.
TEST(OfflineDiarizerPrepare, RunsBothStagesAndMatchesExtractionOnItsOwn) {
    std::vector<Turn> turns;
    for (int i = 0; i * 2.5 < 12.0; ++i) turns.push_back({i % 2 == 0 ? 3 : 6, i * 2.5, std::min(12.0, (i + 1) * 2.5)});
    const auto samples = toneRecording(turns, 12.0);
    ScriptedStack stack;
    OfflineDiarizerManager manager(OfflineDiarizerConfig::defaultConfig());
    manager.initialize(stack.models());
    // Guards the vector in case the callback arrives on a worker thread instead of the calling
    // one.
    std::mutex lock;
    std::vector<std::pair<int, int>> progress;
    const auto prepared = manager.prepare(samples, [&](int done, int total) {
        std::lock_guard<std::mutex> hold(lock);
        progress.emplace_back(done, total);
    });
    // Comparing the whole list checks order as well as count: no window may be reported twice or
    // early. 12 s of audio gives 6 windows, one for every 2 s.
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{1, 6}, {2, 6}, {3, 6}, {4, 6}, {5, 6}, {6, 6}}));
    EXPECT_EQ(prepared.segmentationChunkCount(), 6);
    EXPECT_EQ(prepared.audioSource->sampleCount(), static_cast<std::int64_t>(samples.size()));
    // The samples were already in memory, so there is no loading time to report and exact zero is
    // expected.
    EXPECT_EQ(prepared.audioLoadingSeconds, 0.0);
    EXPECT_GE(prepared.prepareWallSeconds, 0.0);

    // This transform gets an empty psi while the manager's models carry 128 ones. The equality
    // below therefore also expects that psi has no influence on the extracted embeddings.
    const velora::OfflineEmbeddingExtractor extractor(stack.fbank.model, stack.embedding.model,
                                                      velora::PLDATransform(stack.rho.model, {}),
                                                      OfflineDiarizerConfig::defaultConfig());
    const auto alone = extractor.extractEmbeddings(samples, prepared.segmentation);
    // Without a lower bound, two empty lists would satisfy the comparison that follows.
    EXPECT_GE(prepared.embeddingCount(), 6u);
    EXPECT_EQ(prepared.timedEmbeddings, alone);
}

// 70 s at one window per 2 s makes 35 windows, more than the 32 the segmentation description
// admits in one batch. Progress must therefore count on across batches instead of starting again.
TEST(OfflineDiarizerPrepare, ReportsEveryWindowOfSeventySeconds) {
    OfflineDiarizerManager manager(OfflineDiarizerConfig::defaultConfig());
    manager.initialize(zeroCostModels());
    std::vector<std::pair<int, int>> progress;
    std::mutex lock;
    const auto prepared = manager.prepare(std::vector<float>(70 * 16000, 0.0f), [&](int done, int total) {
        std::lock_guard<std::mutex> hold(lock);
        progress.emplace_back(done, total);
    });
    // Fatal on purpose: the loop below indexes 35 entries and would read past the end of a shorter
    // list.
    ASSERT_EQ(progress.size(), 35u);
    for (int i = 0; i < 35; ++i) EXPECT_EQ(progress[static_cast<std::size_t>(i)], std::make_pair(i + 1, 35));
    EXPECT_EQ(prepared.segmentationChunkCount(), 35);
    // Silent segmentation leaves no mask to embed, so the run succeeds with zero embeddings; only
    // an empty input counts as an error here.
    EXPECT_EQ(prepared.embeddingCount(), 0u);
}

TEST(OfflineDiarizerPrepare, FailuresEndTheRunWithTheFirstError) {
    // Turns the outcome into text, so a run that wrongly succeeds shows up as "no error" in the
    // failed comparison.
    const auto failure = [](const std::function<void()>& run) -> std::string {
        try {
            run();
        } catch (const std::exception& error) {
            return error.what();
        }
        return "no error";
    };
    {
        OfflineDiarizerManager manager(OfflineDiarizerConfig::defaultConfig());
        manager.initialize(zeroCostModels());
        // Empty input has to be refused before the first window, hence no progress call at all.
        int calls = 0;
        EXPECT_EQ(failure([&] { manager.prepare(std::vector<float>{}, [&](int, int) { ++calls; }); }),
                  "No speech detected in audio");
        EXPECT_EQ(calls, 0);
    }
    {
        // The embedding model answers without its output. Speech fills only the first 12 of 60 s,
        // so the error can arise while later windows are still waiting for segmentation, and it
        // must still be the one the caller sees.
        ScriptedStack stack({.omitOutput = true});
        OfflineDiarizerManager manager(OfflineDiarizerConfig::defaultConfig());
        manager.initialize(stack.models());
        EXPECT_EQ(failure([&] { manager.prepare(toneRecording({{1, 0.0, 12.0}, {4, 3.0, 9.0}}, 60.0)); }),
                  "Processing failed: Embedding model missing embedding output");
    }
    {
        ScriptedStack stack;
        auto config = OfflineDiarizerConfig::defaultConfig();
        // The offset threshold may not exceed the onset threshold. Constructor and initialize run
        // outside the failure helper, so the bad value is expected to surface in prepare.
        config.segmentation.speechOffsetThreshold = 0.6f;
        OfflineDiarizerManager manager(config);
        manager.initialize(stack.models());
        EXPECT_EQ(failure([&] { manager.prepare(std::vector<float>(100, 0.0f)); }),
                  "Invalid configuration: speechOffsetThreshold must be within [0, speechOnsetThreshold], got 0.6");
        // No batch reached the segmentation model, which shows that the configuration is checked
        // before any inference.
        EXPECT_EQ(stack.segmentation.batchSizes().size(), 0u);
    }
}

TEST(OfflineDiarizerPrepare, CancelledCallerStopsBothWorkers) {
    OfflineDiarizerManager manager(OfflineDiarizerConfig::defaultConfig());
    manager.initialize(zeroCostModels());
    platform::dispatch::CancellationToken token;
    token.cancel();
    // Prepare takes no token argument; it finds the cancelled one through this scope, which must
    // stay alive during the call. The cancellation has to come out as its own error type, not
    // wrapped as a diarization error.
    platform::dispatch::CancellationScope scope(token);
    EXPECT_THROW(manager.prepare(std::vector<float>(16000, 0.0f)), platform::CancellationError);
}

// Takes the hub, model folder and log sink from the shared fixture, under a suite name of its own.
class OfflineDiarizerManagerLoad : public DiarizerHubTest {};

TEST_F(OfflineDiarizerManagerLoad, PreparesOnceAndSkipsLaterCalls) {
    publish();
    OfflineDiarizerManager manager(OfflineDiarizerConfig::defaultConfig());
    manager.prepareModels(modelsRoot(), std::nullopt, true);  // nothing to purge yet
    ASSERT_TRUE(manager.models().has_value());
    EXPECT_EQ(outputCode(*manager.models()->segmentationModel), 1);
    EXPECT_TRUE(sink_->contains("Offline diarizer models loaded from " + modelsRoot().string()));
    // The scaling bundles cannot run a window: both warm-ups are skipped, the load stands.
    EXPECT_TRUE(sink_->contains("Segmentation prewarm skipped: "));
    EXPECT_TRUE(sink_->contains("Embedding prewarm skipped: "));
    // Counted after the first load, so an equal number later means the second call went without
    // the network.
    const auto requests = hub_.requests().size();
    manager.prepareModels(modelsRoot());
    EXPECT_EQ(sink_->messages("OfflineDiarizer").back(), "Offline diarizer models already prepared; skipping load");
    EXPECT_EQ(hub_.requests().size(), requests);
}

TEST_F(OfflineDiarizerManagerLoad, FallsBackOnceAfterADamagedCache) {
    publish();
    OfflineDiarizerModels::load(modelsRoot());
    writeText(repoFolder() / "plda-parameters.json", "{\"tensors\":{}}");
    // Drops the lines of the healthy load above, so the messages checked below can only come from
    // the manager.
    sink_->clear();
    OfflineDiarizerManager manager(OfflineDiarizerConfig::defaultConfig());
    manager.prepareModels(modelsRoot());
    ASSERT_TRUE(manager.models().has_value());
    // The damaged file holds no psi, so 128 values can only come from a newly fetched copy.
    EXPECT_EQ(manager.models()->pldaPsi.size(), 128u);
    const auto lines = sink_->messages("OfflineDiarizer");
    const auto has = [&](const std::string& prefix) {
        // Compares beginnings only, since a line may end in text that varies, such as a duration.
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
    };
    EXPECT_TRUE(has("Initial offline diarizer model load failed: Processing failed: Failed to decode PLDA psi parameters"));
    EXPECT_TRUE(has("Attempting fallback download and compilation"));
    EXPECT_TRUE(has("Fallback download + compile completed in "));
}

TEST_F(OfflineDiarizerManagerLoad, OfflineADamagedCacheIsKeptAndTheErrorThrown) {
    publish();
    OfflineDiarizerModels::load(modelsRoot());
    writeText(repoFolder() / "plda-parameters.json", "{\"tensors\":{}}");
    std::vector<hub_fs::path> cached;
    for (const auto& entry : hub_fs::directory_iterator(repoFolder())) cached.push_back(entry.path());
    // An empty list would make the existence loop further down pass without checking anything.
    ASSERT_FALSE(cached.empty());
    sink_->clear();
    velora::ModelHub::setOfflineMode(true);
    // Offline mode is set through a static call and outlives this manager. The destructor switches
    // it back however the test ends, so later tests in the process can download again.
    struct Online {
        ~Online() { velora::ModelHub::setOfflineMode(false); }
    } online;
    OfflineDiarizerManager manager(OfflineDiarizerConfig::defaultConfig());
    const auto requests = hub_.requests().size();
    EXPECT_THROW(manager.prepareModels(modelsRoot()), OfflineDiarizationError);
    EXPECT_FALSE(manager.models().has_value());
    // Nothing that cannot be fetched again was deleted, and nothing was asked of the hub.
    for (const auto& path : cached) EXPECT_TRUE(hub_fs::exists(path)) << path;
    EXPECT_EQ(hub_.requests().size(), requests);
    EXPECT_FALSE(sink_->contains("Attempting fallback download and compilation"));
}

TEST_F(OfflineDiarizerManagerLoad, SecondFailureIsThrownAndEarlierModelsStay) {
    publish();
    // Here the hub itself serves the bad parameters, psi being an array where an object is
    // expected. Downloading again brings the same content, so the fallback fails like the first
    // attempt.
    hub_.addFile(repo(), "plda-parameters.json", "{\"tensors\":{\"psi\":[]}}");
    OfflineDiarizerManager manager(OfflineDiarizerConfig::defaultConfig());
    ScriptedStack stack;
    manager.initialize(stack.models());
    try {
        // The last argument forces a load; with models already initialized, a plain call would be
        // skipped.
        manager.prepareModels(modelsRoot(), std::nullopt, true);
        ADD_FAILURE() << "no error";
    } catch (const OfflineDiarizationError& error) {
        EXPECT_STREQ(error.what(), "Processing failed: Failed to decode PLDA psi parameters");
    }
    // Compares pointers: the manager must still hold the very model given to initialize, so a
    // failed load replaces nothing.
    EXPECT_EQ(manager.models()->segmentationModel, stack.models().segmentationModel);
    EXPECT_TRUE(sink_->contains("Fallback offline diarizer model load failed: Processing failed: Failed to decode PLDA psi parameters"));
}

TEST_F(OfflineDiarizerManagerLoad, FirstPrepareLoadsMissingModels) {
    publish();
    // Prepare is given no folder, so the default location is steered into the test's own data
    // folder before the manager needs it.
    environment_.set("XDG_DATA_HOME", data_.path().string());
    OfflineDiarizerManager manager(OfflineDiarizerConfig::defaultConfig());
    // The published bundles are not segmentation models, so the run itself fails after loading.
    EXPECT_ANY_THROW(manager.prepare(std::vector<float>(16000, 0.0f)));
    // Tells the two failures apart: the models are present, so it was the run that threw and not
    // the load, and they are kept for the next call.
    EXPECT_TRUE(manager.models().has_value());
}

}  // namespace
