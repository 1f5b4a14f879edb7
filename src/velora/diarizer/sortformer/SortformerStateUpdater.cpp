/*
 * Folds the output of one model run into the streaming state and hands back the new predictions.
 * The predictions arrive as one block of cached frames, FIFO frames and chunk frames, and
 * streamingUpdate() cuts it by the lengths in the state, so those must be the ones the model was
 * run with. Core frames enter the FIFO; when it overflows, its oldest frames feed the silence
 * profile and move to the speaker cache, which is compressed once it is too long. The updater
 * itself keeps just a config and a logger, so the stream lives entirely in the state argument.
 */
#include "velora/diarizer/sortformer/SortformerStateUpdater.h"

#include "velora/diarizer/core/SpeakerCacheSelection.h"
#include "velora/diarizer/sortformer/SortformerError.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

namespace velora {

namespace {

constexpr float ln2 = 0.6931472f;
constexpr float strongBoost = 1.3862944f;  // 2 ln 2

std::size_t sz(std::int64_t value) { return static_cast<std::size_t>(value); }

// Does no bounds check; streamingUpdate() compares the sizes before it calls this.
std::vector<float> frames(std::span<const float> values, std::int64_t first, std::int64_t count, std::int64_t width) {
    if (count <= 0) return {};
    auto begin = values.begin() + first * width;
    return {begin, begin + count * width};
}

void append(std::vector<float>& to, const std::vector<float>& from) { to.insert(to.end(), from.begin(), from.end()); }

}  // namespace

SortformerStateUpdater::SortformerStateUpdater(SortformerConfig config)
    : logger_("SortformerStateUpdater"), config_(std::move(config)) {}

// The throws come before the FIFO embeddings and the stored lengths change, so a rejected chunk
// adds no frames to the state.
StreamingUpdateResult SortformerStateUpdater::streamingUpdate(SortformerStreamingState& state,
                                                              std::span<const float> chunk,
                                                              std::span<const float> preds, std::int64_t leftContext,
                                                              std::int64_t rightContext) const {
    const std::int64_t S = config_.numSpeakers;
    const std::int64_t D = config_.preEncoderDims;
    const std::int64_t sL = state.spkcacheLength;
    const std::int64_t fL = state.fifoLength;
    const auto available = static_cast<std::int64_t>(preds.size());

    if (fL > 0) {
        if (available < S * (sL + fL)) {
            throw SortformerError::insufficientPredsLength("Not enough predictions for FIFO in streaming update: " +
                                                           std::to_string(S * (sL + fL)) + " > " +
                                                           std::to_string(available));
        }
        // The model predicts the FIFO frames anew on each run, so the stored values are replaced
        // rather than extended. They start after the sL cached frames.
        state.fifoPreds = frames(preds, sL, fL, S);
    }

    // A model that reports fewer frames than both contexts has no core.
    const std::int64_t chunkFrames = static_cast<std::int64_t>(chunk.size()) / D;
    // A chunk of 14 embedding frames with contexts of 1 and 7 has a core of 6; one of 7 frames
    // would give -1 and is held at 0.
    const std::int64_t core = std::max<std::int64_t>(chunkFrames - leftContext - rightContext, 0);
    // Matters when the core was held at 0: the left context may then be longer than the chunk, and
    // the copy into the FIFO would start past its end.
    if (static_cast<std::int64_t>(chunk.size()) < D * (leftContext + core)) {
        throw SortformerError::insufficientChunkLength("Not enough chunk embeddings for streaming update: " +
                                                       std::to_string(D * (leftContext + core)) + " > " +
                                                       std::to_string(chunk.size()));
    }

    // F is the first core frame in preds and G the first right-context frame. With 188 cached
    // frames, 40 in the FIFO, a left context of 1 and a core of 6, F is 229 and G is 235.
    const std::int64_t F = sL + fL + leftContext;
    const std::int64_t G = F + core;
    if (available < S * (G + rightContext)) {
        // Both cases fail; this just picks the message, by whether the core alone would have
        // fitted.
        if (available >= S * G) {
            throw SortformerError::insufficientPredsLength(
                "Not enough predictions for tentative predictions in streaming update: " +
                std::to_string(S * (G + rightContext)) + " > " + std::to_string(available));
        }
        throw SortformerError::insufficientPredsLength("Not enough predictions for chunk in streaming update: " +
                                                       std::to_string(S * G) + " > " + std::to_string(available));
    }

    // The right-context predictions are returned as tentative and not stored; the state takes in
    // the core alone.
    StreamingUpdateResult result{frames(preds, F, core, S), frames(preds, G, rightContext, S), S};

    state.fifo.insert(state.fifo.end(), chunk.begin() + leftContext * D, chunk.begin() + (leftContext + core) * D);
    const std::int64_t K = fL + core;
    state.fifoLength = K;
    if (state.fifoPreds) {
        append(*state.fifoPreds, result.confirmed);
    } else {
        state.fifoPreds = result.confirmed;
    }

    if (K > config_.fifoLen) {
        if (!state.fifoPreds) {
            logger_.error("FIFO predictions are nil immediately after updating them during streaming update. "
                          "THIS SHOULD NEVER HAPPEN!");
            return result;
        }
        auto& fifoPreds = *state.fifoPreds;
        // Pops at least the excess, at least one update period and at most what is there. With 46
        // frames, a limit of 40 and a period of 31, 31 leave and 15 stay; a period of 144 would
        // empty the FIFO. Popping more than the excess makes overflows, and so compressions,
        // rarer.
        const std::int64_t pop = std::min(K, std::max(config_.spkcacheUpdatePeriod, K - config_.fifoLen));
        const std::vector<float> poppedEmbs(state.fifo.begin(), state.fifo.begin() + pop * D);
        const std::vector<float> poppedPreds(fifoPreds.begin(),
                                             fifoPreds.begin() + std::min<std::int64_t>(pop * S, fifoPreds.size()));
        // Runs before the compression below, so the silence embedding used there already reflects
        // these frames.
        updateSilenceProfile(state, poppedEmbs, poppedPreds, pop);
        state.fifo.erase(state.fifo.begin(), state.fifo.begin() + pop * D);
        fifoPreds.erase(fifoPreds.begin(), fifoPreds.begin() + static_cast<std::int64_t>(poppedPreds.size()));
        state.fifoLength -= pop;

        append(state.spkcache, poppedEmbs);
        const std::int64_t Y = sL + pop;
        state.spkcacheLength = Y;
        // Once present, the cached predictions are carried along with their frames and, unlike the
        // FIFO's, not refreshed from later runs.
        if (state.spkcachePreds) append(*state.spkcachePreds, poppedPreds);
        if (Y > config_.spkcacheLen) {
            if (!state.spkcachePreds) {
                // The first overflow: the model's view of the frames cached so far.
                state.spkcachePreds = frames(preds, 0, sL, S);
                append(*state.spkcachePreds, poppedPreds);
            }
            compressSpkcache(state);
        }
    }
    return result;
}

void SortformerStateUpdater::updateSilenceProfile(SortformerStreamingState& state, std::span<const float> embs,
                                                  std::span<const float> preds, std::int64_t frameCount) const {
    const std::int64_t S = config_.numSpeakers;
    const std::int64_t D = config_.preEncoderDims;
    const auto dims = std::min<std::int64_t>(D, static_cast<std::int64_t>(state.meanSilenceEmbedding.size()));
    for (std::int64_t i = 0; i < frameCount; ++i) {
        // A frame is silent when the probabilities of its speakers add up to less than the
        // threshold, so several weak speakers together can keep it out.
        float sum = 0;
        for (std::int64_t s = 0; s < S; ++s) {
            const std::int64_t at = i * S + s;
            if (at < static_cast<std::int64_t>(preds.size())) sum += preds[sz(at)];
        }
        if (!(sum < config_.silenceThreshold)) continue;
        const auto count = static_cast<float>(state.silenceFrameCount);
        for (std::int64_t d = 0; d < dims; ++d) {
            const std::int64_t at = i * D + d;
            if (at >= static_cast<std::int64_t>(embs.size())) break;
            auto& mean = state.meanSilenceEmbedding[sz(d)];
            // Running mean without stored frames: a mean of 0.2 over 3 frames and a new value of
            // 0.6 give (0.2 * 3 + 0.6) / 4 = 0.3. The count rises after the loop, so the
            // dimensions share one divisor.
            mean = (mean * count + embs[sz(at)]) / (count + 1);
        }
        state.silenceFrameCount += 1;
    }
}

// Picks capacity slots out of n cached frames: score each frame per speaker, adjust the scores,
// select, then gather embeddings and predictions in parallel.
void SortformerStateUpdater::compressSpkcache(SortformerStreamingState& state) const {
    if (!state.spkcachePreds) return;
    const auto S = static_cast<int>(config_.numSpeakers);
    const std::int64_t D = config_.preEncoderDims;
    const auto n = static_cast<int>(state.spkcacheLength);
    const auto capacity = static_cast<int>(config_.spkcacheLen);
    const auto silFrames = static_cast<int>(config_.spkcacheSilFramesPerSpk);
    const auto& cachePreds = *state.spkcachePreds;
    const auto counts = SpeakerCacheSelection::counts(capacity, S, silFrames, config_.strongBoostRate,
                                                      config_.weakBoostRate, config_.minPosScoresRate);

    auto scores = logPredScores(cachePreds, n);
    SpeakerCacheSelection::disableLowScores(cachePreds, scores, n, S, counts.minPos);
    // Favours the frames from position capacity on, the tail where newly popped frames were
    // appended. With a capacity of 188 and 219 frames, those are frames 188 to 218.
    for (std::int64_t i = std::int64_t{capacity} * S; i < std::int64_t{n} * S; ++i) {
        scores[sz(i)] += config_.scoresBoostLatest;
    }
    if (S > 0 && n > 0) {
        // The scores are logarithms, so adding 2 ln 2 weighs like a factor of 4 and ln 2 like a
        // factor of 2. The second call ranks scores that the first has already raised.
        SpeakerCacheSelection::boostTopKScores(scores, n, S, counts.strongK, strongBoost);
        SpeakerCacheSelection::boostTopKScores(scores, n, S, counts.weakK, ln2);
    }
    // Appends silFrames rows of infinite score that outrank finite ones and stand for silence, not
    // for a cached frame. The loop below indexes spkcache by the chosen frame, so it relies on
    // such rows being marked disabled.
    scores.insert(scores.end(), sz(std::int64_t{S} * std::max(silFrames, 0)), std::numeric_limits<float>::infinity());
    const auto chosen = SpeakerCacheSelection::topKIndices(scores, n + std::max(silFrames, 0), S, capacity, silFrames);

    std::vector<float> silence(sz(D), 0.0f);
    std::copy_n(state.meanSilenceEmbedding.begin(),
                std::min<std::size_t>(state.meanSilenceEmbedding.size(), silence.size()), silence.begin());
    std::vector<float> cache;
    std::vector<float> gatheredPreds;
    cache.reserve(sz(std::int64_t{capacity} * D));
    gatheredPreds.reserve(sz(std::int64_t{capacity} * S));
    for (std::size_t slot = 0; slot < chosen.indices.size(); ++slot) {
        // A disabled slot gets the mean silence embedding and zero predictions, so later scoring
        // sees a frame with no active speaker.
        if (chosen.isDisabled[slot]) {
            cache.insert(cache.end(), silence.begin(), silence.end());
            gatheredPreds.insert(gatheredPreds.end(), sz(S), 0.0f);
            continue;
        }
        const std::int64_t frame = chosen.indices[slot];
        cache.insert(cache.end(), state.spkcache.begin() + frame * D, state.spkcache.begin() + (frame + 1) * D);
        gatheredPreds.insert(gatheredPreds.end(), cachePreds.begin() + frame * S, cachePreds.begin() + (frame + 1) * S);
    }
    // Keep the reserved capacity of the cache for the next appends.
    state.spkcache.assign(cache.begin(), cache.end());
    // cachePreds refers to this very vector, so it can be replaced only after the gathering is
    // finished.
    state.spkcachePreds = std::move(gatheredPreds);
    // Relies on the selection having returned capacity slots, since the length is not taken from
    // the gathered data.
    state.spkcacheLength = capacity;
}

// Scores speaker k in a frame as log p[k] plus log(1 - p[j]) over the other speakers, plus ln 2,
// so a frame where k speaks alone ranks highest. For two speakers at 0.9 and 0.1, the first gets
// about 0.48 and the second about -3.91; at 0.9 each, both get about -1.71.
std::vector<float> SortformerStateUpdater::logPredScores(std::span<const float> preds, std::int64_t frameCount) const {
    const std::size_t S = sz(config_.numSpeakers);
    const float t = config_.predScoreThreshold;
    std::vector<float> scores(sz(frameCount) * S);
    std::vector<float> log1P(S);
    for (std::size_t i = 0; i < sz(frameCount); ++i) {
        const float* p = preds.data() + i * S;
        float sum = 0;
        for (std::size_t j = 0; j < S; ++j) {
            // The cap at 1 - t keeps the logarithm finite for a probability of 1, given a positive
            // threshold; the floor below does the same for 0.
            log1P[j] = std::log1p(-std::min(std::max(p[j], 0.0f), 1.0f - t));
            sum += log1P[j];
        }
        for (std::size_t k = 0; k < S; ++k) {
            const float logP = std::log(std::max(p[k], t));
            // The sum covers all speakers, k included, so subtracting log1P[k] takes its own term
            // out again.
            scores[i * S + k] = ((logP - log1P[k]) + ln2) + sum;
        }
    }
    return scores;
}

// Maps 0 to 0.5. A strongly negative input makes the exponential infinite and the result 0, not
// NaN.
std::vector<float> SortformerStateUpdater::applySigmoid(std::span<const float> values) {
    std::vector<float> result(values.size());
    std::transform(values.begin(), values.end(), result.begin(), [](float x) { return 1.0f / (1.0f + std::exp(-x)); });
    return result;
}

}  // namespace velora
