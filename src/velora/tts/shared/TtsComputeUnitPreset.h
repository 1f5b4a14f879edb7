// Where a synthesis engine runs its neural-network stages, as chosen by the
// caller, with the words a command line accepts for each choice. Presets
// compare and hash by their raw value.
#pragma once

#include "platform/coreml/MLModelConfiguration.h"

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

namespace velora {

class TtsComputeUnitPreset {
public:
    enum class Value { default_, allAne, cpuAndGpu, cpuOnly, aneTailGpu };
    using enum Value;

    constexpr TtsComputeUnitPreset(Value value) noexcept : value_(value) {}  // NOLINT: a preset is its value

    // Exact, case-sensitive raw values ("default", "allAne", "cpuAndGpu"...).
    static std::optional<TtsComputeUnitPreset> fromRawValue(std::string_view rawValue);
    // A command-line word, lower-cased first (blanks are not trimmed): "ANE",
    // "gpu", "cpu-only", "m5"...
    static std::optional<TtsComputeUnitPreset> fromCliValue(std::string_view word);
    // The five presets, `default_` first.
    static const std::array<TtsComputeUnitPreset, 5>& allCases() noexcept;

    constexpr Value value() const noexcept { return value_; }
    std::string_view rawValue() const noexcept;
    // The preset's main command-line word; fromCliValue gives the preset back.
    std::string_view cliValue() const noexcept;
    // The placement for every stage of an engine; none for `default_` and
    // `aneTailGpu`, whose engines place each stage themselves.
    std::optional<coreml::MLComputeUnits> uniformUnits() const noexcept;

    friend constexpr bool operator==(TtsComputeUnitPreset, TtsComputeUnitPreset) noexcept = default;

private:
    Value value_;
};

}  // namespace velora

template <>
struct std::hash<velora::TtsComputeUnitPreset> {
    std::size_t operator()(velora::TtsComputeUnitPreset preset) const noexcept {
        return std::hash<std::string_view>{}(preset.rawValue());
    }
};
