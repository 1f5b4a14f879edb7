// The multi-arrays the version 3 pipeline feeds its models, built from plain
// values or from other arrays in the element type a stage needs, and read
// back as floats. Dense row-major arrays are copied as bytes or converted
// half<->single in one pass; anything else goes element by element.
//
//   auto ids = velora::RorudiVurV3Arrays::int32Array({1, 3}, {0, 5, 0});
//   auto half = velora::RorudiVurV3Arrays::float16Array(output->shape(), *output);
//   std::vector<float> audio = velora::RorudiVurV3Arrays::readFloats(*samples);
#pragma once

#include "platform/coreml/MLMultiArray.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace velora::RorudiVurV3Arrays {

using Shape = std::vector<std::int64_t>;

// New arrays holding the values in row-major order. The shape's element count
// must equal the number of values (an empty shape holds one value and is made
// as [1], since a rank-0 array holds nothing here): else
// RorudiVurV3Error::invalidInput naming both counts. The array layer's
// creation error passes through.
std::shared_ptr<coreml::MLMultiArray> int32Array(const Shape& shape, const std::vector<std::int32_t>& values);
std::shared_ptr<coreml::MLMultiArray> float16Array(const Shape& shape, const std::vector<float>& values);
std::shared_ptr<coreml::MLMultiArray> float32Array(const Shape& shape, const std::vector<float>& values);

// A float32 array over the values' own storage, without a copy: for large
// results built once and handed on. Count rules as above.
std::shared_ptr<coreml::MLMultiArray> float32ArrayAdopting(const Shape& shape, std::vector<float> values);

// New float16 / float32 copies of an array's elements (in row-major order)
// under the given shape, whose element count must equal the source's.
std::shared_ptr<coreml::MLMultiArray> float16Array(const Shape& shape, const coreml::MLMultiArray& source);
std::shared_ptr<coreml::MLMultiArray> float32Array(const Shape& shape, const coreml::MLMultiArray& source);

// Every element as a float, in row-major order, whatever the strides.
std::vector<float> readFloats(const coreml::MLMultiArray& array);

// Whether the strides are the dense row-major strides of the shape;
// dimensions of size 0 or 1 never disqualify.
bool isContiguous(const coreml::MLMultiArray& array);

}  // namespace velora::RorudiVurV3Arrays
