/*
 * Finds where a token sequence best fits a matrix of CTC log-probabilities. ctcWordSpotMultiple
 * has fillDPTable score the best alignment ending at each frame, reads the column for the complete
 * keyword, turns its peaks into hits and can fold overlapping ones together. The tables carry
 * start and end frames along with the scores, so no path has to be walked back afterwards. Nothing
 * is kept between calls.
 */
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcDPAlgorithm.h"

#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.h"

#include <algorithm>

namespace velora::CtcDPAlgorithm {

namespace {

constexpr float NEG = negativeInfinityScore;

enum class SymbolKind { token, blank, wildcard };

struct ExpandedSymbol {
    SymbolKind kind = SymbolKind::blank;
    int id = 0;
};

// blank, s1, blank, s2, ..., blank, sK, blank.
std::vector<ExpandedSymbol> buildExpandedSequence(const std::vector<int>& keywordTokens) {
    std::vector<ExpandedSymbol> sequence;
    sequence.reserve(2 * keywordTokens.size() + 1);
    sequence.push_back({SymbolKind::blank, 0});
    for (int token : keywordTokens) {
        if (token == ContextBiasingConstants::wildcardTokenId) {
            sequence.push_back({SymbolKind::wildcard, token});
        } else {
            sequence.push_back({SymbolKind::token, token});
        }
        sequence.push_back({SymbolKind::blank, 0});
    }
    return sequence;
}

// A blank id outside the row costs nothing, while a token id outside it scores NEG. Adding that to
// a reachable score leaves the state below unreachableLimit, so the next frame cannot continue
// from it.
float emission(const ExpandedSymbol& symbol, const std::vector<float>& row, int blankId) {
    const int width = static_cast<int>(row.size());
    switch (symbol.kind) {
        case SymbolKind::blank: return blankId >= 0 && blankId < width ? row[blankId] : 0.0f;
        case SymbolKind::wildcard: return 0.0f;
        case SymbolKind::token: return symbol.id >= 0 && symbol.id < width ? row[symbol.id] : NEG;
    }
    return NEG;
}

// A repeated token must pass through the blank between its two copies.
bool skipAllowed(const std::vector<ExpandedSymbol>& sequence, std::size_t j) {
    // A skip jumps from j - 2 straight to j, leaving out the symbol between. Landing on a blank is
    // refused because that would drop a token. For {8, 5} the move from 8 to 5 is allowed; for {8,
    // 8} it is not, as the two copies would be read as one.
    if (j < 2) return false;
    const auto& current = sequence[j];
    const auto& before = sequence[j - 2];
    switch (current.kind) {
        case SymbolKind::blank: return false;
        case SymbolKind::wildcard: return before.kind != SymbolKind::wildcard;
        case SymbolKind::token:
            return before.kind == SymbolKind::wildcard || (before.kind == SymbolKind::token && before.id != current.id);
    }
    return false;
}

}  // namespace

int nonWildcardCount(const std::vector<int>& keywordTokens) {
    return static_cast<int>(std::count_if(keywordTokens.begin(), keywordTokens.end(), [](int token) {
        return token != ContextBiasingConstants::wildcardTokenId;
    }));
}

// Row t describes the state after t frames, so frame t - 1 is read when row t is filled. Column 0,
// the empty prefix, scores 0 in every row; the other columns start unreachable.
DPTables fillDPTable(const CtcLogProbMatrix& logProbs, const std::vector<int>& keywordTokens, int blankId) {
    const std::size_t T = logProbs.size();
    const std::size_t K = keywordTokens.size();
    DPTables tables{DPTable<float>(T + 1, K + 1, NEG), DPTable<int>(T + 1, K + 1, 0), DPTable<int>(T + 1, K + 1, 0)};
    for (std::size_t t = 0; t <= T; ++t) tables.dp[t][0] = 0.0f;
    if (K == 0) return tables;

    const auto sequence = buildExpandedSequence(keywordTokens);
    const std::size_t S = sequence.size();
    // Each row of the alignment needs only the row before, so two rows of
    // scores, start frames and last token frames are enough.
    std::vector<float> alpha(S, NEG);
    std::vector<int> startAt(S, 0);
    std::vector<int> lastAt(S, 0);
    std::vector<float> nextAlpha(S, NEG);
    std::vector<int> nextStartAt(S, 0);
    std::vector<int> nextLastAt(S, 0);
    std::vector<bool> skips(S);
    for (std::size_t j = 0; j < S; ++j) skips[j] = skipAllowed(sequence, j);

    const auto record = [&](std::size_t t) {
        for (std::size_t i = 1; i <= K; ++i) {
            const std::size_t token = 2 * i - 1;
            // The first i tokens may end on token i itself or on the blank after it. On a tie the
            // token wins.
            const std::size_t chosen = alpha[token] >= alpha[2 * i] ? token : 2 * i;
            tables.dp[t][i] = alpha[chosen];
            tables.backtrack[t][i] = startAt[chosen];
            tables.lastMatch[t][i] = lastAt[chosen];
        }
    };
    // The leading blank is free: the term may begin at any frame.
    alpha[0] = 0.0f;
    record(0);
    for (std::size_t t = 1; t <= T; ++t) {
        const auto& row = logProbs[t - 1];
        nextAlpha[0] = 0.0f;
        // After t frames, a term leaving the leading blank consumes frame t first, so t is the
        // start frame it inherits.
        nextStartAt[0] = static_cast<int>(t);
        nextLastAt[0] = 0;
        for (std::size_t j = 1; j < S; ++j) {
            // Staying, advancing one symbol and skipping a blank compete here. The strict
            // comparisons let the earlier candidate win a tie, so staying comes first.
            float best = alpha[j];
            std::size_t from = j;
            if (alpha[j - 1] > best) {
                best = alpha[j - 1];
                from = j - 1;
            }
            if (skips[j] && alpha[j - 2] > best) {
                best = alpha[j - 2];
                from = j - 2;
            }
            // Stopping here keeps further log-probabilities from being added to an unreachable
            // score, which could overflow to minus infinity.
            if (best <= unreachableLimit) {
                nextAlpha[j] = NEG;
                nextStartAt[j] = 0;
                nextLastAt[j] = 0;
                continue;
            }
            nextAlpha[j] = emission(sequence[j], row, blankId) + best;
            nextStartAt[j] = startAt[from];
            // Blanks carry the old value on, so silence after the last token does not stretch the
            // hit. Tokens and wildcards store t, one past the frame just used.
            nextLastAt[j] = sequence[j].kind == SymbolKind::blank ? lastAt[from] : static_cast<int>(t);
        }
        // The swap must wait until the row is complete, because the loop reads the previous row at
        // j, j - 1 and j - 2. The old values left in the next buffers do no harm: each entry is
        // overwritten on the next pass.
        alpha.swap(nextAlpha);
        startAt.swap(nextStartAt);
        lastAt.swap(nextLastAt);
        record(t);
    }
    return tables;
}

std::vector<SpotHit> mergeOverlappingHits(std::vector<SpotHit> hits) {
    std::stable_sort(hits.begin(), hits.end(),
                     [](const SpotHit& a, const SpotHit& b) { return a.startFrame < b.startFrame; });
    std::vector<SpotHit> merged;
    for (const auto& hit : hits) {
        // The test uses the merged end, so a chain of hits can collapse into one. A hit scoring -2
        // over frames 3 to 7 and one scoring -1 over 7 to 9 become -1 over 7 to 9: the winner's
        // start replaces the earlier one.
        if (!merged.empty() && merged.back().endFrame >= hit.startFrame) {
            auto& last = merged.back();
            const bool currentWins = hit.score > last.score;
            last = SpotHit{currentWins ? hit.score : last.score, currentWins ? hit.startFrame : last.startFrame,
                           std::max(last.endFrame, hit.endFrame)};
        } else {
            merged.push_back(hit);
        }
    }
    return merged;
}

std::vector<SpotHit> ctcWordSpotMultiple(const CtcLogProbMatrix& logProbs, const std::vector<int>& keywordTokens,
                                         float minScore, bool mergeOverlap, int blankId) {
    const std::size_t T = logProbs.size();
    const std::size_t K = keywordTokens.size();
    if (K == 0 || T == 0) return {};
    const auto tables = fillDPTable(logProbs, keywordTokens, blankId);
    const int count = nonWildcardCount(keywordTokens);
    // Dividing by the tokens that carry a cost makes terms of different lengths comparable. A
    // keyword made of wildcards alone divides by 1 instead of 0.
    const float divisor = count > 0 ? static_cast<float>(count) : 1.0f;
    if (T < K) return {};

    const auto score = [&](std::size_t t) { return tables.dp[t][K] / divisor; };
    const auto hitAt = [&](std::size_t t) { return SpotHit{score(t), tables.backtrack[t][K], tables.lastMatch[t][K]}; };
    std::vector<SpotHit> hits;
    // Each token or wildcard uses at least one frame, so no row before K can hold a complete
    // keyword. NEG stands in for the neighbours beyond both ends, which lets the first and last
    // rows be peaks. Scores -3, -2, -2, -4 give one hit, at the second -2.
    for (std::size_t t = K; t <= T; ++t) {
        const float current = score(t);
        const float previous = t > K ? score(t - 1) : NEG;
        const float next = t < T ? score(t + 1) : NEG;
        // A plateau yields its last row only.
        if (previous <= current && next < current && current >= minScore) hits.push_back(hitAt(t));
    }
    if (hits.empty()) {
        float bestScore = NEG;
        std::size_t bestRow = 0;
        for (std::size_t t = K; t <= T; ++t) {
            if (score(t) > bestScore) {
                bestScore = score(t);
                bestRow = t;
            }
        }
        if (bestScore >= minScore) hits.push_back(hitAt(bestRow));
    }
    return mergeOverlap ? mergeOverlappingHits(std::move(hits)) : hits;
}

}  // namespace velora::CtcDPAlgorithm
