/*
 * Turns file and byte counts into progress fractions and hands them to an optional handler.
 * reportDownload reports from completed counts, while the callback from liveBytesCallback reports
 * during a transfer; both scale by the download phase's weight, which leaves room for later
 * phases.
 */
#include "velora/shared/download/ProgressReporter.h"

#include <algorithm>
#include <limits>

namespace velora {

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    // Overflow needs two operands of the same sign, so the sign of b tells which limit was passed:
    // the maximum plus 1 stays at the maximum.
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

double downloadFraction(int completedFiles, int totalFiles, std::int64_t completedBytes, std::int64_t totalBytes) {
    // Tested first, as it also keeps the file ratio below from dividing by zero. With no byte
    // total, files are counted instead: 1 of 4 gives 0.25.
    if (totalFiles == 0) return 1;
    if (totalBytes < 1) return std::min(1.0, static_cast<double>(completedFiles) / totalFiles);
    return std::min(1.0, static_cast<double>(completedBytes) / static_cast<double>(totalBytes));
}

void ProgressReporter::reportListing() const {
    if (handler_) handler_(DownloadProgress(0, DownloadPhase::listing()));
}

void ProgressReporter::reportDownload(int completedFiles, int totalFiles, std::int64_t completedBytes,
                                      std::int64_t totalBytes) const {
    if (!handler_) return;
    const double fraction = downloadFraction(completedFiles, totalFiles, completedBytes, totalBytes);
    handler_(DownloadProgress(downloadPhaseWeight_ * fraction, DownloadPhase::downloading(completedFiles, totalFiles)));
}

ByteProgressHandler ProgressReporter::liveBytesCallback(std::int64_t baseBytes, std::int64_t totalBytes, int fileIndex,
                                                        int totalFiles) const {
    if (!handler_) return {};
    // Captures copies, not `this`, so the callback may outlive the reporter. `written` must be the
    // running total of this transfer, as nothing is accumulated here: base 600, written 150, total
    // 1000 and weight 0.5 report 0.375.
    return [handler = handler_, weight = downloadPhaseWeight_, baseBytes, totalBytes, fileIndex, totalFiles](
               std::int64_t written, std::int64_t /*expectedTotal*/) {
        // Without a byte total no live fraction can be formed, so progress then moves only through
        // reportDownload.
        if (totalBytes < 1) return;
        const double fraction =
            totalFiles < 1 ? 1.0
                           : std::min(1.0, static_cast<double>(saturatingAdd(baseBytes, written)) /
                                               static_cast<double>(totalBytes));
        handler(DownloadProgress(weight * fraction, DownloadPhase::downloading(fileIndex, totalFiles)));
    };
}

}  // namespace velora
