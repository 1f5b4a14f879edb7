// Conversions between flat arrays and model arrays at the StyleTTS2 stage
// boundaries.
//
//   auto ids = StyleTTS2MultiArray::makeInt32(tokens, {1, static_cast<std::int64_t>(tokens.size())});
//   std::vector<float> out = StyleTTS2MultiArray::extractFloats(*output);
#pragma once

#include "platform/coreml/MLMultiArray.h"
#include "velora/tts/shared/TtsBufferPool.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velora::StyleTTS2MultiArray {

using Shape = std::vector<std::int64_t>;

// A dense float32 (int32) array of `shape` holding `values` in row-major
// order. Throws std::invalid_argument when the value count is not the
// shape's product (an empty shape included: arrays here have at least one
// axis), and the array layer's errors unchanged.
std::shared_ptr<coreml::MLMultiArray> makeFloat32(const std::vector<float>& values, const Shape& shape);
std::shared_ptr<coreml::MLMultiArray> makeInt32(const std::vector<std::int32_t>& values, const Shape& shape);

// Every element in row-major order of the logical indices, as float. Strided
// (padded or broadcast) arrays are read through their strides, never past
// their storage; dense arrays are read as one block.
std::vector<float> extractFloats(const coreml::MLMultiArray& array);
// The same into `out`, which holds exactly the array's count (else
// std::invalid_argument).
void copyFloats(const coreml::MLMultiArray& array, float* out, std::size_t outCount);

// A dense float32 array of `shape` whose values are NOT set: the caller
// writes every one. Its storage is a kept block of `pool` when it is not
// small (and the pool is there), handed back when the array goes, so the
// large stage inputs of one chunk reuse the memory of the chunk before.
// Throws std::invalid_argument for a negative dimension or an empty shape.
std::shared_ptr<coreml::MLMultiArray> keptFloat32(const Shape& shape, const std::shared_ptr<TtsBufferPool>& pool);
// A kept array of `shape` holding the values of `source` (any type or
// layout) as float; std::invalid_argument when the counts differ.
std::shared_ptr<coreml::MLMultiArray> keptCopy(const coreml::MLMultiArray& source, const Shape& shape,
                                               const std::shared_ptr<TtsBufferPool>& pool);

Shape shape(const coreml::MLMultiArray& array);

// "[1, 12, 50]": a shape in the list notation of error texts.
std::string describe(const Shape& shape);

}  // namespace velora::StyleTTS2MultiArray
