/*
 * Supplies the preset compute unit choices, fills in absent ones for a placement, and names a unit
 * for display.
 */
#include "velora/tts/pockettts/PocketTtsComputeUnits.h"

namespace velora {

PocketTtsComputeUnits PocketTtsComputeUnits::avoidNeuralEngine() {
    // Positional, in field order: the fourth value is the Mimi decoder, the fifth the Mimi
    // encoder.
    return {Units::cpuAndGPU, Units::cpuAndGPU, Units::cpuAndGPU, Units::cpuOnly, Units::cpuAndGPU};
}

PocketTtsComputeUnits PocketTtsComputeUnits::uniform(Units units) { return {units, units, units, units, units}; }

// An explicit choice wins over the placement: with ane and only flowLM set to cpuOnly, the result
// is all, cpuOnly, all, cpuOnly.
PocketTtsComputeUnits::Resolved PocketTtsComputeUnits::resolved(PocketTtsModelPlacement placement) const {
    const Units flowLMDefault = placement == PocketTtsModelPlacement::ane ? Units::cpuAndNeuralEngine : Units::all;
    return {conditioner.value_or(Units::all), flowLM.value_or(flowLMDefault), flowDecoder.value_or(Units::all),
            mimiDecoder.value_or(Units::cpuOnly)};
}

std::string pocketTtsLabel(coreml::MLComputeUnits units) {
    switch (units) {
        case coreml::MLComputeUnits::cpuOnly: return "cpuOnly";
        case coreml::MLComputeUnits::cpuAndGPU: return "cpuAndGPU";
        case coreml::MLComputeUnits::all: return "all";
        case coreml::MLComputeUnits::cpuAndNeuralEngine: return "cpuAndNeuralEngine";
    }
    return "unknown(" + std::to_string(static_cast<int>(units)) + ")";
}

}  // namespace velora
