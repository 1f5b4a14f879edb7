// Language packs from a local hub into the speech cache, and the model store
// loading them per placement, precision and compute units through a
// model-opening hook that serves scripted models under the real file names.

#include "PocketTtsTestFixtures.h"
#include "platform/sysinfo/PlatformVersion.h"
#include "support/coreml_bundles/BundleWriter.h"
#include "support/coreml_models/ScriptedModel.h"
#include "support/hub/LocalHub.h"
#include "support/tts/SafetensorsWriter.h"
#include "velora/models/ModelNames.h"
#include "velora/shared/CapturingLogSink.h"
#include "velora/shared/download/AssetDownloader.h"
#include "velora/shared/download/ModelHub.h"
#include "velora/shared/download/ScopedEnvironment.h"
#include "velora/tts/pockettts/Assets/PocketTtsResourceDownloader.h"
#include "velora/tts/pockettts/Models/PocketTtsModelStore.h"
#include "velora/tts/pockettts/PocketTTSError.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <mutex>

namespace velora {
namespace {

namespace fs = std::filesystem;
namespace downloader = PocketTtsResourceDownloader;
using coreml::MLComputeUnits;
using coreml::test::arrayFeature;
using coreml::test::ScriptedModel;

// The repository the local hub serves; file paths given to addHubFile are relative to its root.
constexpr std::string_view storeTestRepo = "Corvane/pocket-tts-coreml";

// What the model-opening hook was asked for.
struct StoreTestOpen {
    // The bundle's own name without its folder, so expectations do not depend on the temporary
    // path.
    std::string file;
    MLComputeUnits units;
    // Empty when a bundle is opened as a whole; set when one function of a multifunction bundle is
    // asked for.
    std::optional<std::string> function;

    // Lets whole vectors of opens be compared, which also fixes the order in which the store opens
    // its models.
    bool operator==(const StoreTestOpen&) const = default;
};

// GoogleTest uses this to print a mismatch readably; a dash stands for no function.
std::ostream& operator<<(std::ostream& out, const StoreTestOpen& open) {
    return out << open.file << " " << static_cast<int>(open.units) << " " << open.function.value_or("-");
}

// A scripted model with these outputs; never run here.
std::shared_ptr<ScriptedModel> storeTestModel(const std::vector<std::pair<std::string, std::vector<std::int64_t>>>& outputs) {
    // Only the output names and shapes matter to the store, because key discovery reads nothing
    // else from these models. The single input x is there to give the description an input.
    coreml::MLModelDescription description;
    description.inputDescriptionsByName["x"] = arrayFeature("x", {1});
    for (const auto& [name, shape] : outputs) description.outputDescriptionsByName[name] = arrayFeature(name, shape);
    return std::make_shared<ScriptedModel>(description, [](const coreml::MLFeatureProvider&, coreml::MLState*) {
        return ScriptedModel::Outputs{};
    });
}

// The conditioner or flow LM of `layers` layers, as key discovery expects it.
std::shared_ptr<ScriptedModel> storeTestLayeredModel(int layers, bool flowLM) {
    // Six layers give caches numbered 1, 3, 5, 7, 9, 11 and positions var_7, var_17 up to var_57.
    // The two counts must match the pack's layer count, or discovery refuses the model.
    std::vector<std::pair<std::string, std::vector<std::int64_t>>> outputs;
    for (int i = 0; i < layers; ++i) {
        outputs.emplace_back("new_cache_" + std::to_string(2 * i + 1) + "_x", std::vector<std::int64_t>{2, 1, 512, 16, 64});
        outputs.emplace_back("var_" + std::to_string(7 + 10 * i), std::vector<std::int64_t>{1});
    }
    // Both outputs are required of a flow LM. The conditioner is built without them.
    if (flowLM) {
        outputs.emplace_back("transformer_out", std::vector<std::int64_t>{1, 1, 1024});
        outputs.emplace_back("is_eos", std::vector<std::int64_t>{1, 1, 1});
    }
    return storeTestModel(outputs);
}

// A voice file whose cache snapshot has one entry per layer, so it must be built with the layer
// count of the pack it goes into.
std::string storeTestVoice(int layers) {
    return ttsfixtures::safetensorsBytes(ttsfixtures::presetVoiceTensors(layers, 2, 2));
}

// Gives each test its own hub, cache folder and log, with the english pack already on the hub.
// Tests change the hub or the cache, load a store from makeStore, then look at three records: the
// requests the hub saw, the models the hook was asked for, and the log lines.
class PocketTtsModelStoreTests : public ::testing::Test {
protected:
    PocketTtsModelStoreTests() {
        // Downloads go to the local hub, and the home and cache folders point into the temporary
        // folder, so a run neither reaches the network nor touches the user's real cache.
        environment_.clearHubVariables()
            .set("REGISTRY_URL", hub_->baseURL())
            .set("HOME", (temp_.path() / "home").string())
            .set("XDG_CACHE_HOME", (temp_.path() / "cache").string());
        // Offline mode and the platform version are process-wide, so they are set here whatever an
        // earlier test left behind.
        ModelHub::setOfflineMode(false);
        platform::sysinfo::PlatformVersion::set(platform::sysinfo::PlatformVersion::newest);
        writePack("english", 6);
    }
    ~PocketTtsModelStoreTests() override {
        // One test lowers the version. Restoring it here works even when that test stops early at
        // a failed assertion.
        platform::sysinfo::PlatformVersion::set(platform::sysinfo::PlatformVersion::newest);
    }

    void addHubFile(const std::string& path, const std::string& bytes) { hub_->addFile(storeTestRepo, path, bytes); }

    // One pack on the hub: every model bundle of every placement, the pack's
    // own Mimi encoder, constants, two voices, and files no download wants.
    void writePack(const std::string& raw, int layers, bool packEncoder = true) {
        // The version folder is part of each pack path, both on the hub and in the cache.
        const std::string pack = "v2.1/" + raw + "/";
        // Holds both precisions and both the GPU and Neural Engine bundles, so a test can tell
        // which ones a store left alone. The pocket_state bundle is absent on purpose; tests that
        // need it add it themselves.
        for (const char* bundle : {"cond_prefill", "flowlm_step", "flowlm_stepv2", "flow_decoder_fused", "mimi_decoder",
                                   "cond_prefill_ane", "flowlm_step_ane"}) {
            addHubFile(pack + bundle + ".mlmodelc/coremldata.bin", "x");
            addHubFile(pack + bundle + ".mlmodelc/model.mil", "program");
        }
        // With packEncoder false the hub has no such folder at all, and asking for the pack's
        // encoder fails.
        if (packEncoder) {
            addHubFile(pack + "mimi_encoderv3.mlmodelc/coremldata.bin", "x");
            addHubFile(pack + "mimi_encoderv3.mlmodelc/weights/weight.bin", "w");
        }
        // Sizes are counted in floats of four bytes: the 1024 floats of bos_before_voice.bin below
        // are the 4096 bytes seen in the log of the repair test.
        addHubFile(pack + "constants_bin/bos_emb.bin", ttsfixtures::floatFileBytes(32));
        addHubFile(pack + "constants_bin/text_embed_table.bin", ttsfixtures::floatFileBytes(3 * 1024));
        addHubFile(pack + "constants_bin/tokenizer.model", pockettts_fixtures::characterTokenizerModel());
        addHubFile(pack + "constants_bin/bos_before_voice.bin", ttsfixtures::floatFileBytes(1024));
        addHubFile(pack + "constants_bin/alba.safetensors", storeTestVoice(layers));
        // The next four files fall under the skip rules, as does the bare constants folder, which
        // differs from constants_bin. README.md is not skipped and does reach the cache.
        addHubFile(pack + "constants/x.bin", "unused");
        addHubFile(pack + "verify.wav", "RIFF");
        addHubFile(pack + "a.mlpackage/Manifest.json", "{}");
        addHubFile(pack + ".DS_Store", "");
        addHubFile(pack + "README.md", "pack");
        // Lies at the repository root, outside the packs, because packs without an encoder of
        // their own share it. Writing a second pack just writes it again.
        addHubFile("mimi_encoderv2.mlmodelc/coremldata.bin", "x");
    }

    fs::path base() const { return temp_.path() / "d"; }
    // The store is given base() only and adds these folders itself, so a change of the cache
    // layout has to be repeated here.
    fs::path repository() const { return base() / "Models" / "pocket-tts"; }
    fs::path pack(const std::string& raw) const { return repository() / "v2.1" / raw; }

    // A pack already cached: the hub's folder copied into the cache.
    void cachePack(const std::string& raw) {
        // The copy bypasses the download rules, so the cached pack also holds bundles that a
        // download would skip, such as both flow LM precisions. The repair test depends on that.
        fs::create_directories(pack(raw));
        fs::copy(hub_->filePath(storeTestRepo, "v2.1/" + raw), pack(raw), fs::copy_options::recursive);
    }

    std::shared_ptr<PocketTtsModelStore> makeStore(PocketTtsLanguage language,
                                                   PocketTtsPrecision precision = PocketTtsPrecision::fp16,
                                                   PocketTtsModelPlacement placement = PocketTtsModelPlacement::gpu,
                                                   PocketTtsComputeUnits units = {}) {
        // Copied into the hook, which the store calls after this function has returned. The hook
        // also holds this fixture by pointer, so a store must not load models once its test has
        // ended.
        const int layers = language.transformerLayers();
        return std::make_shared<PocketTtsModelStore>(
            language, base(), precision, placement, units,
            [this, layers](const fs::path& bundle, const coreml::MLModelConfiguration& configuration,
                           const std::optional<std::string>& function) -> std::shared_ptr<coreml::MLModel> {
                const std::string name = bundle.filename().string();
                {
                    // Recorded before the bundle is checked, so an attempt that fails is listed
                    // too. The lock is released before the model is built.
                    std::lock_guard lock(mutex_);
                    opens_.push_back({name, configuration.computeUnits, function});
                }
                // Makes the download matter: a bundle the store failed to fetch cannot be opened,
                // although the models themselves are scripted.
                if (!fs::exists(bundle)) throw std::runtime_error("no bundle " + bundle.string());
                // Prefixes cover the variants as well: cond_prefill_ane here, and flowlm_stepv2
                // and flowlm_step_ane on the next line.
                if (name.starts_with("cond_prefill")) return storeTestLayeredModel(layers, false);
                if (name.starts_with("flowlm_step")) return storeTestLayeredModel(layers, true);
                if (name == "mimi_decoder.mlmodelc") {
                    if (brokenMimiDecoders_ > 0) {
                        // Counts down, so with a value of 1 the first open gets a decoder without
                        // an audio output and a retry gets a good one.
                        --brokenMimiDecoders_;
                        return storeTestModel({{"noise", {1, 5}}});
                    }
                    return storeTestModel({{"audio", {1, 1, 1920}}});
                }
                // Serves the flow decoder, the Mimi encoders and both functions of pocket_state. A
                // new object is made for each open, which lets a test tell prefill and generate
                // apart.
                return storeTestModel({{"latent_final", {1, 32}}});
            });
    }

    std::vector<StoreTestOpen> takeOpens() {
        // Empties the record as it reads it, so each call reports only the opens since the one
        // before.
        std::lock_guard lock(mutex_);
        return std::exchange(opens_, {});
    }
    std::vector<std::string> storeLines() const { return sink_->messages("PocketTtsModelStore"); }
    std::vector<std::string> downloaderLines() const { return sink_->messages("PocketTtsResourceDownloader"); }

    // Members are destroyed in reverse order: the log scope ends before the sink it writes to, and
    // the environment is restored last, after the hub and the temporary folder are gone.
    velora::testing::ScopedEnvironment environment_;
    coreml::testing::TemporaryFolder temp_;
    std::unique_ptr<testsupport::LocalHub> hub_ = std::make_unique<testsupport::LocalHub>();
    std::shared_ptr<CapturingLogSink> sink_ = std::make_shared<CapturingLogSink>();
    ScopedLogSink scope_{sink_};
    std::mutex mutex_;
    std::vector<StoreTestOpen> opens_;
    // How many of the next Mimi decoder opens give an unusable model.
    int brokenMimiDecoders_ = 0;
};

// Returns the message of the expected error type. If nothing is thrown the result is empty and
// fails the comparison with any real message; an exception of another type passes through and
// fails the test.
template <class Error>
std::string storeTestFailure(const std::function<void()>& action) {
    try {
        action();
    } catch (const Error& error) {
        return error.what();
    }
    return "";
}

TEST(PocketTtsResourceDownloaderTests, WhatAPackDownloadLeavesOut) {
    // For fp16 on the GPU the required set has flowlm_step but not flowlm_stepv2, so a bundle that
    // is not required is skipped even though another precision needs it.
    const auto required = ModelNames::PocketTTS::requiredModels(PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu);
    // A folder named constants is skipped wherever it occurs on the path, even inside
    // constants_bin. Files outside a bundle that match no skip rule, such as README.md, are kept.
    const std::pair<std::string, bool> cases[] = {
        {"v2.1/english/flowlm_stepv2.mlmodelc/model.mil", true},
        {"v2.1/english/mimi_encoderv3.mlmodelc/weights/weight.bin", true},
        {"v2.1/english/constants/x.bin", true},
        {"v2.1/english/a.mlpackage/Manifest.json", true},
        {"v2.1/english/a.mlpackage", true},
        {"v2.1/english/verify.wav", true},
        {".DS_Store", true},
        {"v2.1/english/flowlm_step.mlmodelc/model.mil", false},
        {"v2.1/english/constants_bin/alba.safetensors", false},
        {"v2.1/english/README.md", false},
        // Only the first bundle on the path decides.
        {"v2.1/english/cond_prefill.mlmodelc/nested.mlmodelc/x", false},
        {"v2.1/english/constants_bin/constants/x", true},
    };
    for (const auto& [path, skipped] : cases) EXPECT_EQ(downloader::shouldSkipAsset(path, required), skipped) << path;
}

TEST_F(PocketTtsModelStoreTests, FirstLoadFetchesOnlyWhatThePlacementLoads) {
    // Building a store loads nothing: the repository folder is still unknown and asking for it is
    // an error until loadIfNeeded has run.
    const auto store = makeStore(PocketTtsLanguage::english);
    EXPECT_FALSE(store->isMimiEncoderAvailable());
    EXPECT_EQ(storeTestFailure<PocketTTSError>([&] { store->repoDir(); }),
              "Model PocketTTS repository not loaded not found");
    store->loadIfNeeded();
    EXPECT_TRUE(store->isLoaded());
    EXPECT_EQ(store->repoDir(), pack("english"));
    // Files from all four bundles, a voice and a plain file, so that a partial download cannot
    // pass.
    for (const char* name : {"cond_prefill.mlmodelc/model.mil", "flowlm_step.mlmodelc/model.mil",
                             "flow_decoder_fused.mlmodelc/model.mil", "mimi_decoder.mlmodelc/model.mil",
                             "constants_bin/alba.safetensors", "README.md"}) {
        EXPECT_TRUE(fs::exists(pack("english") / name)) << name;
    }
    for (const char* skipped : {"flowlm_stepv2.mlmodelc/model.mil", "mimi_encoderv3.mlmodelc/weights/weight.bin",
                                "constants/x.bin", "a.mlpackage/Manifest.json", "verify.wav", ".DS_Store",
                                "cond_prefill_ane.mlmodelc/model.mil"}) {
        // An absent file could also have been fetched and then deleted. Checking the requests
        // shows that it was never asked for.
        EXPECT_TRUE(hub_->requests(std::string("english/") + skipped).empty()) << skipped;
        EXPECT_FALSE(fs::exists(pack("english") / skipped)) << skipped;
    }
    // With default units the decoder alone runs on the CPU; the other three may use all units.
    EXPECT_EQ(takeOpens(), (std::vector<StoreTestOpen>{{"cond_prefill.mlmodelc", MLComputeUnits::all, std::nullopt},
                                                       {"flowlm_step.mlmodelc", MLComputeUnits::all, std::nullopt},
                                                       {"flow_decoder_fused.mlmodelc", MLComputeUnits::all, std::nullopt},
                                                       {"mimi_decoder.mlmodelc", MLComputeUnits::cpuOnly, std::nullopt}}));
    const auto lines = storeLines();
    // One opening line, four models, the total and the constants make seven. Asserting it first
    // keeps the indexing below in range.
    ASSERT_GE(lines.size(), 7u);
    EXPECT_EQ(lines[0], "Loading PocketTTS CoreML models (language=english, precision=fp16)...");
    EXPECT_EQ(lines[1], "Loaded cond_prefill.mlmodelc (computeUnits=all)");
    EXPECT_EQ(lines[4], "Loaded mimi_decoder.mlmodelc (computeUnits=cpuOnly)");
    // Compares only the start of the line, because the elapsed time follows it.
    EXPECT_EQ(lines[5].rfind("All PocketTTS models loaded in ", 0), 0u) << lines[5];
    EXPECT_EQ(lines.back(), "PocketTTS constants loaded");

    // Everything a synthesis reads is there: one conditioner for both uses, keys, constants.
    EXPECT_EQ(store->condStep(), store->condPrefill());
    EXPECT_TRUE(store->hasCondPrefill());
    EXPECT_EQ(store->condLayerKeys()->cacheKeys.size(), 6u);
    EXPECT_EQ(store->condPrefillLayerKeys(), store->condLayerKeys());
    EXPECT_EQ(store->flowlmLayerKeys()->transformerOut, "transformer_out");
    EXPECT_EQ(store->mimiDecoderKeys()->audioOutput, "audio");
    EXPECT_EQ(store->constants()->bosBeforeVoice->size(), 1024u);
    // Filled only for the aneState placement.
    EXPECT_FALSE(store->stateModels());
    // The pack brought no v3 encoder and the shared one is not cached yet.
    EXPECT_FALSE(store->isMimiEncoderAvailable());

    // Clears the record so that the checks below see the second call alone. Once loaded, it must
    // neither contact the hub nor open a model again.
    hub_->clearRequests();
    store->loadIfNeeded();
    EXPECT_TRUE(hub_->requests().empty());
    EXPECT_TRUE(takeOpens().empty());
}

TEST_F(PocketTtsModelStoreTests, PlacementsAndPrecisionsChooseTheFiles) {
    struct Case {
        PocketTtsModelPlacement placement;
        PocketTtsPrecision precision;
        PocketTtsComputeUnits units;
        std::vector<StoreTestOpen> opens;
    };
    // Empty units leave the choice to the store, which picks them per model. A uniform setting
    // overrides that for every model, as the last case shows with the CPU.
    const Case cases[] = {
        {PocketTtsModelPlacement::gpu, PocketTtsPrecision::int8, {},
         {{"cond_prefill.mlmodelc", MLComputeUnits::all, std::nullopt},
          {"flowlm_stepv2.mlmodelc", MLComputeUnits::all, std::nullopt},
          {"flow_decoder_fused.mlmodelc", MLComputeUnits::all, std::nullopt},
          {"mimi_decoder.mlmodelc", MLComputeUnits::cpuOnly, std::nullopt}}},
        {PocketTtsModelPlacement::ane, PocketTtsPrecision::int8, {},
         {{"cond_prefill_ane.mlmodelc", MLComputeUnits::all, std::nullopt},
          {"flowlm_step_ane.mlmodelc", MLComputeUnits::cpuAndNeuralEngine, std::nullopt},
          {"flow_decoder_fused.mlmodelc", MLComputeUnits::all, std::nullopt},
          {"mimi_decoder.mlmodelc", MLComputeUnits::cpuOnly, std::nullopt}}},
        {PocketTtsModelPlacement::gpu, PocketTtsPrecision::fp16, PocketTtsComputeUnits::uniform(MLComputeUnits::cpuOnly),
         {{"cond_prefill.mlmodelc", MLComputeUnits::cpuOnly, std::nullopt},
          {"flowlm_step.mlmodelc", MLComputeUnits::cpuOnly, std::nullopt},
          {"flow_decoder_fused.mlmodelc", MLComputeUnits::cpuOnly, std::nullopt},
          {"mimi_decoder.mlmodelc", MLComputeUnits::cpuOnly, std::nullopt}}},
    };
    // The stores share one cache, so a later store finds the pack of an earlier one but still has
    // to fetch the bundles its own placement or precision adds. The hook throws if one is missing.
    for (const auto& c : cases) {
        const auto store = makeStore(PocketTtsLanguage::english, c.precision, c.placement, c.units);
        store->loadIfNeeded();
        EXPECT_EQ(takeOpens(), c.opens);
        // The Neural Engine models use their fixed output names.
        if (c.placement == PocketTtsModelPlacement::ane) {
            // The scripted flow LM has outputs called new_cache_1_x and so on, so equality with
            // the fixed names proves that they were not discovered from the model.
            EXPECT_EQ(store->flowlmLayerKeys(), PocketTtsLayerKeys::aneKeys(6, PocketTtsLayerKeys::ModelKind::flowlm));
        }
    }
}

TEST_F(PocketTtsModelStoreTests, StatePlacementLoadsTheTwoFunctions) {
    // Has to be on the hub before the load, because this placement refuses to start without the
    // bundle.
    addHubFile("v2.1/english/pocket_state.mlmodelc/coremldata.bin", "x");
    const auto store = makeStore(PocketTtsLanguage::english, PocketTtsPrecision::fp16,
                                 PocketTtsModelPlacement::aneState);
    store->loadIfNeeded();
    // The same bundle is opened twice, once per function, and the conditioner, flow LM and flow
    // decoder bundles are not opened at all.
    EXPECT_EQ(takeOpens(), (std::vector<StoreTestOpen>{
                               {"pocket_state.mlmodelc", MLComputeUnits::cpuAndNeuralEngine, "prefill"},
                               {"pocket_state.mlmodelc", MLComputeUnits::cpuAndNeuralEngine, "generate"},
                               {"mimi_decoder.mlmodelc", MLComputeUnits::cpuOnly, std::nullopt}}));
    EXPECT_TRUE(sink_->contains(
        "Loaded pocket_state.mlmodelc (functions: prefill, generate; computeUnits=cpuAndNeuralEngine)"));
    ASSERT_TRUE(store->stateModels());
    // Each function has its own model object; sharing one would run the wrong function for one of
    // the two uses.
    EXPECT_NE(store->stateModels()->prefill, store->stateModels()->generate);
    // The layer keys belong to the separate conditioner and flow LM models, which this placement
    // does not load. The Mimi decoder is still a model of its own and keeps its keys.
    EXPECT_FALSE(store->condLayerKeys());
    EXPECT_FALSE(store->flowlmLayerKeys());
    EXPECT_TRUE(store->mimiDecoderKeys());
    // The getters for models this placement lacks must throw rather than hand back an empty
    // pointer.
    const std::pair<std::function<void()>, std::string> failures[] = {
        {[&] { store->condStep(); }, "Model PocketTTS cond_step model not loaded not found"},
        {[&] { store->flowlmStep(); }, "Model PocketTTS flowlm_step model not loaded not found"},
        {[&] { store->flowDecoder(); }, "Model PocketTTS flow_decoder model not loaded not found"},
    };
    for (const auto& [action, text] : failures) EXPECT_EQ(storeTestFailure<PocketTTSError>(action), text);
}

TEST_F(PocketTtsModelStoreTests, StatePlacementNeedsItsModelAndAPlatform) {
    const auto withoutModel = makeStore(PocketTtsLanguage::english, PocketTtsPrecision::fp16,
                                        PocketTtsModelPlacement::aneState);
    const auto missing = storeTestFailure<PocketTTSError>([&] { withoutModel->loadIfNeeded(); });
    // Only the start and the end of the message are compared; the end holds the path, which
    // differs from run to run.
    const std::string start =
        "Model pocket_state.mlmodelc is required for the `.aneState` placement but is not published upstream. "
        "Install the ";
    const std::string end = "pocket_flowlm_mf_state.mlmodelc) at " + (pack("english") / "pocket_state.mlmodelc").string() +
                            ". not found";
    EXPECT_EQ(missing.substr(0, start.size()), start) << missing;
    // Without this the subtraction below would wrap around for a short message, and substr would
    // throw instead of showing the mismatch.
    ASSERT_GE(missing.size(), end.size());
    EXPECT_EQ(missing.substr(missing.size() - end.size()), end) << missing;
    EXPECT_FALSE(withoutModel->isLoaded());

    // With the bundle now present, only the platform version is left as a reason to refuse.
    addHubFile("v2.1/english/pocket_state.mlmodelc/coremldata.bin", "x");
    // Below the macOS 15 the placement requires.
    platform::sysinfo::PlatformVersion::set({14, 0, 0});
    const auto old = makeStore(PocketTtsLanguage::english, PocketTtsPrecision::fp16, PocketTtsModelPlacement::aneState);
    EXPECT_EQ(storeTestFailure<PocketTTSError>([&] { old->loadIfNeeded(); }),
              "Processing failed: PocketTTS `.aneState` placement requires macOS 15+/iOS 18+ (MLState and "
              "multifunction CoreML models).");
    // The record was not emptied in between, so this covers both stores: each refused before
    // opening any model, the Mimi decoder included.
    EXPECT_TRUE(takeOpens().empty());
    EXPECT_FALSE(old->isLoaded());
}

TEST_F(PocketTtsModelStoreTests, AFailedLoadIsRetriedNotReportedLoaded) {
    // The decoder is the last model opened, so the load fails after the other three were already
    // opened.
    brokenMimiDecoders_ = 1;
    const auto store = makeStore(PocketTtsLanguage::english);
    EXPECT_THROW(store->loadIfNeeded(), PocketTtsMimiKeys::DiscoveryError);
    EXPECT_FALSE(store->isLoaded());
    // Models opened before the failure are not exposed: a failed load leaves nothing usable,
    // neither models nor constants.
    EXPECT_EQ(storeTestFailure<PocketTTSError>([&] { store->condStep(); }),
              "Model PocketTTS cond_step model not loaded not found");
    EXPECT_EQ(storeTestFailure<PocketTTSError>([&] { store->constants(); }),
              "Model PocketTTS constants not loaded not found");
    // The pack folder is known from the attempt.
    EXPECT_EQ(store->repoDir(), pack("english"));
    // Discards the opens of the failed attempt, so that the count below belongs to the retry.
    takeOpens();
    store->loadIfNeeded();
    EXPECT_TRUE(store->isLoaded());
    // The retry opens all four models again, not just the decoder that failed.
    EXPECT_EQ(takeOpens().size(), 4u);

    // Damaged constants do the same.
    fs::remove(pack("english") / "constants_bin" / "bos_emb.bin");
    const auto second = makeStore(PocketTtsLanguage::english);
    EXPECT_THROW(second->loadIfNeeded(), std::exception);
    EXPECT_FALSE(second->isLoaded());
}

TEST_F(PocketTtsModelStoreTests, CachedPacksAreRepairedInPlace) {
    cachePack("english");
    // Leaves a pack that is complete apart from this one file, so the load has to fetch it by
    // itself.
    fs::remove(pack("english") / "constants_bin" / "bos_before_voice.bin");
    const auto int8 = makeStore(PocketTtsLanguage::english, PocketTtsPrecision::int8);
    int8->loadIfNeeded();
    // The fp16 bundle came with the copied folder. An int8 store deletes it and keeps its own
    // flowlm_stepv2.
    EXPECT_FALSE(fs::exists(pack("english") / "flowlm_step.mlmodelc"));
    EXPECT_TRUE(fs::exists(pack("english") / "flowlm_stepv2.mlmodelc"));
    const auto lines = downloaderLines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "PocketTTS english (int8) models found in cache");
    EXPECT_EQ(lines[1], "Removed unused PocketTTS variant on disk: flowlm_step.mlmodelc");
    EXPECT_EQ(lines[2], "Backfilling bos_before_voice.bin for cached english pack...");
    // Checks only that the line starts this way; whatever follows the address is not compared.
    EXPECT_EQ(lines[3].rfind("Fetching bos_before_voice.bin (english) from " + hub_->baseURL() +
                             "/Corvane/pocket-tts-coreml/resolve/main/v2.1/english/constants_bin/bos_before_voice.bin",
                             0),
              0u);
    // 1024 floats of four bytes each.
    EXPECT_EQ(lines[4], "Wrote bos_before_voice.bin (4096 bytes)");
    EXPECT_EQ(int8->constants()->bosBeforeVoice->size(), 1024u);
    // Listing the folder is the first step of a full download, so no listing means that only the
    // one file was fetched.
    EXPECT_TRUE(hub_->requests("/tree/main/v2.1/english").empty()) << "a cached pack is not listed";

    // A 404 for the backfill only warns.
    fs::remove(pack("english") / "constants_bin" / "bos_before_voice.bin");
    // Removing the file again and scripting the answer makes the same repair fail for the next
    // store.
    hub_->script(storeTestRepo, "v2.1/english/constants_bin/bos_before_voice.bin", {testsupport::HubFault::status(404)});
    const auto store = makeStore(PocketTtsLanguage::english, PocketTtsPrecision::int8);
    store->loadIfNeeded();
    EXPECT_TRUE(store->isLoaded());
    // The constant is optional: the store loads without it and reports it as absent, and the
    // warning says what will not work.
    EXPECT_FALSE(store->constants()->bosBeforeVoice);
    EXPECT_TRUE(sink_->contains("Failed to backfill bos_before_voice.bin for english: Unexpected response (status 404) "
                                "while downloading bos_before_voice.bin (english). Cloned-voice v1 prefill will fail "
                                "until this file is available; shipped snapshot voices are unaffected."));
}

TEST_F(PocketTtsModelStoreTests, TwentyFourLayerPacksBackfillTheProjection) {
    writePack("german_24l", 24);
    writePack("german", 6);
    // Copied before the projection files are added to the hub, so the cached packs do not have
    // them.
    for (const char* raw : {"german_24l", "german"}) cachePack(raw);
    // Files the repository gained after the packs were cached.
    addHubFile("v2.1/german_24l/constants_bin/speaker_proj_weight.bin", ttsfixtures::floatFileBytes(32768));
    // The six-layer pack has the file on the hub too, so the lack of a request further down is the
    // store's decision and not a missing file.
    addHubFile("v2.1/german/constants_bin/speaker_proj_weight.bin", ttsfixtures::floatFileBytes(32768));
    addHubFile("encoder_recover_pinv.bin", ttsfixtures::floatFileBytes(32768));

    // The six-layer store has to go first: the checks after it expect no projection request at
    // all, and the 24-layer store makes one.
    makeStore(PocketTtsLanguage::german)->loadIfNeeded();
    EXPECT_FALSE(fs::exists(repository() / "encoder_recover_pinv.bin"));
    EXPECT_TRUE(hub_->requests("speaker_proj_weight.bin").empty());

    makeStore(PocketTtsLanguage::german24L)->loadIfNeeded();
    // 32768 floats of four bytes are 131072 bytes. This file goes to the repository root because
    // packs share it, the other into the pack's own constants_bin.
    EXPECT_EQ(fs::file_size(repository() / "encoder_recover_pinv.bin"), 131072u);
    EXPECT_EQ(fs::file_size(pack("german_24l") / "constants_bin" / "speaker_proj_weight.bin"), 131072u);
    EXPECT_TRUE(sink_->contains("Backfilled speaker_proj_weight.bin for german_24l (131072 bytes)"));
}

TEST_F(PocketTtsModelStoreTests, VoicesAreFetchedOnceAndKeptByName) {
    const auto store = makeStore(PocketTtsLanguage::english);
    // Voices are stored inside the pack folder, which is unknown before the first load.
    EXPECT_EQ(storeTestFailure<PocketTTSError>([&] { store->voiceData("alba"); }),
              "Model PocketTTS repository not loaded not found");
    store->loadIfNeeded();
    // Added after the load, so unlike alba it did not arrive with the pack and has to be fetched
    // on demand.
    addHubFile("v2.1/english/constants_bin/bob.safetensors", storeTestVoice(6));
    hub_->clearRequests();
    const auto bob = store->voiceData("bob");
    EXPECT_EQ(bob.cacheSnapshot->layers.size(), 6u);
    EXPECT_EQ(hub_->requests("/resolve/main/v2.1/english/constants_bin/bob.safetensors").size(), 1u);
    store->voiceData("bob");
    // Another spelling is another entry, but the file is already there.
    store->voiceData("bob!");
    // One request for three calls. The second bob comes from memory, while bob! is reduced to the
    // same file name and is read from disk.
    EXPECT_EQ(hub_->requests().size(), 1u);
    EXPECT_TRUE(sink_->contains("Downloading voice 'bob' for english from HuggingFace "
                                "(v2.1/english/constants_bin/bob.safetensors)..."));

    // Nothing usable is left of the second name once its punctuation is dropped, so it is refused
    // as invalid.
    const std::pair<std::string, std::string> failures[] = {
        {"carol", "Unexpected response (status 404) while downloading carol voice prompt (english)"},
        {"?!", "Processing failed: Invalid voice name: ?!"},
    };
    for (const auto& [name, text] : failures) {
        // The two failures need not share a narrower type, so the common base is caught and the
        // text tells them apart.
        EXPECT_EQ(storeTestFailure<std::exception>([&] { store->voiceData(name); }), text);
    }
    // A failed download must not leave a file, or the next request would take it for a cached
    // voice.
    EXPECT_FALSE(fs::exists(pack("english") / "constants_bin" / "carol.safetensors"));

    // One byte short of a kilobyte, so the whole-number size in the log is 0 KB. The download
    // itself succeeds and is logged; the voice is then rejected because the bytes are not a valid
    // file.
    addHubFile("v2.1/english/constants_bin/tiny.safetensors", std::string(1023, '\0'));
    EXPECT_ANY_THROW(store->voiceData("tiny"));
    EXPECT_TRUE(sink_->contains("Downloaded voice 'tiny' (0 KB)"));
}

TEST_F(PocketTtsModelStoreTests, MimiEncoderChoiceAndSpeakerProjection) {
    // English never asks for a pack encoder and clones through the shared one.
    const auto english = makeStore(PocketTtsLanguage::english);
    english->loadIfNeeded();
    // The encoder is needed only for cloning, so loadIfNeeded leaves it out and it has its own
    // load call.
    EXPECT_EQ(storeTestFailure<PocketTTSError>([&] { english->mimiEncoder(); }),
              "Model Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first. not found");
    takeOpens();
    english->loadMimiEncoderIfNeeded();
    EXPECT_EQ(takeOpens(), (std::vector<StoreTestOpen>{{"mimi_encoderv2.mlmodelc", MLComputeUnits::cpuAndGPU,
                                                        std::nullopt}}));
    // The english pack on the hub does have a v3 encoder, so the missing request shows that the
    // store did not ask for it.
    EXPECT_TRUE(hub_->requests("mimi_encoderv3.mlmodelc/coremldata.bin").empty());
    EXPECT_TRUE(english->isMimiEncoderAvailable());

    // A six-layer pack with its own encoder uses it.
    writePack("german", 6);
    const auto german = makeStore(PocketTtsLanguage::german);
    german->loadIfNeeded();
    // Drops the four opens of the normal load, so that only the encoder remains to be compared.
    takeOpens();
    german->loadMimiEncoderIfNeeded();
    EXPECT_EQ(takeOpens(), (std::vector<StoreTestOpen>{{"mimi_encoderv3.mlmodelc", MLComputeUnits::cpuAndGPU,
                                                        std::nullopt}}));
    EXPECT_TRUE(german->isMimiEncoderAvailable());

    // Without one, the shared encoder; a projection file of the wrong size is ignored.
    writePack("spanish_24l", 24, false);
    // One byte short of the 131072 expected. The file at the root added next has the right size,
    // so only this one can be at fault.
    addHubFile("v2.1/spanish_24l/constants_bin/speaker_proj_weight.bin", std::string(131071, '\0'));
    addHubFile("encoder_recover_pinv.bin", ttsfixtures::floatFileBytes(32768));
    const auto spanish = makeStore(PocketTtsLanguage::spanish24L);
    spanish->loadIfNeeded();
    takeOpens();
    spanish->loadMimiEncoderIfNeeded();
    EXPECT_EQ(takeOpens(), (std::vector<StoreTestOpen>{{"mimi_encoderv2.mlmodelc", MLComputeUnits::cpuAndGPU,
                                                        std::nullopt}}));
    // The hub has no such folder: the fetch fails and only warns.
    EXPECT_TRUE(sink_->contains("Failed to fetch per-language Mimi encoder for spanish_24l: "));
    EXPECT_TRUE(sink_->contains(". Falling back to the shared encoder + reprojection (#793)."));
    // The scripted encoder has no "conditioning": cloning reaches it after the projection check.
    EXPECT_ANY_THROW(spanish->cloneVoice(std::vector<float>(24000, 0.1f)));
    EXPECT_TRUE(sink_->contains("PocketTTS projection file speaker_proj_weight.bin has 131071 bytes, expected "
                                "131072; ignoring."));
    // The ignored file counts as missing, so this warning appears although the root file is fine:
    // the projection needs both.
    EXPECT_TRUE(sink_->contains("PocketTTS speaker projection assets missing for spanish_24l (need "
                                "encoder_recover_pinv.bin at repo root and speaker_proj_weight.bin in constants_bin). "
                                "Live voice cloning will not place the voice correctly until they are available "
                                "(#793)."));
}

}  // namespace
}  // namespace velora
