/*
 * Solves one small assignment problem per window and writes the answers back in the order of the
 * input rows. Rows are first grouped by window index, since the rule against sharing a speaker
 * holds only within a window. HungarianAssignment does the matching, and a window it rejects does
 * not affect the others.
 */
#include "velora/diarizer/clustering/ConstrainedClusterAssignment.h"

#include "velora/diarizer/clustering/HungarianAssignment.h"
#include "velora/shared/AppLogger.h"

#include <algorithm>
#include <exception>
#include <map>
#include <string>

namespace velora {
namespace {

const AppLogger& logger() {
    static const AppLogger instance("OfflineDiarizer");
    return instance;
}

}  // namespace

std::vector<int> ConstrainedClusterAssignment::assign(const std::vector<std::vector<double>>& scores,
                                                      const std::vector<int>& chunkIndices) {
    // Rows that are skipped below keep this value.
    std::vector<int> result(scores.size(), kUnassigned);
    if (chunkIndices.size() != scores.size()) {
        logger().error("Constrained assignment got " + std::to_string(scores.size()) + " score rows but " +
                       std::to_string(chunkIndices.size()) + " window indices");
    }
    const std::size_t rows = std::min(scores.size(), chunkIndices.size());

    std::map<int, std::vector<std::size_t>> groups;
    for (std::size_t i = 0; i < rows; ++i) groups[chunkIndices[i]].push_back(i);

    std::vector<std::vector<double>> matrix;
    for (const auto& [chunk, members] : groups) {
        matrix.clear();
        // Row m of the matrix is embedding members[m], which the write-back below relies on.
        for (std::size_t i : members) matrix.push_back(scores[i]);
        std::vector<int> columns;
        try {
            // Rows {0.9, 0.8} and {0.7, 0.1} get columns 1 and 0: 0.8 + 0.7 beats 0.9 + 0.1.
            columns = HungarianAssignment::maxScoreAssignment(matrix);
        } catch (const std::exception& error) {
            logger().error("Constrained assignment skipped window " + std::to_string(chunk) + ": " + error.what());
            continue;
        }
        for (std::size_t m = 0; m < members.size(); ++m) {
            result[members[m]] = columns[m] >= 0 ? columns[m] : kUnassigned;
        }
    }
    return result;
}

}  // namespace velora
