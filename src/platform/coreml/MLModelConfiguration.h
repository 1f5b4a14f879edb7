// How a model is to be loaded and run: the compute units asked for (every unit
// runs on the CPU here; the choice is kept and reported) and the GPU precision flag.
#pragma once

#include <string_view>

namespace coreml {

enum class MLComputeUnits : int {
    cpuOnly = 0,
    cpuAndGPU = 1,
    all = 2,
    cpuAndNeuralEngine = 3,
};

std::string_view computeUnitsName(MLComputeUnits units) noexcept;  // "cpuOnly", "cpuAndGPU", "all", "cpuAndNeuralEngine"

struct MLModelConfiguration {
    MLComputeUnits computeUnits = MLComputeUnits::all;
    bool allowLowPrecisionAccumulationOnGPU = false;

    friend bool operator==(const MLModelConfiguration&, const MLModelConfiguration&) = default;
};

}  // namespace coreml
