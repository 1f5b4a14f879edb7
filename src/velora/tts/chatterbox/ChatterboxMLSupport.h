// Moving Chatterbox model outputs around: reading a float output of any layout
// whose innermost dimension is contiguous, and seeding a stateful decode
// model's half-precision key-value buffers from a prefill model's caches.
#pragma once

#include "platform/coreml/MLFeatureProvider.h"
#include "platform/coreml/MLMultiArray.h"
#include "platform/coreml/MLState.h"
#include "velora/tts/shared/TtsBufferPool.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velora::ChatterboxMLSupport {

// The array's values as dense row-major floats (float16 widened, float32
// copied), read through its strides. Throws ChatterboxError::processingFailed
// "innermost stride [s0, s1, ...] unsupported" when the last stride is not 1
// and "unexpected MLMultiArray dataType <code>" for anything but float16 and
// float32.
std::vector<float> floatBuffer(const coreml::MLMultiArray& array);
// The same into `values` (resized to the array's count), so that a decode
// loop keeps one buffer from step to step instead of a fresh one per step.
void floatBufferInto(const coreml::MLMultiArray& array, std::vector<float>& values);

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

// A one-element int32 array holding `value` (lengths and positions fed to the models).
std::shared_ptr<coreml::MLMultiArray> int32Scalar(std::int64_t value);

// The named arrays as a model's input.
coreml::MLDictionaryFeatureProvider features(
    const std::map<std::string, std::shared_ptr<coreml::MLMultiArray>>& arrays);

// The pool that keeps the vocoders' noise buffers (17 MB, 35 MB at the nano
// engine's extended capacity) from synthesis to synthesis: the one the engines
// alive now share, or a new one when none holds it. Each engine holds it for
// its life, so the kept blocks (up to 80 MB) go with the last engine.
std::shared_ptr<TtsBufferPool> sharedNoisePool();

// A float32 array of `shape` whose storage is kept from call to call in
// `pool` and not cleared: the caller writes every value. A vocoder's noise
// would otherwise be mapped and faulted in afresh before each synthesis's
// audio whenever the C library does not keep a block that large.
std::shared_ptr<coreml::MLMultiArray> keptFloatArray(const std::shared_ptr<TtsBufferPool>& pool,
                                                     const std::vector<std::int64_t>& shape);

// The named multi-array output, or null when the model did not give one.
std::shared_ptr<coreml::MLMultiArray> outputArray(const std::shared_ptr<coreml::MLFeatureProvider>& outputs,
                                                  const std::string& name);

// floatBuffer of a model output, refusing one shorter than the values read
// from it: ChatterboxError::processingFailed "<model> output '<name>' holds
// <n> values, <needed> needed".
std::vector<float> floatsAtLeast(const coreml::MLMultiArray& array, std::string_view model, std::string_view name,
                                 std::int64_t needed);

}  // namespace velora::ChatterboxMLSupport
