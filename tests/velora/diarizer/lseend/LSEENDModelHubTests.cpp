/*
 * Checks how a model is found in the local cache or downloaded from a hub, using a local hub and a
 * temporary data folder. The fixture publishes tiny models, and loadFromHuggingFace then looks in
 * the cache, fetches the one step folder if needed, and loads it. The tests read the result from
 * the files on disk, the hub's request list and the log. A model counts as cached by its
 * coremldata.bin, not by its folder.
 */
#include "support/coreml_bundles/BundleWriter.h"
#include "support/hub/LocalHub.h"
#include "velora/diarizer/lseend/LSEENDBundles.h"
#include "velora/diarizer/lseend/LSEENDError.h"
#include "velora/diarizer/lseend/LSEENDModel.h"
#include "velora/shared/CapturingLogSink.h"
#include "velora/shared/download/ModelHub.h"
#include "velora/shared/download/ModelRegistry.h"
#include "velora/shared/download/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

namespace velora {
namespace {

namespace fs = std::filesystem;
using ModelNames::LSEEND::StepSize;
using ModelNames::LSEEND::Variant;

constexpr std::string_view repoId = "Corvane/ls-eend-coreml";

// The members are built before the constructor body runs, so the hub's address is ready for
// setBaseURL. The base URL and offline mode are static settings, so the constructor sets them
// again for each test.
class LSEENDModelHub : public ::testing::Test {
protected:
    LSEENDModelHub() {
        environment_.clearHubVariables().set("XDG_DATA_HOME", data_.path().string());
        ModelRegistry::setBaseURL(hub_.baseURL());
        ModelHub::setOfflineMode(false);
        // The published layout: variants and steps side by side, and a file nobody needs.
        const auto root = hub_.filePath(repoId, "");
        lseend_test::writeTinyModel(root / "optimized/ami/100ms/ls_eend_ami_100ms.mlmodelc");
        lseend_test::writeTinyModel(root / "optimized/ami/200ms/ls_eend_ami_200ms.mlmodelc");
        lseend_test::writeTinyModel(root / "optimized/ch/100ms/ls_eend_ch_100ms.mlmodelc");
        hub_.addFile(repoId, "README.md", "not needed");
    }

    fs::path defaultFolder() const { return data_.path() / "Velora" / "Models" / "ls-eend" / "ami"; }

    // Counts file downloads whose path contains the text. Hugging Face serves file contents under
    // /resolve/, so listing requests are left out. The request list is copied once, so begin and
    // end belong to the same container.
    std::size_t fileRequests(std::string_view text) const {
        auto all = hub_.requests();
        return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const testsupport::HubRequest& r) {
            return r.path.find("/resolve/") != std::string::npos && r.path.find(text) != std::string::npos;
        }));
    }

    velora::testing::ScopedEnvironment environment_;
    coreml::testing::TemporaryFolder data_;
    testsupport::LocalHub hub_;
    std::shared_ptr<CapturingLogSink> sink_ = std::make_shared<CapturingLogSink>();
    // Must come after sink_: members are built in order of declaration, and this one takes the
    // sink as its argument.
    ScopedLogSink scope_{sink_};
};

TEST_F(LSEENDModelHub, emptyCacheDownloadsOnlyTheStepFolderThenLoads) {
    // Atomic, so the count stays right even if progress is reported from another thread.
    std::atomic<int> progressCalls{0};
    auto model = LSEENDModel::loadFromHuggingFace(Variant::ami, StepSize::step100ms, std::nullopt,
                                                  coreml::MLComputeUnits::cpuOnly,
                                                  [&](const DownloadProgress&) { ++progressCalls; });
    const auto modelPath = defaultFolder() / "optimized/ami/100ms/ls_eend_ami_100ms.mlmodelc";
    EXPECT_TRUE(fs::exists(modelPath / "coremldata.bin"));
    EXPECT_FALSE(fs::exists(defaultFolder() / "optimized/ami/200ms"));
    EXPECT_FALSE(fs::exists(defaultFolder() / "README.md"));
    EXPECT_EQ(fileRequests("optimized/ch"), 0u);
    EXPECT_EQ(model->metadata(), lseend_test::testMetadata());
    EXPECT_EQ(model->model()->configuration().computeUnits, coreml::MLComputeUnits::cpuOnly);
    EXPECT_GT(progressCalls.load(), 0);
    EXPECT_TRUE(sink_->contains("Models not found in cache at " + modelPath.string() +
                                "; downloading optimized/ami/100ms/ls_eend_ami_100ms.mlmodelc…"));

    // Cached now: no second download.
    hub_.clearRequests();
    LSEENDModel::loadFromHuggingFace(Variant::ami, StepSize::step100ms);
    // The list was cleared just before, so being empty means that the second load did not even ask
    // for a file listing.
    EXPECT_TRUE(hub_.requests().empty());
}

TEST_F(LSEENDModelHub, aGivenCacheFolderHoldsTheRepositoryFolder) {
    coreml::testing::TemporaryFolder cache;
    // None of these three nested folders exists, so the download has to create the whole path. The
    // repository folder ls-eend/ami is added below the given base.
    const auto base = cache.path() / "not" / "there" / "yet";
    LSEENDModel::loadFromHuggingFace(Variant::ami, StepSize::step200ms, base, coreml::MLComputeUnits::all);
    EXPECT_TRUE(fs::exists(base / "ls-eend/ami/optimized/ami/200ms/ls_eend_ami_200ms.mlmodelc/coremldata.bin"));
    EXPECT_FALSE(fs::exists(defaultFolder()));
}

TEST_F(LSEENDModelHub, downloadLeavingNoModelIsAnInitializationError) {
    // The hub has the step folder, but it holds no model.
    fs::create_directories(hub_.filePath(repoId, "optimized/dih2/100ms/ls_eend_dih2_100ms.mlmodelc"));
    const auto expected = data_.path() / "Velora/Models/ls-eend/dih2/optimized/dih2/100ms/ls_eend_dih2_100ms.mlmodelc";
    try {
        LSEENDModel::loadFromHuggingFace(Variant::dihard2, StepSize::step100ms);
        ADD_FAILURE();
    } catch (const LSEENDError& error) {
        EXPECT_EQ(error.kind(), LSEENDError::Kind::initializationFailed);
        EXPECT_EQ(std::string(error.what()), "HF download completed but mlmodelc missing at " + expected.string() +
                                                 ". Expected HF path: optimized/dih2/100ms/ls_eend_dih2_100ms.mlmodelc");
    }
}

TEST_F(LSEENDModelHub, aCachedModelThatFailsToLoadIsNeitherDeletedNorFetchedAgain) {
    const auto modelPath = defaultFolder() / "optimized/ami/100ms/ls_eend_ami_100ms.mlmodelc";
    // The bundle lacks its model MIL but is still taken as cached, so the failure comes from
    // loading and must reach the caller. The folder stays and the hub is not asked, although it
    // has a good copy.
    coreml::testing::writeBundle(modelPath, lseend_test::tinyLSEENDSpec(), coreml::testing::Damage::noModelMil);
    EXPECT_ANY_THROW(LSEENDModel::loadFromHuggingFace(Variant::ami, StepSize::step100ms));
    EXPECT_TRUE(fs::exists(modelPath));
    EXPECT_TRUE(hub_.requests().empty());
}

TEST_F(LSEENDModelHub, aModelFolderWithoutItsCompletionMarkerIsFetchedAgain) {
    const auto modelPath = defaultFolder() / "optimized/ami/100ms/ls_eend_ami_100ms.mlmodelc";
    lseend_test::writeTinyModel(modelPath);
    // All other files of the model stay in place, so a check for the folder alone would take it as
    // cached.
    fs::remove(modelPath / "coremldata.bin");
    auto model = LSEENDModel::loadFromHuggingFace(Variant::ami, StepSize::step100ms);
    EXPECT_TRUE(fs::exists(modelPath / "coremldata.bin"));
    // The file is back on disk because it was requested from the hub, not because the load
    // recreated it.
    EXPECT_GT(fileRequests("coremldata.bin"), 0u);
}

}  // namespace
}  // namespace velora
