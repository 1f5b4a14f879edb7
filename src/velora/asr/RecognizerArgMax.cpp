/*
 * Runs one maximum search over the row, then lets the rule decide whether its index stands or 0
 * replaces it.
 */
#include "velora/asr/RecognizerArgMax.h"

#include "platform/dsp/ArgMax.h"

#include <cmath>
#include <limits>

namespace velora::RecognizerArgMax {

std::size_t indexOfLargest(std::span<const float> scores, Rule rule) noexcept {
    const auto found = platform::dsp::maxWithIndex(scores);
    if (!found) return 0;
    switch (rule) {
        case Rule::nanNeverWins: return found->index;
        case Rule::zeroUnlessAboveLowestFinite:
            // Strictly greater, so a maximum equal to the lowest finite float gives 0 too.
            return found->value > std::numeric_limits<float>::lowest() ? found->index : 0;
        case Rule::firstValueStandsUnlessBeaten: return std::isnan(scores[0]) ? 0 : found->index;
    }
    return found->index;
}

}  // namespace velora::RecognizerArgMax
