// How the system prints a 64-bit float in its log lines and texts: the shortest
// decimal that reads back exactly, always with a fractional part in plain
// notation (48000.0, 0.3333333333333333) and in exponent notation outside
// 0.0001 <= |x| < 2^53 (1e-05, 1e+16). Independent of the locale.
#pragma once

#include <string>

namespace velora {

std::string doubleDescription(double value);

}  // namespace velora
