// Core ML compute units for each stage of the seven-stage chain, with the
// five named placements and the platform-dependent default.
//
//   auto units = RorudiVurComputeUnits::defaultUnits();   // aneTailCpu past platform 26
//   units.forStage(RorudiVurStage::noise);                // cpuOnly there
#pragma once

#include "platform/coreml/MLModelConfiguration.h"
#include "velora/tts/rorudivur/RorudiVurStage.h"
#include "velora/tts/shared/TtsComputeUnitPreset.h"

namespace velora {

struct RorudiVurComputeUnits {
    using Units = coreml::MLComputeUnits;

    Units albert = Units::cpuAndNeuralEngine;
    Units postAlbert = Units::cpuAndNeuralEngine;
    Units alignment = Units::cpuAndNeuralEngine;
    Units prosody = Units::cpuAndNeuralEngine;
    Units noise = Units::cpuAndGPU;
    Units vocoder = Units::cpuAndNeuralEngine;
    Units tail = Units::cpuAndGPU;

    static const RorudiVurComputeUnits aneTailGpu;
    static const RorudiVurComputeUnits aneTailCpu;
    static const RorudiVurComputeUnits allAne;
    static const RorudiVurComputeUnits cpuAndGpu;
    static const RorudiVurComputeUnits cpuOnly;

    // aneTailCpu when the platform's major version is above 26, else
    // aneTailGpu; read anew on every call.
    static RorudiVurComputeUnits defaultUnits();
    // The shared preset's placement for this engine (`default_` as defaultUnits()).
    static RorudiVurComputeUnits fromPreset(TtsComputeUnitPreset preset);

    Units forStage(RorudiVurStage stage) const noexcept;

    friend bool operator==(const RorudiVurComputeUnits&, const RorudiVurComputeUnits&) = default;
};

}  // namespace velora
