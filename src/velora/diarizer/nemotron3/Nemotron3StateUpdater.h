// After every model run: cuts the chunk's new 10 ms probabilities out of the
// model output, moves the chunk's new frames through the FIFO into the
// speaker cache, and compresses the cache back to its capacity when it
// overflows, keeping for every speaker the frames that identify it best.
//
//   velora::Nemotron3StateUpdater updater(config, models.silenceEmbedding());
//   auto result = updater.update(state, out.chunkEmbeddings, out.chunkLength,
//                                out.predictions, out.highResPredictions, lc, rc);
//
// Score matrices are frame-major (numSpeakers per frame). The compression
// steps are public so they can be checked on plain arrays.
#pragma once

#include "velora/diarizer/core/SpeakerCacheSelection.h"
#include "velora/diarizer/nemotron3/Nemotron3Config.h"
#include "velora/diarizer/nemotron3/Nemotron3StreamingState.h"

#include <span>
#include <vector>

namespace velora {

class Nemotron3StateUpdater {
public:
    Nemotron3StateUpdater(Nemotron3Config config, std::vector<float> silenceEmbedding);

    const Nemotron3Config& config() const noexcept { return config_; }
    const std::vector<float>& silenceEmbedding() const noexcept { return silenceEmbedding_; }

    // Advances `state` by one chunk and returns the chunk's new frames.
    // `predictions` rows: the valid cache frames, the valid FIFO frames, then
    // the chunk's frames; `highResPredictions` the same at upsampleFactor rows
    // per frame. Throws Nemotron3Error::inferenceFailed when an output is too
    // short for the frames it must hold and invalidState for contexts or a
    // state that do not fit the configuration; `state` is then unchanged.
    Nemotron3ChunkResult update(Nemotron3StreamingState& state, std::span<const float> chunkEmbeddings,
                                int chunkEncLength, std::span<const float> predictions,
                                std::span<const float> highResPredictions, int lc, int rc) const;

    struct CompressedCache {
        std::vector<float> cache;       // spkcacheLen × preEncoderDims
        std::vector<float> cachePreds;  // spkcacheLen × numSpeakers
    };
    // Chooses spkcacheLen slots from `frameCount` candidate frames: per
    // speaker its best frames in time order and its silence slots; disabled
    // slots hold the silence embedding and zero probabilities.
    CompressedCache compressSpkcache(std::span<const float> embs, std::span<const float> preds,
                                     int frameCount) const;

    // ln max(p, t) − ln max(1 − p, t) + Σ_j ln max(1 − p_j, t) + ln 2 per frame and speaker.
    std::vector<float> logPredScores(std::span<const float> preds, int frameCount) const;
    // −∞ where the speaker is not speaking (p ≤ 0.5), and where its score is
    // not positive while it has at least `minPosScores` clearly positive frames.
    void disableLowScores(std::span<const float> preds, std::vector<float>& scores, int frameCount,
                          int minPosScores) const;
    // Adds scaleFactor × ln 2 to each speaker's k best finite scores (earlier frame on ties).
    void boostTopKScores(std::vector<float>& scores, int frameCount, int k, float scaleFactor) const;

    using TopK = SpeakerCacheSelection::TopK;
    // The k best entries over the speaker-major flattening (smaller flat index
    // on ties); −∞ entries and the trailing silence-padding frames are disabled.
    TopK topKIndices(const std::vector<float>& scores, int frameCount, int k) const;
    // The slots a compression of `frameCount` candidate frames keeps: scores,
    // disabling, boosts, silence padding and the final selection.
    TopK selectCacheSlots(std::span<const float> preds, int frameCount) const;

    // The compression's K values (strong, weak, minimum positive) for the configuration.
    using CompressionCounts = SpeakerCacheSelection::Counts;
    CompressionCounts compressionCounts() const noexcept;

private:
    Nemotron3Config config_;
    std::vector<float> silenceEmbedding_;
};

}  // namespace velora
