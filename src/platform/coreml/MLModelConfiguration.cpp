/*
 * Maps compute units to fixed names; the views point at string literals, so they never dangle.
 */
#include "platform/coreml/MLModelConfiguration.h"

namespace coreml {

std::string_view computeUnitsName(MLComputeUnits units) noexcept {
    switch (units) {
        case MLComputeUnits::cpuOnly: return "cpuOnly";
        case MLComputeUnits::cpuAndGPU: return "cpuAndGPU";
        case MLComputeUnits::all: return "all";
        case MLComputeUnits::cpuAndNeuralEngine: return "cpuAndNeuralEngine";
    }
    // Reached only by a value cast from outside the enumerators.
    return "unknown";
}

}  // namespace coreml
