// The streaming memory of one Sortformer session: the speaker cache and the
// FIFO of recent pre-encoder embeddings (frame-major, preEncoderDims values
// per frame, exactly `...Length` frames each), their speaker probabilities
// once the state update has set them, and the running mean of the embeddings
// of silent frames that fills the silence slots of a compressed cache.
#pragma once

#include "velora/diarizer/sortformer/SortformerConfig.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace velora {

struct SortformerStreamingState {
    std::vector<float> spkcache;
    std::int64_t spkcacheLength = 0;
    std::optional<std::vector<float>> spkcachePreds;  // numSpeakers per cached frame
    std::vector<float> fifo;
    std::int64_t fifoLength = 0;
    std::optional<std::vector<float>> fifoPreds;  // numSpeakers per FIFO frame
    std::vector<float> meanSilenceEmbedding;
    std::int64_t silenceFrameCount = 0;

    // An empty state with preEncoderDims zeros as the silence mean, with room
    // for a full cache plus one update period and a full FIFO plus one chunk,
    // so streaming appends do not reallocate.
    explicit SortformerStreamingState(const SortformerConfig& config);

    // Releases every array (the silence mean too: it is emptied, not zeroed).
    void cleanup();
};

// What one state update yields: the probabilities of the chunk's core frames
// (final) and of its right context (provisional), numSpeakers per frame.
struct StreamingUpdateResult {
    std::vector<float> confirmed;
    std::vector<float> tentative;
    std::int64_t numSpeakers = 0;

    // Whole frames; 0 when there are no speakers.
    std::int64_t confirmedFrameCount() const {
        return numSpeakers > 0 ? static_cast<std::int64_t>(confirmed.size()) / numSpeakers : 0;
    }
    std::int64_t tentativeFrameCount() const {
        return numSpeakers > 0 ? static_cast<std::int64_t>(tentative.size()) / numSpeakers : 0;
    }
};

}  // namespace velora
