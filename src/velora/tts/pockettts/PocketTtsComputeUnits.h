// The Core ML compute units of each PocketTTS model stage. An absent choice is
// left to the placement; resolved() fills those in.
#pragma once

#include "platform/coreml/MLModelConfiguration.h"
#include "velora/models/PocketTtsPrecision.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace velora {

struct PocketTtsComputeUnits {
    using Units = coreml::MLComputeUnits;

    // The four stages a synthesis runs; the Mimi encoder (voice cloning) has none.
    struct Resolved {
        Units conditioner;
        Units flowLM;
        Units flowDecoder;
        Units mimiDecoder;

        bool operator==(const Resolved&) const = default;
    };

    std::optional<Units> conditioner;
    std::optional<Units> flowLM;
    std::optional<Units> flowDecoder;
    std::optional<Units> mimiDecoder;
    std::optional<Units> mimiEncoder;

    // Everything left to the placement.
    static PocketTtsComputeUnits defaultUnits() { return {}; }
    // CPU and GPU everywhere, the Mimi decoder on the CPU alone.
    static PocketTtsComputeUnits avoidNeuralEngine();
    static PocketTtsComputeUnits uniform(Units units);

    // Absent stages get their defaults: all units, except the flow LM on
    // CPU and Neural Engine for the ane placement (not ane-state) and the
    // Mimi decoder on the CPU alone.
    Resolved resolved(PocketTtsModelPlacement placement) const;

    bool operator==(const PocketTtsComputeUnits&) const = default;
};

// "cpuOnly", "cpuAndGPU", "all", "cpuAndNeuralEngine", or "unknown(<raw value>)".
std::string pocketTtsLabel(coreml::MLComputeUnits units);

}  // namespace velora

// Absent and set stages hash apart, as they compare.
template <>
struct std::hash<velora::PocketTtsComputeUnits> {
    std::size_t operator()(const velora::PocketTtsComputeUnits& units) const noexcept {
        std::size_t seed = 0;
        for (const auto& stage :
             {units.conditioner, units.flowLM, units.flowDecoder, units.mimiDecoder, units.mimiEncoder}) {
            const std::size_t value = stage ? static_cast<std::size_t>(*stage) + 1 : 0;
            seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
        }
        return seed;
    }
};
