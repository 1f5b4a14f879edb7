/*
 * Checks how the pair of diarizer models is configured, loaded from disk, downloaded and repaired
 * in the cache. Small bundles that multiply their input by a known constant take the place of real
 * models, and outputCode() reads the constant back to tell which bundle was loaded. The download
 * tests share a fixture that serves such bundles from a local hub and points the data folder and
 * logs at its own objects. Offline mode and the hub address are static settings, so the fixture
 * sets them before each test.
 */
#include "velora/diarizer/core/DiarizerModels.h"

#include "platform/coreml/MLModelError.h"
#include "support/coreml_bundles/BundleWriter.h"
#include "support/hub/LocalHub.h"
#include "velora/models/Repo.h"
#include "velora/shared/CapturingLogSink.h"
#include "velora/shared/LogSink.h"
#include "velora/shared/download/ModelHub.h"
#include "velora/shared/download/ModelRegistry.h"
#include "velora/shared/download/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using velora::DiarizerModels;

// The constant a loaded scaling bundle multiplies by: tells which file was loaded.
float outputCode(const coreml::MLModel& model) {
    // With inputs of 1 the output equals the constant itself, so reading the first value is
    // enough.
    auto x = coreml::MLMultiArray::make({1, 4}, coreml::MLMultiArrayDataType::float32);
    for (int i = 0; i < 4; ++i) x->setValue(i, 1.0);
    coreml::MLDictionaryFeatureProvider inputs({{"x", coreml::MLFeatureValue(x)}});
    return static_cast<float>(model.prediction(inputs)->featureValue("y")->multiArrayValue()->value(0));
}

TEST(DiarizerModelsConfiguration, CIChoosesCpuAndNeuralEngineEvenWhenEmpty) {
    const struct {
        const char* name;
        // nullopt leaves CI unset, while "" sets it to an empty value. The second still counts as
        // running under CI, so testing for non-empty text would give the wrong units.
        std::optional<std::string> ci;
        coreml::MLComputeUnits units;
    } cases[] = {
        {"unset", std::nullopt, coreml::MLComputeUnits::all},
        {"empty", "", coreml::MLComputeUnits::cpuAndNeuralEngine},
        {"true", "true", coreml::MLComputeUnits::cpuAndNeuralEngine},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        velora::testing::ScopedEnvironment environment;
        if (c.ci) {
            environment.set("CI", *c.ci);
        } else {
            environment.unset("CI");
        }
        const auto configuration = DiarizerModels::defaultConfiguration();
        EXPECT_EQ(configuration.computeUnits, c.units);
        EXPECT_TRUE(configuration.allowLowPrecisionAccumulationOnGPU);
    }
}

// publish() uses the same two names on the hub; they have to match for a download to find both
// models.
TEST(DiarizerModelsConfiguration, RequiredNamesAreTheTwoCompiledModels) {
    EXPECT_EQ(DiarizerModels::requiredModelNames(),
              (std::set<std::string>{"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"}));
}

TEST(DiarizerModelsLocal, LoadsTwoBundlesByPathAndReportsCoreMLErrors) {
    coreml::testing::TemporaryFolder folder;
    // Different constants, 5 and 6, make swapped models show up as a failure.
    const auto segmentation = coreml::testing::writeBundle(folder.path() / "a.mlmodelc", coreml::testing::scalingBundle(5));
    const auto embedding = coreml::testing::writeBundle(folder.path() / "b.mlmodelc", coreml::testing::scalingBundle(6));

    const auto models = DiarizerModels::load(segmentation, embedding,
                                             coreml::MLModelConfiguration{.computeUnits = coreml::MLComputeUnits::cpuOnly});
    EXPECT_EQ(outputCode(*models.segmentationModel), 5);
    EXPECT_EQ(outputCode(*models.embeddingModel), 6);
    EXPECT_EQ(models.segmentationModel->configuration().computeUnits, coreml::MLComputeUnits::cpuOnly);
    EXPECT_GE(models.compilationDuration, 0.0);

    EXPECT_THROW(DiarizerModels::load(folder.path() / "missing.mlmodelc", embedding), coreml::MLModelError);
    // The broken bundle is passed as the second model, so the error has to surface even though the
    // first one can be loaded.
    const auto broken = coreml::testing::writeBundle(folder.path() / "c.mlmodelc", coreml::testing::scalingBundle(7),
                                                     coreml::testing::Damage::noModelMil);
    EXPECT_THROW(DiarizerModels::load(segmentation, broken), coreml::MLModelError);
}

// Gives each test its own hub and folders, so a cache filled by one can't satisfy another. scope_
// is built from sink_ and must stay declared after it.
class DiarizerModelsHub : public ::testing::Test {
protected:
    DiarizerModelsHub() {
        // CI is removed so that the default configuration selects all compute units, which the
        // first download test expects. XDG_DATA_HOME moves the default models folder into data_.
        environment_.clearHubVariables().unset("CI").set("XDG_DATA_HOME", data_.path().string());
        velora::ModelRegistry::setBaseURL(hub_.baseURL());
        velora::ModelHub::setOfflineMode(false);
    }
    // Offline mode outlives the fixture and some tests turn it on. Resetting it here also covers a
    // test that stops early.
    ~DiarizerModelsHub() override { velora::ModelHub::setOfflineMode(false); }

    // Segmentation gets the constant 1 and embedding 2, the codes the tests look for after
    // loading.
    void publish() {
        const std::string repo = velora::Repo(velora::Repo::diarizer).remotePath();
        coreml::testing::writeBundle(hub_.filePath(repo, "pyannote_segmentation.mlmodelc"),
                                     coreml::testing::scalingBundle(1));
        coreml::testing::writeBundle(hub_.filePath(repo, "wespeaker_v2.mlmodelc"), coreml::testing::scalingBundle(2));
    }

    // Counts requests for weight files. A full download of both bundles makes 2, and a load from
    // the cache adds none.
    std::size_t fileRequests() const { return hub_.requests("weight.bin").size(); }

    velora::testing::ScopedEnvironment environment_;
    coreml::testing::TemporaryFolder data_;
    coreml::testing::TemporaryFolder models_;
    testsupport::LocalHub hub_;
    std::shared_ptr<velora::CapturingLogSink> sink_ = std::make_shared<velora::CapturingLogSink>();
    velora::ScopedLogSink scope_{sink_};
};

TEST_F(DiarizerModelsHub, DownloadAndLoadShareTheDefaultFolder) {
    publish();
    const auto folder = DiarizerModels::defaultModelsDirectory();
    EXPECT_EQ(folder, data_.path() / "Velora" / "Models" / "speaker-diarization");

    const auto downloaded = DiarizerModels::download();
    EXPECT_EQ(outputCode(*downloaded.segmentationModel), 1);
    EXPECT_EQ(outputCode(*downloaded.embeddingModel), 2);
    EXPECT_EQ(downloaded.embeddingModel->configuration().computeUnits, coreml::MLComputeUnits::all);
    EXPECT_TRUE(fs::exists(folder / "wespeaker_v2.mlmodelc"));
    EXPECT_EQ(fileRequests(), 2u);
    EXPECT_EQ(sink_->messages("DiarizerModels").front(), "Checking for diarizer models...");

    // Nothing more is fetched: load() with no folder finds the same cache.
    velora::ModelHub::setOfflineMode(true);
    const auto loaded = DiarizerModels::load();
    EXPECT_EQ(outputCode(*loaded.segmentationModel), 1);
    EXPECT_EQ(fileRequests(), 2u);
}

// The last part of the given path is replaced, not extended: models_/mine leads to
// models_/speaker-diarization, and "mine" isn't created.
TEST_F(DiarizerModelsHub, AnotherFolderKeepsTheModelsInASiblingOfThatName) {
    publish();
    const auto models = DiarizerModels::downloadIfNeeded(
        models_.path() / "mine", coreml::MLModelConfiguration{.computeUnits = coreml::MLComputeUnits::cpuAndGPU});
    EXPECT_EQ(outputCode(*models.embeddingModel), 2);
    EXPECT_EQ(models.segmentationModel->configuration().computeUnits, coreml::MLComputeUnits::cpuAndGPU);
    EXPECT_TRUE(fs::exists(models_.path() / "speaker-diarization" / "pyannote_segmentation.mlmodelc"));
    EXPECT_FALSE(fs::exists(models_.path() / "mine"));
}

TEST_F(DiarizerModelsHub, ACorruptCachedModelIsDeletedAndFetchedAgain) {
    publish();
    const auto folder = models_.path() / "speaker-diarization";
    // Fills the cache first, so that there is an intact copy to damage and a size to compare with.
    DiarizerModels::download(folder);
    // A weight file cut short, as an interrupted copy leaves it.
    const auto weights = folder / "wespeaker_v2.mlmodelc" / "weights" / "weight.bin";
    const auto size = fs::file_size(weights);
    fs::resize_file(weights, size / 2);
    // Drops the requests and messages of the first download, so the checks below see the repair
    // alone.
    hub_.clearRequests();
    sink_->clear();

    const auto models = DiarizerModels::download(folder);

    EXPECT_EQ(outputCode(*models.embeddingModel), 2);
    EXPECT_EQ(fs::file_size(weights), size);
    // At least one request, as the test leaves open whether the intact segmentation model is
    // fetched again too.
    EXPECT_GE(fileRequests(), 1u);
    bool purged = false;
    // rfind() with position 0 tests for a prefix, and |= keeps the flag set once a line has
    // matched.
    for (const auto& line : sink_->messages()) purged |= line.rfind("First load failed: ", 0) == 0;
    EXPECT_TRUE(purged);
}

// The empty request list shows that offline mode fails without contacting the hub, rather than
// after a failed attempt.
TEST_F(DiarizerModelsHub, OfflineWithoutACacheFailsAndAMissingModelIsAnError) {
    velora::ModelHub::setOfflineMode(true);
    EXPECT_ANY_THROW(DiarizerModels::download(models_.path() / "speaker-diarization"));
    EXPECT_TRUE(hub_.requests().empty());
    velora::ModelHub::setOfflineMode(false);

    // The hub lacks the embedding model: the load fails instead of giving half a set.
    const std::string repo = velora::Repo(velora::Repo::diarizer).remotePath();
    coreml::testing::writeBundle(hub_.filePath(repo, "pyannote_segmentation.mlmodelc"), coreml::testing::scalingBundle(1));
    EXPECT_ANY_THROW(DiarizerModels::download(models_.path() / "speaker-diarization"));
}

}  // namespace
