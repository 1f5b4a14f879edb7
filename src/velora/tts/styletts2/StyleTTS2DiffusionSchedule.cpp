/*
 * Interpolates linearly between the rho-th roots of the two end levels and raises the result back
 * to the power rho, which for rho above 1 packs the levels closer near sigmaMin.
 */
#include "velora/tts/styletts2/StyleTTS2DiffusionSchedule.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace velora::StyleTTS2DiffusionSchedule {

std::vector<double> karrasSigmas(int numSteps, double sigmaMin, double sigmaMax, double rho) {
    // A single step would make the divisor numSteps - 1 zero.
    if (numSteps < 2) {
        throw std::invalid_argument("StyleTTS2DiffusionSchedule::karrasSigmas: numSteps must be at least 2, got " +
                                    std::to_string(numSteps));
    }
    const double a = std::pow(sigmaMax, 1.0 / rho);
    const double b = std::pow(sigmaMin, 1.0 / rho);
    // The loop never writes the extra last entry, so it stays 0: five steps give six levels.
    std::vector<double> sigmas(static_cast<std::size_t>(numSteps) + 1, 0.0);
    for (int i = 0; i < numSteps; ++i) {
        const double fraction = static_cast<double>(i) / static_cast<double>(numSteps - 1);
        sigmas[static_cast<std::size_t>(i)] = std::pow(a + fraction * (b - a), rho);
    }
    return sigmas;
}

}  // namespace velora::StyleTTS2DiffusionSchedule
