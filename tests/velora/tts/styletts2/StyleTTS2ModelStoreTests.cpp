/*
 * Tests how the model store fetches, opens, hands out and drops its CoreML bundles, using real
 * small bundles served by a local hub. The fixture's opener notes each bundle's file name and
 * compute units before loading it, so tests can check the order of openings and tell a fresh load
 * from a cached model. Request counts on the hub likewise tell a download from a read off the
 * disk. Tests publish bundles first, then load the store, and empty the recorded openings before
 * the step they want to observe.
 */
#include "velora/tts/styletts2/StyleTTS2ModelStore.h"

#include "support/coreml_bundles/BundleWriter.h"
#include "support/hub/LocalHub.h"
#include "velora/shared/CapturingLogSink.h"
#include "velora/shared/download/ModelHub.h"
#include "velora/shared/download/ScopedEnvironment.h"
#include "velora/tts/styletts2/StyleTTS2Error.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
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
using StoreStage = StyleTTS2ModelStore::Stage;

constexpr std::string_view storeRepoId = "Corvane/StyleTTS-2-coreml";
// Bundles sit below this path on the hub, but the store keeps them directly in its repository
// folder, without it.
constexpr std::string_view storeSubPath = "iteration_3/compiled/";

// Listed in the order in which the store must open the stages, with the units each gets when the
// store is not restricted to the CPU. The accessor list in the first test follows the same order.
const std::vector<std::pair<std::string, MLComputeUnits>> storeStageUnits = {
    {"text_encoder_fp16.mlmodelc", MLComputeUnits::cpuOnly},
    {"bert_fp16.mlmodelc", MLComputeUnits::all},
    {"ref_encoder_fp16.mlmodelc", MLComputeUnits::cpuAndGPU},
    {"fused_diffusion_sampler_fp16.mlmodelc", MLComputeUnits::all},
    {"duration_predictor_fp16.mlmodelc", MLComputeUnits::cpuOnly},
    {"fused_f0n_har_source.mlmodelc", MLComputeUnits::cpuOnly},
    {"decoder_pre_fp16.mlmodelc", MLComputeUnits::cpuAndNeuralEngine},
    {"decoder_upsample_fp16.mlmodelc", MLComputeUnits::cpuOnly},
};

// The defaulted comparison lets whole lists of openings be compared in one expectation.
struct StoreOpen {
    std::string file;
    MLComputeUnits units;
    bool operator==(const StoreOpen&) const = default;
};

// Matches the error kind and only the start of the message, as the rest may hold paths or text
// from the hub or CoreML.
void expectStoreError(const std::function<void()>& action, StyleTTS2Error::Kind kind, const std::string& text) {
    try {
        action();
        ADD_FAILURE() << "no error; expected " << text;
    } catch (const StyleTTS2Error& error) {
        EXPECT_EQ(error.kind(), kind) << error.what();
        EXPECT_EQ(std::string(error.what()).substr(0, text.size()), text);
    }
}

class StyleTTS2ModelStoreTest : public ::testing::Test {
protected:
    StyleTTS2ModelStoreTest() {
        environment_.clearHubVariables()
            .set("REGISTRY_URL", hub_.baseURL())
            .set("HOME", (temp_.path() / "home").string())
            .set("XDG_CACHE_HOME", (temp_.path() / "cache").string());
        ModelHub::setOfflineMode(false);
    }
    ~StyleTTS2ModelStoreTest() override { ModelHub::setOfflineMode(false); }

    // Eight stage bundles and the buckets (unless left out) on the hub; the
    // sixth stage damaged on request.
    void publish(bool damagedSixth = false, bool buckets = true) {
        // Each stage gets its own scaling factor, 1 to 8, so the bundles are not identical.
        float code = 1.0F;
        for (const auto& [file, units] : storeStageUnits) {
            const auto damage = damagedSixth && file == "fused_f0n_har_source.mlmodelc"
                                    ? coreml::testing::Damage::noModelMil
                                    : coreml::testing::Damage::none;
            coreml::testing::writeBundle(hub_.filePath(storeRepoId, std::string(storeSubPath) + file),
                                         coreml::testing::scalingBundle(code++), damage);
        }
        // Without the buckets the hub still has all eight default stages, which lets a test make
        // only a bucket download fail.
        if (!buckets) return;
        for (int t : {64, 128, 256}) {
            for (const std::string stem : {"bert_fp16_t", "fused_diffusion_sampler_fp16_t"}) {
                coreml::testing::writeBundle(
                    hub_.filePath(storeRepoId, std::string(storeSubPath) + stem + std::to_string(t) + ".mlmodelc"),
                    coreml::testing::scalingBundle(static_cast<float>(t)));
            }
        }
    }

    fs::path repo() const { return temp_.path() / "models" / "styletts2"; }

    // The opener refers to the fixture, so the store must not be used after the test has ended.
    StyleTTS2ModelStore makeStore(MLComputeUnits units = MLComputeUnits::all) {
        return StyleTTS2ModelStore(temp_.path() / "models", units,
                                   [this](const fs::path& bundle, const coreml::MLModelConfiguration& configuration) {
                                       {
                                           // The opening is recorded before the load is tried, so
                                           // a bundle that fails to load is counted as well. The
                                           // inner scope releases the lock before the load starts.
                                           std::lock_guard lock(opensMutex_);
                                           opens_.push_back({bundle.filename().string(), configuration.computeUnits});
                                       }
                                       return coreml::MLModel::load(bundle, configuration);
                                   });
    }
    // Returns the openings so far and empties the list, so the next call reports only what
    // happened in between.
    std::vector<StoreOpen> takeOpens() {
        std::lock_guard lock(opensMutex_);
        return std::exchange(opens_, {});
    }
    // Requests for model.mil stand for bundle downloads: if the count is unchanged, the bundles
    // came from disk or memory.
    std::size_t fileRequests() const { return hub_.requests("model.mil").size(); }

    velora::testing::ScopedEnvironment environment_;
    coreml::testing::TemporaryFolder temp_;
    testsupport::LocalHub hub_;
    std::shared_ptr<CapturingLogSink> sink_ = std::make_shared<CapturingLogSink>();
    ScopedLogSink scope_{sink_};
    std::mutex opensMutex_;
    std::vector<StoreOpen> opens_;
};

TEST_F(StyleTTS2ModelStoreTest, LoadsTheEightStagesInOrderWithTheirComputeUnits) {
    publish();
    auto store = makeStore(MLComputeUnits::cpuAndNeuralEngine);
    store.loadIfNeeded();
    std::vector<StoreOpen> expected;
    // The store was asked for cpuAndNeuralEngine, yet each stage must open with the units from its
    // own table entry.
    for (const auto& [file, units] : storeStageUnits) expected.push_back({file, units});
    EXPECT_EQ(takeOpens(), expected);
    EXPECT_EQ(store.repoDir(), repo());
    const std::vector<std::function<std::shared_ptr<coreml::MLModel>()>> accessors = {
        [&] { return store.textEncoder(); },       [&] { return store.bert(); },
        [&] { return store.refEncoder(); },        [&] { return store.fusedDiffusionSampler(); },
        [&] { return store.durationPredictor(); }, [&] { return store.fusedF0nHarSource(); },
        [&] { return store.decoderPre(); },        [&] { return store.decoderUpsample(); }};
    for (std::size_t i = 0; i < accessors.size(); ++i) {
        EXPECT_EQ(accessors[i]()->configuration().computeUnits, storeStageUnits[i].second) << storeStageUnits[i].first;
    }
    const auto lines = sink_->messages("StyleTTS2ModelStore");
    // One opening line, one line for each of the eight stages and one closing line with the time.
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[0], "Loading StyleTTS2 CoreML models from " + repo().string() + "\u2026");
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(lines[i + 1], "Loaded " + storeStageUnits[i].first);
    EXPECT_EQ(lines[9].rfind("StyleTTS2 default models loaded in ", 0), 0u) << lines[9];
    EXPECT_EQ(lines[9].back(), 's');
    // Loaded: a second call does nothing.
    store.loadIfNeeded();
    EXPECT_TRUE(takeOpens().empty());
}

TEST_F(StyleTTS2ModelStoreTest, ACpuOnlyStoreOpensEverythingOnTheCpu) {
    publish();
    // cpuOnly overrides the units of each stage, and of the buckets too: 58 tokens open the 64
    // bucket and 200 open the 256 bucket, so 8 + 2 = 10 openings.
    auto store = makeStore(MLComputeUnits::cpuOnly);
    store.loadIfNeeded();
    store.bertModel(58);
    store.samplerModel(200);
    const auto opens = takeOpens();
    ASSERT_EQ(opens.size(), 10u);
    for (const auto& open : opens) EXPECT_EQ(open.units, MLComputeUnits::cpuOnly) << open.file;
}

TEST_F(StyleTTS2ModelStoreTest, TokenCountsPickTheDefaultOrABucketLoadedOnce) {
    publish();
    auto store = makeStore();
    store.loadIfNeeded();
    takeOpens();
    EXPECT_EQ(store.bertModel(1), store.bert());
    // Up to 57 tokens the default model is returned without opening a bucket; 58 is the first
    // count that needs one.
    EXPECT_EQ(store.bertModel(57), store.bert());
    EXPECT_EQ(store.samplerModel(57), store.fusedDiffusionSampler());
    const auto bert64 = store.bertModel(58);
    EXPECT_EQ(takeOpens(), (std::vector<StoreOpen>{{"bert_fp16_t64.mlmodelc", MLComputeUnits::all}}));
    // Taken after the 64 bucket is loaded: asking for 64 tokens must return that same model with
    // no new opening and no new request.
    const std::size_t requests = fileRequests();
    EXPECT_EQ(store.bertModel(64), bert64);
    EXPECT_TRUE(takeOpens().empty());
    EXPECT_EQ(fileRequests(), requests);
    // A count goes to the smallest bucket that holds it, so 65 moves up to 128, while 256 still
    // fits exactly. Nothing holds 257.
    store.samplerModel(65);
    store.bertModel(256);
    EXPECT_EQ(takeOpens(), (std::vector<StoreOpen>{{"fused_diffusion_sampler_fp16_t128.mlmodelc", MLComputeUnits::all},
                                                   {"bert_fp16_t256.mlmodelc", MLComputeUnits::all}}));
    expectStoreError([&] { store.bertModel(257); }, StyleTTS2Error::Kind::noBucketAvailable,
                     "No StyleTTS2 token-axis bucket fits 257 tokens (max bucket = 256).");
    // resolveBucket() knows nothing of the default model, so even 1 and 57 map to 64; the choice
    // of the default is made before it.
    const std::pair<std::int64_t, int> buckets[] = {{1, 64}, {57, 64}, {58, 64}, {64, 64}, {65, 128},
                                                    {128, 128}, {129, 256}, {256, 256}};
    for (const auto& [count, bucket] : buckets) EXPECT_EQ(StyleTTS2ModelStore::resolveBucket(count), bucket) << count;
}

TEST_F(StyleTTS2ModelStoreTest, UnloadKeepsTheFolderSoBucketsReloadFromDisk) {
    publish();
    auto store = makeStore();
    store.loadIfNeeded();
    store.bertModel(100);
    takeOpens();
    const std::size_t requests = fileRequests();
    // Drops the loaded models, buckets included, but not the folder path. The 128 bucket can
    // therefore be opened again from disk, without any request to the hub.
    store.unload();
    expectStoreError([&] { store.textEncoder(); }, StyleTTS2Error::Kind::notInitialized,
                     "StyleTTS2 manager has not been initialized. Call initialize() first.");
    EXPECT_EQ(store.repoDir(), repo());
    store.bertModel(100);
    EXPECT_EQ(takeOpens(), (std::vector<StoreOpen>{{"bert_fp16_t128.mlmodelc", MLComputeUnits::all}}));
    EXPECT_EQ(fileRequests(), requests);
    // Ten tokens would use the default model, which is gone until loadIfNeeded() runs again.
    expectStoreError([&] { store.bertModel(10); }, StyleTTS2Error::Kind::notInitialized, "StyleTTS2 manager");
}

TEST_F(StyleTTS2ModelStoreTest, ANewStoreHasNothing) {
    auto store = makeStore();
    // The size is checked before the loaded state, so 300 tokens are reported as too many even by
    // an empty store.
    expectStoreError([&] { store.bertModel(300); }, StyleTTS2Error::Kind::noBucketAvailable,
                     "No StyleTTS2 token-axis bucket fits 300 tokens (max bucket = 256).");
    expectStoreError([&] { store.bertModel(10); }, StyleTTS2Error::Kind::notInitialized, "StyleTTS2 manager");
    expectStoreError([&] { store.samplerModel(100); }, StyleTTS2Error::Kind::notInitialized, "StyleTTS2 manager");
    expectStoreError([&] { store.decoderUpsample(); }, StyleTTS2Error::Kind::notInitialized, "StyleTTS2 manager");
    expectStoreError([&] { store.repoDir(); }, StyleTTS2Error::Kind::notInitialized, "StyleTTS2 manager");
    // None of the refused calls may touch the network.
    EXPECT_TRUE(hub_.requests().empty());
}

// A load that failed half way must not count as loaded the next time.
TEST_F(StyleTTS2ModelStoreTest, ADamagedStageStopsTheLoadWithTheStagesBeforeItKept) {
    publish(true);
    auto store = makeStore();
    expectStoreError([&] { store.loadIfNeeded(); }, StyleTTS2Error::Kind::corruptedModel,
                     "StyleTTS2 model appears corrupted: fused_f0n_har_source.mlmodelc (");
    // Five good stages and the damaged sixth were tried; the two after it were not.
    EXPECT_EQ(takeOpens().size(), 6u);
    EXPECT_NO_THROW(store.durationPredictor());
    EXPECT_NO_THROW(store.textEncoder());
    expectStoreError([&] { store.fusedF0nHarSource(); }, StyleTTS2Error::Kind::notInitialized, "StyleTTS2 manager");
    expectStoreError([&] { store.loadIfNeeded(); }, StyleTTS2Error::Kind::corruptedModel,
                     "StyleTTS2 model appears corrupted: fused_f0n_har_source.mlmodelc (");
    // The retry starts again from the first stage instead of resuming at the sixth, hence six
    // openings once more.
    EXPECT_EQ(takeOpens().size(), 6u);
}

TEST_F(StyleTTS2ModelStoreTest, AMissingStageOrBucketIsNamed) {
    publish(false, false);
    fs::create_directories(repo());
    for (const auto& [file, units] : storeStageUnits) {
        // One stage is missing on disk but present on the hub, so the first loadIfNeeded() has to
        // download it to succeed.
        if (file != "decoder_pre_fp16.mlmodelc") {
            coreml::testing::writeBundle(repo() / file, coreml::testing::scalingBundle(1.0F));
        }
    }
    // The hub lacks the buckets: their download fails with the hub's text.
    auto store = makeStore();
    store.loadIfNeeded();
    // 60 tokens need the 64 bucket, which is neither on disk nor on the hub; the message names the
    // bucket by its size.
    expectStoreError([&] { store.bertModel(60); }, StyleTTS2Error::Kind::downloadFailed,
                     "StyleTTS2 download failed: bucket T=64 \u2014 ");
    // A stage missing from the hub too: the download names it.
    fs::remove_all(hub_.filePath(storeRepoId, std::string(storeSubPath) + "decoder_pre_fp16.mlmodelc"));
    // The copy fetched by the first store must go as well, or the second store would find the
    // stage on disk.
    fs::remove_all(repo() / "decoder_pre_fp16.mlmodelc");
    takeOpens();
    auto second = makeStore();
    expectStoreError([&] { second.loadIfNeeded(); }, StyleTTS2Error::Kind::downloadFailed,
                     "StyleTTS2 download failed: Model file not found: decoder_pre_fp16.mlmodelc");
    // The missing file is noticed before any model is opened, though the other seven stages are on
    // disk.
    EXPECT_TRUE(takeOpens().empty());
}

}  // namespace
}  // namespace velora
