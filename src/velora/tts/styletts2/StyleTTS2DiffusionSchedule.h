// The Karras noise-level schedule of the StyleTTS2 style sampler.
#pragma once

#include <vector>

namespace velora::StyleTTS2DiffusionSchedule {

// numSteps + 1 levels falling from sigmaMax to sigmaMin, then 0. Throws
// std::invalid_argument when numSteps is below 2.
std::vector<double> karrasSigmas(int numSteps, double sigmaMin, double sigmaMax, double rho);

}  // namespace velora::StyleTTS2DiffusionSchedule
