/*
 * Drives the downloader and the model store against a local hub, a temporary folder and a scripted
 * engine, so no test needs the network or real models. Tests seed two separate places: the hub's
 * folder, which stands for what can be downloaded, and the repository folder under the temporary
 * base, which stands for the cache. They then check the returned paths, the hub's request list,
 * the captured log and the engine's list of opened bundles. Request and open lists add up over a
 * test, so they are cleared just before the step being measured.
 */
#include "Supertonic3EngineFixtures.h"
#include "support/hub/LocalHub.h"
#include "velora/shared/CapturingLogSink.h"
#include "velora/shared/download/ModelHub.h"
#include "velora/shared/download/ScopedEnvironment.h"
#include "velora/tts/supertonic3/Supertonic3Error.h"
#include "velora/tts/supertonic3/Supertonic3ModelStore.h"
#include "velora/tts/supertonic3/Supertonic3ResourceDownloader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velora {
namespace {

namespace fs = std::filesystem;
using coreml::MLComputeUnits;
using supertonic3_engine::OpenedBundle;

// Gives each test its own hub, folder, log sink and engine. Member order matters: scope_ is built
// from sink_ and so must follow it. Stores are locals of the test bodies and are destroyed before
// engine_, which their opener points to.
class Supertonic3AssetsTest : public ::testing::Test {
protected:
    // Members are initialised before this body runs, so the hub already has an address and the
    // folder a path. HOME and the cache directory are moved into the temporary folder to keep a
    // developer's own files from affecting results.
    Supertonic3AssetsTest() {
        environment_.clearHubVariables()
            .set("REGISTRY_URL", hub_->baseURL())
            .set("HOME", (temp_.path() / "home").string())
            .set("XDG_CACHE_HOME", (temp_.path() / "cache").string());
        // Offline mode is static state that outlives a fixture. It is reset here and in the
        // destructor, because a test that turns it on would otherwise leave later tests offline.
        ModelHub::setOfflineMode(false);
    }
    ~Supertonic3AssetsTest() override { ModelHub::setOfflineMode(false); }

    fs::path base() const { return temp_.path() / "models"; }
    fs::path repo() const { return base() / "supertonic-3"; }
    // Fills the hub's side only. A test that wants the files already cached calls writeRepository
    // with repo() instead.
    void publishRepository(bool voices = true) {
        supertonic3_engine::writeRepository(hub_->filePath(supertonic3_engine::repoId, ""),
                                            supertonic3_engine::allBundles(), voices);
    }
    Supertonic3ModelStore makeStore(MLComputeUnits units, Supertonic3VectorEstimator option) {
        return Supertonic3ModelStore(base(), units, option, engine_.opener());
    }
    // Counts only requests whose path contains "/resolve/", which are file fetches, so that other
    // calls to the hub do not disturb the totals.
    std::size_t fileRequests() const {
        const auto all = hub_->requests();
        return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [](const testsupport::HubRequest& r) {
            return r.path.find("/resolve/") != std::string::npos;
        }));
    }

    velora::testing::ScopedEnvironment environment_;
    supertonic3_fixtures::TemporaryFolder temp_;
    std::unique_ptr<testsupport::LocalHub> hub_ = std::make_unique<testsupport::LocalHub>();
    std::shared_ptr<CapturingLogSink> sink_ = std::make_shared<CapturingLogSink>();
    ScopedLogSink scope_{sink_};
    supertonic3_engine::ScriptedEngine engine_;
};

// Compares the whole message, not a part of it. ADD_FAILURE records a failure without throwing, so
// it cannot be mistaken for the expected error. An exception of another type is not caught here
// and fails the test by escaping.
void expectSupertonic3Error(const std::function<void()>& action, Supertonic3Error::Kind kind, const std::string& text) {
    try {
        action();
        ADD_FAILURE() << "no error; expected " << text;
    } catch (const Supertonic3Error& error) {
        EXPECT_EQ(error.kind(), kind) << error.what();
        EXPECT_EQ(std::string(error.what()), text);
    }
}

TEST_F(Supertonic3AssetsTest, EnsureModelsDownloadsOnlyWhenTheVariantsFilesAreMissing) {
    publishRepository();
    // The cache gets just the "ane-int4" bundles and no voice styles. The empty request list below
    // therefore also shows that missing voices do not trigger a download.
    supertonic3_engine::writeRepository(repo(), supertonic3_engine::aneInt4Bundles(), false);

    EXPECT_EQ(Supertonic3ResourceDownloader::ensureModels(base(), "ane-int4"), repo());
    EXPECT_TRUE(hub_->requests().empty());
    EXPECT_TRUE(sink_->contains("Supertonic-3 assets found in cache at " + repo().string()));

    // The "dyn-int8" estimator is not among the cached bundles, so the same folder that satisfied
    // the previous call now needs the hub.
    EXPECT_EQ(Supertonic3ResourceDownloader::ensureModels(base(), "dyn-int8"), repo());
    EXPECT_GT(fileRequests(), 0u);
    EXPECT_TRUE(fs::exists(repo() / "VectorEstimatorVariants/VectorEstimator_int8.mlmodelc/model.mil"));
    EXPECT_TRUE(sink_->contains("Downloading Supertonic-3 CoreML assets from HuggingFace\u2026"));

    // An unknown variant text needs the half-precision estimator.
    hub_->clearRequests();
    EXPECT_EQ(Supertonic3ResourceDownloader::ensureModels(base(), "xyz-int8"), repo());
    EXPECT_TRUE(fs::exists(repo() / "VectorEstimator.mlmodelc/model.mil"));
    // Cleared again so that the list covers the repeated call alone; it must find the files the
    // call before it left on disk.
    hub_->clearRequests();
    Supertonic3ResourceDownloader::ensureModels(base(), "xyz-int8");
    EXPECT_TRUE(hub_->requests().empty());
}

// Nothing is cached and the hub is switched off, so the call has to fail while fetching. Only the
// start of the message is compared, with rfind at position 0, because the rest is the hub layer's
// own text.
TEST_F(Supertonic3AssetsTest, EnsureModelsReportsAHubFailureAsADownloadFailure) {
    ModelHub::setOfflineMode(true);
    try {
        Supertonic3ResourceDownloader::ensureModels(base(), "ane-int4");
        ADD_FAILURE() << "no error";
    } catch (const Supertonic3Error& error) {
        EXPECT_EQ(error.kind(), Supertonic3Error::Kind::downloadFailed);
        EXPECT_EQ(std::string(error.what()).rfind("Supertonic3 download failed: ", 0), 0u) << error.what();
    }
}

// The voice is requested with no repository on disk. One file request in total proves that neither
// the models nor the other voices come along with it.
TEST_F(Supertonic3AssetsTest, AVoiceStyleIsFetchedAloneAndOnce) {
    publishRepository();
    const auto style = Supertonic3ResourceDownloader::loadVoiceStyle(Supertonic3Voice::m3, base());
    EXPECT_EQ(style.name, "M3");
    EXPECT_EQ(style.ttlDims, (std::vector<std::int64_t>{1, 50, 256}));
    const auto fetched = hub_->requests("/resolve/main/voice_styles/M3.json");
    EXPECT_EQ(fetched.size(), 1u);
    EXPECT_EQ(fileRequests(), 1u) << "only the one voice file is fetched";
    EXPECT_FALSE(fs::exists(repo() / "voice_styles/F1.json"));

    hub_->clearRequests();
    // A different entry point asks for the same voice. It must return the file that loadVoiceStyle
    // stored, without contacting the hub.
    EXPECT_EQ(Supertonic3ResourceDownloader::downloadVoiceStyle(Supertonic3Voice::m3, base()),
              repo() / "voice_styles/M3.json");
    EXPECT_TRUE(hub_->requests().empty());
    EXPECT_TRUE(sink_->contains("Supertonic-3 voice M3 found in cache"));
}

// The hub offers F1 but not M3. The error has to name the voice asked for, and F1 must stay absent
// locally, so the one available voice is not fetched in its place.
TEST_F(Supertonic3AssetsTest, AVoiceTheHubLacksIsMissingAfterDownload) {
    publishRepository(false);
    supertonic3_fixtures::writeVoiceStyle(hub_->filePath(supertonic3_engine::repoId, ""), "F1");
    expectSupertonic3Error([&] { Supertonic3ResourceDownloader::downloadVoiceStyle(Supertonic3Voice::m3, base()); },
                           Supertonic3Error::Kind::downloadFailed,
                           "Supertonic3 download failed: voice M3 missing after download");
    EXPECT_FALSE(fs::exists(repo() / "voice_styles/F1.json"));
}

// A latent length and the bucket length it must be padded to.
struct Supertonic3BucketCase {
    std::int64_t length;
    std::int64_t bucket;
};

TEST_F(Supertonic3AssetsTest, BucketedEstimatorsOpenOnFirstNeedAndStayCached) {
    supertonic3_engine::writeRepository(repo());
    auto store = makeStore(MLComputeUnits::all, Supertonic3VectorEstimator::aneBucketed(Supertonic3Quantization::int4));
    store.loadIfNeeded();
    // Drops the opens made by loading. Three opens are still counted after the loop, which shows
    // that loadIfNeeded opened no bucket itself.
    engine_.clearOpens();
    // Both edges of each bucket are covered, since the upper bound is inclusive: 128 stays in the
    // 128 bucket and 129 moves to 256. Six requests over three buckets also exercise reuse.
    const std::vector<Supertonic3BucketCase> rows = {{1, 128}, {128, 128}, {129, 256}, {256, 256}, {257, 512}, {512, 512}};
    for (const auto& row : rows) {
        const auto choice = store.vectorEstimator(row.length);
        EXPECT_EQ(choice.paddedLength, row.bucket) << row.length;
        // The engine returns the model last opened from that file, so a bucket opened a second
        // time would also show up in the open count below.
        EXPECT_EQ(choice.model, engine_.model("VectorEstimatorVariants/VectorEstimator_L" + std::to_string(row.bucket) +
                                              "_int4.mlmodelc"))
            << row.length;
    }
    const auto opens = engine_.opens();
    ASSERT_EQ(opens.size(), 3u) << "each bucket opens once";
    // The store was asked for all units, yet bucketed estimators are opened for the CPU and Neural
    // Engine.
    for (const auto& open : opens) EXPECT_EQ(open.units, MLComputeUnits::cpuAndNeuralEngine) << open.file;

    // A cached bucket touches no disk.
    fs::remove_all(repo() / "VectorEstimatorVariants");
    EXPECT_EQ(store.vectorEstimator(200).paddedLength, 256);
    // No bucket holds more than 512, so 513 is refused with an error rather than cut or left
    // unpadded.
    expectSupertonic3Error([&] { store.vectorEstimator(513); }, Supertonic3Error::Kind::inferenceFailed,
                           "Supertonic3 vector_estimator inference failed: latent length 513 exceeds largest ANE "
                           "bucket 512; use a dynamic VectorEstimator");
}

// One estimator choice with the units asked for, and the bundles expected in the order they are
// opened.
struct Supertonic3UnitsCase {
    Supertonic3VectorEstimator option;
    MLComputeUnits asked;
    std::vector<OpenedBundle> expected;
};

// The text encoder, duration predictor and vocoder take the units asked for unchanged. The
// estimator can differ: with all units, the dynamic int8 one opens on CPU and GPU. A request for
// the CPU alone is kept for both dynamic and bucketed estimators.
TEST_F(Supertonic3AssetsTest, ModelsOpenWithTheUnitsTheirKindAllows) {
    supertonic3_engine::writeRepository(repo());
    const auto int8 = Supertonic3Quantization::int8;
    const std::vector<Supertonic3UnitsCase> rows = {
        {Supertonic3VectorEstimator::dynamic(int8), MLComputeUnits::all,
         {{"TextEncoder.mlmodelc", MLComputeUnits::all},
          {"DurationPredictor.mlmodelc", MLComputeUnits::all},
          {"Vocoder.mlmodelc", MLComputeUnits::all},
          {"VectorEstimatorVariants/VectorEstimator_int8.mlmodelc", MLComputeUnits::cpuAndGPU}}},
        {Supertonic3VectorEstimator::dynamic(int8), MLComputeUnits::cpuOnly,
         {{"TextEncoder.mlmodelc", MLComputeUnits::cpuOnly},
          {"DurationPredictor.mlmodelc", MLComputeUnits::cpuOnly},
          {"Vocoder.mlmodelc", MLComputeUnits::cpuOnly},
          {"VectorEstimatorVariants/VectorEstimator_int8.mlmodelc", MLComputeUnits::cpuOnly}}},
        {Supertonic3VectorEstimator::fp16Dynamic(), MLComputeUnits::cpuAndNeuralEngine,
         {{"TextEncoder.mlmodelc", MLComputeUnits::cpuAndNeuralEngine},
          {"DurationPredictor.mlmodelc", MLComputeUnits::cpuAndNeuralEngine},
          {"Vocoder.mlmodelc", MLComputeUnits::cpuAndNeuralEngine},
          {"VectorEstimator.mlmodelc", MLComputeUnits::cpuAndNeuralEngine}}},
        {Supertonic3VectorEstimator::aneBucketed(Supertonic3Quantization::int6), MLComputeUnits::cpuOnly,
         {{"TextEncoder.mlmodelc", MLComputeUnits::cpuOnly},
          {"DurationPredictor.mlmodelc", MLComputeUnits::cpuOnly},
          {"Vocoder.mlmodelc", MLComputeUnits::cpuOnly},
          {"VectorEstimatorVariants/VectorEstimator_L128_int6.mlmodelc", MLComputeUnits::cpuOnly}}},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        engine_.clearOpens();
        auto store = makeStore(rows[i].asked, rows[i].option);
        store.loadIfNeeded();
        // Bucketed estimators are opened on demand, so the list is complete only after this call.
        // Length 20 fits the smallest bucket, hence the L128 file in the last row.
        store.vectorEstimator(20);
        const auto opens = engine_.opens();
        // Must stop on a size mismatch, because the loop indexes the expected list by the actual
        // count.
        ASSERT_EQ(opens.size(), rows[i].expected.size()) << "row " << i;
        for (std::size_t k = 0; k < opens.size(); ++k) {
            EXPECT_EQ(opens[k].file, rows[i].expected[k].file) << "row " << i;
            EXPECT_EQ(opens[k].units, rows[i].expected[k].units) << "row " << i << " " << opens[k].file;
        }
    }
    // A dynamic estimator needs no padding: 2000 comes back as 2000, though it is far above the
    // largest bucket.
    auto store = makeStore(MLComputeUnits::all, Supertonic3VectorEstimator::fp16Dynamic());
    store.loadIfNeeded();
    const auto choice = store.vectorEstimator(2000);
    EXPECT_EQ(choice.paddedLength, 2000);
    EXPECT_EQ(choice.model, engine_.model("VectorEstimator.mlmodelc"));
}

// Goes through three states of the file: readable, malformed and absent. The first two let the
// load succeed, while the third makes it fail.
TEST_F(Supertonic3AssetsTest, TtsJsonReplacesTheConfigurationOrIsLoggedAndPassedOver) {
    supertonic3_engine::writeRepository(repo());
    const auto option = Supertonic3VectorEstimator::defaultEstimator();
    const std::string warning = "Failed to decode tts.json (";

    // Overwrites the default file with four values that all differ from the built-in ones, so
    // falling back to defaults could not pass.
    supertonic3_fixtures::writeTTSConfig(repo(), supertonic3_fixtures::ttsConfigJSON(24000, 256, 4, 16));
    auto decoded = makeStore(MLComputeUnits::all, option);
    decoded.loadIfNeeded();
    const Supertonic3Config expected{{24000, 256}, {4, 16}};
    EXPECT_EQ(decoded.config(), expected);

    // The text breaks off before its closing braces, so it cannot be parsed. Loading still
    // completes, with the defaults and a warning.
    supertonic3_fixtures::writeText(repo() / "tts.json", "{\"ae\": {\"sample_rate\": 16000");
    auto malformed = makeStore(MLComputeUnits::all, option);
    malformed.loadIfNeeded();
    EXPECT_EQ(malformed.config(), Supertonic3Config::defaults());
    const auto messages = sink_->messages("Supertonic3ModelStore");
    const auto logged = std::find_if(messages.begin(), messages.end(),
                                     [&](const std::string& m) { return m.rfind(warning, 0) == 0; });
    // Has to be an ASSERT, as the next check dereferences the iterator.
    ASSERT_NE(logged, messages.end());
    EXPECT_NE(logged->find("); using compile-time defaults"), std::string::npos) << *logged;

    // Absent: it is one of the repository's required files, so the store
    // fetches it; a hub without one fails the load and nothing is logged.
    sink_->clear();
    // The local folder is removed after the hub loses its tts.json, so the load must download and
    // cannot succeed from the cache.
    publishRepository(false);
    fs::remove(hub_->filePath(supertonic3_engine::repoId, "tts.json"));
    fs::remove_all(repo());
    auto absent = makeStore(MLComputeUnits::all, option);
    expectSupertonic3Error([&] { absent.loadIfNeeded(); }, Supertonic3Error::Kind::downloadFailed,
                           "Supertonic3 download failed: Model file not found: tts.json");
    EXPECT_EQ(absent.config(), Supertonic3Config::defaults());
    EXPECT_FALSE(sink_->contains(warning));
}

// Follows one store through a failed load, a completed load, an unload and a failed reload, so
// each step depends on the state the previous one left.
TEST_F(Supertonic3AssetsTest, AHalfLoadedStoreLoadsAgainAndUnloadKeepsTheFolder) {
    supertonic3_engine::writeRepository(repo());
    auto store = makeStore(MLComputeUnits::all, Supertonic3VectorEstimator::dynamic(Supertonic3Quantization::int4));
    // The folder is unknown until a load has run, so even these path getters throw at first.
    expectSupertonic3Error([&] { store.repoDir(); }, Supertonic3Error::Kind::notInitialized,
                           Supertonic3Error::notInitialized().what());
    expectSupertonic3Error([&] { store.unicodeIndexerURL(); }, Supertonic3Error::Kind::notInitialized,
                           Supertonic3Error::notInitialized().what());

    // The text encoder opens before the vocoder and stays available after the failure. The store
    // can thus be partly loaded, and callers cannot take one working getter as proof of a full
    // load.
    engine_.failingBundles = {"Vocoder.mlmodelc"};
    EXPECT_THROW(store.loadIfNeeded(), Supertonic3Error);
    EXPECT_NO_THROW(store.textEncoder());
    EXPECT_THROW(store.vocoder(), Supertonic3Error);

    engine_.failingBundles.clear();
    store.loadIfNeeded();
    EXPECT_NO_THROW(store.vocoder());
    EXPECT_EQ(store.vectorEstimator(40).model, engine_.model("VectorEstimatorVariants/VectorEstimator_int4.mlmodelc"));
    // With the list cleared, any bundle reopened by the next load would be seen.
    engine_.clearOpens();
    store.loadIfNeeded();
    EXPECT_TRUE(engine_.opens().empty()) << "a complete store returns at once";

    // Unloading drops the models but not the folder, so the path getters keep working while the
    // model getters throw.
    store.unload();
    expectSupertonic3Error([&] { store.textEncoder(); }, Supertonic3Error::Kind::notInitialized,
                           Supertonic3Error::notInitialized().what());
    EXPECT_THROW(store.vectorEstimator(40), Supertonic3Error);
    EXPECT_EQ(store.repoDir(), repo());
    EXPECT_EQ(store.unicodeIndexerURL(), repo() / "unicode_indexer.json");

    // The vocoder folder is left in place but empty, while opening the duration predictor throws.
    // The error must name the predictor and carry the opener's own text in parentheses.
    fs::remove_all(repo() / "Vocoder.mlmodelc");
    fs::create_directories(repo() / "Vocoder.mlmodelc");
    engine_.failingBundles = {"DurationPredictor.mlmodelc"};
    try {
        store.loadIfNeeded();
        ADD_FAILURE() << "no error";
    } catch (const Supertonic3Error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Supertonic3 model appears corrupted: DurationPredictor.mlmodelc (damaged bundle "
                  "DurationPredictor.mlmodelc)");
    }
}

}  // namespace
}  // namespace velora
