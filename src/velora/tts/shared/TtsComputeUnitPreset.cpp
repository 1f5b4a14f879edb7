/*
 * Translates compute-unit presets between their enumeration value, raw name and command-line
 * words, and maps them to Core ML compute units. One constant table drives the name lookups in
 * both directions, so a new preset needs a row there as well as an entry in allCases and
 * uniformUnits.
 */
#include "velora/tts/shared/TtsComputeUnitPreset.h"

#include "platform/text/Unicode.h"

#include <string>

namespace velora {

namespace {

using Value = TtsComputeUnitPreset::Value;

struct PresetWords {
    Value value;
    std::string_view rawValue;
    // The first word is the preset's cliValue.
    std::array<std::string_view, 3> cliWords;
    // Number of slots in use; the rest hold empty views, which an empty command-line word would
    // otherwise match.
    std::size_t cliWordCount;
};

// In the order command-line words are tried.
constexpr std::array<PresetWords, 5> presetWords{{
    {Value::default_, "default", {"default"}, 1},
    {Value::allAne, "allAne", {"all-ane", "ane", "neural-engine"}, 3},
    {Value::cpuAndGpu, "cpuAndGpu", {"cpu-and-gpu", "cpuandgpu", "gpu"}, 3},
    {Value::cpuOnly, "cpuOnly", {"cpu-only", "cpu", "cpuonly"}, 3},
    {Value::aneTailGpu, "aneTailGpu", {"ane-tail-gpu", "anetailgpu", "m5"}, 3},
}};

// Indexes by the enumeration's number, so the table rows must stay in the order of the Value
// enumerators.
const PresetWords& wordsOf(Value value) noexcept {
    return presetWords[static_cast<std::size_t>(value)];
}

}  // namespace

std::optional<TtsComputeUnitPreset> TtsComputeUnitPreset::fromRawValue(std::string_view rawValue) {
    for (const auto& preset : presetWords) {
        if (preset.rawValue == rawValue) return preset.value;
    }
    return std::nullopt;
}

// Accepts any of a preset's words in any letter case, so "GPU" gives cpuAndGpu; fromRawValue
// compares exactly.
std::optional<TtsComputeUnitPreset> TtsComputeUnitPreset::fromCliValue(std::string_view word) {
    const std::string lowered = platform::text::lowercased(word);
    for (const auto& preset : presetWords) {
        for (std::size_t i = 0; i < preset.cliWordCount; ++i) {
            if (preset.cliWords[i] == lowered) return preset.value;
        }
    }
    return std::nullopt;
}

const std::array<TtsComputeUnitPreset, 5>& TtsComputeUnitPreset::allCases() noexcept {
    static constexpr std::array<TtsComputeUnitPreset, 5> cases{default_, allAne, cpuAndGpu, cpuOnly, aneTailGpu};
    return cases;
}

std::string_view TtsComputeUnitPreset::rawValue() const noexcept {
    return wordsOf(value_).rawValue;
}

std::string_view TtsComputeUnitPreset::cliValue() const noexcept {
    return wordsOf(value_).cliWords[0];
}

// Gives a value only for presets that name one setting for everything; default_ and aneTailGpu
// give nullopt, so callers must handle its absence.
std::optional<coreml::MLComputeUnits> TtsComputeUnitPreset::uniformUnits() const noexcept {
    switch (value_) {
        case Value::allAne: return coreml::MLComputeUnits::cpuAndNeuralEngine;
        case Value::cpuAndGpu: return coreml::MLComputeUnits::cpuAndGPU;
        case Value::cpuOnly: return coreml::MLComputeUnits::cpuOnly;
        case Value::default_:
        case Value::aneTailGpu: return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace velora
