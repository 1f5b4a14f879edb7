// Float exp, sigmoid, SiLU and tanh over arrays, sixteen lanes at a time and
// compiled for the widest vector unit the machine has. Within 2 ulp of the
// exact values over the whole float range; inf and NaN behave as std::exp does.
#pragma once

#include <cstdint>

namespace coreml::mil {

void expFloats(const float* in, float* out, int64_t count);
void sigmoidFloats(const float* in, float* out, int64_t count);
void siluFloats(const float* in, float* out, int64_t count);
void tanhFloats(const float* in, float* out, int64_t count);

}  // namespace coreml::mil
