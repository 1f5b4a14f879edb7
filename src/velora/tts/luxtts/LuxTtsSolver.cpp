/*
 * Turns prompt and text token counts into a frame count, spreads those frames over the tokens, and
 * supplies the time grid and update rule that carry noise to features. The functions share no
 * state. The frame count comes first, since the frame-to-token map is built from it; each pair of
 * neighbouring grid times then drives one update.
 */
#include "velora/tts/luxtts/LuxTtsSolver.h"

#include "velora/tts/luxtts/LuxTtsError.h"

#include <cmath>
#include <string>

namespace velora::LuxTtsSolver {

std::optional<std::int64_t> estimateFeaturesLength(std::int64_t promptFrames, std::int64_t promptTokenCount,
                                                   std::int64_t textTokenCount, double speed) {
    // A prompt token count of zero makes this infinite or NaN, which the finite check below turns
    // into no estimate.
    const double generated = std::ceil(static_cast<double>(promptFrames) / static_cast<double>(promptTokenCount) *
                                       static_cast<double>(textTokenCount) / speed);
    const double total = static_cast<double>(promptFrames) + generated;
    // 2^63 is the first double past the int64 range.
    if (!std::isfinite(total) || total >= 9223372036854775808.0 || total < -9223372036854775808.0) return std::nullopt;
    return promptFrames + static_cast<std::int64_t>(generated);
}

std::int64_t featuresLength(std::int64_t promptFrames, std::int64_t promptTokenCount, std::int64_t textTokenCount,
                            double speed) {
    const auto length = estimateFeaturesLength(promptFrames, promptTokenCount, textTokenCount, speed);
    if (!length) {
        throw LuxTtsError::inputTooLong("features length estimate for " + std::to_string(textTokenCount) +
                                        " tokens does not fit 64 bits (speed too small)");
    }
    return *length;
}

std::vector<double> timeSteps(int numSteps, double tShift) {
    std::vector<double> grid;
    // A negative count gives an empty grid, while zero gives the single time 0.
    if (numSteps < 0) return grid;
    grid.reserve(static_cast<std::size_t>(numSteps) + 1);
    for (int i = 0; i <= numSteps; ++i) {
        const double t = numSteps == 0 ? 0.0 : static_cast<double>(i) / numSteps;
        grid.push_back(tShift * t / ((tShift - 1.0) * t + 1.0));
    }
    return grid;
}

std::vector<std::int64_t> tokensIndex(std::int64_t tokensCount, std::int64_t featuresLength) {
    const std::int64_t per = tokensCount > 0 ? featuresLength / tokensCount : 0;
    if (per < 1) throw LuxTtsError::degenerateDuration(featuresLength, tokensCount);
    // Starting every frame on the pad slot leaves the loop only the whole shares to write: 10
    // frames over 3 tokens write 9 and leave frame 9 at 3.
    std::vector<std::int64_t> map(static_cast<std::size_t>(featuresLength), tokensCount);
    for (std::int64_t frame = 0; frame < per * tokensCount; ++frame) {
        map[static_cast<std::size_t>(frame)] = frame / per;
    }
    return map;
}

std::vector<double> anchorEulerUpdate(std::span<const double> x, std::span<const double> v, double tCur, double tNext,
                                      bool isLast) {
    std::vector<double> result(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double x1 = x[i] + (1.0 - tCur) * v[i];
        // At tNext = 1 the blend equals x1 too; returning x1 directly skips the blend's rounding.
        result[i] = isLast ? x1 : (1.0 - tNext) * (x[i] - tCur * v[i]) + tNext * x1;
    }
    return result;
}

}  // namespace velora::LuxTtsSolver
