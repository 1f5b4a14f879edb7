/*
 * Works on flat score matrices to decide which frames of each speaker stay in a cache of limited
 * size. counts() turns a configuration into limits, disableLowScores() and boostTopKScores() edit
 * the scores in place, and topKIndices() reads them to pick the surviving slots. The steps
 * communicate through the scores alone: negative infinity written by one step excludes that entry
 * from the later ones. The input is indexed as frame × numSpeakers + speaker, while the final
 * selection ranks and returns entries speaker by speaker.
 */
#include "velora/diarizer/core/SpeakerCacheSelection.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace velora::SpeakerCacheSelection {

namespace {

constexpr float negativeInfinity = -std::numeric_limits<float>::infinity();

std::size_t sz(std::int64_t value) { return static_cast<std::size_t>(value); }

// A rate × size product as a count: truncated toward zero and kept within
// 0 ... INT32_MAX, so an odd configuration never converts an out-of-range float.
int clampedCount(float product) {
    // NaN has to be caught before the cast, because converting it to int is undefined.
    if (std::isnan(product) || product <= 0) return 0;
    // 2147483520 is the largest float below 2^31, so this value and everything above it, infinity
    // included, becomes INT32_MAX.
    if (product >= 2147483520.0f) return std::numeric_limits<std::int32_t>::max();
    return static_cast<int>(product);
}

// NaN ranks below everything so selections keep a strict order.
float rankKey(float score) { return std::isnan(score) ? negativeInfinity : score; }

}  // namespace

Counts counts(int spkcacheLen, int numSpeakers, int silFramesPerSpk, float strongBoostRate, float weakBoostRate,
              float minPosScoresRate) noexcept {
    // Integer division drops the remainder: 188 / 4 - 3 gives 44, and a rate of 0.75 then gives
    // 33. A block smaller than its silence frames goes negative, which clampedCount turns into 0
    // for positive rates.
    const int perSpk = spkcacheLen / std::max(numSpeakers, 1) - std::max(silFramesPerSpk, 0);
    const auto perSpkF = static_cast<float>(perSpk);
    return {clampedCount(strongBoostRate * perSpkF), clampedCount(weakBoostRate * perSpkF),
            clampedCount(minPosScoresRate * perSpkF)};
}

void disableLowScores(std::span<const float> preds, std::vector<float>& scores, int frameCount, int numSpeakers,
                      int minPosScores) {
    const std::size_t S = sz(numSpeakers);
    if (S == 0) return;
    // Counted in a pass of its own because the second pass needs each speaker's full count before
    // it overwrites scores.
    std::vector<int> positives(S, 0);
    for (std::size_t i = 0; i < sz(frameCount) * S; ++i) {
        if (preds[i] > 0.5f && scores[i] > 0) ++positives[i % S];
    }
    for (std::size_t i = 0; i < sz(frameCount) * S; ++i) {
        // The negated test also disables entries whose prediction is NaN.
        if (!(preds[i] > 0.5f)) {
            scores[i] = negativeInfinity;
        } else if (scores[i] <= 0 && positives[i % S] >= minPosScores) {
            scores[i] = negativeInfinity;
        }
    }
}

void boostTopKScores(std::vector<float>& scores, int frameCount, int numSpeakers, int k, float boost) {
    if (k <= 0 || frameCount <= 0) return;
    k = std::min(k, frameCount);
    const std::size_t S = sz(numSpeakers);
    std::vector<int> candidates;
    candidates.reserve(sz(frameCount));
    for (std::size_t speaker = 0; speaker < S; ++speaker) {
        candidates.clear();
        for (int frame = 0; frame < frameCount; ++frame) {
            // Disabled entries are left out so they can't use up one of the k boosts.
            if (scores[sz(frame) * S + speaker] != negativeInfinity) candidates.push_back(frame);
        }
        if (static_cast<int>(candidates.size()) > k) {
            // Higher score first, the earlier frame on ties.
            auto better = [&](int a, int b) {
                const float sa = rankKey(scores[sz(a) * S + speaker]);
                const float sb = rankKey(scores[sz(b) * S + speaker]);
                return sa > sb || (sa == sb && a < b);
            };
            // Moves the k best candidates to the front in no particular order, which is enough
            // because each gets the same boost.
            std::nth_element(candidates.begin(), candidates.begin() + (k - 1), candidates.end(), better);
            candidates.resize(sz(k));
        }
        for (int frame : candidates) scores[sz(frame) * S + speaker] += boost;
    }
}

TopK topKIndices(const std::vector<float>& scores, int frameCount, int numSpeakers, int k, int silFrames) {
    if (k < 1) return {};
    const std::int64_t S = numSpeakers;
    const std::int64_t total = std::int64_t{frameCount} * S;
    const std::int64_t m = std::min<std::int64_t>(total, k);
    silFrames = std::max(silFrames, 0);

    // Flat index = frame + frameCount × speaker (speaker-major).
    auto scoreAt = [&](std::int64_t flat) {
        // With 5 frames and 2 speakers, flat index 7 is frame 2 of speaker 1, stored at scores[2 ×
        // 2 + 1].
        return rankKey(scores[sz((flat % frameCount) * S + flat / frameCount)]);
    };
    std::vector<std::int64_t> flat(sz(std::max<std::int64_t>(total, 0)));
    for (std::int64_t i = 0; i < total; ++i) flat[sz(i)] = i;
    if (m > 0 && m < total) {
        auto better = [&](std::int64_t a, std::int64_t b) {
            const float sa = scoreAt(a);
            const float sb = scoreAt(b);
            return sa > sb || (sa == sb && a < b);
        };
        std::nth_element(flat.begin(), flat.begin() + (m - 1), flat.end(), better);
    }
    flat.resize(sz(std::max<std::int64_t>(m, 0)));

    // Enabled entries in ascending flat order, then the disabled ones.
    std::vector<std::int64_t> enabled;
    enabled.reserve(flat.size());
    for (std::int64_t index : flat) {
        // rankKey maps NaN to negative infinity, so NaN entries are dropped here as well.
        if (scoreAt(index) != negativeInfinity) enabled.push_back(index);
    }
    // nth_element leaves the winners unordered; sorting restores speaker order and, within a
    // speaker, time order.
    std::sort(enabled.begin(), enabled.end());

    // Slots start disabled with index 0, so those beyond the enabled entries need no further work.
    TopK result{std::vector<int>(sz(k), 0), std::vector<bool>(sz(k), true)};
    for (std::size_t slot = 0; slot < enabled.size(); ++slot) {
        const std::int64_t frame = enabled[slot] % frameCount;
        // A padding frame keeps its slot but stays disabled: with 10 frames and silFrames 3,
        // frames 7 to 9 are skipped here and no other entry takes their place.
        if (frame >= frameCount - silFrames) continue;
        result.indices[slot] = static_cast<int>(frame);
        result.isDisabled[slot] = false;
    }
    return result;
}

}  // namespace velora::SpeakerCacheSelection
