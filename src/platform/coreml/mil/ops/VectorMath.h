// Float exp, sigmoid, SiLU and tanh over arrays, sixteen lanes at a time,
// within 3 ulp of the exact values over the whole float range (inf and NaN
// behave as std::exp does); and the plain loops the interpreter's ops spend
// their time in. Each is compiled for the widest vector unit the machine has
// (the rest of the library targets the baseline instruction set).
#pragma once

#include "platform/coreml/mil/OpKernel.h"

#include <cstdint>

namespace coreml::mil {

void expFloats(const float* in, float* out, int64_t count);
void sigmoidFloats(const float* in, float* out, int64_t count);
void siluFloats(const float* in, float* out, int64_t count);
void tanhFloats(const float* in, float* out, int64_t count);
// max(x, 0) with NaN passed through.
void reluFloats(const float* in, float* out, int64_t count);

// softmax of a contiguous row into `out` (which may be `in`), when its largest
// value is finite and it holds no NaN; false (nothing written) otherwise, for
// the caller's handling of those rows. Partial sums run in sixteen lanes.
bool softmaxFloats(const float* in, float* out, int64_t count);

// out[i] += weight · in[i].
void addScaledFloats(const float* in, float weight, float* out, int64_t count);

// Mean and population variance of `count` contiguous floats, taken in double
// in eight partial sums.
struct FloatMoments {
    double mean;
    double variance;
};
FloatMoments momentsOfFloats(const float* values, int64_t count);

// out[i] = (in[i] - mean) · inverseDeviation · scales[i] + shifts[i]: a row
// of layer normalisation.
void normalizeFloats(const float* in, float* out, int64_t count, float mean, float inverseDeviation, const float* scales,
                     const float* shifts);

// One row of layer normalisation: its statistics in double (momentsOfFloats),
// then the pass over it in float (normalizeFloats).
void layerNormalizeRow(const float* in, float* out, int64_t count, float epsilon, const float* scales,
                       const float* shifts);

// The activation over `count` floats in place; the same functions the
// activation ops use, so a fused activation gives their results.
void applyActivation(FusedActivation activation, float* values, int64_t count);

}  // namespace coreml::mil
