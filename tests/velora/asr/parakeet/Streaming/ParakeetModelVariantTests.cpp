/*
 * Checks the streaming model variants both as plain values and as makers of engines. The value
 * tests compare a hand-written table with allCases() by position and send raw texts back through
 * fromRawValue(). The factory tests call createManager(), use a dynamic cast to see which engine
 * class came back, and compare its settings with those the variant reports. They share a fixture
 * that redirects the data folder, which has to happen before an engine is built.
 */
#include "velora/asr/parakeet/Streaming/ParakeetModelVariant.h"

#include "support/coreml_bundles/BundleWriter.h"
#include "velora/asr/parakeet/Streaming/EOU/StreamingEouAsrManager.h"
#include "velora/asr/parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.h"
#include "velora/asr/parakeet/unified/StreamingUnifiedAsrManager.h"
#include "velora/asr/parakeet/unified/UnifiedAsrManager.h"
#include "velora/shared/download/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

using velora::NemotronChunkSize;
using velora::Repo;
using velora::StreamingChunkSize;
using velora::StreamingModelVariant;
using velora::UnifiedConfig;
using Family = velora::StreamingModelVariant::EngineFamily;

// Expected answers for one variant. At most one of the two optionals is set in a row: EOU rows
// have eou, Nemotron rows have nemotron, and unified rows leave both empty.
struct VariantTableRow {
    StreamingModelVariant variant;
    std::string rawValue;
    std::string displayName;
    Family family;
    Repo repo;
    std::optional<StreamingChunkSize> eou;
    std::optional<NemotronChunkSize> nemotron;
};

// The row order is part of the expectation, because the test pairs row i with allCases()[i]; a new
// variant needs its row at the same position. The static is built on the first call and lives to
// the end of the program, so references to rows stay valid.
const std::vector<VariantTableRow>& variantTable() {
    using V = StreamingModelVariant;
    static const std::vector<VariantTableRow> rows{
        {V::parakeetEou160ms, "parakeet-eou-160ms", "Parakeet EOU 120M (160ms)", Family::parakeetEou,
         Repo::parakeetEou160, StreamingChunkSize::ms160, std::nullopt},
        {V::parakeetEou320ms, "parakeet-eou-320ms", "Parakeet EOU 120M (320ms)", Family::parakeetEou,
         Repo::parakeetEou320, StreamingChunkSize::ms320, std::nullopt},
        {V::parakeetEou1280ms, "parakeet-eou-1280ms", "Parakeet EOU 120M (1280ms)", Family::parakeetEou,
         Repo::parakeetEou1280, StreamingChunkSize::ms1280, std::nullopt},
        {V::nemotron2240ms, "nemotron-2240ms", "Nemotron 0.6B (2240ms)", Family::nemotron, Repo::nemotronStreaming2240,
         std::nullopt, NemotronChunkSize::ms2240},
        {V::nemotron1120ms, "nemotron-1120ms", "Nemotron 0.6B (1120ms)", Family::nemotron, Repo::nemotronStreaming1120,
         std::nullopt, NemotronChunkSize::ms1120},
        {V::nemotron560ms, "nemotron-560ms", "Nemotron 0.6B (560ms)", Family::nemotron, Repo::nemotronStreaming560,
         std::nullopt, NemotronChunkSize::ms560},
        {V::parakeetUnified2080ms, "parakeet-unified-2080ms", "Parakeet Unified 0.6B (2080ms)", Family::parakeetUnified,
         Repo::parakeetUnified, std::nullopt, std::nullopt},
        {V::parakeetUnified1120ms, "parakeet-unified-1120ms", "Parakeet Unified 0.6B (1120ms)", Family::parakeetUnified,
         Repo::parakeetUnified, std::nullopt, std::nullopt},
        {V::parakeetUnified320ms, "parakeet-unified-320ms", "Parakeet Unified 0.6B (320ms)", Family::parakeetUnified,
         Repo::parakeetUnified, std::nullopt, std::nullopt},
        {V::parakeetUnified640ms, "parakeet-unified-640ms", "Parakeet Unified 0.6B (640ms)", Family::parakeetUnified,
         Repo::parakeetUnified, std::nullopt, std::nullopt},
        {V::parakeetUnifiedOffline15s, "parakeet-unified-offline-15s", "Parakeet Unified 0.6B (offline 15s batch)",
         Family::parakeetUnified, Repo::parakeetUnified, std::nullopt, std::nullopt},
    };
    return rows;
}

// Every field written out, so a wrong preset value shows up.
UnifiedConfig variantWindow(std::int64_t chunk, std::int64_t right) {
    // The values are positional, so a field added or moved in UnifiedConfig shifts them. In the
    // four streaming cases the sum of chunk and right times 80 gives the milliseconds in the
    // variant's name, as in (7 + 1) * 80 = 640 and (13 + 13) * 80 = 2080.
    return UnifiedConfig{70, chunk, right, 16000, 1280, 128, 2, 640, 1024, 10};
}

TEST(StreamingModelVariant, EveryVariantCarriesItsTableValuesInDeclarationOrder) {
    const auto& all = StreamingModelVariant::allCases();
    // A mismatch has to end the test here, since the loop would read past the end of a shorter
    // table.
    ASSERT_EQ(all.size(), variantTable().size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        const auto& row = variantTable()[i];
        SCOPED_TRACE(row.rawValue);
        EXPECT_EQ(all[i], row.variant);
        EXPECT_EQ(row.variant.rawValue(), row.rawValue);
        EXPECT_EQ(row.variant.displayName(), row.displayName);
        EXPECT_EQ(row.variant.engineFamily(), row.family);
        EXPECT_EQ(row.variant.repo(), row.repo);
        EXPECT_EQ(row.variant.eouChunkSize(), row.eou);
        EXPECT_EQ(row.variant.nemotronChunkSize(), row.nemotron);
        // The way back from text must give the same variant, so no two variants may share a raw
        // value.
        EXPECT_EQ(StreamingModelVariant::fromRawValue(row.rawValue), row.variant);
    }
}

TEST(StreamingModelVariant, RawValuesMatchExactly) {
    // Near misses such as another letter case, a missing unit, a space before or after, and the
    // beginning of a real name. The lookup may not trim, fold case or accept a prefix.
    for (const char* text : {"Parakeet-EOU-160ms", "nemotron-2240", "parakeet-eou-160ms ", " nemotron-560ms",
                             "parakeet-unified-offline", "parakeet-unified", ""}) {
        EXPECT_EQ(StreamingModelVariant::fromRawValue(text), std::nullopt) << '"' << text << '"';
    }
}

TEST(StreamingModelVariant, EngineFamiliesParseTheirThreeRawValuesOnly) {
    // The last three are a variant's raw value, a family in the wrong case and another variant's
    // raw value. A longer text that starts with a family name must be refused.
    const std::vector<std::pair<std::string, std::optional<Family>>> cases{
        {"parakeet-eou", Family::parakeetEou},
        {"nemotron", Family::nemotron},
        {"parakeet-unified", Family::parakeetUnified},
        {"parakeet-unified-offline-15s", std::nullopt},
        {"Nemotron", std::nullopt},
        {"parakeet-eou-160ms", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(Family::fromRawValue(text), expected) << text;
    for (auto family : Family::allCases()) EXPECT_EQ(Family::fromRawValue(family.rawValue()), family);
}

TEST(StreamingModelVariant, OnlyTheFourStreamingUnifiedVariantsHaveAWindow) {
    using V = StreamingModelVariant;
    const std::vector<std::pair<V, UnifiedConfig>> windows{{V::parakeetUnified2080ms, variantWindow(13, 13)},
                                                           {V::parakeetUnified1120ms, variantWindow(7, 7)},
                                                           {V::parakeetUnified320ms, variantWindow(2, 2)},
                                                           {V::parakeetUnified640ms, variantWindow(7, 1)}};
    // Going over all variants, not just the four rows, also checks that a window is absent: the
    // other 7 of the 11 must return nullopt, the offline variant among them although it belongs to
    // the unified family.
    for (auto variant : V::allCases()) {
        SCOPED_TRACE(std::string(variant.rawValue()));
        auto found = std::find_if(windows.begin(), windows.end(), [&](const auto& w) { return w.first == variant; });
        if (found == windows.end()) {
            EXPECT_EQ(variant.unifiedConfig(), std::nullopt);
        } else {
            EXPECT_EQ(variant.unifiedConfig(), found->second);
        }
    }
}

// Builds every engine with the process's data folder pointing at an empty
// temporary folder, so a download or a cache write would leave a trace.
class StreamingModelVariantFactoryTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so this runs before each test body and
    // the folder is not shared between tests.
    StreamingModelVariantFactoryTest() {
        environment_.clearHubVariables().set("XDG_DATA_HOME", data_.path().string());
    }

    velora::testing::ScopedEnvironment environment_;
    coreml::testing::TemporaryFolder data_;
};

TEST_F(StreamingModelVariantFactoryTest, EachFamilyGetsItsEngineWithTheVariantSettingsAndDefaultConfiguration) {
    using V = StreamingModelVariant;
    const coreml::MLModelConfiguration defaults{};
    for (V variant : {V::parakeetEou160ms, V::parakeetEou320ms, V::parakeetEou1280ms}) {
        // The cast gives null if the factory returned another engine class, and the assertion then
        // leaves the test before the pointer is used.
        auto engine = std::dynamic_pointer_cast<velora::StreamingEouAsrManager>(variant.createManager());
        ASSERT_NE(engine, nullptr) << variant.rawValue();
        EXPECT_EQ(engine->chunkSize(), *variant.eouChunkSize());
        EXPECT_EQ(engine->eouDebounceMs(), 1280);
        EXPECT_FALSE(engine->debugFeatures());
        EXPECT_EQ(engine->configuration(), defaults);
    }
    for (V variant : {V::nemotron2240ms, V::nemotron1120ms, V::nemotron560ms}) {
        auto engine = std::dynamic_pointer_cast<velora::StreamingNemotronAsrManager>(variant.createManager());
        ASSERT_NE(engine, nullptr) << variant.rawValue();
        EXPECT_EQ(engine->requestedChunkSize(), variant.nemotronChunkSize());
        EXPECT_EQ(engine->mlConfiguration(), defaults);
    }
    for (V variant : {V::parakeetUnified2080ms, V::parakeetUnified1120ms, V::parakeetUnified320ms,
                         V::parakeetUnified640ms}) {
        auto engine = std::dynamic_pointer_cast<velora::StreamingUnifiedAsrManager>(variant.createManager());
        ASSERT_NE(engine, nullptr) << variant.rawValue();
        EXPECT_EQ(engine->config(), *variant.unifiedConfig());
        EXPECT_EQ(engine->encoderPrecision(), velora::UnifiedEncoderPrecision::int8);
        EXPECT_EQ(engine->mlConfiguration(), defaults);
        EXPECT_EQ(engine->displayName(), variant.displayName());
    }
    auto offline = std::dynamic_pointer_cast<velora::UnifiedAsrManager>(V(V::parakeetUnifiedOffline15s).createManager());
    ASSERT_NE(offline, nullptr);
    // unifiedConfig() is nullopt for this variant, so the expected window is written out. It is
    // the same one that parakeetUnified2080ms has.
    EXPECT_EQ(offline->config(), variantWindow(13, 13));
    EXPECT_EQ(offline->encoderPrecision(), velora::UnifiedEncoderPrecision::int8);
    EXPECT_EQ(offline->mlConfiguration(), defaults);
    // By now all 11 variants have built an engine, 3 + 3 + 4 + 1, so an entry in the folder would
    // mean that building one or reading its settings had written something.
    EXPECT_TRUE(std::filesystem::is_empty(data_.path()));
}

TEST_F(StreamingModelVariantFactoryTest, EngineNamesMayDifferFromTheVariantNames) {
    using V = StreamingModelVariant;
    // These names come from the engine, not from the variant. For the 320ms EOU variant the two
    // part: its engine reports 630ms while the variant keeps 320ms, which the last check confirms.
    const std::vector<std::pair<V, std::string>> cases{
        {V::parakeetEou320ms, "Parakeet EOU 120M (630ms)"},
        {V::parakeetEou160ms, "Parakeet EOU 120M (160ms)"},
        {V::parakeetUnified640ms, "Parakeet Unified 0.6B (640ms)"},
        {V::parakeetUnifiedOffline15s, "Parakeet Unified 0.6B (offline 15s batch)"},
        // Nemotron shows the default geometry until its metadata is loaded.
        {V::nemotron560ms, "Nemotron 0.6B (2240ms)"},
    };
    for (const auto& [variant, name] : cases) EXPECT_EQ(variant.createManager()->displayName(), name);
    EXPECT_EQ(V(V::parakeetEou320ms).displayName(), "Parakeet EOU 120M (320ms)");
}

TEST_F(StreamingModelVariantFactoryTest, AGivenConfigurationReachesEveryEngineAndEachCallMakesANewOne) {
    coreml::MLModelConfiguration cpuOnly;
    cpuOnly.computeUnits = coreml::MLComputeUnits::cpuOnly;
    cpuOnly.threadCount = 2;
    std::unordered_set<StreamingModelVariant> seen;
    for (auto variant : StreamingModelVariant::allCases()) {
        SCOPED_TRACE(std::string(variant.rawValue()));
        seen.insert(variant);
        auto first = variant.createManager(cpuOnly);
        auto second = variant.createManager(cpuOnly);
        EXPECT_NE(first, second);
        // Starts empty, so an engine that matches none of the four casts fails the comparison
        // below instead of passing unnoticed. The casts are needed to reach the getter, which is
        // configuration() on the EOU engine and mlConfiguration() on the others.
        std::optional<coreml::MLModelConfiguration> used;
        if (auto eou = std::dynamic_pointer_cast<velora::StreamingEouAsrManager>(first)) used = eou->configuration();
        if (auto n = std::dynamic_pointer_cast<velora::StreamingNemotronAsrManager>(first)) used = n->mlConfiguration();
        if (auto u = std::dynamic_pointer_cast<velora::StreamingUnifiedAsrManager>(first)) used = u->mlConfiguration();
        if (auto o = std::dynamic_pointer_cast<velora::UnifiedAsrManager>(first)) used = o->mlConfiguration();
        EXPECT_EQ(used, cpuOnly);
        // A stream on one engine leaves the other untouched.
        first->reset();
        EXPECT_EQ(second->getPartialTranscript(), "");
    }
    // The set uses the variant's own hash and equality, so two variants that compared equal would
    // leave fewer than 11 entries.
    EXPECT_EQ(seen.size(), 11u);
}

}  // namespace
