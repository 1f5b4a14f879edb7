/*
 * Checks how compute unit presets spread over the seven model stages, and how a model store
 * behaves from its first load to cleanup. The fixture supplies the folders, scripted stage models
 * that count their loads, and a log sink, so a test can read what the store did from counts,
 * messages and file requests. Store tests follow one path: make a store, call loadIfNeeded(), then
 * ask for models, vocabulary or voices. Failure and cancellation are brought about by changing hub
 * files or by calling cleanup() from within the loader.
 */
#include "RorudiVurChainFixture.h"
#include "platform/sysinfo/PlatformVersion.h"
#include "velora/tts/rorudivur/Pipeline/RorudiVurComputeUnits.h"
#include "velora/tts/rorudivur/RorudiVurError.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

namespace velora {
namespace {

using Units = coreml::MLComputeUnits;
using rorudivurchain::RorudiVurChainFixture;

// Restores the process-wide platform version a test changes.
class StorePlatformVersionGuard {
public:
    // The old version is read in the initializer list, before the body replaces it, so the
    // destructor puts back what held before the guard.
    explicit StorePlatformVersionGuard(platform::sysinfo::OperatingSystemVersion version)
        : saved_(platform::sysinfo::PlatformVersion::current()) {
        platform::sysinfo::PlatformVersion::set(version);
    }
    ~StorePlatformVersionGuard() { platform::sysinfo::PlatformVersion::set(saved_); }

private:
    platform::sysinfo::OperatingSystemVersion saved_;
};

TEST(RorudiVurComputeUnitsTest, PresetsPlaceEveryStage) {
    struct Row {
        RorudiVurComputeUnits units;
        std::vector<Units> stages;
    };
    const auto ane = Units::cpuAndNeuralEngine;
    // Each list follows the order of RorudiVurStage::allCases(). The two tail presets differ from
    // allAne just at indexes 4 and 6, which go to the GPU or the CPU.
    const std::vector<Row> rows = {
        {RorudiVurComputeUnits::aneTailGpu, {ane, ane, ane, ane, Units::cpuAndGPU, ane, Units::cpuAndGPU}},
        {RorudiVurComputeUnits::aneTailCpu, {ane, ane, ane, ane, Units::cpuOnly, ane, Units::cpuOnly}},
        {RorudiVurComputeUnits::allAne, std::vector<Units>(7, ane)},
        {RorudiVurComputeUnits::cpuAndGpu, std::vector<Units>(7, Units::cpuAndGPU)},
        {RorudiVurComputeUnits::cpuOnly, std::vector<Units>(7, Units::cpuOnly)},
    };
    for (std::size_t r = 0; r < rows.size(); ++r) {
        std::vector<Units> placed;
        // Collecting the placements into one vector also checks the number of stages, since a
        // vector of another length compares unequal.
        for (RorudiVurStage stage : RorudiVurStage::allCases()) placed.push_back(rows[r].units.forStage(stage));
        EXPECT_EQ(placed, rows[r].stages) << "row " << r;
    }
    EXPECT_EQ(RorudiVurComputeUnits::fromPreset(TtsComputeUnitPreset::allAne), RorudiVurComputeUnits::allAne);
    EXPECT_EQ(RorudiVurComputeUnits::fromPreset(TtsComputeUnitPreset::cpuAndGpu), RorudiVurComputeUnits::cpuAndGpu);
    EXPECT_EQ(RorudiVurComputeUnits::fromPreset(TtsComputeUnitPreset::cpuOnly), RorudiVurComputeUnits::cpuOnly);
    EXPECT_EQ(RorudiVurComputeUnits::fromPreset(TtsComputeUnitPreset::aneTailGpu), RorudiVurComputeUnits::aneTailGpu);
}

TEST(RorudiVurComputeUnitsTest, DefaultFollowsThePlatformMajorVersion) {
    {
        StorePlatformVersionGuard version({26, 6, 0});
        EXPECT_EQ(RorudiVurComputeUnits::defaultUnits(), RorudiVurComputeUnits::aneTailGpu);
        EXPECT_EQ(RorudiVurComputeUnits::fromPreset(TtsComputeUnitPreset::default_), RorudiVurComputeUnits::aneTailGpu);
    }
    // The first guard has already ended with its block, so this one saves the original version and
    // not 26.6.0.
    StorePlatformVersionGuard version({27, 0, 0});
    EXPECT_EQ(RorudiVurComputeUnits::defaultUnits(), RorudiVurComputeUnits::aneTailCpu);
    EXPECT_EQ(RorudiVurComputeUnits::fromPreset(TtsComputeUnitPreset::default_), RorudiVurComputeUnits::aneTailCpu);
}

TEST(RorudiVurVersionTest, RawValuesRoundTrip) {
    for (RorudiVurVersion version : RorudiVurVersion::allCases()) {
        EXPECT_EQ(RorudiVurVersion::fromRawValue(version.rawValue()), version);
    }
    EXPECT_EQ(RorudiVurVersion(RorudiVurVersion::legacy).rawValue(), "legacy");
    // Text that names no version gives an empty optional and does not fall back to a default.
    EXPECT_FALSE(RorudiVurVersion::fromRawValue("V3").has_value());
    EXPECT_FALSE(RorudiVurVersion::fromRawValue("").has_value());
}

using RorudiVurModelStoreTest = RorudiVurChainFixture;

TEST_F(RorudiVurModelStoreTest, LoadsSevenStagesTheVocabularyAndTheDefaultVoice) {
    // The version is fixed because the loop below compares with aneTailGpu. Under major version
    // 27, defaultUnits() would give aneTailCpu and the comparison would fail.
    StorePlatformVersionGuard version({26, 6, 0});
    auto store = makeStore(RorudiVurComputeUnits::defaultUnits());
    EXPECT_FALSE(store->isLoaded());
    store->loadIfNeeded();
    EXPECT_TRUE(store->isLoaded());
    EXPECT_EQ(store->vocabulary()->map().size(), 1u);
    EXPECT_EQ(store->repoDirectory(), aneFolder());
    for (RorudiVurStage stage : RorudiVurStage::allCases()) {
        // Addresses are compared, so the store must hand out the very object its loader returned
        // for that stage.
        EXPECT_EQ(store->model(stage).get(), &stages_.model(stage));
        const auto& configuration = stages_.configurations.at(stage);
        EXPECT_EQ(configuration.computeUnits, RorudiVurComputeUnits::aneTailGpu.forStage(stage)) << stage.rawValue();
        EXPECT_TRUE(configuration.allowLowPrecisionAccumulationOnGPU);
    }
    const auto messages = sink_->messages("RorudiVurModelStore");
    // One opening line, seven model lines, one summary, one vocabulary line and one voice line
    // make 11. This is an ASSERT because the checks below index up to 10.
    ASSERT_EQ(messages.size(), 11u);
    EXPECT_EQ(messages[0], "Loading 7 RorudiVur CoreML models from " + aneFolder().string() + "...");
    EXPECT_TRUE(messages[1].starts_with("  loaded KokoroAlbert.mlmodelc in "));
    EXPECT_TRUE(messages[1].ends_with(" ms"));
    EXPECT_TRUE(messages[8].starts_with("All 7 RorudiVur models loaded in "));
    EXPECT_TRUE(messages[8].ends_with("s"));
    EXPECT_NE(messages[8].find('.'), std::string::npos);
    EXPECT_EQ(messages[9], "Loaded vocab (1 entries)");
    EXPECT_EQ(messages[10], "Loaded voice pack 'af_heart'");

    // Loaded: no second load, and the default voice comes from the cache without a line.
    store->loadIfNeeded();
    EXPECT_EQ(stages_.loads, 7);
    store->voicePack("af_heart");
    EXPECT_EQ(sink_->messages("RorudiVurModelStore").size(), 11u);
}

TEST_F(RorudiVurModelStoreTest, OverlappingCallersShareOneLoad) {
    std::thread second;
    auto loader = stages_.loader();
    bool started = false;
    // Declared before it is built because the loader refers to it. The loader first runs inside
    // loadIfNeeded(), when the pointer has been set.
    std::unique_ptr<RorudiVurModelStore> sharedStore;
    sharedStore = std::make_unique<RorudiVurModelStore>(
        modelsRoot(), RorudiVurComputeUnits::cpuOnly, RorudiVurVariant::english, RorudiVurVersion::legacy,
        [&](const std::filesystem::path& bundle, const coreml::MLModelConfiguration& configuration) {
            if (!started) {
                started = true;
                // Starting the second caller from inside the first loader call means that a load
                // is under way when the thread is created. Even if the thread gets to run late,
                // after the load has ended, the counts below must stay the same.
                second = std::thread([&] { sharedStore->loadIfNeeded(); });
            }
            return loader(bundle, configuration);
        });
    sharedStore->loadIfNeeded();
    // The join comes before the checks so that both callers have finished. Destroying a thread
    // that is still joinable would end the process.
    second.join();
    EXPECT_TRUE(sharedStore->isLoaded());
    EXPECT_EQ(stages_.loads, 7);
    EXPECT_EQ(storeMessageCount("Loading 7 RorudiVur CoreML models from"), 1u);
    EXPECT_EQ(fileRequests("ANE/vocab.json"), 1u);
}

TEST_F(RorudiVurModelStoreTest, FailedLoadIsTriedAgain) {
    stages_.script().unloadedStages.clear();
    auto store = makeStore();
    // With one bundle gone from the hub the load must throw. Writing the repository again lets the
    // same store succeed, so a failure is not remembered.
    std::filesystem::remove_all(hubRoot() / "ANE" / "KokoroTail_v2.mlmodelc");
    EXPECT_ANY_THROW(store->loadIfNeeded());
    EXPECT_FALSE(store->isLoaded());
    rorudivurfixtures::writeKokoroHubRepository(hubRoot());
    store->loadIfNeeded();
    EXPECT_TRUE(store->isLoaded());
}

TEST_F(RorudiVurModelStoreTest, FailingDefaultVoiceThrowsYetLeavesTheStoreLoaded) {
    // Five bytes cannot hold the elementCount floats of a voice table, so the load reaches the
    // voice and is refused there.
    rorudivurfixtures::writeText(hubRoot() / "ANE" / "af_heart.bin", "short");
    auto store = makeStore();
    try {
        store->loadIfNeeded();
        ADD_FAILURE() << "no error";
    } catch (const RorudiVurError& error) {
        EXPECT_EQ(error.kind(), RorudiVurError::Kind::invalidVoicePack);
    }
    EXPECT_TRUE(store->isLoaded());
    // The models were committed before the voice failed, so this call neither throws nor loads
    // again, and the count stays at seven. Other voices can still be fetched.
    store->loadIfNeeded();
    EXPECT_EQ(stages_.loads, 7);
    EXPECT_EQ(store->voicePack("af_bella")->storage().size(), RorudiVurVoicePack::elementCount);
}

TEST_F(RorudiVurModelStoreTest, NothingIsServedBeforeALoadOrAfterCleanup) {
    auto store = makeStore();
    const auto expectNotLoaded = [&](const char* message) {
        try {
            store->voicePack("af_heart");
            ADD_FAILURE() << "no error";
        } catch (const RorudiVurError& error) {
            EXPECT_STREQ(error.what(), message);
        }
    };
    // The same text is expected before the first load and after cleanup(), which shows that
    // cleanup() brings the store back to its unloaded state.
    const char* voiceMessage = "RorudiVur model 'voice pack (repo not initialized)' not loaded. Call initialize() first.";
    expectNotLoaded(voiceMessage);
    EXPECT_THROW(store->vocabulary(), RorudiVurError);
    try {
        store->model(RorudiVurStage::noise);
        ADD_FAILURE() << "no error";
    } catch (const RorudiVurError& error) {
        EXPECT_STREQ(error.what(), "RorudiVur model 'KokoroNoise_v2.mlmodelc' not loaded. Call initialize() first.");
    }
    store->loadIfNeeded();
    store->cleanup();
    EXPECT_FALSE(store->isLoaded());
    EXPECT_FALSE(store->repoDirectory().has_value());
    expectNotLoaded(voiceMessage);
}

TEST_F(RorudiVurModelStoreTest, CleanupDuringALoadCancelsItAndCommitsNothing) {
    // The loader is handed to the constructor of the store it has to call, so it goes through this
    // pointer, which is set before the load starts.
    RorudiVurModelStore* target = nullptr;
    auto loader = stages_.loader();
    RorudiVurModelStore store(modelsRoot(), RorudiVurComputeUnits::cpuOnly, RorudiVurVariant::english,
                              RorudiVurVersion::legacy,
                              [&](const std::filesystem::path& bundle, const coreml::MLModelConfiguration& configuration) {
                                  // The load cannot end until this callback returns, so a
                                  // cleanup() that waited for it would hang. The loader still
                                  // returns its model afterwards, so the exception comes from the
                                  // cancellation and not from a failed model.
                                  if (bundle.filename() == "KokoroVocoder.mlmodelc") target->cleanup();
                                  return loader(bundle, configuration);
                              });
    target = &store;
    EXPECT_THROW(store.loadIfNeeded(), platform::CancellationError);
    EXPECT_FALSE(store.isLoaded());
    // Albert is the first model to load, as the log order in the first store test shows. It was
    // ready when cleanup() came, yet it must not be served.
    EXPECT_THROW(store.model(RorudiVurStage::albert), RorudiVurError);
    EXPECT_EQ(storeMessageCount("Loaded voice pack"), 0u);
}

TEST_F(RorudiVurModelStoreTest, CancellingTheCallerDoesNotStopTheLoad) {
    platform::dispatch::CancellationToken callerToken;
    callerToken.cancel();
    // The token is cancelled before the scope makes it current, so the whole load runs under a
    // cancelled caller and must still finish. Callers share one load, and one that gives up must
    // not end it for the rest.
    platform::dispatch::CancellationScope scope(callerToken);
    auto store = makeStore();
    store->loadIfNeeded();
    EXPECT_TRUE(store->isLoaded());
}

}  // namespace
}  // namespace velora
