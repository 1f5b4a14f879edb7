// Keeps a multilingual decoder in the spoken language's alphabet: tests a vocabulary
// piece against a script and re-picks among the top-K candidates when it does not fit.
#pragma once

#include "velora/shared/Language.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace velora::TokenLanguageFilter {

struct FilteredToken {
    int tokenId = 0;
    float probability = 0;  // softmax over the top-K logits only, within 0...1

    bool operator==(const FilteredToken&) const = default;
};

// Whether every character of `piece` (UTF-8), word marks U+2581 aside, belongs to
// `script`. A piece of nothing but word marks passes; invalid UTF-8 fails.
bool pieceMatchesScript(std::string_view piece, Script script);

// The highest-scoring candidate among the first min(ids, logits) whose piece exists
// in `vocabulary` and matches `preferredScript` (the earlier one on equal logits),
// with its top-K probability. No result when no candidate qualifies.
std::optional<FilteredToken> filterTopK(std::span<const int> topKIds, std::span<const float> topKLogits,
                                        const std::unordered_map<int, std::string>& vocabulary,
                                        Script preferredScript);

} // namespace velora::TokenLanguageFilter
