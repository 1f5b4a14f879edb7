// How a model is to be loaded and run: the compute units asked for (every unit
// runs on the CPU here; the choice is kept and reported), the GPU precision flag
// and the number of threads a prediction may use.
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
    // Threads one prediction may use; 0 or less means every core the process
    // may run on. All models share one process-wide set of worker threads.
    int threadCount = 0;

    friend bool operator==(const MLModelConfiguration&, const MLModelConfiguration&) = default;
};

}  // namespace coreml
