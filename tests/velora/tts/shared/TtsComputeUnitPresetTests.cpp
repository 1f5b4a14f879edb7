/*
 * Pins down the words by which a compute unit preset can be named and the compute units it stands
 * for. Two separate vocabularies lead to the same values: fromCliValue() ignores case and knows
 * several aliases, while fromRawValue() wants the exact spelling. A table then ties each preset to
 * both of its words and checks that they lead back to it. The last test covers hashing and
 * equality, along with the backend type and one constant.
 */
#include "velora/tts/shared/TtsBackend.h"
#include "velora/tts/shared/TtsComputeUnitPreset.h"
#include "velora/tts/shared/TtsConstants.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <unordered_set>

using coreml::MLComputeUnits;
using velora::TtsComputeUnitPreset;
using Value = TtsComputeUnitPreset::Value;

namespace {

// Only case is folded, so blanks and underscores still count. "CPUandGPU" becomes "cpuandgpu",
// which is an accepted alias, but "allAne" becomes "allane", which is not one, although it is a
// valid raw value.
TEST(TtsComputeUnitPreset, CommandLineWordsAreLowerCasedButNotTrimmed) {
    struct Case {
        const char* word;
        std::optional<Value> expected;
    };
    const Case cases[] = {
        {"default", Value::default_}, {"DEFAULT", Value::default_},
        {"all-ane", Value::allAne},   {"ANE", Value::allAne},           {"Neural-Engine", Value::allAne},
        {"cpu-and-gpu", Value::cpuAndGpu}, {"CPUandGPU", Value::cpuAndGpu}, {"gpu", Value::cpuAndGpu},
        {"cpu-only", Value::cpuOnly}, {"cpu", Value::cpuOnly},          {"CpuOnly", Value::cpuOnly},
        {"ane-tail-gpu", Value::aneTailGpu}, {"AneTailGpu", Value::aneTailGpu}, {"M5", Value::aneTailGpu},
        {" gpu", std::nullopt},       {"gpu ", std::nullopt},           {"allAne", std::nullopt},
        {"cpu_only", std::nullopt},   {"", std::nullopt},               {"all", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto preset = TtsComputeUnitPreset::fromCliValue(c.word);
        if (c.expected) {
            // A fatal check, because the next line reads the optional.
            ASSERT_TRUE(preset.has_value()) << c.word;
            EXPECT_EQ(preset->value(), *c.expected) << c.word;
        } else {
            EXPECT_FALSE(preset.has_value()) << c.word;
        }
    }
}

// The raw word of default_ is "default" without the underscore, and command line spellings such as
// "all-ane" are refused here.
TEST(TtsComputeUnitPreset, RawValuesMatchExactly) {
    struct Case {
        const char* raw;
        std::optional<Value> expected;
    };
    const Case cases[] = {
        {"default", Value::default_}, {"allAne", Value::allAne},   {"cpuAndGpu", Value::cpuAndGpu},
        {"cpuOnly", Value::cpuOnly},  {"aneTailGpu", Value::aneTailGpu}, {"all-ane", std::nullopt},
        {"allane", std::nullopt},     {"Default", std::nullopt},   {"default_", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto preset = TtsComputeUnitPreset::fromRawValue(c.raw);
        // Reducing the result to an optional value lets one comparison cover both the matches and
        // the refusals.
        EXPECT_EQ(preset ? std::optional<Value>(preset->value()) : std::nullopt, c.expected) << c.raw;
    }
}

TEST(TtsComputeUnitPreset, EveryCaseHasItsWordsAndUnits) {
    struct Row {
        Value value;
        const char* raw;
        const char* cli;
        // Empty for default_ and aneTailGpu, for which uniformUnits() gives no single setting.
        std::optional<MLComputeUnits> units;
    };
    // The rows follow the order of allCases(), since the loop below pairs the two by index.
    const Row table[] = {
        {Value::default_, "default", "default", std::nullopt},
        {Value::allAne, "allAne", "all-ane", MLComputeUnits::cpuAndNeuralEngine},
        {Value::cpuAndGpu, "cpuAndGpu", "cpu-and-gpu", MLComputeUnits::cpuAndGPU},
        {Value::cpuOnly, "cpuOnly", "cpu-only", MLComputeUnits::cpuOnly},
        {Value::aneTailGpu, "aneTailGpu", "ane-tail-gpu", std::nullopt},
    };
    const auto& all = TtsComputeUnitPreset::allCases();
    // A new preset fails here until it gets a row, and the fatal check keeps the loop from reading
    // past the table.
    ASSERT_EQ(all.size(), std::size(table));
    for (std::size_t i = 0; i < all.size(); ++i) {
        const TtsComputeUnitPreset preset = all[i];
        EXPECT_EQ(preset.value(), table[i].value) << i;
        EXPECT_EQ(preset.rawValue(), table[i].raw);
        EXPECT_EQ(preset.cliValue(), table[i].cli);
        EXPECT_EQ(preset.uniformUnits(), table[i].units) << table[i].raw;
        // Each preset's own words must parse back to it, so a changed spelling has to be changed
        // in the parser as well.
        EXPECT_EQ(TtsComputeUnitPreset::fromCliValue(preset.cliValue()), preset) << table[i].raw;
        EXPECT_EQ(TtsComputeUnitPreset::fromRawValue(preset.rawValue()), preset) << table[i].raw;
    }
}

TEST(TtsComputeUnitPreset, PresetsAndBackendsWorkAsSetKeys) {
    std::unordered_set<TtsComputeUnitPreset> presets;
    for (const auto preset : TtsComputeUnitPreset::allCases()) presets.insert(preset);
    // Already in the set from the loop, so the size stays at five only if hash and equality agree
    // on it.
    presets.insert(TtsComputeUnitPreset::allAne);
    EXPECT_EQ(presets.size(), 5u);
    EXPECT_TRUE(presets.contains(TtsComputeUnitPreset::aneTailGpu));
    EXPECT_NE(TtsComputeUnitPreset(TtsComputeUnitPreset::cpuOnly), TtsComputeUnitPreset::cpuAndGpu);

    // chatterbox is listed twice, so two distinct backends remain.
    const std::unordered_set<velora::TtsBackend> backends{velora::TtsBackend::chatterbox,
                                                          velora::TtsBackend::chatterboxNano,
                                                          velora::TtsBackend::chatterbox};
    EXPECT_EQ(backends.size(), 2u);
    EXPECT_EQ(std::string(velora::TtsConstants::recommendedVoice), "af_heart");
}

}  // namespace
