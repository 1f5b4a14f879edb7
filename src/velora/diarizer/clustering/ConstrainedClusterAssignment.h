// Assigns the local speakers of each segmentation window to global speakers so
// that no two local speakers of one window share a global speaker.
#pragma once

#include <vector>

namespace velora {

struct ConstrainedClusterAssignment {
    // Marks an embedding left without a global speaker.
    static constexpr int kUnassigned = -2;

    // scores: one row per embedding, one score per global speaker; chunkIndices:
    // the window of each embedding. Per window, the assignment with the largest
    // total score; surplus local speakers get kUnassigned. Rows without a window
    // index, and the rows of a window whose score rows differ in length, stay
    // unassigned (with an error log). Never throws.
    static std::vector<int> assign(const std::vector<std::vector<double>>& scores,
                                   const std::vector<int>& chunkIndices);
};

}  // namespace velora
