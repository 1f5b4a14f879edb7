/*
 * Finds which global speaker each column of a window belongs to by scoring columns against each
 * other and searching the permutations. alignment() fills a table with the summed products of each
 * global and window column pair, Search tries the column orders and keeps the best total, and the
 * winner is inverted for the caller. The work grows with the factorial of the speaker count, so it
 * suits small counts.
 */
#include "velora/diarizer/sortformer/SortformerSpeakerStitcher.h"

#include <limits>
#include <numeric>
#include <utility>

namespace velora::SortformerSpeakerStitcher {

namespace {

struct Search {
    const std::vector<float>& scores;  // S × S, global row j, window column k
    int numSpeakers;
    std::vector<int> working;
    std::vector<int> best;
    float bestTotal = std::numeric_limits<float>::lowest();

    // Swaps in place, so the identity is the first order tried.
    void permute(int depth) {
        if (depth == numSpeakers) {
            float total = 0;
            // working[j] is the window column tried for global speaker j, so the total adds one
            // table cell per row.
            for (int j = 0; j < numSpeakers; ++j) total += scores[static_cast<std::size_t>(j * numSpeakers + working[static_cast<std::size_t>(j)])];
            // The strict comparison keeps the earlier order on a tie, and a NaN total cannot win,
            // which leaves best at the identity it started with.
            if (total > bestTotal) {
                bestTotal = total;
                best = working;
            }
            return;
        }
        for (int i = 0; depth + i < numSpeakers; ++i) {
            if (i > 0) std::swap(working[static_cast<std::size_t>(depth)], working[static_cast<std::size_t>(depth + i)]);
            permute(depth + 1);
            // Undoes the swap so that the next i starts from the same order; without it, orders
            // would be repeated and others missed.
            if (i > 0) std::swap(working[static_cast<std::size_t>(depth)], working[static_cast<std::size_t>(depth + i)]);
        }
    }
};

}  // namespace

std::vector<int> alignment(std::span<const float> global, std::span<const float> window, int frames,
                           int numSpeakers) {
    if (numSpeakers <= 0) return {};
    const auto S = static_cast<std::size_t>(numSpeakers);
    std::vector<int> identity(S);
    std::iota(identity.begin(), identity.end(), 0);
    if (frames <= 0) return identity;
    const auto needed = static_cast<std::size_t>(frames) * S;
    if (global.size() < needed || window.size() < needed) return identity;

    std::vector<float> scores(S * S, 0.0f);
    for (std::size_t i = 0; i < static_cast<std::size_t>(frames); ++i) {
        for (std::size_t j = 0; j < S; ++j) {
            const float a = global[i * S + j];
            // A zero adds nothing to the row, so the inner loop can be skipped.
            if (a == 0) continue;
            for (std::size_t k = 0; k < S; ++k) scores[j * S + k] += a * window[i * S + k];
        }
    }
    Search search{scores, numSpeakers, identity, identity};
    search.permute(0);

    std::vector<int> result(S);
    // Inverts the mapping from global-to-window into window-to-global: best {2, 0, 1} gives result
    // {1, 2, 0}, since window column 2 goes to global speaker 0.
    for (std::size_t j = 0; j < S; ++j) result[static_cast<std::size_t>(search.best[j])] = static_cast<int>(j);
    return result;
}

}  // namespace velora::SortformerSpeakerStitcher
