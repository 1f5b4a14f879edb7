/*
 * Folds the model output for one chunk into the streaming state and returns the chunk's
 * fine-grained speaker probabilities. New frames join the FIFO; when it overflows, its oldest
 * frames move to the speaker cache, and when the cache would overflow too, the frames are scored
 * and a cache-sized selection is kept. update() drives this and depends on its order: the cache is
 * written while the FIFO still holds the frames being moved. selectCacheSlots() does the choosing,
 * both for update() and for the standalone compressSpkcache(), and leaves the ranking steps to
 * SpeakerCacheSelection.
 */
#include "velora/diarizer/nemotron3/Nemotron3StateUpdater.h"

#include "velora/diarizer/core/SpeakerCacheSelection.h"
#include "velora/diarizer/nemotron3/Nemotron3Error.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

namespace velora {

namespace {

constexpr float ln2 = 0.6931472f;
constexpr float negativeInfinity = -std::numeric_limits<float>::infinity();
constexpr float positiveInfinity = std::numeric_limits<float>::infinity();

std::size_t sz(std::int64_t value) { return static_cast<std::size_t>(value); }

// Caps the result from above only: the logarithm of infinity becomes the largest float, while the
// logarithm of 0 stays minus infinity. Callers raise the argument to the score threshold first.
float lnClipped(float value) { return std::min(std::log(value), std::numeric_limits<float>::max()); }

// Checks a minimum, not an exact size, because the model outputs cover the full packed grid and
// usually hold more rows than are valid.
void requireValues(std::span<const float> values, std::int64_t needed, const char* name) {
    if (static_cast<std::int64_t>(values.size()) < needed) {
        throw Nemotron3Error::inferenceFailed(std::string(name) + " has " + std::to_string(values.size()) +
                                              " values, expected at least " + std::to_string(needed));
    }
}

// Positions and counts are in frames of `width` values. The source range is not checked here, so
// callers must have verified the size; zero or negative counts append nothing.
void appendFrames(std::vector<float>& to, std::span<const float> from, std::int64_t firstFrame, std::int64_t frames,
                  std::int64_t width) {
    if (frames <= 0) return;
    auto begin = from.begin() + firstFrame * width;
    to.insert(to.end(), begin, begin + frames * width);
}

}  // namespace

Nemotron3StateUpdater::Nemotron3StateUpdater(Nemotron3Config config, std::vector<float> silenceEmbedding)
    : config_(std::move(config)), silenceEmbedding_(std::move(silenceEmbedding)) {}

Nemotron3StateUpdater::CompressionCounts Nemotron3StateUpdater::compressionCounts() const noexcept {
    return SpeakerCacheSelection::counts(config_.spkcacheLen, config_.numSpeakers, config_.spkcacheSilFramesPerSpk,
                                         config_.strongBoostRate, config_.weakBoostRate, config_.minPosScoresRate);
}

// The explicit checks come before the first write to `state`, so a call they reject leaves it as
// it was. `lc` and `rc` are the encoder frames at the start and end of the chunk that are context
// and are not added to the state.
Nemotron3ChunkResult Nemotron3StateUpdater::update(Nemotron3StreamingState& state,
                                                   std::span<const float> chunkEmbeddings, int chunkEncLength,
                                                   std::span<const float> predictions,
                                                   std::span<const float> highResPredictions, int lc, int rc) const {
    const std::int64_t S = config_.numSpeakers;
    const std::int64_t D = config_.preEncoderDims;
    const std::int64_t U = config_.upsampleFactor;
    const std::int64_t E = config_.chunkEncFrames();
    const std::int64_t sL = state.spkcacheLength;
    const std::int64_t fL = state.fifoLength;

    if (lc < 0 || rc < 0 || lc + rc > E) {
        throw Nemotron3Error::invalidState("contexts " + std::to_string(lc) + " + " + std::to_string(rc) +
                                           " do not fit a chunk of " + std::to_string(E) + " frames");
    }
    // The copies below compute offsets from these lengths without further checks, so the matrices
    // must have their full configured size even when few frames are valid.
    if (sL < 0 || sL > config_.spkcacheLen || fL < 0 || fL > config_.fifoLen ||
        state.spkcache.size() != sz(config_.spkcacheLen * D) || state.spkcachePreds.size() != sz(config_.spkcacheLen * S) ||
        state.fifo.size() != sz(config_.fifoLen * D) || state.fifoPreds.size() != sz(config_.fifoLen * S)) {
        throw Nemotron3Error::invalidState("streaming state does not match the configuration");
    }
    if (static_cast<std::int64_t>(silenceEmbedding_.size()) < D) {
        throw Nemotron3Error::invalidState("silence embedding has " + std::to_string(silenceEmbedding_.size()) +
                                           " values, expected " + std::to_string(D));
    }

    const std::int64_t coreMax = E - lc - rc;
    // Frames after the left context, without the right one. With E = 10, lc = 1 and rc = 2 at most
    // 7 count: a length of 10 gives 7, a length of 5 gives 4 and a length of 1 gives 0.
    const std::int64_t valid = std::min<std::int64_t>(std::max<std::int64_t>(std::int64_t{chunkEncLength} - lc, 0), coreMax);
    const std::int64_t chunkStart = sL + fL + lc;
    requireValues(predictions, S * (chunkStart + valid), "speaker_preds");
    // The fine-grained output has U rows per encoder frame, so the same position needs U times as
    // many values.
    requireValues(highResPredictions, U * S * (chunkStart + valid), "speaker_preds_10ms");
    requireValues(chunkEmbeddings, D * (lc + valid), "chunk_pre_encode_embs");

    Nemotron3ChunkResult result;
    result.numSpeakers = static_cast<int>(S);
    result.frameCount = static_cast<int>(U * valid);
    appendFrames(result.probabilities, highResPredictions, U * chunkStart, U * valid, S);

    // Probabilities of the grown FIFO (its valid frames, then the chunk's new
    // ones) always come from this run's output. Embeddings are not gathered:
    // frame j of the grown FIFO is FIFO frame j below fL, else chunk frame lc + j − fL.
    const std::int64_t L = fL + valid;
    std::vector<float> grownPreds;
    grownPreds.reserve(sz(L * S));
    // The rows between the two ranges are the chunk's left context and are skipped. With sL = 4,
    // fL = 3, lc = 1 and valid = 2, rows 4 to 6 and then 8 to 9 are taken.
    appendFrames(grownPreds, predictions, sL, fL, S);
    appendFrames(grownPreds, predictions, chunkStart, valid, S);
    // Returns a pointer into the live FIFO for j below fL, so such frames must be read before the
    // FIFO is shifted.
    auto grownEmbedding = [&](std::int64_t j) {
        return j < fL ? state.fifo.data() + j * D : chunkEmbeddings.data() + (lc + j - fL) * D;
    };

    std::int64_t pop = 0;
    if (L > config_.fifoLen) {
        // Moves at least a whole update period, so compression does not run for each chunk, but no
        // more than exists. With fifoLen = 10, a period of 4, fL = 8 and valid = 5, L is 13, the
        // excess is 3, 4 frames leave and 9 stay.
        pop = std::min<std::int64_t>(std::max<std::int64_t>(config_.spkcacheUpdatePeriod, L - config_.fifoLen), L);
    }
    // A chunk without new frames empties the FIFO into the cache, even when the FIFO is not full.
    if (valid == 0) pop = fL;

    // The cache first, while the FIFO still holds the popped frames.
    const std::int64_t X = sL + pop;
    // A cache that is filled exactly needs no compression; the frames are appended in the other
    // branch.
    if (X > config_.spkcacheLen) {
        std::vector<float> candidatePreds;
        candidatePreds.reserve(sz(X * S));
        // Until the first compression the model's own view of the cached frames is fresher.
        appendFrames(candidatePreds, state.spkcacheCompressed ? std::span<const float>(state.spkcachePreds) : predictions,
                     0, sL, S);
        // Candidates are numbered with the cached frames first and the popped ones after them, the
        // numbering that the chosen indices use below.
        candidatePreds.insert(candidatePreds.end(), grownPreds.begin(), grownPreds.begin() + pop * S);

        const auto chosen = selectCacheSlots(candidatePreds, static_cast<int>(X));
        // The new cache is built beside the old one (slots read old frames in
        // any order), in a buffer each thread keeps: every slot is written
        // whole, and a fresh half-megabyte buffer per chunk costs more in page
        // faults than the whole compression.
        thread_local std::vector<float> cache;
        cache.resize(sz(std::int64_t{config_.spkcacheLen} * D));
        // Slots filled with silence skip the copy of probabilities and so keep these zeros.
        // Clearing is possible here because candidatePreds already has its own copy of the old
        // values.
        std::fill(state.spkcachePreds.begin(), state.spkcachePreds.end(), 0.0f);
        for (std::int64_t slot = 0; slot < config_.spkcacheLen; ++slot) {
            float* target = cache.data() + slot * D;
            if (chosen.isDisabled[sz(slot)]) {
                std::copy_n(silenceEmbedding_.begin(), D, target);
                continue;
            }
            const std::int64_t frame = chosen.indices[sz(slot)];
            // Undoes the candidate numbering: below sL the frame is in the old cache, otherwise it
            // is frame − sL of the grown FIFO.
            const float* source = frame < sL ? state.spkcache.data() + frame * D : grownEmbedding(frame - sL);
            std::copy_n(source, D, target);
            std::copy_n(candidatePreds.begin() + frame * S, S, state.spkcachePreds.begin() + slot * S);
        }
        // Done after the last read from the old cache. The old buffer passes to this thread and
        // serves as scratch space for its next compression.
        state.spkcache.swap(cache);
        state.spkcacheLength = config_.spkcacheLen;
        // From now on the stored probabilities are used for cached frames, because the compressed
        // cache no longer follows the order of arrival.
        state.spkcacheCompressed = true;
    } else if (pop > 0) {
        for (std::int64_t j = 0; j < pop; ++j) std::copy_n(grownEmbedding(j), D, state.spkcache.begin() + (sL + j) * D);
        std::copy(grownPreds.begin(), grownPreds.begin() + pop * S, state.spkcachePreds.begin() + sL * S);
        state.spkcacheLength = static_cast<int>(X);
    }

    // The FIFO keeps grown frames pop ..< L: its own surviving frames move to
    // the front, the chunk's remaining ones follow, zeros after them.
    const std::int64_t keptOwn = std::max<std::int64_t>(fL - pop, 0);
    // The ranges may overlap; a forward copy is correct because the destination lies before the
    // source. In the example of 4 popped frames out of 8, frames 4 to 7 move to 0 to 3.
    if (pop > 0 && keptOwn > 0) std::copy(state.fifo.begin() + pop * D, state.fifo.begin() + fL * D, state.fifo.begin());
    // Starts at fL or later, so it reads from the chunk and not from the FIFO just shifted. If pop
    // exceeds fL, the first new frames went straight to the cache and are left out here.
    for (std::int64_t j = std::max(pop, fL); j < L; ++j) {
        std::copy_n(grownEmbedding(j), D, state.fifo.begin() + (j - pop) * D);
    }
    std::fill(state.fifo.begin() + (L - pop) * D, state.fifo.end(), 0.0f);
    std::fill(state.fifoPreds.begin(), state.fifoPreds.end(), 0.0f);
    std::copy(grownPreds.begin() + pop * S, grownPreds.end(), state.fifoPreds.begin());
    state.fifoLength = static_cast<int>(L - pop);
    return result;
}

// Scores each frame and speaker pair, adjusts the scores and picks K entries. The order matters:
// low scores are disabled before the boosts, so the boosts work on what is left.
Nemotron3StateUpdater::TopK Nemotron3StateUpdater::selectCacheSlots(std::span<const float> preds,
                                                                    int frameCount) const {
    const int S = config_.numSpeakers;
    const int K = config_.spkcacheLen;
    const int silFrames = std::max(config_.spkcacheSilFramesPerSpk, 0);
    const auto counts = compressionCounts();

    auto scores = logPredScores(preds, frameCount);
    disableLowScores(preds, scores, frameCount, counts.minPos);
    // Favours the frames from index K on, which are the newest. With K = 100, 120 frames and 8
    // speakers, that is entries 800 to 959; disabled entries are left alone.
    if (config_.scoresBoostLatest > 0 && frameCount > K) {
        for (std::int64_t i = std::int64_t{K} * S; i < std::int64_t{frameCount} * S; ++i) {
            if (scores[sz(i)] != negativeInfinity) scores[sz(i)] += config_.scoresBoostLatest;
        }
    }
    boostTopKScores(scores, frameCount, counts.strongK, 2.0f);
    boostTopKScores(scores, frameCount, counts.weakK, 1.0f);
    // Adds silFrames rows that outrank all finite scores, which reserves room for silence. The
    // frame count passed on must include them: 3 rows for 8 speakers add 24 entries.
    scores.insert(scores.end(), sz(std::int64_t{silFrames} * S), positiveInfinity);
    return topKIndices(scores, frameCount + silFrames, K);
}

// Makes the same selection as update() but on one contiguous embedding matrix, and returns new
// matrices without touching a streaming state. Both inputs must hold frameCount rows, since sizes
// are not checked.
Nemotron3StateUpdater::CompressedCache Nemotron3StateUpdater::compressSpkcache(std::span<const float> embs,
                                                                               std::span<const float> preds,
                                                                               int frameCount) const {
    const int S = config_.numSpeakers;
    const std::int64_t D = config_.preEncoderDims;
    const int K = config_.spkcacheLen;
    const auto chosen = selectCacheSlots(preds, frameCount);
    CompressedCache result{std::vector<float>(sz(K * D), 0.0f), std::vector<float>(sz(std::int64_t{K} * S), 0.0f)};
    for (std::int64_t slot = 0; slot < K; ++slot) {
        auto cacheSlot = result.cache.begin() + slot * D;
        if (chosen.isDisabled[sz(slot)]) {
            std::copy_n(silenceEmbedding_.begin(), D, cacheSlot);
            continue;
        }
        const std::int64_t frame = chosen.indices[sz(slot)];
        std::copy_n(embs.begin() + frame * D, D, cacheSlot);
        std::copy_n(preds.begin() + frame * S, S, result.cachePreds.begin() + slot * S);
    }
    return result;
}

// A score is high when speaker k is active and the others are silent: ln p of k, plus ln(1 − p) of
// the others, plus ln 2. For two speakers at 0.9 and 0.1 with a lower threshold, the first gets
// about 0.48 and the second about −3.91.
std::vector<float> Nemotron3StateUpdater::logPredScores(std::span<const float> preds, int frameCount) const {
    const std::size_t S = sz(config_.numSpeakers);
    const float t = config_.predScoreThreshold;
    std::vector<float> scores(sz(frameCount) * S);
    std::vector<float> log1P(S);
    for (std::size_t i = 0; i < sz(frameCount); ++i) {
        const float* p = preds.data() + i * S;
        float sum = 0;
        for (std::size_t j = 0; j < S; ++j) {
            // A positive threshold keeps the logarithm finite when a probability is exactly 1.
            // fmax also returns the threshold when the probability is NaN, so NaN does not spread
            // through the sum.
            log1P[j] = lnClipped(std::fmax(1.0f - p[j], t));
            sum += log1P[j];
        }
        for (std::size_t k = 0; k < S; ++k) {
            const float logP = lnClipped(std::fmax(p[k], t));
            // The sum covers all speakers, so subtracting log1P[k] removes k's own silence term,
            // which saves summing the others again for each k.
            scores[i * S + k] = (sum + (logP - log1P[k])) + ln2;
        }
    }
    return scores;
}

void Nemotron3StateUpdater::disableLowScores(std::span<const float> preds, std::vector<float>& scores,
                                             int frameCount, int minPosScores) const {
    SpeakerCacheSelection::disableLowScores(preds, scores, frameCount, config_.numSpeakers, minPosScores);
}

// The factor counts in units of ln 2, so the 2.0 of the strong pass is a boost of about 1.386 and
// the 1.0 of the weak pass about 0.693.
void Nemotron3StateUpdater::boostTopKScores(std::vector<float>& scores, int frameCount, int k,
                                            float scaleFactor) const {
    SpeakerCacheSelection::boostTopKScores(scores, frameCount, config_.numSpeakers, k, scaleFactor * ln2);
}

Nemotron3StateUpdater::TopK Nemotron3StateUpdater::topKIndices(const std::vector<float>& scores, int frameCount,
                                                               int k) const {
    return SpeakerCacheSelection::topKIndices(scores, frameCount, config_.numSpeakers, k,
                                              config_.spkcacheSilFramesPerSpk);
}

}  // namespace velora
