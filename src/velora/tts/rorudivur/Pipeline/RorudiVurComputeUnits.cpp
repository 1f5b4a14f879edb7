/*
 * Maps a placement to one compute unit per stage and reads it back stage by stage. The named
 * placements are constant objects; fromPreset() picks one of them, defaultUnits() chooses by
 * platform version, and forStage() turns a stage into the matching field, which the model store
 * asks for as it loads each bundle.
 */
#include "velora/tts/rorudivur/Pipeline/RorudiVurComputeUnits.h"

#include "platform/sysinfo/PlatformVersion.h"

namespace velora {

namespace {

using RorudiVurUnitsChoice = coreml::MLComputeUnits;

constexpr RorudiVurComputeUnits rorudiVurUniformUnits(RorudiVurUnitsChoice units) {
    // Filled by position, one value per field: a field added to the struct without a value here
    // would silently keep its own default.
    return RorudiVurComputeUnits{units, units, units, units, units, units, units};
}

}  // namespace

const RorudiVurComputeUnits RorudiVurComputeUnits::aneTailGpu{};
// In field order, so the fifth and seventh values, noise and tail, are the CPU-only ones.
const RorudiVurComputeUnits RorudiVurComputeUnits::aneTailCpu{
    Units::cpuAndNeuralEngine, Units::cpuAndNeuralEngine, Units::cpuAndNeuralEngine, Units::cpuAndNeuralEngine,
    Units::cpuOnly,            Units::cpuAndNeuralEngine, Units::cpuOnly};
const RorudiVurComputeUnits RorudiVurComputeUnits::allAne = rorudiVurUniformUnits(Units::cpuAndNeuralEngine);
const RorudiVurComputeUnits RorudiVurComputeUnits::cpuAndGpu = rorudiVurUniformUnits(Units::cpuAndGPU);
const RorudiVurComputeUnits RorudiVurComputeUnits::cpuOnly = rorudiVurUniformUnits(Units::cpuOnly);

RorudiVurComputeUnits RorudiVurComputeUnits::defaultUnits() {
    return platform::sysinfo::PlatformVersion::current().majorVersion > 26 ? aneTailCpu : aneTailGpu;
}

RorudiVurComputeUnits RorudiVurComputeUnits::fromPreset(TtsComputeUnitPreset preset) {
    switch (preset.value()) {
        case TtsComputeUnitPreset::allAne: return allAne;
        case TtsComputeUnitPreset::cpuAndGpu: return cpuAndGpu;
        case TtsComputeUnitPreset::cpuOnly: return cpuOnly;
        case TtsComputeUnitPreset::aneTailGpu: return aneTailGpu;
        case TtsComputeUnitPreset::default_: break;
    }
    // Reached by default_ and by a value outside the enumerators.
    return defaultUnits();
}

RorudiVurComputeUnits::Units RorudiVurComputeUnits::forStage(RorudiVurStage stage) const noexcept {
    switch (static_cast<RorudiVurStage::Value>(stage)) {
        case RorudiVurStage::albert: return albert;
        case RorudiVurStage::postAlbert: return postAlbert;
        case RorudiVurStage::alignment: return alignment;
        case RorudiVurStage::prosody: return prosody;
        case RorudiVurStage::noise: return noise;
        case RorudiVurStage::vocoder: return vocoder;
        case RorudiVurStage::tail: return tail;
    }
    return tail;
}

}  // namespace velora
