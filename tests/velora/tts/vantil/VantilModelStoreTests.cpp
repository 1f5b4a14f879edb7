/*
 * Exercises the model store from download to unload, with a local hub in place of the network and
 * mostly scripted models in place of compiled ones. A test prepares a folder or publishes files on
 * the hub, builds a store over it, calls loadIfNeeded and then asks for the encoder or for a
 * synthesizer by frame count. What happened is read back from the hub's request list, the scripted
 * set's list of opens and the captured log. The fixture points the environment at a temporary
 * folder, so default cache paths land there too.
 */
#include "velora/tts/vantil/VantilModelStore.h"

#include "VantilScriptedModels.h"

#include "support/coreml_bundles/BundleWriter.h"
#include "support/hub/LocalHub.h"
#include "velora/shared/CapturingLogSink.h"
#include "velora/shared/download/ModelHub.h"
#include "velora/shared/download/ScopedEnvironment.h"
#include "velora/tts/vantil/VantilError.h"
#include "velora/tts/vantil/VantilResourceDownloader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace velora {
namespace {

namespace fs = std::filesystem;
namespace vt = vantiltest;

constexpr std::string_view storeVantilRepo = "Corvane/vantil-v2-coreml";

// The encoder plus one synthesizer for each bucket size. placeBundleFolders spells out the same
// nine names on its own, so a new bucket has to be added in both places; a folder short of one
// bundle makes the store turn to the hub.
const std::vector<std::string> storeVantilBundles = {
    "encoder.mlmodelc",           "synthesizer_f256.mlmodelc",  "synthesizer_f384.mlmodelc",
    "synthesizer_f512.mlmodelc",  "synthesizer_f640.mlmodelc",  "synthesizer_f768.mlmodelc",
    "synthesizer_f896.mlmodelc",  "synthesizer_f1024.mlmodelc", "synthesizer_f2048.mlmodelc",
};

// Compares the kind and the beginning of the message, so anything after the given text is
// accepted. An exception of another type is not caught here and fails the test through the
// framework.
void expectStoreVantilError(const std::function<void()>& action, VantilError::Kind kind, const std::string& text) {
    try {
        action();
        ADD_FAILURE() << "no error; expected " << text;
    } catch (const VantilError& error) {
        EXPECT_EQ(error.kind(), kind) << error.what();
        EXPECT_EQ(std::string(error.what()).substr(0, text.size()), text);
    }
}

// Members are built in declaration order before the constructor body runs, which is why the body
// can already ask hub_ for its URL and temp_ for its path. Stores are locals of the tests and so
// are gone before models_, which their opener points into.
class VantilModelStoreTest : public ::testing::Test {
protected:
    VantilModelStoreTest() {
        // The hub variables are cleared first so that settings of the machine running the tests
        // cannot leak in. HOME and XDG_CACHE_HOME must both move under temp_, or a store without a
        // directory could read or fill the user's real cache.
        environment_.clearHubVariables()
            .set("REGISTRY_URL", hub_.baseURL())
            .set("HOME", (temp_.path() / "home").string())
            .set("XDG_CACHE_HOME", (temp_.path() / "cache").string());
        // Offline mode is a static switch that outlives a fixture, so it is reset before each test
        // here and again in the destructor.
        ModelHub::setOfflineMode(false);
    }
    ~VantilModelStoreTest() override { ModelHub::setOfflineMode(false); }

    // The nine bundles of a variant on the hub, as tiny files.
    void publish(const std::string& variant) {
        for (const auto& bundle : storeVantilBundles) {
            // One file per bundle, so a complete download of a variant costs exactly nine requests
            // for model.mil, the number fileRequests is compared with.
            hub_.addFile(storeVantilRepo, variant + "/" + bundle + "/model.mil", "program " + bundle);
        }
    }

    std::unique_ptr<VantilModelStore> makeStore(VantilVariant variant, std::optional<fs::path> directory) {
        // The opener keeps a pointer to models_, not a copy: scripts changed after this call still
        // apply to bundles opened later.
        return std::make_unique<VantilModelStore>(variant, std::move(directory), coreml::MLComputeUnits::cpuAndGPU,
                                                  models_.opener());
    }

    // The count runs from the start of the test and is never reset, so an unchanged number after a
    // second load proves that nothing was fetched again.
    std::size_t fileRequests() const { return hub_.requests("model.mil").size(); }
    // Has to agree with the XDG_CACHE_HOME set in the constructor.
    fs::path defaultRoot() const { return temp_.path() / "cache" / "velora" / "Models"; }

    coreml::testing::TemporaryFolder temp_;
    velora::testing::ScopedEnvironment environment_;
    testsupport::LocalHub hub_;
    std::shared_ptr<CapturingLogSink> sink_ = std::make_shared<CapturingLogSink>();
    ScopedLogSink scope_{sink_};
    vt::ScriptedModelSet models_;
};

TEST_F(VantilModelStoreTest, LoadDownloadsTheNineAndOpensOnlyTheEncoder) {
    // Both variants are published so that the missing nano folder further down shows a choice by
    // the store and not an empty hub.
    publish("micro");
    publish("nano");
    auto store = makeStore(VantilVariant::micro, std::nullopt);
    store->loadIfNeeded();
    const fs::path folder = defaultRoot() / "vantil-v2-coreml" / "micro";
    for (const auto& bundle : storeVantilBundles) EXPECT_TRUE(fs::exists(folder / bundle / "model.mil")) << bundle;
    EXPECT_FALSE(fs::exists(defaultRoot() / "vantil-v2-coreml" / "nano"));
    EXPECT_EQ(fileRequests(), 9u);
    // Loading opens the encoder alone; the eight synthesizers are on disk by now but wait until a
    // frame count asks for them.
    EXPECT_EQ(models_.opens(), (std::vector<std::string>{"encoder.mlmodelc"}));
    EXPECT_EQ(models_.units(), (std::vector<coreml::MLComputeUnits>{coreml::MLComputeUnits::cpuAndGPU}));
    EXPECT_NE(store->encoder(), nullptr);
    EXPECT_EQ(sink_->messages("VantilResourceDownloader"),
              (std::vector<std::string>{"Downloading Vantil micro CoreML models from HuggingFace\u2026"}));
    EXPECT_EQ(sink_->messages("VantilModelStore"),
              (std::vector<std::string>{"Vantil micro encoder loaded from " + folder.string()}));

    // Loaded: nothing more happens.
    store->loadIfNeeded();
    EXPECT_EQ(models_.opens().size(), 1u);

    // A bucket model is opened once, on first need.
    const auto first = store->synthesizer(300);
    EXPECT_EQ(first.bucket, 384);
    const auto again = store->synthesizer(384);
    EXPECT_EQ(again.model, first.model);
    EXPECT_EQ(models_.opens(), (std::vector<std::string>{"encoder.mlmodelc", "synthesizer_f384.mlmodelc"}));
    EXPECT_EQ(sink_->messages("VantilModelStore").back(), "Vantil micro synthesizer bucket f384 loaded");

    // A second store over the same cache finds everything on disk.
    sink_->clear();
    auto second = makeStore(VantilVariant::micro, std::nullopt);
    second->loadIfNeeded();
    EXPECT_EQ(fileRequests(), 9u);
    EXPECT_EQ(sink_->messages("VantilResourceDownloader"),
              (std::vector<std::string>{"Vantil micro models found in cache at " + folder.string()}));
}

TEST_F(VantilModelStoreTest, BucketsByFrameCount) {
    struct VantilStoreBucketCase {
        std::int64_t frames;
        int bucket;
    };
    // Pairs sit on both sides of a limit: 256 still fits the 256 bucket while 257 moves to 384,
    // and 1025 jumps straight to 2048 because no size lies between.
    const std::vector<VantilStoreBucketCase> cases = {
        {1, 256}, {256, 256}, {257, 384}, {640, 640}, {641, 768}, {1024, 1024}, {1025, 2048}, {2048, 2048},
    };
    // Empty folders satisfy the presence check, so this load needs no hub. Nothing is published
    // either, so an attempted download would fail the test.
    vt::placeBundleFolders(temp_.path() / "models" / "vantil-v2-coreml" / "nano");
    auto store = makeStore(VantilVariant::nano, temp_.path() / "models");
    store->loadIfNeeded();
    for (const auto& entry : cases) {
        EXPECT_EQ(VantilModelStore::bucketFor(entry.frames), entry.bucket) << entry.frames;
        EXPECT_EQ(store->synthesizer(entry.frames).bucket, entry.bucket) << entry.frames;
    }
    // One open per bucket used: 256, 384, 640, 768, 1024, 2048 after the encoder.
    EXPECT_EQ(models_.opens().size(), 7u);
    // One frame over the largest bucket is an error and not a clamp to 2048, which would cut off
    // speech.
    expectStoreVantilError([&] { store->synthesizer(2049); }, VantilError::Kind::durationOverflow,
                           "Predicted duration 2049 frames exceeds the largest bucket (2048); shorten the input chunk.");
    EXPECT_EQ(fileRequests(), 0u);
}

TEST_F(VantilModelStoreTest, OnlyAMissingBundleTriggersTheDownload) {
    publish("nano");
    // A root apart from the default one, so that the last check can tell whether anything leaked
    // into the cache folder.
    const fs::path root = temp_.path() / "custom";
    vt::placeBundleFolders(root / "vantil-v2-coreml" / "nano");
    // Eight of nine bundles are left. One gap is enough to start the download, and afterwards the
    // missing bundle must hold its file.
    fs::remove_all(root / "vantil-v2-coreml" / "nano" / "synthesizer_f896.mlmodelc");
    auto store = makeStore(VantilVariant::nano, root);
    store->loadIfNeeded();
    EXPECT_EQ(sink_->messages("VantilResourceDownloader"),
              (std::vector<std::string>{"Downloading Vantil nano CoreML models from HuggingFace\u2026"}));
    EXPECT_TRUE(fs::exists(root / "vantil-v2-coreml" / "nano" / "synthesizer_f896.mlmodelc" / "model.mil"));
    EXPECT_FALSE(fs::exists(defaultRoot()));
}

TEST_F(VantilModelStoreTest, UnloadKeepsTheFolder) {
    // The store is given the root and appends the repository name and the variant itself, so the
    // folders go two levels below the directory passed in.
    vt::placeBundleFolders(temp_.path() / "vantil-v2-coreml" / "micro");
    auto store = makeStore(VantilVariant::micro, temp_.path());
    expectStoreVantilError([&] { store->encoder(); }, VantilError::Kind::notInitialized,
                           "Vantil backend is not initialized; call initialize() first.");
    expectStoreVantilError([&] { store->synthesizer(10); }, VantilError::Kind::notInitialized,
                           "Vantil backend is not initialized; call initialize() first.");
    store->loadIfNeeded();
    store->synthesizer(10);
    // Unloading drops the opened models but not the resolved folder. That is why the encoder is
    // refused afterwards while synthesizer(10) still works, opening f256 a second time without a
    // new loadIfNeeded.
    store->unload();
    expectStoreVantilError([&] { store->encoder(); }, VantilError::Kind::notInitialized,
                           "Vantil backend is not initialized; call initialize() first.");
    EXPECT_EQ(store->synthesizer(10).bucket, 256);
    EXPECT_EQ(models_.opens(), (std::vector<std::string>{"encoder.mlmodelc", "synthesizer_f256.mlmodelc",
                                                          "synthesizer_f256.mlmodelc"}));
}

TEST_F(VantilModelStoreTest, FailuresNameTheBundle) {
    // Nothing on the hub: the hub's own text inside downloadFailed.
    auto empty = makeStore(VantilVariant::micro, temp_.path() / "a");
    // Caught by hand because the text after the prefix comes from the hub; the test can ask only
    // that the error carries some value.
    try {
        empty->loadIfNeeded();
        ADD_FAILURE() << "no error";
    } catch (const VantilError& error) {
        EXPECT_EQ(error.kind(), VantilError::Kind::downloadFailed);
        EXPECT_EQ(std::string(error.what()).rfind("Vantil model download failed: ", 0), 0u);
        EXPECT_GT(error.value().size(), 0u);
    }
    // A failed load must leave the store as if it had never been loaded, with no folder
    // remembered.
    expectStoreVantilError([&] { empty->synthesizer(10); }, VantilError::Kind::notInitialized,
                           "Vantil backend is not initialized; call initialize() first.");

    // A bundle gone after the download: its bare name.
    const fs::path folder = temp_.path() / "b" / "vantil-v2-coreml" / "micro";
    vt::placeBundleFolders(folder);
    auto store = makeStore(VantilVariant::micro, temp_.path() / "b");
    store->loadIfNeeded();
    // Removed after the presence check has passed, so the gap shows up when 500 frames ask for the
    // 512 bucket. The message gives the bundle name without the path.
    fs::remove_all(folder / "synthesizer_f512.mlmodelc");
    expectStoreVantilError([&] { store->synthesizer(500); }, VantilError::Kind::modelFileNotFound,
                           "Vantil model file not found: synthesizer_f512.mlmodelc");

    // A bundle that does not open: the opener's text; the next call tries again.
    int attempts = 0;
    vt::placeBundleFolders(temp_.path() / "c" / "vantil-v2-coreml" / "micro");
    // Uses its own opener in place of the scripted set, counting the calls and failing each one.
    VantilModelStore broken(VantilVariant::micro, temp_.path() / "c", coreml::MLComputeUnits::all,
                            [&](const fs::path&, const coreml::MLModelConfiguration&) -> std::shared_ptr<coreml::MLModel> {
                                ++attempts;
                                throw std::runtime_error("x");
                            });
    expectStoreVantilError([&] { broken.loadIfNeeded(); }, VantilError::Kind::corruptedModel,
                           "Vantil model encoder.mlmodelc failed to load: x");
    expectStoreVantilError([&] { broken.loadIfNeeded(); }, VantilError::Kind::corruptedModel,
                           "Vantil model encoder.mlmodelc failed to load: x");
    // Two calls, two attempts: a failed open is not remembered, so a caller may simply load again.
    EXPECT_EQ(attempts, 2);
}

TEST_F(VantilModelStoreTest, RealBundlesLoadThroughTheDefaultOpener) {
    const fs::path folder = temp_.path() / "vantil-v2-coreml" / "micro";
    vt::placeBundleFolders(folder);
    // Two of the nine folders get real content. The other seven stay empty, which still passes the
    // presence check and sets up the failure at the end.
    coreml::testing::writeBundle(folder / "encoder.mlmodelc", coreml::testing::scalingBundle(2.0F));
    coreml::testing::writeBundle(folder / "synthesizer_f256.mlmodelc", coreml::testing::scalingBundle(3.0F));
    // No opener is passed, so the store falls back on its default and reads the bundles from disk.
    VantilModelStore store(VantilVariant::micro, temp_.path(), coreml::MLComputeUnits::cpuOnly);
    store.loadIfNeeded();
    EXPECT_EQ(store.encoder()->configuration().computeUnits, coreml::MLComputeUnits::cpuOnly);
    EXPECT_NE(store.synthesizer(1).model, nullptr);
    // An empty folder is no model.
    try {
        // 300 frames lead to f384, whose folder exists but is empty. Hence the kind is
        // corruptedModel and not modelFileNotFound, which is for a folder that is gone.
        store.synthesizer(300);
        ADD_FAILURE() << "no error";
    } catch (const VantilError& error) {
        EXPECT_EQ(error.kind(), VantilError::Kind::corruptedModel);
        EXPECT_EQ(error.value(), "synthesizer_f384.mlmodelc");
    }
}

}  // namespace
}  // namespace velora
