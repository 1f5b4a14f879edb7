// Word spotting over CTC log-probabilities: the dynamic programme that aligns
// one keyword's token sequence (blank, k1, blank, ..., kK, blank) to frames
// starting anywhere, peak picking over where the alignment ends, and merging
// of overlapping hits. Token id -1 is a wildcard matching any stretch of
// frames at no cost. Pure functions over their arguments.
//
//   auto hits = velora::CtcDPAlgorithm::ctcWordSpotMultiple(logProbs, {8, 5}, -15.0f, true, 1024);
#pragma once

#include <cstddef>
#include <vector>

namespace velora {

// One row per encoder frame, one natural-log probability per token id.
using CtcLogProbMatrix = std::vector<std::vector<float>>;

namespace CtcDPAlgorithm {

// An unreachable state, and the level at or below which a predecessor counts as unreachable.
inline constexpr float negativeInfinityScore = -3.4028235e38f;
inline constexpr float unreachableLimit = -1.7014117e38f;

struct SpotHit {
    float score = 0;
    int startFrame = 0;  // inclusive
    int endFrame = 0;    // one past the last frame spent on a keyword token

    bool operator==(const SpotHit&) const = default;
};

// A table of rows × columns in one block: tables[t][i].
template <class T>
class DPTable {
public:
    DPTable(std::size_t rows, std::size_t columns, T fill) : rows_(rows), columns_(columns), cells_(rows * columns, fill) {}

    std::size_t size() const noexcept { return rows_; }
    std::size_t columns() const noexcept { return columns_; }
    T* operator[](std::size_t row) noexcept { return cells_.data() + row * columns_; }
    const T* operator[](std::size_t row) const noexcept { return cells_.data() + row * columns_; }

private:
    std::size_t rows_;
    std::size_t columns_;
    std::vector<T> cells_;
};

// T + 1 rows and K + 1 columns each. dp[t][i]: best log-score of the first i
// tokens ending with frame t - 1; backtrack: its start frame; lastMatch: one
// past the last frame spent on a token or wildcard.
struct DPTables {
    DPTable<float> dp;
    DPTable<int> backtrack;
    DPTable<int> lastMatch;
};

DPTables fillDPTable(const CtcLogProbMatrix& logProbs, const std::vector<int>& keywordTokens, int blankId);

// Ids other than the wildcard.
int nonWildcardCount(const std::vector<int>& keywordTokens);

// Hits sorted by start frame (stably), each folded into the one before when
// that one's end frame reaches its start: the higher score (and its start,
// the earlier hit's on a tie) and the later end.
std::vector<SpotHit> mergeOverlappingHits(std::vector<SpotHit> hits);

// Local maxima of the per-token score over the end row (the best row when
// there is none) at or above minScore; with mergeOverlap, touching or
// overlapping hits are folded into one.
std::vector<SpotHit> ctcWordSpotMultiple(const CtcLogProbMatrix& logProbs, const std::vector<int>& keywordTokens,
                                         float minScore, bool mergeOverlap, int blankId);

}  // namespace CtcDPAlgorithm
}  // namespace velora
