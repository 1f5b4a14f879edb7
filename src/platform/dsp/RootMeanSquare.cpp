/*
 * Averages the squares in double and narrows to float only after the root.
 */
#include "platform/dsp/RootMeanSquare.h"

#include <cmath>

namespace platform::dsp {

float rootMeanSquare(std::span<const float> values) noexcept {
    if (values.empty()) return 0.0f;
    double sum = 0.0;
    // Widened before multiplying: 1e20 squared overflows a float but not a double.
    for (float value : values) sum += double(value) * double(value);
    return static_cast<float>(std::sqrt(sum / double(values.size())));
}

}  // namespace platform::dsp
