// Moving Chatterbox model outputs around: reading a float output of any layout
// whose innermost dimension is contiguous, and seeding a stateful decode
// model's half-precision key-value buffers from a prefill model's caches.
#pragma once

#include "platform/coreml/MLMultiArray.h"
#include "platform/coreml/MLState.h"

#include <cstdint>
#include <vector>

namespace velora::ChatterboxMLSupport {

// The array's values as dense row-major floats (float16 widened, float32
// copied), read through its strides. Throws ChatterboxError::processingFailed
// "innermost stride [s0, s1, ...] unsupported" when the last stride is not 1
// and "unexpected MLMultiArray dataType <code>" for anything but float16 and
// float32.
std::vector<float> floatBuffer(const coreml::MLMultiArray& array);

// Writes layer n's slice of the key and value caches (elements
// n × layerElements onward of each, read as floatBuffer reads them) into the
// state buffers "kv_k_<n>" and "kv_v_<n>" as half floats, rounded to nearest
// even. A buffer without storage is skipped. Everything is checked before
// anything is written: the two caches' layouts and types as floatBuffer checks
// them, that each holds layerCount × layerElements values, and that every named
// buffer exists, is float16 with a contiguous innermost dimension and holds
// layerElements values; a failure is ChatterboxError::processingFailed naming
// the output or buffer.
void seedState(coreml::MLState& state, const coreml::MLMultiArray& kvK, const coreml::MLMultiArray& kvV,
               std::int64_t layerCount, std::int64_t layerElements);

}  // namespace velora::ChatterboxMLSupport
