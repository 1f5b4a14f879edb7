/*
 * Allocates the speaker cache and FIFO at full capacity, leaving the lengths and the compressed
 * flag at their in-class defaults.
 */
#include "velora/diarizer/nemotron3/Nemotron3StreamingState.h"

#include <cstddef>

namespace velora {

namespace {

// The product is formed in 64 bits before it becomes a size.
std::vector<float> zeros(std::int64_t frames, std::int64_t width) {
    return std::vector<float>(static_cast<std::size_t>(frames * width), 0.0f);
}

}  // namespace

Nemotron3StreamingState::Nemotron3StreamingState(const Nemotron3Config& config)
    : spkcache(zeros(config.spkcacheLen, config.preEncoderDims)),
      spkcachePreds(zeros(config.spkcacheLen, config.numSpeakers)),
      fifo(zeros(config.fifoLen, config.preEncoderDims)),
      fifoPreds(zeros(config.fifoLen, config.numSpeakers)) {}

}  // namespace velora
