/*
 * Drives a model store through its life against a local hub and temporary folders: refused compute
 * units, a warm load, a cold download, and the errors for missing or broken files. The fixture
 * hands each store an opener that records the bundle name and compute units and returns a scripted
 * model. A test can therefore compare what was requested over HTTP, what was opened and what lies
 * on disk. Errors are matched by kind and by the start of their text.
 */
#include "velora/tts/moravo/Pipeline/MoravoModelStore.h"

#include "MoravoFixtures.h"
#include "support/coreml_bundles/BundleWriter.h"
#include "velora/shared/CapturingLogSink.h"
#include "velora/shared/download/ModelHub.h"
#include "velora/shared/download/ScopedEnvironment.h"
#include "velora/tts/moravo/MoravoError.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velora {
namespace {

namespace fs = std::filesystem;
using coreml::MLComputeUnits;

struct MoravoStoreOpen {
    std::string bundle;
    MLComputeUnits units;
};

class MoravoModelStoreTests : public ::testing::Test {
protected:
    // The member initialisers have run by now, so hub_ can already give its address. HOME and the
    // cache folder move under temp_ to keep the tests out of the user's own folders.
    MoravoModelStoreTests() {
        environment_.clearHubVariables()
            .set("REGISTRY_URL", hub_->baseURL())
            .set("HOME", (temp_.path() / "home").string())
            .set("XDG_CACHE_HOME", (temp_.path() / "cache").string());
        ModelHub::setOfflineMode(false);
    }
    // Offline mode is set through a static call and outlives the fixture, so it is put back for
    // the next test in the process.
    ~MoravoModelStoreTests() override { ModelHub::setOfflineMode(false); }

    fs::path base() const { return temp_.path() / "models"; }

    // The opener captures this, so a store must not outlive the fixture. failOn runs before the
    // record is made: a bundle it throws for never shows up in opens_. The same scripted model
    // stands for both bundles, which is enough because these tests run no prediction.
    MoravoModelStore makeStore(MoravoVariant variant, MLComputeUnits units,
                               std::function<void(const fs::path&)> failOn = nullptr) {
        return MoravoModelStore(variant, base(), units,
                                [this, failOn](const fs::path& bundle, const coreml::MLModelConfiguration& config) {
                                    if (failOn) failOn(bundle);
                                    std::lock_guard lock(opensMutex_);
                                    opens_.push_back({bundle.filename().string(), config.computeUnits});
                                    return std::shared_ptr<coreml::MLModel>(moravotest::echoAcoustic());
                                });
    }

    velora::testing::ScopedEnvironment environment_;
    coreml::testing::TemporaryFolder temp_;
    std::unique_ptr<testsupport::LocalHub> hub_ = std::make_unique<testsupport::LocalHub>();
    std::shared_ptr<CapturingLogSink> sink_ = std::make_shared<CapturingLogSink>();
    ScopedLogSink scope_{sink_};
    std::mutex opensMutex_;
    std::vector<MoravoStoreOpen> opens_;
};

// Only the first text.size() characters are compared, so a caller can leave off a tail that
// varies, such as a parser's reason. An exception of another type is not caught here and fails the
// test by itself.
void expectMoravoStoreError(const std::function<void()>& action, MoravoError::Kind kind, const std::string& text) {
    try {
        action();
        ADD_FAILURE() << "no error; expected " << text;
    } catch (const MoravoError& error) {
        EXPECT_EQ(error.kind(), kind) << error.what();
        EXPECT_EQ(std::string(error.what()).substr(0, text.size()), text);
    }
}

TEST_F(MoravoModelStoreTests, GpuComputeUnitsAreRefusedBeforeAnyFileOrRequest) {
    moravotest::publishRepository(*hub_);
    struct Case {
        MLComputeUnits units;
        std::string name;
    };
    // The value 7 is cast in to reach the branch for a value without a name, which must be refused
    // like the two GPU choices.
    for (const auto& entry : {Case{MLComputeUnits::cpuAndGPU, "cpuAndGPU"}, Case{MLComputeUnits::all, "all"},
                              Case{static_cast<MLComputeUnits>(7), "unknown"}}) {
        auto store = makeStore(MoravoVariant::int8, entry.units);
        expectMoravoStoreError([&] { store.loadIfNeeded(); }, MoravoError::Kind::unsupportedComputeUnits,
                               "Moravo does not support compute units " + entry.name +
                                   ": the LSTMs abort on the GPU. Use .cpuOnly or .cpuAndNeuralEngine.");
    }
    // The repository was published first, so a download could have worked. The empty request list,
    // absent folder and empty opens_ show that the units are checked before all of that.
    EXPECT_TRUE(hub_->requests().empty());
    EXPECT_FALSE(fs::exists(base()));
    EXPECT_TRUE(opens_.empty());
}

TEST_F(MoravoModelStoreTests, WarmFolderLoadsWithoutRequestsAndOnlyOnce) {
    const fs::path folder = base() / "moravo-8m-coreml" / "fp32";
    moravotest::writeVariantFolder(folder);
    auto store = makeStore(MoravoVariant::fp32, MLComputeUnits::cpuAndNeuralEngine);
    // Asking for the models before any load must throw; it does not start a load on its own.
    expectMoravoStoreError([&] { store.models(); }, MoravoError::Kind::notInitialized,
                           "Moravo backend is not initialized; call initialize() first.");
    store.loadIfNeeded();
    store.loadIfNeeded();
    EXPECT_TRUE(hub_->requests().empty());
    // Two opens are the text and the acoustic bundle of the first load. A second real load would
    // make four, and a second log line.
    ASSERT_EQ(opens_.size(), 2U) << "the second load returns at once";
    EXPECT_EQ(opens_[0].bundle, "MoravoText.mlmodelc");
    EXPECT_EQ(opens_[1].bundle, "MoravoAcoustic.mlmodelc");
    EXPECT_EQ(opens_[0].units, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(store.vocabulary().map().at("a"), 1);
    EXPECT_TRUE(store.hasModels());
    const auto lines = sink_->messages("MoravoModelStore");
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0], "Moravo fp32 loaded from " + folder.string() + " (cpuAndNeuralEngine)");

    store.unload();
    EXPECT_FALSE(store.hasModels());
    // Unloading drops the vocabulary as well as the models, so the store is back in its state
    // before the first load.
    expectMoravoStoreError([&] { store.vocabulary(); }, MoravoError::Kind::notInitialized, "Moravo backend");
}

TEST_F(MoravoModelStoreTests, ColdFolderIsFetchedFromTheVariantsRepositoryFolder) {
    moravotest::publishRepository(*hub_);
    auto store = makeStore(MoravoVariant::int8, MLComputeUnits::cpuOnly);
    store.loadIfNeeded();
    EXPECT_TRUE(fs::exists(base() / "moravo-8m-coreml/int8/vocab.json"));
    EXPECT_TRUE(fs::exists(base() / "moravo-8m-coreml/int8/MoravoText.mlmodelc/model.mil"));
    // Only the folder of the chosen variant may appear; the other one would be a needless
    // download.
    EXPECT_FALSE(fs::exists(base() / "moravo-8m-coreml/fp32"));
    EXPECT_FALSE(hub_->requests().empty());
    EXPECT_NO_THROW(store.models());
}

TEST_F(MoravoModelStoreTests, MissingOrBrokenFilesNameWhatFailed) {
    const fs::path folder = base() / "moravo-8m-coreml" / "int8";
    // The helper leaves the vocabulary out and the next line writes one that exists but does not
    // parse. The folder then counts as complete, no download starts, and the failure comes from
    // reading the file. It is still reported as modelFileNotFound, with the reason after the file
    // name.
    moravotest::writeVariantFolder(folder, moravotest::letterVocab(), /*withVocab=*/false);
    std::ofstream(folder / "vocab.json", std::ios::binary) << "{not json";
    auto store = makeStore(MoravoVariant::int8, MLComputeUnits::cpuOnly);
    expectMoravoStoreError([&] { store.loadIfNeeded(); }, MoravoError::Kind::modelFileNotFound,
                           "Moravo model file not found: vocab.json: ");
    EXPECT_TRUE(hub_->requests().empty());
    EXPECT_TRUE(store.hasModels()) << "the models loaded before the failure stay";

    // The text bundle opens normally and only the acoustic one throws, so the message must name
    // the second bundle and carry the opener's own text.
    auto broken = makeStore(MoravoVariant::int8, MLComputeUnits::cpuOnly, [](const fs::path& bundle) {
        if (bundle.filename() == "MoravoAcoustic.mlmodelc") throw std::runtime_error("weights truncated");
    });
    // The vocabulary is repaired first, which leaves the opener's exception as the one failure
    // this load can meet.
    moravotest::writeVocab(folder / "vocab.json", moravotest::letterVocab());
    expectMoravoStoreError([&] { broken.loadIfNeeded(); }, MoravoError::Kind::corruptedModel,
                           "Moravo model MoravoAcoustic.mlmodelc failed to load: weights truncated");

    // Without the text bundle the folder is incomplete and the store turns to the hub. Offline
    // mode is still off; the download fails because this test published nothing there.
    fs::remove_all(folder / "MoravoText.mlmodelc");
    auto offline = makeStore(MoravoVariant::int8, MLComputeUnits::cpuOnly);
    expectMoravoStoreError([&] { offline.loadIfNeeded(); }, MoravoError::Kind::downloadFailed,
                           "Moravo model download failed: ");
    EXPECT_TRUE(fs::exists(folder / "vocab.json")) << "a failed download deletes nothing";
}

}  // namespace
}  // namespace velora
