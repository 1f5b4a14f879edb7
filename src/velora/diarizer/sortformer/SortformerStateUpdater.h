// After each Sortformer model run: splits the run's speaker probabilities
// into the chunk's confirmed core frames and tentative right-context frames,
// moves the core through the FIFO into the speaker cache, keeps a running
// mean of silent embeddings, and compresses the cache back to its capacity
// when it overflows, keeping for every speaker the frames that identify it best.
//
//   velora::SortformerStateUpdater updater(config);
//   auto result = updater.streamingUpdate(state, embeddings, out.predictions, lc, rc);
//   timeline.addPredictions(result.confirmed, result.tentative);
#pragma once

#include "velora/diarizer/sortformer/SortformerConfig.h"
#include "velora/diarizer/sortformer/SortformerStreamingState.h"
#include "velora/shared/AppLogger.h"

#include <cstdint>
#include <span>
#include <vector>

namespace velora {

class SortformerStateUpdater {
public:
    explicit SortformerStateUpdater(SortformerConfig config);

    const SortformerConfig& config() const noexcept { return config_; }

    // `chunk`: the chunk's embeddings, preEncoderDims per frame, contexts
    // included; `preds`: numSpeakers per frame, the state's cache frames, its
    // FIFO frames, then the chunk's frames; contexts in output frames.
    // Throws SortformerError (insufficientPredsLength, insufficientChunkLength)
    // when an array is too short; the state then keeps at most its refreshed
    // FIFO probabilities.
    StreamingUpdateResult streamingUpdate(SortformerStreamingState& state, std::span<const float> chunk,
                                          std::span<const float> preds, std::int64_t leftContext,
                                          std::int64_t rightContext) const;

    // 1 ÷ (1 + e^−x) for every value.
    static std::vector<float> applySigmoid(std::span<const float> values);

    // The compression's scores: ln max(p, t) − ln(1 − clip(p)) + ln 2, plus
    // the frame's sum of ln(1 − clip(p)) over its speakers; t = predScoreThreshold.
    std::vector<float> logPredScores(std::span<const float> preds, std::int64_t frameCount) const;
    // Compresses the cache to spkcacheLen slots; nothing before the cache has probabilities.
    void compressSpkcache(SortformerStreamingState& state) const;

private:
    void updateSilenceProfile(SortformerStreamingState& state, std::span<const float> embs,
                              std::span<const float> preds, std::int64_t frameCount) const;

    AppLogger logger_;
    SortformerConfig config_;
};

}  // namespace velora
