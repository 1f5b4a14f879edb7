// Frame-wise arg-max over a recogniser's logits [1, frames, vocabulary].
#pragma once

#include <cstdint>
#include <vector>

#include "platform/coreml/MLMultiArray.h"

namespace velora::LogitsArgmax {

// The index of the largest logit (the first on ties) of each of the first
// `frames` rows. 32-bit and 16-bit float logits are read as such, other types
// through their values. A logits array that is not [1, >= frames, V] is
// ASRError::processingFailed rather than a read past its end.
std::vector<int64_t> argmaxPerFrame(const coreml::MLMultiArray& logits, int64_t frames);

}  // namespace velora::LogitsArgmax
