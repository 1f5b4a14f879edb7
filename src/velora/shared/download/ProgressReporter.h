// Turns file and byte counts of a sequential download into progress reports,
// scaled by the share of the whole operation that downloading covers.
#pragma once

#include "velora/shared/download/DownloadProgress.h"

#include <cstdint>
#include <functional>

namespace velora {

// Bytes written so far of one file and the file's expected total.
using ByteProgressHandler = std::function<void(std::int64_t written, std::int64_t expectedTotal)>;

// a + b for byte counts, held at the type's limits instead of overflowing:
// a hub that claims absurd sizes must not wrap a total around.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b);

// c of n files and b of B bytes as a fraction: 1 for no files, c / n when
// B is below 1, else b / B; at most 1.
double downloadFraction(int completedFiles, int totalFiles, std::int64_t completedBytes, std::int64_t totalBytes);

class ProgressReporter {
public:
    // `downloadPhaseWeight` is the share of the whole fraction the download covers.
    ProgressReporter(DownloadProgressHandler handler, double downloadPhaseWeight)
        : handler_(std::move(handler)), downloadPhaseWeight_(downloadPhaseWeight) {}

    const DownloadProgressHandler& handler() const noexcept { return handler_; }
    double downloadPhaseWeight() const noexcept { return downloadPhaseWeight_; }

    // Fraction 0 in the listing phase; the weight does not apply.
    void reportListing() const;
    void reportDownload(int completedFiles, int totalFiles, std::int64_t completedBytes, std::int64_t totalBytes) const;

    // For the file with index `fileIndex` (= files finished before it) of a
    // sequential download: reports (baseBytes + written) / totalBytes. Empty
    // when there is no handler. Reports are not kept monotone: a file that
    // restarts from byte 0 moves the fraction back.
    ByteProgressHandler liveBytesCallback(std::int64_t baseBytes, std::int64_t totalBytes, int fileIndex,
                                          int totalFiles) const;

private:
    DownloadProgressHandler handler_;
    double downloadPhaseWeight_;
};

}  // namespace velora
