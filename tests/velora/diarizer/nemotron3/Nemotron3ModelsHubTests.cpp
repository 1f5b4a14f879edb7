/*
 * Runs Nemotron3Models::loadFromHuggingFace against a local hub, with the data folder redirected
 * to a temporary directory. The fixture publishes one repository up front. A test then puts the
 * cache folder into some state (empty, stale, partly filled), loads, and looks at two kinds of
 * evidence: which files are on disk and which downloads the hub recorded. A small marker file
 * holding the weights version decides whether a cache is reused or replaced, so several tests
 * write it before loading.
 */
#include "support/coreml_bundles/BundleWriter.h"
#include "support/hub/LocalHub.h"
#include "velora/diarizer/nemotron3/NemotronBundles.h"
#include "velora/diarizer/nemotron3/Nemotron3Models.h"
#include "velora/shared/CapturingLogSink.h"
#include "velora/shared/download/ModelHub.h"
#include "velora/shared/download/ModelRegistry.h"
#include "velora/shared/download/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>

namespace velora {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view repoId = "Corvane/nemotron-3-diarization-coreml";

std::string contentsOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Nemotron3ModelsHub : public ::testing::Test {
protected:
    // The members are already constructed when this body runs, so the folder path and hub address
    // are valid here. The base URL and offline flag are set through static calls, so they must be
    // in place before a test calls load().
    Nemotron3ModelsHub() {
        environment_.clearHubVariables().set("XDG_DATA_HOME", data_.path().string());
        ModelRegistry::setBaseURL(hub_.baseURL());
        ModelHub::setOfflineMode(false);
        // The published repository: both model kinds, the side files and a file nobody needs.
        const auto root = hub_.filePath(repoId, "");
        nemotron_test::writeRepository(root, config(), true);
        nemotron_test::writeTinyModel(root / "split", *Nemotron3Config::preset("c128-split"));
        hub_.addFile(repoId, "README.md", "not needed");
    }

    static const Nemotron3Config& config() { return Nemotron3Config::fast128(); }
    fs::path repositoryFolder() const { return data_.path() / "Velora" / "Models" / "nemotron-3-diarization"; }
    fs::path modelFolder() const { return repositoryFolder() / "monolithic/v2/Nemotron3Diarizer_fast128.mlmodelc"; }

    Nemotron3Models load(const std::optional<fs::path>& cache = std::nullopt) {
        return Nemotron3Models::loadFromHuggingFace(config(), cache, coreml::MLComputeUnits::all, nullptr);
    }

    // File downloads (not listings) whose path contains `text`.
    std::size_t fileRequests(std::string_view text) const {
        // Matching "/resolve/" leaves the listing requests out. The text is a substring match, so
        // the name of a model folder also counts requests for the files inside it.
        auto all = hub_.requests();
        return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const testsupport::HubRequest& r) {
            return r.path.find("/resolve/") != std::string::npos && r.path.find(text) != std::string::npos;
        }));
    }

    // Members are destroyed in reverse order: the log scope goes before the sink it was given, and
    // the environment goes last, after the hub and the data folder.
    velora::testing::ScopedEnvironment environment_;
    coreml::testing::TemporaryFolder data_;
    testsupport::LocalHub hub_;
    std::shared_ptr<CapturingLogSink> sink_ = std::make_shared<CapturingLogSink>();
    ScopedLogSink scope_{sink_};
};

TEST_F(Nemotron3ModelsHub, emptyCacheDownloadsTheModelAndSideFileThenLoads) {
    // Atomic so that the count holds whichever thread reports progress. The exact number of calls
    // is left open below.
    std::atomic<int> progressCalls{0};
    auto models = Nemotron3Models::loadFromHuggingFace(config(), std::nullopt, coreml::MLComputeUnits::all,
                                                       [&](const DownloadProgress&) { ++progressCalls; });
    EXPECT_TRUE(fs::is_directory(repositoryFolder()));
    EXPECT_TRUE(fs::exists(modelFolder() / "coremldata.bin"));
    // 512 floats of 4 bytes make 2048. The next three expectations name what a monolithic load
    // must leave on the hub: the projection, the readme and the split model.
    EXPECT_EQ(fs::file_size(repositoryFolder() / "learnable_sil_emb.bin"), 2048u);
    EXPECT_FALSE(fs::exists(repositoryFolder() / "pre_encode_proj_t.bin"));
    EXPECT_FALSE(fs::exists(repositoryFolder() / "README.md"));
    EXPECT_FALSE(fs::exists(repositoryFolder() / "split"));
    // A fresh download must also leave the marker behind, or the next load would take the cache
    // for an earlier release and replace it.
    EXPECT_EQ(contentsOf(repositoryFolder() / ".velora-nemotron3-weights"), "ga-2026-09-23\n");
    EXPECT_EQ(models.silenceEmbedding(), nemotron_test::toneSilenceEmbedding());
    EXPECT_GT(progressCalls.load(), 0);
    EXPECT_TRUE(sink_->contains("Downloading monolithic/v2/Nemotron3Diarizer_fast128.mlmodelc from "
                                "Corvane/nemotron-3-diarization-coreml..."));
    EXPECT_EQ(models.model()->configuration().computeUnits, coreml::MLComputeUnits::all);
}

TEST_F(Nemotron3ModelsHub, splitGraphFetchesTheProjectionToo) {
    const auto split = *Nemotron3Config::preset("c128-split");
    auto models = Nemotron3Models::loadFromHuggingFace(split, std::nullopt, coreml::MLComputeUnits::cpuOnly, nullptr);
    ASSERT_TRUE(models.preEncodeProjection().has_value());
    // 1024 x 512 is 524288 floats, which are 2097152 bytes on disk.
    EXPECT_EQ(models.preEncodeProjection()->size(), 1024u * 512);
    EXPECT_TRUE(fs::exists(repositoryFolder() / "split/Nemotron3Diarizer_c128_split.mlmodelc/coremldata.bin"));
    EXPECT_FALSE(fs::exists(repositoryFolder() / "monolithic"));
}

TEST_F(Nemotron3ModelsHub, cacheIsKeptOrDeletedByItsWeightsMarker) {
    struct Case {
        const char* name;
        std::optional<std::string> marker;
        bool kept;
        std::string logged;
    };
    // Trailing blanks do not count in the version comparison, so the first case keeps its cache. A
    // different version and an absent marker both lead to replacement and differ in the logged
    // line.
    const std::vector<Case> cases{
        {"current version with trailing blanks", "ga-2026-09-23  \n\n", true, ""},
        {"another version", "ga-2025-01-01\n", false,
         "Cached Nemotron 3 models are from ga-2025-01-01; replacing with ga-2026-09-23."},
        {"no marker", std::nullopt, false, "Cached Nemotron 3 models are from an earlier release; replacing with ga-2026-09-23."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The data folder, hub and sink outlive the loop, so traces of the previous case must go
        // first; an old request or message would falsify the checks below.
        fs::remove_all(repositoryFolder());
        hub_.clearRequests();
        sink_->clear();
        nemotron_test::writeRepository(repositoryFolder(), config());
        // The hub has no such file, so it is still there after load() only if the folder was not
        // deleted. The temporary stream closes at the end of the statement, so the file is
        // complete before load() looks.
        std::ofstream(repositoryFolder() / "sentinel") << "x";
        if (c.marker) std::ofstream(repositoryFolder() / ".velora-nemotron3-weights") << *c.marker;

        load();
        EXPECT_EQ(fs::exists(repositoryFolder() / "sentinel"), c.kept);
        // A kept cache means zero requests for the model, a replaced one at least one.
        EXPECT_EQ(fileRequests("Nemotron3Diarizer_fast128.mlmodelc") > 0, !c.kept);
        if (!c.logged.empty()) {
            EXPECT_TRUE(sink_->contains(c.logged));
        }
        EXPECT_EQ(contentsOf(repositoryFolder() / ".velora-nemotron3-weights"), "ga-2026-09-23\n");
    }
}

TEST_F(Nemotron3ModelsHub, completeFolderIsUsedWithoutTheNetworkAndTheMarkerRewritten) {
    nemotron_test::writeRepository(repositoryFolder(), config());
    // Written without the newline, so the check after load() can tell a rewritten marker from an
    // untouched one.
    std::ofstream(repositoryFolder() / ".velora-nemotron3-weights") << "ga-2026-09-23";
    load();
    EXPECT_TRUE(hub_.requests().empty());
    EXPECT_EQ(contentsOf(repositoryFolder() / ".velora-nemotron3-weights"), "ga-2026-09-23\n");
}

TEST_F(Nemotron3ModelsHub, onlyTheMissingSideFileIsFetched) {
    nemotron_test::writeRepository(repositoryFolder(), config());
    fs::remove(repositoryFolder() / "learnable_sil_emb.bin");
    // With a current marker the folder is not wiped, so load() fills the gap: one request for the
    // removed file and none for the model that is already there.
    std::ofstream(repositoryFolder() / ".velora-nemotron3-weights") << "ga-2026-09-23\n";
    load();
    EXPECT_EQ(fileRequests("learnable_sil_emb.bin"), 1u);
    EXPECT_EQ(fileRequests(".mlmodelc"), 0u);
    EXPECT_EQ(fileRequests("README.md"), 0u);
    EXPECT_EQ(fileRequests("pre_encode_proj_t.bin"), 0u);
}

TEST_F(Nemotron3ModelsHub, modelFolderWithoutCoremldataIsDownloadedAgain) {
    nemotron_test::writeRepository(repositoryFolder(), config());
    std::ofstream(repositoryFolder() / ".velora-nemotron3-weights") << "ga-2026-09-23\n";
    // The model folder itself still exists and the marker is current, so the missing
    // coremldata.bin alone has to trigger the download.
    fs::remove(modelFolder() / "coremldata.bin");
    load();
    EXPECT_TRUE(fs::exists(modelFolder() / "coremldata.bin"));
    EXPECT_GT(fileRequests("coremldata.bin"), 0u);
}

TEST_F(Nemotron3ModelsHub, givenCacheDirectoryIsUsedInsteadOfTheModelsFolder) {
    coreml::testing::TemporaryFolder cache;
    // The repository's own folder name is still appended to the given directory, and nothing may
    // appear under the default location.
    load(cache.path());
    EXPECT_TRUE(fs::exists(cache.path() / "nemotron-3-diarization" / "monolithic/v2/Nemotron3Diarizer_fast128.mlmodelc/coremldata.bin"));
    EXPECT_FALSE(fs::exists(repositoryFolder()));
}

}  // namespace
}  // namespace velora
