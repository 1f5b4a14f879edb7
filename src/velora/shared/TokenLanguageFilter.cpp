/*
 * Picks the best-scoring top-K candidate whose text fits a script. filterTopK looks each id up in
 * the vocabulary and tests its piece with pieceMatchesScript against the fixed ranges from
 * rangesOf. The winner's logit then goes to topKProbability, which normalises over all the
 * candidates, the rejected ones included.
 */
#include "velora/shared/TokenLanguageFilter.h"

#include "platform/text/Unicode.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

namespace velora::TokenLanguageFilter {

namespace {

constexpr char32_t wordMark = 0x2581;

struct ScalarRange {
    char32_t first;
    char32_t last;
};

std::span<const ScalarRange> rangesOf(Script script) {
    static constexpr ScalarRange latin[] = {{0x20, 0x7F}, {0xA0, 0x24F}, {0x300, 0x36F}, {0x1E00, 0x1EFF}};
    // Cyrillic and Greek leave out 0x41-0x5A and 0x61-0x7A, so ASCII digits, spaces and
    // punctuation pass while the letters A-Z and a-z fail.
    static constexpr ScalarRange cyrillic[] = {{0x20, 0x40}, {0x5B, 0x60}, {0x7B, 0x7F}, {0x400, 0x4FF}};
    static constexpr ScalarRange greek[] = {{0x20, 0x40}, {0x5B, 0x60}, {0x7B, 0x7F}, {0x300, 0x3FF}, {0x1F00, 0x1FFF}};
    switch (script) {
    case Script::latin: return latin;
    case Script::cyrillic: return cyrillic;
    case Script::greek: return greek;
    }
    return {};
}

bool inScript(char32_t scalar, Script script) {
    for (const auto& range : rangesOf(script)) {
        if (scalar >= range.first && scalar <= range.last) return true;
    }
    return false;
}

// Softmax of one logit. The largest logit is subtracted first, so no exponent is above zero and
// exp cannot overflow. For logits 2, 1 and 0 with 2 chosen this gives 1 / (1 + 0.368 + 0.135),
// about 0.67. The span must not be empty, since logits[0] is read at once.
float topKProbability(float chosenLogit, std::span<const float> logits) {
    float largest = logits[0];
    for (float logit : logits) largest = std::max(largest, logit);
    if (!std::isfinite(largest)) return 0;
    float sum = 0;
    for (float logit : logits) sum += std::exp(logit - largest);
    // Written as a negation so that a NaN sum, which a NaN logit causes, also ends here with 0.
    if (!(sum > 0)) return 0;
    const float probability = std::exp(chosenLogit - largest) / sum;
    if (std::isnan(probability)) return 0;
    return std::clamp(probability, 0.0f, 1.0f);
}

} // namespace

bool pieceMatchesScript(std::string_view piece, Script script) {
    // Malformed UTF-8 decodes to U+FFFD, which lies in no script's ranges.
    for (const char32_t scalar : platform::text::unicodeScalars(piece)) {
        if (scalar != wordMark && !inScript(scalar, script)) return false;
    }
    return true;
}

std::optional<FilteredToken> filterTopK(std::span<const int> topKIds, std::span<const float> topKLogits,
                                        const std::unordered_map<int, std::string>& vocabulary,
                                        Script preferredScript) {
    const size_t count = std::min(topKIds.size(), topKLogits.size());
    if (count == 0) return std::nullopt;
    const auto logits = topKLogits.first(count);

    std::optional<size_t> best;
    for (size_t index = 0; index < count; ++index) {
        const auto piece = vocabulary.find(topKIds[index]);
        if (piece == vocabulary.end() || !pieceMatchesScript(piece->second, preferredScript)) continue;
        if (!best || logits[index] > logits[*best]) best = index;
    }
    if (!best) return std::nullopt;
    return FilteredToken{topKIds[*best], topKProbability(logits[*best], logits)};
}

} // namespace velora::TokenLanguageFilter
