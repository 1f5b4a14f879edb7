/*
 * Sets up and empties the streaming memory of one session, turning frame counts into float counts
 * by multiplying with preEncoderDims.
 */
#include "velora/diarizer/sortformer/SortformerStreamingState.h"

#include <algorithm>

namespace velora {

SortformerStreamingState::SortformerStreamingState(const SortformerConfig& config)
    : meanSilenceEmbedding(static_cast<std::size_t>(config.preEncoderDims), 0.0f) {
    // A negative frame sum counts as zero; cast to size_t it would ask for an enormous
    // reservation.
    const auto reserved = [&](std::int64_t frames) {
        return static_cast<std::size_t>(std::max<std::int64_t>(frames, 0) * config.preEncoderDims);
    };
    spkcache.reserve(reserved(config.spkcacheLen + config.spkcacheUpdatePeriod));
    fifo.reserve(reserved(config.fifoLen + config.chunkLen));
}

void SortformerStreamingState::cleanup() {
    spkcache = {};
    fifo = {};
    meanSilenceEmbedding = {};
    spkcachePreds.reset();
    fifoPreds.reset();
    // The counts return to zero together with the arrays they describe.
    spkcacheLength = 0;
    fifoLength = 0;
    silenceFrameCount = 0;
}

}  // namespace velora
