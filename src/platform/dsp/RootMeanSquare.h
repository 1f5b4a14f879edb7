// The root mean square of a float vector (the platform's rms of a vector):
// the level a voice gate compares with its threshold.
//
//   float level = platform::dsp::rootMeanSquare(chunk);
#pragma once

#include <span>

namespace platform::dsp {

// sqrt(Σx² / n), summed in double so long chunks lose no precision; 0 for an
// empty vector. A NaN or infinity in the input gives NaN or infinity.
float rootMeanSquare(std::span<const float> values) noexcept;

}  // namespace platform::dsp
