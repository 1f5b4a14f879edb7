// The chosen token of a row of scores: the first of its largest values, with
// the rule each decoder keeps for rows that have no ordinary winner.
//
//   auto token = velora::RecognizerArgMax::indexOfLargest(scores, RecognizerArgMax::Rule::nanNeverWins);
#pragma once

#include <cstddef>
#include <span>

namespace velora::RecognizerArgMax {

enum class Rule {
    // NaN never wins; a row of only NaN gives 0.
    nanNeverWins,
    // As nanNeverWins, but 0 whenever no value exceeds the lowest finite float
    // (a row of −∞ and NaN, say).
    zeroUnlessAboveLowestFinite,
    // The first value stands unless a later one is larger, so a NaN there wins.
    firstValueStandsUnlessBeaten,
};

// The index of the first largest value under `rule`; 0 for an empty row.
std::size_t indexOfLargest(std::span<const float> scores, Rule rule) noexcept;

}  // namespace velora::RecognizerArgMax
