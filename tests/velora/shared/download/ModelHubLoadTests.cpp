#include "velora/shared/download/ModelHub.h"

#include "DownloadTestSupport.h"
#include "ModelHubTestSupport.h"
#include "platform/coreml/MLModelError.h"
#include "platform/dispatch/CancellationToken.h"
#include "platform/error/CancellationError.h"
#include "velora/shared/download/DownloadError.h"
#include "velora/shared/download/ModelCache.h"
#include "velora/shared/download/RetryPolicy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace velora {
namespace {

namespace fs = std::filesystem;
using coreml::testing::Damage;
using testing::errorText;
using testing::ProgressLog;
using testing::readFile;
using testsupport::HubFault;

const std::string loadVadBundle = "silero-vad-unified-256ms-v6.2.1.mlmodelc";
const std::string segmentation = "pyannote_segmentation.mlmodelc";
const std::string embedding = "wespeaker_v2.mlmodelc";

class ModelHubLoadTest : public testing::ModelHubTestBase {
protected:
    // The chunked diarizer's two bundles, pinned to a commit.
    void publishDiarizer() {
        publishBundle(Repo::diarizer, segmentation);
        publishBundle(Repo::diarizer, embedding);
    }

    std::map<std::string, std::shared_ptr<coreml::MLModel>> loadDiarizer(
        const DownloadProgressHandler& handler = nullptr) {
        return ModelHub::loadModels(Repo::diarizer, {segmentation, embedding}, modelsRoot,
                                    coreml::MLComputeUnits::cpuOnly, std::nullopt, DownloadConfig::defaultConfig(),
                                    handler);
    }

    // A complete cache of the VAD repository, then a load through the
    // recovery rule with a scripted loader.
    void cacheVad() {
        publishBundle(Repo::vad, loadVadBundle);
        ModelHub::download(Repo::vad, modelsRoot);
        hub.clearRequests();
        sink->clear();
    }

    int loadVad(const std::function<int()>& load) {
        return ModelHub::loadWithRecovery<int>(Repo::vad, modelsRoot, {loadVadBundle}, std::nullopt,
                                               DownloadConfig::defaultConfig(), nullptr, load);
    }

    std::string weightFile(Repo repo, const std::string& bundle) const {
        return (repoFolder(repo) / bundle / "weights" / "weight.bin").string();
    }
};

TEST_F(ModelHubLoadTest, EmptyCacheFillsAndLoadsWithCompileProgress) {
    publishDiarizer();
    ProgressLog progress;

    auto models = loadDiarizer(progress.handler());

    ASSERT_EQ(models.size(), 2u);
    EXPECT_EQ(models.at(segmentation)->configuration().computeUnits, coreml::MLComputeUnits::cpuOnly);
    EXPECT_TRUE(models.at(embedding)->configuration().allowLowPrecisionAccumulationOnGPU);
    EXPECT_GE(lineIndex("Models not found in cache at " + repoFolder(Repo::diarizer).string()), 0);
    auto messages = sink->messages();
    auto compiled = std::find_if(messages.begin(), messages.end(), [](const std::string& line) {
        return line.rfind("Compiled model " + segmentation + " in ", 0) == 0;
    });
    ASSERT_NE(compiled, messages.end());
    EXPECT_NE(compiled->find(" ms :: "), std::string::npos) << *compiled;

    auto reports = progress.reports();
    ASSERT_GE(reports.size(), 4u);
    EXPECT_EQ(reports.front(), DownloadProgress(0, DownloadPhase::listing()));
    std::vector<DownloadProgress> tail(reports.end() - 3, reports.end());
    EXPECT_EQ(tail, (std::vector<DownloadProgress>{DownloadProgress(0.5, DownloadPhase::compiling(segmentation)),
                                                   DownloadProgress(0.75, DownloadPhase::compiling(embedding)),
                                                   DownloadProgress(1.0, DownloadPhase::compiling(""))}));
}

TEST_F(ModelHubLoadTest, CompleteCacheLoadsWithoutTransfers) {
    publishDiarizer();
    loadDiarizer();
    hub.clearRequests();
    ProgressLog progress;

    auto models = loadDiarizer(progress.handler());

    EXPECT_EQ(models.size(), 2u);
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_GE(lineIndex("Found speaker-diarization locally, no download needed"), 0);
    EXPECT_EQ(progress.reports(),
              (std::vector<DownloadProgress>{DownloadProgress(0.5, DownloadPhase::downloading(0, 0)),
                                             DownloadProgress(0.5, DownloadPhase::compiling(segmentation)),
                                             DownloadProgress(0.75, DownloadPhase::compiling(embedding)),
                                             DownloadProgress(1.0, DownloadPhase::compiling(""))}));
}

TEST_F(ModelHubLoadTest, DamagedCacheIsPurgedFetchedAgainAndLoads) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& bundle)> damage;
    };
    const Case cases[] = {
        {"weights truncated",
         [](const fs::path& bundle) { fs::resize_file(bundle / "weights" / "weight.bin", 70); }},
        {"coremldata.bin missing", [](const fs::path& bundle) { fs::remove(bundle / "coremldata.bin"); }},
    };
    publishDiarizer();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        loadDiarizer();
        c.damage(repoFolder(Repo::diarizer) / embedding);
        hub.clearRequests();
        sink->clear();

        auto models = loadDiarizer();

        EXPECT_EQ(models.size(), 2u);
        int failed = lineIndex("First load failed: ");
        int deleting = lineIndex("Deleting cache and re-downloading\u2026");
        int purged = lineIndex("Successfully deleted corrupted cache at " + repoFolder(Repo::diarizer).string());
        EXPECT_GE(failed, 0);
        EXPECT_EQ(deleting, failed + 1);
        EXPECT_GT(purged, deleting);
        EXPECT_FALSE(fileRequests().empty()) << "the whole repository is fetched again";
        EXPECT_EQ(readFile(weightFile(Repo::diarizer, embedding)),
                  readFile(hubFolder(Repo::diarizer) / embedding / "weights" / "weight.bin"));
    }
}

TEST_F(ModelHubLoadTest, BundleThatCannotLoadEvenFreshRunsTheSizeDiagnosis) {
    struct Case {
        Damage damage;
        const char* error;
        int listedFiles;
    };
    const Case cases[] = {
        {Damage::truncatedBlob, "weight.bin", 10},
        {Damage::noCoreMLData, "Missing coremldata.bin in model: wespeaker_v2.mlmodelc", 9},
    };
    publishBundle(Repo::diarizer, segmentation);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        fs::remove_all(repoFolder(Repo::diarizer));
        publishBundle(Repo::diarizer, embedding, c.damage);
        sink->clear();

        auto text = errorText([&] { loadDiarizer(); });

        EXPECT_NE(text.find(c.error), std::string::npos) << text;
        EXPECT_EQ(countLines("First load failed: "), 1);
        const auto files = ModelCache::missingModels(repoFolder(Repo::diarizer), {segmentation, embedding});
        EXPECT_TRUE(files.empty()) << "the second download is kept";
        EXPECT_GE(lineIndex("Load still failing but all " + std::to_string(c.listedFiles) +
                            " required speaker-diarization files match their published HuggingFace sizes \u2014 the "
                            "download is intact and re-downloading cannot fix this. The model likely cannot run on "
                            "this hardware/OS (see issue #828); try a different precision or variant."),
                  0);
    }
}

TEST_F(ModelHubLoadTest, InterruptedTransferResumesFromItsPartialFile) {
    cacheVad();
    const auto weights = repoFolder(Repo::vad) / loadVadBundle / "weights" / "weight.bin";
    const auto whole = readFile(weights);
    fs::remove(weights);
    testing::writeFile(weights.string() + ".partial", whole.substr(0, 200));
    testing::writeFile(weights.string() + ".partial.etag",
                       hub.etag(Repo(Repo::vad).remotePath(), loadVadBundle + "/weights/weight.bin"));

    int loaded = loadVad([&] {
        coreml::MLModel::load(repoFolder(Repo::vad) / loadVadBundle, coreml::MLModelConfiguration{});
        return 1;
    });

    EXPECT_EQ(loaded, 1);
    EXPECT_EQ(readFile(weights), whole);
    auto transfers = hub.requests("weights/weight.bin");
    ASSERT_EQ(transfers.size(), 1u);
    EXPECT_EQ(transfers[0].header("Range"), "bytes=200-");
    EXPECT_EQ(lineIndex("First load failed"), -1);
}

TEST_F(ModelHubLoadTest, StrayPartialBesideACompleteFileIsCleared) {
    cacheVad();
    const auto weights = repoFolder(Repo::vad) / loadVadBundle / "weights" / "weight.bin";
    testing::writeFile(weights.string() + ".partial", "left over from an old transfer");

    EXPECT_EQ(loadVad([] { return 1; }), 1);
    EXPECT_TRUE(fileRequests().empty()) << "the complete file is not fetched again";
    EXPECT_FALSE(fs::exists(weights.string() + ".partial"));

    // Offline, the healed cache is complete.
    HFClient::setOfflineMode(true);
    EXPECT_EQ(loadVad([] { return 2; }), 2);
}

TEST_F(ModelHubLoadTest, SizeDiagnosisNamesTruncatedFiles) {
    const Repo repo = Repo::parakeetEou160;  // lists from its sub-folder
    publishBundle(repo, "decoder.mlmodelc");
    publishFile(repo, "vocab.json", "{\"a\": 0}");
    fs::create_directories(repoFolder(repo));
    fs::copy(hubFolder(repo) / "decoder.mlmodelc", repoFolder(repo) / "decoder.mlmodelc", fs::copy_options::recursive);
    fs::resize_file(repoFolder(repo) / "decoder.mlmodelc" / "weights" / "weight.bin", 10);
    const auto published = fs::file_size(hubFolder(repo) / "decoder.mlmodelc" / "weights" / "weight.bin");

    ModelHub::logLoadFailureSizeDiagnosis(repo, modelsRoot, {"decoder.mlmodelc", "vocab.json", "absent.mlmodelc"});

    EXPECT_EQ(sink->messages(),
              std::vector<std::string>{"Load still failing and 2 parakeet-eou-streaming/160ms file(s) are smaller than "
                                       "their published HuggingFace size \u2014 the cache is truncated; clear it "
                                       "(ModelHub.clearCache) and re-download: decoder.mlmodelc/weights/weight.bin (10/" +
                                       std::to_string(published) + " bytes), vocab.json (0/8 bytes)"});

    sink->clear();
    HFClient::setOfflineMode(true);
    ModelHub::logLoadFailureSizeDiagnosis(repo, modelsRoot, {"decoder.mlmodelc"});
    EXPECT_TRUE(sink->messages().empty());

    HFClient::setOfflineMode(false);
    hub.scriptListing(repo.remotePath(), "160ms", {HubFault::status(429)});
    ModelHub::logLoadFailureSizeDiagnosis(repo, modelsRoot, {"decoder.mlmodelc"});
    ASSERT_EQ(sink->messages().size(), 1u);
    EXPECT_EQ(sink->messages()[0].rfind("Load-failure size diagnosis unavailable: Hugging Face rate limit", 0), 0u)
        << sink->messages()[0];
}

TEST_F(ModelHubLoadTest, OfflineWithFilesMissingNamesThemSorted) {
    HFClient::setOfflineMode(true);

    auto text = errorText([&] { loadDiarizer(); });

    EXPECT_EQ(text, "Velora offline mode: required models missing for speaker-diarization: " + segmentation + ", " +
                        embedding);
    EXPECT_GE(lineIndex("Offline mode: required models missing at " + repoFolder(Repo::diarizer).string() + ": [\"" +
                        segmentation + "\", \"" + embedding + "\"]"),
              0);
    EXPECT_GE(lineIndex("Offline mode: load failed and re-download blocked. Velora offline mode"), 0);
    EXPECT_TRUE(hub.requests().empty());

    sink->clear();
    text = errorText([&] { loadVad([] { return 1; }); });
    EXPECT_EQ(text, "Velora offline mode: required models missing for silero-vad: " + loadVadBundle);
    EXPECT_GE(lineIndex("Offline mode: required models missing or incomplete at " +
                        repoFolder(Repo::vad).string() + ": [\"" + loadVadBundle + "\"]"),
              0);
}

TEST_F(ModelHubLoadTest, PinnedFolderWithoutMarkerIsFetchedEvenWhenComplete) {
    publishDiarizer();
    for (const auto& bundle : {segmentation, embedding}) {
        fs::create_directories(repoFolder(Repo::diarizer));
        fs::copy(hubFolder(Repo::diarizer) / bundle, repoFolder(Repo::diarizer) / bundle, fs::copy_options::recursive);
    }
    HFClient::setOfflineMode(true);
    EXPECT_EQ(errorText([&] { loadDiarizer(); }),
              "Velora offline mode: required models missing for speaker-diarization: " + segmentation + ", " +
                  embedding);

    HFClient::setOfflineMode(false);
    EXPECT_EQ(loadDiarizer().size(), 2u);
    EXPECT_FALSE(hub.requests().empty());
    EXPECT_EQ(readFile(repoFolder(Repo::diarizer) / ".velora-revision"), Repo(Repo::diarizer).revision() + "\n");
}

TEST_F(ModelHubLoadTest, HubThatLostARequiredFileSaysWhichAndKeepsTheCache) {
    publishDiarizer();
    loadDiarizer();
    fs::remove_all(repoFolder(Repo::diarizer) / embedding);
    fs::remove_all(hubFolder(Repo::diarizer) / embedding);
    sink->clear();

    auto text = errorText([&] { loadDiarizer(); });

    EXPECT_EQ(text, "Model file not found: " + embedding);
    EXPECT_TRUE(fs::exists(repoFolder(Repo::diarizer) / segmentation / "coremldata.bin"))
        << "a failed download never purges what is cached";
    EXPECT_EQ(lineIndex("Deleting cache"), -1);
}

TEST_F(ModelHubLoadTest, CaptivePortalDuringTheDownloadKeepsTheCache) {
    publishDiarizer();
    loadDiarizer();
    fs::remove_all(repoFolder(Repo::diarizer) / embedding);
    hub.script(Repo(Repo::diarizer).remotePath(), embedding + "/coremldata.bin",
               {HubFault::htmlPage(), HubFault::htmlPage(), HubFault::htmlPage(), HubFault::htmlPage()});
    sink->clear();

    auto text = errorText([&] { loadDiarizer(); });

    EXPECT_NE(text.find("server returned Content-Type: text/html"), std::string::npos) << text;
    EXPECT_TRUE(fs::exists(repoFolder(Repo::diarizer) / segmentation / "coremldata.bin"));
    EXPECT_GE(lineIndex("Load failed with transient network error; preserving model cache for resume. "), 0);
    EXPECT_EQ(lineIndex("Deleting cache"), -1);
}

// What happens after the first failed load, by the kind of failure.
TEST_F(ModelHubLoadTest, FirstFailureKeepsOrPurgesTheCache) {
    struct Case {
        const char* name;
        std::function<std::exception_ptr()> error;
        bool offline;
        bool purges;
        const char* line;
    };
    const Case cases[] = {
        {"cancelled", [] { return std::make_exception_ptr(platform::CancellationError()); }, false, false,
         "Load cancelled; preserving model cache. cancelled"},
        {"stalled", [] { return std::make_exception_ptr(DownloadError::stalled("x.bin", 120)); }, false, false,
         "Load failed with transient network error; preserving model cache for resume. Download of x.bin stalled"},
        {"offline", [] { return std::make_exception_ptr(coreml::MLModelError(coreml::MLModelError::Kind::io, "bad")); },
         true, false, "Offline mode: load failed and re-download blocked. bad"},
        {"model error", [] { return std::make_exception_ptr(coreml::MLModelError(coreml::MLModelError::Kind::io, "bad")); },
         false, true, "First load failed: bad"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cacheVad();
        HFClient::setOfflineMode(c.offline);
        int calls = 0;
        auto load = [&] {
            if (++calls == 1) std::rethrow_exception(c.error());
            return 7;
        };

        if (c.purges) {
            EXPECT_EQ(loadVad(load), 7);
            EXPECT_EQ(calls, 2);
            EXPECT_FALSE(fileRequests().empty());
        } else {
            EXPECT_THROW(loadVad(load), std::exception);
            EXPECT_EQ(calls, 1);
            EXPECT_TRUE(fs::exists(repoFolder(Repo::vad) / loadVadBundle / "coremldata.bin"));
            EXPECT_TRUE(hub.requests().empty());
        }
        EXPECT_GE(lineIndex(c.line), 0);
        EXPECT_EQ(lineIndex("Load still failing"), -1);
        HFClient::setOfflineMode(false);
    }
}

TEST_F(ModelHubLoadTest, SecondFailureIsThrownAfterTheDiagnosisUnlessCancelled) {
    cacheVad();
    int calls = 0;
    auto text = errorText([&] {
        loadVad([&]() -> int {
            ++calls;
            throw coreml::MLModelError(coreml::MLModelError::Kind::generic, "attempt " + std::to_string(calls));
        });
    });
    EXPECT_EQ(text, "attempt 2");
    EXPECT_GE(lineIndex("Load still failing but all"), 0);

    cacheVad();
    calls = 0;
    EXPECT_THROW(loadVad([&]() -> int {
                     if (++calls == 1) throw coreml::MLModelError(coreml::MLModelError::Kind::generic, "first");
                     throw platform::CancellationError();
                 }),
                 platform::CancellationError);
    EXPECT_EQ(lineIndex("Load still failing"), -1);
}

TEST_F(ModelHubLoadTest, DownloadFailureAfterThePurgeIsWhatTheCallerSees) {
    cacheVad();
    hub.script(Repo(Repo::vad).remotePath(), loadVadBundle + "/coremldata.bin", {HubFault::status(404)});

    auto text = errorText([&] {
        loadVad([]() -> int { throw coreml::MLModelError(coreml::MLModelError::Kind::generic, "first"); });
    });

    EXPECT_NE(text.find("Failed to download " + loadVadBundle + "/coremldata.bin"), std::string::npos) << text;
    EXPECT_EQ(lineIndex("Load still failing"), -1);
}

TEST_F(ModelHubLoadTest, NothingRequiredLoadsWithoutDownloading) {
    int result = ModelHub::loadWithRecovery<int>(Repo::tessan, modelsRoot, {}, std::nullopt,
                                                 DownloadConfig::defaultConfig(), nullptr, [] { return 3; });
    EXPECT_EQ(result, 3);
    EXPECT_GE(lineIndex("Found tessan locally, no download needed"), 0);
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(ModelHubLoadTest, CancelledDownloadLeavesTheCacheAlone) {
    publishDiarizer();
    loadDiarizer();
    fs::remove_all(repoFolder(Repo::diarizer) / embedding);
    // The stall outlasts any machine's delay: only the cancellation ends it.
    hub.script(Repo(Repo::diarizer).remotePath(), embedding + "/coremldata.bin",
               {HubFault::stall(std::chrono::minutes(1))});
    sink->clear();
    platform::dispatch::CancellationToken token;
    std::thread canceller([this, token] {
        // Cancelled while the missing file is on its way.
        hub.waitForRequests(embedding + "/coremldata.bin");
        token.cancel();
    });

    std::exception_ptr error;
    try {
        platform::dispatch::CancellationScope scope(token);
        loadDiarizer();
    } catch (...) {
        error = std::current_exception();
    }
    canceller.join();

    ASSERT_TRUE(error);
    EXPECT_TRUE(RetryPolicy::isCancellation(error));
    EXPECT_GE(lineIndex("Load cancelled; preserving model cache. "), 0);
    EXPECT_TRUE(fs::exists(repoFolder(Repo::diarizer) / segmentation / "coremldata.bin"));
}

TEST_F(ModelHubLoadTest, TwoLoadersOfOneModelTakeTurns) {
    cacheVad();
    std::atomic<int> inside{0};
    std::atomic<int> mostInside{0};
    std::atomic<int> firstCalls{0};
    auto loader = [&] {
        return loadVad([&] {
            int now = ++inside;
            mostInside = std::max(mostInside.load(), now);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            --inside;
            // The first load of all fails and purges the folder under the other loader's feet.
            if (firstCalls++ == 0) throw coreml::MLModelError(coreml::MLModelError::Kind::generic, "corrupt");
            return 1;
        });
    };
    auto other = std::async(std::launch::async, loader);
    EXPECT_EQ(loader(), 1);
    EXPECT_EQ(other.get(), 1);
    EXPECT_EQ(mostInside.load(), 1);
}

TEST_F(ModelHubLoadTest, ClearingCaches) {
    cacheVad();
    ModelHub::clearCache(Repo::vad, modelsRoot);
    EXPECT_FALSE(fs::exists(repoFolder(Repo::vad)));
    EXPECT_NO_THROW(ModelHub::clearCache(Repo::vad, modelsRoot));

    environment.set("XDG_DATA_HOME", (temp.path() / "data").string());
    environment.set("XDG_CACHE_HOME", (temp.path() / "cache").string());
    testing::writeFile(temp.path() / "data" / "Velora" / "Models" / "x" / "a.bin", "a");
    testing::writeFile(temp.path() / "cache" / "velora" / "b.bin", "b");
    testing::writeFile(temp.path() / "data" / "other.txt", "kept");
    sink->clear();

    ModelHub::clearAllCaches();

    EXPECT_FALSE(fs::exists(temp.path() / "data" / "Velora" / "Models"));
    EXPECT_FALSE(fs::exists(temp.path() / "cache" / "velora"));
    EXPECT_TRUE(fs::exists(temp.path() / "data" / "other.txt"));
    EXPECT_EQ(sink->messages(), std::vector<std::string>{"All model caches cleared"});
    ModelHub::clearAllCaches();
    EXPECT_EQ(countLines("All model caches cleared"), 2);
}

TEST_F(ModelHubLoadTest, SmallFetches) {
    hub.addFile("Corvane/assets", "voice.bin", "voice bytes");
    auto url = [&](const std::string& path) { return *platform::net::URL::parse(hub.resolveURL("Corvane/assets", path)); };

    EXPECT_EQ(ModelHub::fetchFile(url("voice.bin"), "voice.bin", 4, 1.0), "voice bytes");
    auto notFound = errorText([&] { ModelHub::fetchFile(url("absent.bin"), "absent.bin", 4, 1.0); });
    EXPECT_EQ(notFound.rfind("Failed to download absent.bin", 0), 0u) << notFound;
    EXPECT_EQ(hub.requests("absent.bin").size(), 1u) << "a 404 is not retried";

    auto [body, response] = ModelHub::fetchWithAuth(url("absent.bin"));
    EXPECT_EQ(response.statusCode, 404);
    EXPECT_FALSE(hub.requests().back().header("Authorization").has_value());

    environment.set("HF_TOKEN", "secret");
    ModelHub::fetchWithAuth(url("voice.bin"));
    EXPECT_EQ(hub.requests().back().header("Authorization"), "Bearer secret");

    HFClient::setOfflineMode(true);
    EXPECT_EQ(errorText([&] { ModelHub::fetchFile(url("voice.bin"), "voice", 4, 1.0); }),
              "Velora offline mode: fetchFile(voice) blocked");
    EXPECT_EQ(errorText([&] { ModelHub::fetchWithAuth(url("voice.bin")); }),
              "Velora offline mode: fetchWithAuth(" + url("voice.bin").absoluteString() + ") blocked");
}

}  // namespace
}  // namespace velora
