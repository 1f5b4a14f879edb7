/*
 * Checks how the LuxTTS store and its downloader fetch, open, keep and release models. A local hub
 * serves a small repository, the environment points the cache into a temporary folder, and real
 * bundles are loaded through an opener that records each file with its compute units. Tests drain
 * that record with takeOpens() after a step, so the next check sees just the opens that followed.
 * Order matters in the store: text encoder, decoder and tokenizer come with loadIfNeeded(), while
 * a vocoder is opened when first asked for.
 */
#include "velora/tts/luxtts/LuxTtsModelStore.h"

#include "support/coreml_bundles/BundleWriter.h"
#include "support/hub/LocalHub.h"
#include "velora/shared/CapturingLogSink.h"
#include "velora/shared/download/ModelHub.h"
#include "velora/shared/download/ScopedEnvironment.h"
#include "velora/tts/luxtts/LuxTtsError.h"
#include "velora/tts/luxtts/LuxTtsResourceDownloader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velora {
namespace {

namespace fs = std::filesystem;
using coreml::MLComputeUnits;

constexpr std::string_view luxStoreRepoId = "Corvane/luxtts-coreml";
constexpr std::string_view luxStoreTokens = "_\t0\na\t1\nb\t2\n";

// Writes a complete LuxTTS repository (both variants) into `root`.
void writeLuxRepository(const fs::path& root, const std::vector<std::string>& variants = {"ane", "gpu"}) {
    float code = 1.0F;
    for (const auto& variant : variants) {
        coreml::testing::writeBundle(root / variant / "TextEncoder.mlmodelc", coreml::testing::scalingBundle(code++));
        coreml::testing::writeBundle(root / variant / "FmDecoder.mlmodelc", coreml::testing::scalingBundle(code++));
    }
    coreml::testing::writeBundle(root / "vocoder/Vocoder282.mlmodelc", coreml::testing::scalingBundle(282.0F));
    coreml::testing::writeBundle(root / "vocoder/Vocoder555.mlmodelc", coreml::testing::scalingBundle(555.0F));
    std::ofstream(root / "tokens.txt", std::ios::binary) << luxStoreTokens;
    std::ofstream(root / "config.json", std::ios::binary) << "{}";
}

struct LuxStoreOpen {
    std::string file;  // relative to the repository folder
    MLComputeUnits units;
};

// Environment variables and offline mode belong to the whole process. environment_ is declared
// first and so destroyed last, after the hub and the temporary folder.
class LuxTtsModelStoreTests : public ::testing::Test {
protected:
    LuxTtsModelStoreTests() {
        // The hub address, home and cache all lead to this test's own server and folder, and the
        // variant variable is removed so that a setting on the machine cannot change which models
        // load.
        environment_.clearHubVariables()
            .set("REGISTRY_URL", hub_->baseURL())
            .set("HOME", (temp_.path() / "home").string())
            .set("XDG_CACHE_HOME", (temp_.path() / "cache").string())
            .unset("VELORA_LUXTTS_VARIANT");
        ModelHub::setOfflineMode(false);
        writeLuxRepository(hub_->filePath(luxStoreRepoId, ""));
    }
    // Also covers a test that stops at a failed assertion while offline, which would otherwise
    // leave later tests without downloads.
    ~LuxTtsModelStoreTests() override { ModelHub::setOfflineMode(false); }

    fs::path base() const { return temp_.path() / "models"; }
    fs::path repo() const { return base() / "luxtts"; }

    LuxTtsModelStore makeStore(const std::string& variant, std::optional<MLComputeUnits> units = std::nullopt,
                               std::optional<fs::path> directory = std::nullopt) {
        return LuxTtsModelStore(directory ? directory : std::optional<fs::path>(base()), variant, units,
                                [this](const fs::path& bundle, const coreml::MLModelConfiguration& configuration) {
                                    {
                                        // Recorded before the load, so an open that fails is
                                        // counted as well. The lock covers the record and not the
                                        // slower load.
                                        std::lock_guard lock(opensMutex_);
                                        opens_.push_back({bundle.parent_path().filename().string() + "/" +
                                                              bundle.filename().string(),
                                                          configuration.computeUnits});
                                    }
                                    return coreml::MLModel::load(bundle, configuration);
                                });
    }
    // Empties the record as it returns it. Some tests call it just to discard the opens of their
    // setup.
    std::vector<LuxStoreOpen> takeOpens() {
        std::lock_guard lock(opensMutex_);
        return std::exchange(opens_, {});
    }
    std::vector<std::string> logged(std::string_view category) const { return sink_->messages(category); }

    velora::testing::ScopedEnvironment environment_;
    coreml::testing::TemporaryFolder temp_;
    std::unique_ptr<testsupport::LocalHub> hub_ = std::make_unique<testsupport::LocalHub>();
    std::shared_ptr<CapturingLogSink> sink_ = std::make_shared<CapturingLogSink>();
    ScopedLogSink scope_{sink_};
    std::mutex opensMutex_;
    std::vector<LuxStoreOpen> opens_;
};

void expectLuxOpens(const std::vector<LuxStoreOpen>& opens, const std::vector<LuxStoreOpen>& expected,
                    const std::string& context) {
    // The assertion leaves the helper when the counts differ, so the loop cannot index past the
    // shorter list. The order of the opens is compared too.
    ASSERT_EQ(opens.size(), expected.size()) << context;
    for (std::size_t i = 0; i < opens.size(); ++i) {
        EXPECT_EQ(opens[i].file, expected[i].file) << context;
        EXPECT_EQ(opens[i].units, expected[i].units) << context << " " << opens[i].file;
    }
}

// Checks the start of the text alone, since messages for damaged models end with the loader's own
// description. Pass the full text where nothing variable follows.
void expectLuxError(const std::function<void()>& action, LuxTtsError::Kind kind, const std::string& textPrefix) {
    try {
        action();
        ADD_FAILURE() << "no error; expected " << textPrefix;
    } catch (const LuxTtsError& error) {
        EXPECT_EQ(error.kind(), kind) << error.what();
        EXPECT_EQ(std::string(error.what()).substr(0, textPrefix.size()), textPrefix);
    }
}

TEST_F(LuxTtsModelStoreTests, FirstLoadDownloadsThenEverythingComesFromTheWarmFolder) {
    std::vector<double> fractions;
    auto store = makeStore("ane");
    store.loadIfNeeded([&](const DownloadProgress& progress) { fractions.push_back(progress.fractionCompleted); });
    EXPECT_FALSE(fractions.empty()) << "the progress handler reaches the download";
    for (const auto* file : {"ane/TextEncoder.mlmodelc/model.mil", "ane/FmDecoder.mlmodelc/model.mil",
                             "vocoder/Vocoder282.mlmodelc/model.mil", "vocoder/Vocoder555.mlmodelc/model.mil",
                             "tokens.txt", "config.json"}) {
        EXPECT_TRUE(fs::exists(repo() / file)) << file;
    }
    expectLuxOpens(takeOpens(),
                   {{"ane/TextEncoder.mlmodelc", MLComputeUnits::cpuAndNeuralEngine},
                    {"ane/FmDecoder.mlmodelc", MLComputeUnits::cpuAndNeuralEngine}},
                   "load");
    EXPECT_EQ(store.textEncoder()->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(store.tokenizer().vocabSize(), 3u);
    EXPECT_EQ(logged("LuxTtsResourceDownloader"),
              std::vector<std::string>{"Downloading LuxTTS CoreML assets (ane/) from HuggingFace\u2026"});
    const auto storeLines = logged("LuxTtsModelStore");
    ASSERT_EQ(storeLines.size(), 4u);
    // Pins the whole log of a load: a start line, one line per model in loading order, and the
    // time taken. The time varies, so that line is checked by its beginning and its final "s".
    EXPECT_EQ(storeLines[0], "Loading LuxTTS CoreML models (ane/) from " + repo().string() + "\u2026");
    EXPECT_EQ(storeLines[1], "Loaded ane/TextEncoder.mlmodelc");
    EXPECT_EQ(storeLines[2], "Loaded ane/FmDecoder.mlmodelc");
    EXPECT_EQ(storeLines[3].rfind("LuxTTS models loaded in ", 0), 0u);
    EXPECT_EQ(storeLines[3].back(), 's');

    // 300 frames do not fit the 282 vocoder, so the next larger bundle serves them. It runs on CPU
    // and GPU even in the "ane" variant.
    const auto long300 = store.vocoder(300);
    expectLuxOpens(takeOpens(), {{"vocoder/Vocoder555.mlmodelc", MLComputeUnits::cpuAndGPU}}, "vocoder 300");
    EXPECT_EQ(store.vocoder(300), long300);
    EXPECT_TRUE(takeOpens().empty()) << "a kept vocoder touches no file";
    // The two requests open the same bundle but are kept apart, so asking for 555 after 300 opens
    // the file a second time and returns another object.
    EXPECT_NE(store.vocoder(555), long300) << "kept under the value asked for";
    store.vocoder(282);
    expectLuxOpens(takeOpens(),
                   {{"vocoder/Vocoder555.mlmodelc", MLComputeUnits::cpuAndGPU},
                    {"vocoder/Vocoder282.mlmodelc", MLComputeUnits::cpuAndGPU}},
                   "vocoders 555 and 282");
    store.loadIfNeeded();
    EXPECT_TRUE(takeOpens().empty()) << "a loaded store loads nothing again";

    // With the server gone, a store that still needed the network would fail, so the second load
    // must come from the folder the first one filled.
    hub_.reset();
    sink_->clear();
    auto warm = makeStore("ane");
    warm.loadIfNeeded();
    EXPECT_EQ(logged("LuxTtsResourceDownloader"),
              std::vector<std::string>{"LuxTTS assets found in cache at " + repo().string()});
    EXPECT_EQ(takeOpens().size(), 2u);
}

TEST_F(LuxTtsModelStoreTests, ComputeUnitsFollowVariantAndOverride) {
    struct Case {
        std::string variant;
        std::optional<MLComputeUnits> override;
        MLComputeUnits main;
        MLComputeUnits vocoder;
    };
    // "ANE" gets a folder of its own because the variant is used as the folder name as given. The
    // comparison is case-sensitive: this row falls to CPU and GPU, and only "ane" selects the
    // Neural Engine.
    writeLuxRepository(repo(), {"ane", "gpu", "ANE"});
    for (const auto& c : {Case{"ane", std::nullopt, MLComputeUnits::cpuAndNeuralEngine, MLComputeUnits::cpuAndGPU},
                          Case{"gpu", std::nullopt, MLComputeUnits::cpuAndGPU, MLComputeUnits::cpuAndGPU},
                          Case{"ANE", std::nullopt, MLComputeUnits::cpuAndGPU, MLComputeUnits::cpuAndGPU},
                          Case{"ane", MLComputeUnits::cpuOnly, MLComputeUnits::cpuOnly, MLComputeUnits::cpuOnly}}) {
        auto store = makeStore(c.variant, c.override);
        store.loadIfNeeded();
        store.vocoder(282);
        expectLuxOpens(takeOpens(),
                       {{c.variant + "/TextEncoder.mlmodelc", c.main},
                        {c.variant + "/FmDecoder.mlmodelc", c.main},
                        {"vocoder/Vocoder282.mlmodelc", c.vocoder}},
                       c.variant);
        EXPECT_EQ(store.fmDecoder()->configuration().computeUnits, c.main) << c.variant;
    }
    EXPECT_TRUE(hub_->requests().empty()) << "a complete folder needs no hub";
}

TEST_F(LuxTtsModelStoreTests, NothingIsServedBeforeALoad) {
    auto store = makeStore("gpu");
    const std::string text = "LuxTTS is not initialized. Call initialize() first.";
    expectLuxError([&] { store.vocoder(282); }, LuxTtsError::Kind::notInitialized, text);
    expectLuxError([&] { store.textEncoder(); }, LuxTtsError::Kind::notInitialized, text);
    expectLuxError([&] { store.fmDecoder(); }, LuxTtsError::Kind::notInitialized, text);
    expectLuxError([&] { store.tokenizer(); }, LuxTtsError::Kind::notInitialized, text);
    // The vocoder request failed before reaching the opener: without a load the store knows no
    // folder to look in.
    EXPECT_TRUE(takeOpens().empty());
}

TEST_F(LuxTtsModelStoreTests, VocoderFailuresKeepNothingAndUnloadKeepsTheFolder) {
    writeLuxRepository(repo());
    auto store = makeStore("gpu");
    store.loadIfNeeded();
    takeOpens();

    // The file is present but unreadable, so the failure is reported as a corrupted model. A
    // missing file, further down, has a kind of its own.
    coreml::testing::writeBundle(repo() / "vocoder/Vocoder555.mlmodelc", coreml::testing::scalingBundle(555.0F),
                                 coreml::testing::Damage::syntaxError);
    expectLuxError([&] { store.vocoder(555); }, LuxTtsError::Kind::corruptedModel,
                   "LuxTTS model vocoder/Vocoder555.mlmodelc failed to load: ");
    coreml::testing::writeBundle(repo() / "vocoder/Vocoder555.mlmodelc", coreml::testing::scalingBundle(555.0F));
    EXPECT_NE(store.vocoder(555), nullptr) << "the failed open was not cached";
    // The failed attempt and the successful one. Had the failure been kept, the second request
    // would not have reached the opener.
    EXPECT_EQ(takeOpens().size(), 2u);

    fs::remove_all(repo() / "vocoder/Vocoder282.mlmodelc");
    expectLuxError([&] { store.vocoder(282); }, LuxTtsError::Kind::modelFileNotFound,
                   "LuxTTS model file not found: vocoder/Vocoder282.mlmodelc");
    // A missing bundle is noticed before the opener is called, hence no entry.
    EXPECT_TRUE(takeOpens().empty());

    store.unload();
    expectLuxError([&] { store.textEncoder(); }, LuxTtsError::Kind::notInitialized, "LuxTTS is not initialized.");
    expectLuxError([&] { store.tokenizer(); }, LuxTtsError::Kind::notInitialized, "LuxTTS is not initialized.");
    // unload() drops the models and the tokenizer but not the folder, so a vocoder is served again
    // although textEncoder() still throws.
    store.vocoder(555);
    expectLuxOpens(takeOpens(), {{"vocoder/Vocoder555.mlmodelc", MLComputeUnits::cpuAndGPU}},
                   "after unload the vocoder loads again from the known folder");
    store.loadIfNeeded();
    EXPECT_EQ(takeOpens().size(), 2u);
}

TEST_F(LuxTtsModelStoreTests, HalfLoadedStoreLoadsAgain) {
    writeLuxRepository(repo());
    // The second line has no tab between token and id. The models are opened before the token
    // table is read, so both are already loaded when this fails.
    std::ofstream(repo() / "tokens.txt", std::ios::binary) << "_\t0\nbad line\n";
    auto store = makeStore("gpu");
    expectLuxError([&] { store.loadIfNeeded(); }, LuxTtsError::Kind::tokenizerFailed,
                   "LuxTTS tokenizer failure: malformed tokens.txt line: bad line");
    EXPECT_NE(store.textEncoder(), nullptr) << "what loaded before the failure stays";
    expectLuxError([&] { store.tokenizer(); }, LuxTtsError::Kind::notInitialized, "LuxTTS is not initialized.");
    takeOpens();

    std::ofstream(repo() / "tokens.txt", std::ios::binary) << luxStoreTokens;
    store.loadIfNeeded();
    // Both models are opened again, even though they survived the failed attempt: the store counts
    // as loaded only when the tokenizer is there too.
    EXPECT_EQ(takeOpens().size(), 2u) << "a half-loaded store must not report success";
    EXPECT_EQ(store.tokenizer().padId(), 0);

    fs::remove_all(repo() / "gpu/FmDecoder.mlmodelc");
    // A plain file where a bundle folder belongs: the path exists, so the failure comes from
    // opening it and not from a missing file.
    std::ofstream(repo() / "gpu/FmDecoder.mlmodelc", std::ios::binary) << "not a bundle";
    // A new store, because the one above is loaded and would not open anything again.
    auto damaged = makeStore("gpu");
    expectLuxError([&] { damaged.loadIfNeeded(); }, LuxTtsError::Kind::corruptedModel,
                   "LuxTTS model gpu/FmDecoder.mlmodelc failed to load: ");
    EXPECT_TRUE(fs::exists(repo() / "gpu/FmDecoder.mlmodelc")) << "nothing is deleted on failure";
}

TEST_F(LuxTtsModelStoreTests, MissingFilesAreFetchedAndHubFailuresWrapped) {
    writeLuxRepository(repo());
    fs::remove(repo() / "config.json");
    LuxTtsResourceDownloader::ensureModels(base(), "gpu");
    EXPECT_TRUE(fs::exists(repo() / "config.json"));
    EXPECT_FALSE(hub_->requests("config.json").empty()) << "a file nobody reads still starts the download";

    fs::remove(repo() / "tokens.txt");
    ModelHub::setOfflineMode(true);
    std::string offlineText;
    try {
        // Fetches the hub's own offline message, so the wrapped text can be compared without
        // repeating it here. The separate folder leaves the one under test as it is.
        ModelHub::download(Repo::luxtts, temp_.path() / "elsewhere", std::string("gpu"));
    } catch (const std::exception& error) {
        offlineText = error.what();
    }
    ASSERT_FALSE(offlineText.empty());
    expectLuxError([&] { LuxTtsResourceDownloader::ensureModels(base(), "gpu"); }, LuxTtsError::Kind::downloadFailed,
                   "LuxTTS model download failed: " + offlineText);
    ModelHub::setOfflineMode(false);

    // Now the file is absent on both sides. The download has to end in an error, or the caller
    // would go on with an incomplete folder.
    fs::remove_all(hub_->filePath(luxStoreRepoId, "tokens.txt"));
    try {
        LuxTtsResourceDownloader::ensureModels(base(), "gpu");
        ADD_FAILURE() << "a file the hub lacks was reported present";
    } catch (const LuxTtsError& error) {
        EXPECT_EQ(error.kind(), LuxTtsError::Kind::downloadFailed);
        EXPECT_GT(error.message().size(), 0u);
        // message() holds the reason without the prefix, and what() is the prefix followed by it.
        EXPECT_EQ(std::string(error.what()), "LuxTTS model download failed: " + error.message());
    }
}

TEST_F(LuxTtsModelStoreTests, DefaultBaseIsTheCacheRootsModelsFolder) {
    // XDG_CACHE_HOME points to "cache" in the temporary folder, so the default location is tested
    // without touching the user's real cache.
    const fs::path expected = temp_.path() / "cache" / "velora" / "Models" / "luxtts";
    EXPECT_EQ(LuxTtsResourceDownloader::ensureModels(std::nullopt, "gpu"), expected);
    EXPECT_TRUE(fs::exists(expected / "gpu/TextEncoder.mlmodelc/model.mil"));
    EXPECT_FALSE(fs::exists(expected / "ane")) << "only the asked variant is fetched";

    // Built without a folder or an opener, so the defaults of the store are used. It must arrive
    // at the same folder as the downloader above.
    LuxTtsModelStore store(std::nullopt, "gpu", std::nullopt);
    store.loadIfNeeded();
    EXPECT_EQ(store.textEncoder()->configuration().computeUnits, MLComputeUnits::cpuAndGPU);
}

}  // namespace
}  // namespace velora
