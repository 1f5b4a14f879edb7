// The buffers the seven-stage chain feeds its models: dense, 64-byte aligned,
// zero-filled, with 16,384 zeroed bytes behind the data, and the conversions
// between them, plain number lists and model outputs.
//
//   auto ids = RorudiVurArrays::int32Array({1, 3}, {0, 5, 0});
//   auto half = RorudiVurArrays::float16Array(output->shape(), *output);
//   std::vector<float> audio = RorudiVurArrays::readFloats(*samples);
#pragma once

#include "platform/coreml/MLMultiArray.h"
#include "velora/tts/shared/TtsBufferPool.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace velora::RorudiVurArrays {

using Shape = std::vector<std::int64_t>;

// Zeroed bytes kept behind every buffer's data.
inline constexpr std::size_t trailingBytes = 16384;
inline constexpr std::size_t alignment = 64;

// A zero-filled chain buffer of the shape and type, in a block of `pool` when
// one is given. Throws the array layer's error (the memory is released then)
// or std::bad_alloc.
std::shared_ptr<coreml::MLMultiArray> makeArray(const Shape& shape, coreml::MLMultiArrayDataType dataType,
                                                const std::shared_ptr<TtsBufferPool>& pool = nullptr);

// Buffers filled from a list. Throws std::invalid_argument when the shape's
// element count is not the number of values.
std::shared_ptr<coreml::MLMultiArray> int32Array(const Shape& shape, const std::vector<std::int32_t>& values,
                                                 const std::shared_ptr<TtsBufferPool>& pool = nullptr);
std::shared_ptr<coreml::MLMultiArray> float16Array(const Shape& shape, const std::vector<float>& values,
                                                   const std::shared_ptr<TtsBufferPool>& pool = nullptr);
std::shared_ptr<coreml::MLMultiArray> float32Array(const Shape& shape, const std::vector<float>& values,
                                                   const std::shared_ptr<TtsBufferPool>& pool = nullptr);

// Buffers filled from another array in its logical order. Throws
// std::invalid_argument when the counts differ.
std::shared_ptr<coreml::MLMultiArray> float16Array(const Shape& shape, const coreml::MLMultiArray& source,
                                                   const std::shared_ptr<TtsBufferPool>& pool = nullptr);
std::shared_ptr<coreml::MLMultiArray> float32Array(const Shape& shape, const coreml::MLMultiArray& source,
                                                   const std::shared_ptr<TtsBufferPool>& pool = nullptr);

// Every element in row-major order.
std::vector<float> readFloats(const coreml::MLMultiArray& array);

// True when the logical elements lie back to back from the data pointer;
// dimensions of extent 0 or 1 are passed over whatever their stride.
bool isContiguous(const coreml::MLMultiArray& array);

}  // namespace velora::RorudiVurArrays
