// PocketTTS languages, placements, compute units and the engine's error.

#include "velora/tts/pockettts/PocketTTSError.h"
#include "velora/tts/pockettts/PocketTtsComputeUnits.h"
#include "velora/tts/pockettts/PocketTtsConstants.h"
#include "velora/tts/pockettts/PocketTtsLanguage.h"
#include "velora/tts/pockettts/PocketTtsPlacement.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace velora {
namespace {

using Units = coreml::MLComputeUnits;

// Names must match exactly, including case and suffix: "spanish_24L" is refused, and so is
// "french", because French is listed only with 24 layers. Accepted names must also convert back to
// the same text.
TEST(PocketTtsLanguageTests, RawValuesLayersAndFolders) {
    struct Case {
        const char* raw;
        std::optional<PocketTtsLanguage::Value> language;
        int layers;
    };
    const Case cases[] = {
        {"english", PocketTtsLanguage::english, 6},
        {"french_24l", PocketTtsLanguage::french24L, 24},
        {"german", PocketTtsLanguage::german, 6},
        {"german_24l", PocketTtsLanguage::german24L, 24},
        {"italian", PocketTtsLanguage::italian, 6},
        {"italian_24l", PocketTtsLanguage::italian24L, 24},
        {"portuguese", PocketTtsLanguage::portuguese, 6},
        {"portuguese_24l", PocketTtsLanguage::portuguese24L, 24},
        {"spanish", PocketTtsLanguage::spanish, 6},
        {"spanish_24l", PocketTtsLanguage::spanish24L, 24},
        {"french", std::nullopt, 0},
        {"French_24l", std::nullopt, 0},
        {"spanish_24L", std::nullopt, 0},
        {"", std::nullopt, 0},
    };
    // Gathers the accepted languages in table order for the comparison with allCases at the end.
    // The table must therefore follow that order, and a language added to one but not the other
    // fails the test.
    std::vector<PocketTtsLanguage> order;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        const auto language = PocketTtsLanguage::fromRawValue(c.raw);
        // Fatal on purpose: the lines below dereference both optionals, which holds only once they
        // are known to agree on having a value.
        ASSERT_EQ(language.has_value(), c.language.has_value());
        if (!language) continue;
        order.push_back(*language);
        EXPECT_EQ(static_cast<PocketTtsLanguage::Value>(*language), *c.language);
        EXPECT_EQ(language->rawValue(), c.raw);
        EXPECT_EQ(language->transformerLayers(), c.layers);
        // The folder is the raw name under a version prefix, so "german_24l" gives
        // "v2.1/german_24l".
        EXPECT_EQ(language->repoSubdirectory(), "v2.1/" + std::string(c.raw));
    }
    EXPECT_EQ(PocketTtsLanguage::allCases(), order);
}

// The raw value uses a hyphen where the enumerator has none, and neither an underscore nor
// capitals are accepted in its place.
TEST(PocketTtsPlacementTests, RawValuesAreExact) {
    EXPECT_EQ(placementFromRawValue("gpu"), PocketTtsModelPlacement::gpu);
    EXPECT_EQ(placementFromRawValue("ane"), PocketTtsModelPlacement::ane);
    EXPECT_EQ(placementFromRawValue("ane-state"), PocketTtsModelPlacement::aneState);
    EXPECT_FALSE(placementFromRawValue("ane_state"));
    EXPECT_FALSE(placementFromRawValue("ANE"));
    EXPECT_EQ(rawValue(PocketTtsModelPlacement::aneState), "ane-state");
    EXPECT_EQ(precisionName(PocketTtsPrecision::int8), "int8");
    EXPECT_EQ(precisionName(PocketTtsPrecision::fp16), "fp16");
}

// A stage that was set keeps its unit under each placement tested, and an unset one takes the
// placement's default. Among the defaults shown, ane differs from the others in the flow LM alone,
// which gets cpuAndNeuralEngine instead of all.
TEST(PocketTtsComputeUnitsTests, AbsentStagesTakeThePlacementsDefaults) {
    using Resolved = PocketTtsComputeUnits::Resolved;
    struct Case {
        const char* name;
        PocketTtsComputeUnits units;
        PocketTtsModelPlacement placement;
        Resolved expected;
    };
    // Sets one stage and leaves the rest absent, to show that the choices are independent: under
    // ane its flow LM stays at cpuOnly while the other stages resolve as they do by default.
    PocketTtsComputeUnits flowOnly;
    flowOnly.flowLM = Units::cpuOnly;
    // The fourth resolved unit is cpuOnly in each row, even for the choice that names cpuAndGPU
    // for the other three.
    const Case cases[] = {
        {"default, ane", PocketTtsComputeUnits::defaultUnits(), PocketTtsModelPlacement::ane,
         {Units::all, Units::cpuAndNeuralEngine, Units::all, Units::cpuOnly}},
        {"default, ane-state", PocketTtsComputeUnits::defaultUnits(), PocketTtsModelPlacement::aneState,
         {Units::all, Units::all, Units::all, Units::cpuOnly}},
        {"default, gpu", PocketTtsComputeUnits::defaultUnits(), PocketTtsModelPlacement::gpu,
         {Units::all, Units::all, Units::all, Units::cpuOnly}},
        {"uniform cpu, ane", PocketTtsComputeUnits::uniform(Units::cpuOnly), PocketTtsModelPlacement::ane,
         {Units::cpuOnly, Units::cpuOnly, Units::cpuOnly, Units::cpuOnly}},
        {"avoid ane, gpu", PocketTtsComputeUnits::avoidNeuralEngine(), PocketTtsModelPlacement::gpu,
         {Units::cpuAndGPU, Units::cpuAndGPU, Units::cpuAndGPU, Units::cpuOnly}},
        {"flow LM set, ane", flowOnly, PocketTtsModelPlacement::ane,
         {Units::all, Units::cpuOnly, Units::all, Units::cpuOnly}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.units.resolved(c.placement), c.expected) << c.name;

    // The encoder's unit is not among the four resolved ones, so it is checked on the unresolved
    // choice, where the default leaves it absent.
    EXPECT_EQ(PocketTtsComputeUnits::avoidNeuralEngine().mimiEncoder, Units::cpuAndGPU);
    EXPECT_EQ(PocketTtsComputeUnits::uniform(Units::all).mimiEncoder, Units::all);
    EXPECT_FALSE(PocketTtsComputeUnits::defaultUnits().mimiEncoder);
    EXPECT_NE(PocketTtsComputeUnits::defaultUnits(), flowOnly);

    // Usable as a set member: the absent stage and each unit are told apart.
    PocketTtsComputeUnits conditionerAll;
    conditionerAll.conditioner = Units::all;
    // Seven entries with the default given twice make six distinct ones. Setting the conditioner
    // to all must differ from leaving it absent, although both resolve to the same unit under the
    // default.
    const std::unordered_set<PocketTtsComputeUnits> choices = {
        PocketTtsComputeUnits::defaultUnits(), flowOnly, conditionerAll, PocketTtsComputeUnits::uniform(Units::all),
        PocketTtsComputeUnits::uniform(Units::cpuOnly), PocketTtsComputeUnits::avoidNeuralEngine(),
        PocketTtsComputeUnits::defaultUnits()};
    EXPECT_EQ(choices.size(), 6u);
    EXPECT_TRUE(choices.contains(PocketTtsComputeUnits::uniform(Units::cpuOnly)));
}

// Casts of 7 and -1 stand for values outside the enumeration. The label keeps the number, sign
// included, so a log line still tells what was passed.
TEST(PocketTtsComputeUnitsTests, LabelsForLogLines) {
    EXPECT_EQ(pocketTtsLabel(Units::cpuOnly), "cpuOnly");
    EXPECT_EQ(pocketTtsLabel(Units::cpuAndGPU), "cpuAndGPU");
    EXPECT_EQ(pocketTtsLabel(Units::all), "all");
    EXPECT_EQ(pocketTtsLabel(Units::cpuAndNeuralEngine), "cpuAndNeuralEngine");
    EXPECT_EQ(pocketTtsLabel(static_cast<Units>(7)), "unknown(7)");
    EXPECT_EQ(pocketTtsLabel(static_cast<Units>(-1)), "unknown(-1)");
}

// Each what() pointer refers to a temporary error that lives until the end of its full expression,
// long enough for the comparison. text() returns the bare argument, without the fixed words around
// it.
TEST(PocketTTSErrorTests, DescriptionsAreTheFixedTexts) {
    EXPECT_STREQ(PocketTTSError::downloadFailed("no network").what(), "Download failed: no network");
    EXPECT_STREQ(PocketTTSError::corruptedModel("mimi_decoder").what(), "Model mimi_decoder is corrupted");
    EXPECT_STREQ(PocketTTSError::modelNotFound("flowlm_step").what(), "Model flowlm_step not found");
    EXPECT_STREQ(PocketTTSError::processingFailed("empty text").what(), "Processing failed: empty text");
    EXPECT_EQ(PocketTTSError::modelNotFound("x").kind(), PocketTTSError::Kind::modelNotFound);
    EXPECT_EQ(PocketTTSError::modelNotFound("x").text(), "x");
    // Ties the two constants together: the sample rate must be 12.5 frames a second, so one frame
    // lasts 80 ms. Changing either constant alone breaks this.
    EXPECT_EQ(PocketTtsConstants::samplesPerFrame * 12.5, PocketTtsConstants::audioSampleRate);
}

}  // namespace
}  // namespace velora
