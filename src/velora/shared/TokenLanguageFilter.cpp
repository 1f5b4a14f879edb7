#include "velora/shared/TokenLanguageFilter.h"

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

// Decodes one UTF-8 scalar starting at `index`, advancing it; no value for malformed
// input (overlong forms, surrogates, values past U+10FFFF, truncated sequences).
std::optional<char32_t> decodeScalar(std::string_view text, size_t& index) {
    const auto lead = static_cast<unsigned char>(text[index]);
    if (lead < 0x80) {
        ++index;
        return lead;
    }
    int length;
    char32_t scalar;
    char32_t smallest;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, scalar = lead & 0x1F, smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, scalar = lead & 0x0F, smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, scalar = lead & 0x07, smallest = 0x10000;
    } else {
        return std::nullopt;
    }
    if (text.size() - index < static_cast<size_t>(length)) return std::nullopt;
    for (int offset = 1; offset < length; ++offset) {
        const auto continuation = static_cast<unsigned char>(text[index + offset]);
        if ((continuation & 0xC0) != 0x80) return std::nullopt;
        scalar = (scalar << 6) | (continuation & 0x3F);
    }
    if (scalar < smallest || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) return std::nullopt;
    index += length;
    return scalar;
}

float topKProbability(float chosenLogit, std::span<const float> logits) {
    float largest = logits[0];
    for (float logit : logits) largest = std::max(largest, logit);
    if (!std::isfinite(largest)) return 0;
    float sum = 0;
    for (float logit : logits) sum += std::exp(logit - largest);
    if (!(sum > 0)) return 0;
    const float probability = std::exp(chosenLogit - largest) / sum;
    if (std::isnan(probability)) return 0;
    return std::clamp(probability, 0.0f, 1.0f);
}

} // namespace

bool pieceMatchesScript(std::string_view piece, Script script) {
    size_t index = 0;
    while (index < piece.size()) {
        const auto scalar = decodeScalar(piece, index);
        if (!scalar) return false;
        if (*scalar != wordMark && !inScript(*scalar, script)) return false;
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
