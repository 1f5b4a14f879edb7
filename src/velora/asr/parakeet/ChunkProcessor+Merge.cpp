// Joining the token lists of overlapping chunks, and the vocabulary tables
// the join relies on.
#include <algorithm>
#include <cmath>
#include <map>

#include "velora/asr/parakeet/ChunkProcessor.h"
#include "velora/asr/parakeet/PieceText.h"
#include "velora/asr/parakeet/SequenceMatcher.h"

namespace velora {

namespace {

constexpr double secondsPerFrame = 0.08;

// One token of an overlap region with its position in its own chunk's list.
struct IndexedToken {
    size_t index = 0;
    FrameToken token;
    double start = 0.0;  // seconds
};

double startSeconds(const FrameToken& token) { return static_cast<double>(token.timestamp) * secondsPerFrame; }

bool isSafe(const std::unordered_set<int64_t>& safeIds, const FrameToken& token) {
    return safeIds.contains(token.token);
}

void append(std::vector<FrameToken>& output, const std::vector<FrameToken>& tokens, size_t from, size_t to) {
    if (from < to) output.insert(output.end(), tokens.begin() + from, tokens.begin() + to);
}

// The nearest position at or before `index` that opens a word.
std::optional<size_t> wordInitialIndex(const std::vector<FrameToken>& tokens, size_t index,
                                       const std::unordered_set<int64_t>& safeIds) {
    if (tokens.empty()) return std::nullopt;
    for (size_t position = std::min(index, tokens.size() - 1) + 1; position-- > 0;) {
        if (isSafe(safeIds, tokens[position])) return position;
    }
    return std::nullopt;
}

// Removes the last word (from its last word-opening token on).
bool popSeamWord(std::vector<FrameToken>& tokens, const std::unordered_set<int64_t>& safeIds) {
    for (size_t position = tokens.size(); position-- > 0;) {
        if (isSafe(safeIds, tokens[position])) {
            tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(position), tokens.end());
            return true;
        }
    }
    return false;
}

class OverlapMatcher {
public:
    OverlapMatcher(double tolerance, const ChunkProcessor::CaseVariantIds& caseVariantIds)
        : tolerance_(tolerance),
          caseVariantIds_(caseVariantIds && !caseVariantIds->empty() ? &*caseVariantIds : nullptr) {}

    bool operator()(const IndexedToken& a, const IndexedToken& b) const {
        return sameWord(a.token.token, b.token.token) && std::fabs(a.start - b.start) < tolerance_;
    }

private:
    bool sameWord(int64_t a, int64_t b) const {
        if (a == b) return true;
        if (!caseVariantIds_) return false;
        const auto first = caseVariantIds_->find(a);
        const auto second = caseVariantIds_->find(b);
        return first != caseVariantIds_->end() && second != caseVariantIds_->end() && first->second == second->second;
    }

    double tolerance_;
    const std::unordered_map<int64_t, int64_t>* caseVariantIds_;
};

using AlignedPairs = std::vector<std::pair<size_t, size_t>>;

// The longest run of consecutive matches along one diagonal; the first found
// wins among equally long runs.
AlignedPairs longestDiagonalRun(const std::vector<IndexedToken>& left, const std::vector<IndexedToken>& right,
                                const OverlapMatcher& matches) {
    size_t bestLeft = 0, bestRight = 0, bestLength = 0;
    for (size_t i = 0; i < left.size(); ++i) {
        for (size_t j = 0; j < right.size(); ++j) {
            size_t length = 0;
            while (i + length < left.size() && j + length < right.size() && matches(left[i + length], right[j + length])) {
                ++length;
            }
            if (length > bestLength) {
                bestLeft = i;
                bestRight = j;
                bestLength = length;
            }
        }
    }
    AlignedPairs run;
    for (size_t k = 0; k < bestLength; ++k) run.emplace_back(bestLeft + k, bestRight + k);
    return run;
}

// Splices the two chunks along aligned overlap positions: matched tokens come
// from the left chunk, the fuller side fills each stretch between matches, and
// the word at the seam is taken whole from one chunk.
std::vector<FrameToken> mergeUsingMatches(const AlignedPairs& matches, const std::vector<IndexedToken>& overlapLeft,
                                          const std::vector<IndexedToken>& overlapRight,
                                          const std::vector<FrameToken>& left, const std::vector<FrameToken>& right,
                                          const ChunkProcessor::SpliceSafeTokenIds& spliceSafeTokenIds) {
    std::vector<FrameToken> output;
    if (matches.empty()) return output;
    std::vector<size_t> leftPositions, rightPositions;
    for (const auto& [l, r] : matches) {
        leftPositions.push_back(overlapLeft[l].index);
        rightPositions.push_back(overlapRight[r].index);
    }

    append(output, left, 0, leftPositions.front());
    for (size_t k = 0; k < matches.size(); ++k) {
        output.push_back(left[leftPositions[k]]);
        if (k + 1 == matches.size()) break;
        const size_t leftGap = leftPositions[k + 1] > leftPositions[k] + 1 ? leftPositions[k + 1] - leftPositions[k] - 1 : 0;
        const size_t rightGap =
            rightPositions[k + 1] > rightPositions[k] + 1 ? rightPositions[k + 1] - rightPositions[k] - 1 : 0;
        if (rightGap > leftGap) {
            append(output, right, rightPositions[k] + 1, rightPositions[k + 1]);
        } else {
            append(output, left, leftPositions[k] + 1, leftPositions[k + 1]);
        }
    }

    const size_t lastLeft = leftPositions.back();
    const size_t lastRight = rightPositions.back();
    const size_t tail = lastRight + 1;
    if (tail >= right.size()) return output;
    if (!spliceSafeTokenIds || isSafe(*spliceSafeTokenIds, right[tail])) {
        append(output, right, tail, right.size());
        return output;
    }

    // The right chunk's tail continues the word of the last match: take that
    // word whole, from the right chunk when it holds the word's start.
    const auto& safeIds = *spliceSafeTokenIds;
    const auto wordStart = wordInitialIndex(right, lastRight, safeIds);
    if (wordStart && popSeamWord(output, safeIds)) {
        append(output, right, *wordStart, right.size());
        return output;
    }
    for (size_t position = lastLeft + 1; position < left.size() && !isSafe(safeIds, left[position]); ++position) {
        output.push_back(left[position]);
    }
    size_t resume = tail;
    while (resume < right.size() && !isSafe(safeIds, right[resume])) ++resume;
    append(output, right, resume < right.size() ? resume : tail, right.size());
    return output;
}

// Moves each aligned pair, within the room its neighbours leave, to the
// equal token closest in time on either side. The subsequence alignment ties
// a token to the last of several equal tokens; when a word recurs within the
// tolerance (the ... the), that last one is a different utterance, and the
// splice would drop everything the right chunk heard before it.
AlignedPairs reanchoredByTime(AlignedPairs pairs, const std::vector<IndexedToken>& left,
                              const std::vector<IndexedToken>& right, const OverlapMatcher& matches) {
    auto distance = [&](size_t l, size_t r) { return std::fabs(left[l].start - right[r].start); };
    for (size_t k = 0; k < pairs.size(); ++k) {
        auto& [l, r] = pairs[k];
        const size_t rightFrom = k == 0 ? 0 : pairs[k - 1].second + 1;
        const size_t rightTo = k + 1 == pairs.size() ? right.size() : pairs[k + 1].second;
        for (size_t candidate = rightFrom; candidate < rightTo; ++candidate) {
            if (matches(left[l], right[candidate]) && distance(l, candidate) < distance(l, r)) r = candidate;
        }
        const size_t leftFrom = k == 0 ? 0 : pairs[k - 1].first + 1;
        const size_t leftTo = k + 1 == pairs.size() ? left.size() : pairs[k + 1].first;
        for (size_t candidate = leftFrom; candidate < leftTo; ++candidate) {
            if (matches(left[candidate], right[r]) && distance(candidate, r) < distance(l, r)) l = candidate;
        }
    }
    return pairs;
}

size_t firstAtOrAfter(const std::vector<FrameToken>& tokens, double seconds) {
    const auto found = std::find_if(tokens.begin(), tokens.end(),
                                    [seconds](const FrameToken& token) { return startSeconds(token) >= seconds; });
    return static_cast<size_t>(found - tokens.begin());
}

std::optional<size_t> firstSafeFrom(const std::vector<FrameToken>& tokens, size_t from,
                                    const std::unordered_set<int64_t>& safeIds) {
    for (size_t position = from; position < tokens.size(); ++position) {
        if (isSafe(safeIds, tokens[position])) return position;
    }
    return std::nullopt;
}

// Without an alignment: cut both chunks halfway between the end of the left
// one and the start of the right one, each cut moved to a word start.
std::vector<FrameToken> mergeAtMidpoint(const std::vector<FrameToken>& left, const std::vector<FrameToken>& right,
                                        double leftEnd, double rightStart,
                                        const ChunkProcessor::SpliceSafeTokenIds& spliceSafeTokenIds) {
    const double midpoint = (leftEnd + rightStart) / 2.0;
    size_t cutLeft = firstAtOrAfter(left, midpoint);
    size_t cutRight = firstAtOrAfter(right, midpoint);
    if (spliceSafeTokenIds) {
        // The left chunk keeps the whole word that straddles the midpoint.
        if (cutLeft > 0 && cutLeft < left.size()) {
            cutLeft = firstSafeFrom(left, cutLeft, *spliceSafeTokenIds).value_or(left.size());
        }
        if (cutRight < right.size()) cutRight = firstSafeFrom(right, cutRight, *spliceSafeTokenIds).value_or(cutRight);
    }
    std::vector<FrameToken> output(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(cutLeft));
    append(output, right, cutRight, right.size());
    return output;
}

}  // namespace

std::vector<FrameToken> ChunkProcessor::mergeChunks(const std::vector<FrameToken>& left,
                                                    const std::vector<FrameToken>& right,
                                                    const SpliceSafeTokenIds& spliceSafeTokenIds,
                                                    const CaseVariantIds& caseVariantIds) const {
    if (left.empty()) return right;
    if (right.empty()) return left;
    const double leftEnd = startSeconds(left.back()) + secondsPerFrame;
    const double rightStart = startSeconds(right.front());
    if (leftEnd <= rightStart) {
        std::vector<FrameToken> joined = left;
        joined.insert(joined.end(), right.begin(), right.end());
        return joined;
    }

    std::vector<IndexedToken> overlapLeft, overlapRight;
    for (size_t i = 0; i < left.size(); ++i) {
        const double start = startSeconds(left[i]);
        if (start + secondsPerFrame > rightStart - overlapSeconds_) {
            overlapLeft.push_back({i, left[i], start});
        }
    }
    for (size_t i = 0; i < right.size(); ++i) {
        const double start = startSeconds(right[i]);
        if (start < leftEnd + overlapSeconds_) overlapRight.push_back({i, right[i], start});
    }

    if (overlapLeft.size() >= 2 && overlapRight.size() >= 2) {
        const OverlapMatcher matches(overlapSeconds_ * 0.5, caseVariantIds);
        const AlignedPairs run = longestDiagonalRun(overlapLeft, overlapRight, matches);
        if (run.size() >= overlapLeft.size() / 2) {
            return mergeUsingMatches(run, overlapLeft, overlapRight, left, right, spliceSafeTokenIds);
        }
        const auto subsequence = SequenceMatcher::findLongestCommonSubsequence(overlapLeft, overlapRight, matches);
        if (!subsequence.empty()) {
            AlignedPairs pairs;
            for (const SequenceMatch& match : subsequence) pairs.emplace_back(match.leftStartIndex, match.rightStartIndex);
            return mergeUsingMatches(reanchoredByTime(std::move(pairs), overlapLeft, overlapRight, matches), overlapLeft,
                                     overlapRight, left, right, spliceSafeTokenIds);
        }
    }
    return mergeAtMidpoint(left, right, leftEnd, rightStart, spliceSafeTokenIds);
}

ChunkProcessor::SpliceSafeTokenIds ChunkProcessor::spliceSafeTokenIds(const Vocabulary& vocabulary) {
    if (vocabulary.empty()) return std::nullopt;
    std::unordered_set<int64_t> safeIds;
    for (const auto& [id, piece] : vocabulary) {
        if (piece.empty()) continue;
        if (PieceText::beginsWord(piece) || PieceText::isOnlyPunctuationOrSymbols(piece)) safeIds.insert(id);
    }
    return safeIds;
}

ChunkProcessor::CaseVariantIds ChunkProcessor::caseVariantCanonicalIds(const Vocabulary& vocabulary) {
    if (vocabulary.empty()) return std::nullopt;
    // Ordered, so the canonical choice does not depend on hash order.
    std::map<std::string, std::vector<int64_t>> groups;
    for (const auto& [id, piece] : vocabulary) groups[PieceText::lowercased(piece)].push_back(id);

    std::unordered_map<int64_t, int64_t> canonical;
    for (auto& [lower, ids] : groups) {
        if (ids.size() < 2) continue;
        std::sort(ids.begin(), ids.end());
        const auto lowerMember = std::find_if(ids.begin(), ids.end(), [&](int64_t id) {
            return vocabulary.at(static_cast<int>(id)) == lower;
        });
        const int64_t canonicalId = lowerMember != ids.end() ? *lowerMember : ids.front();
        for (int64_t id : ids) canonical[id] = canonicalId;
    }
    if (canonical.empty()) return std::nullopt;
    return canonical;
}

std::vector<FrameToken> ChunkProcessor::enforceMonotonicTimestamps(std::vector<FrameToken> tokens) {
    for (size_t i = 1; i < tokens.size(); ++i) tokens[i].timestamp = std::max(tokens[i].timestamp, tokens[i - 1].timestamp);
    return tokens;
}

}  // namespace velora
