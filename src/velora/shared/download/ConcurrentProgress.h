// Progress of several files downloading at once: adds up their live byte
// counts and never lets the reported fraction go backwards.
#pragma once

#include "velora/shared/download/ProgressReporter.h"

#include <cstdint>
#include <map>
#include <mutex>

namespace velora {

class ConcurrentProgress {
public:
    // `totalBytes`: the sum of the files' sizes (0 or less: sizes unusable).
    ConcurrentProgress(ProgressReporter reporter, std::int64_t totalBytes, int totalFiles);
    ConcurrentProgress(const ConcurrentProgress&) = delete;
    ConcurrentProgress& operator=(const ConcurrentProgress&) = delete;

    // Byte progress of the file with this index; empty when the reporter has
    // no handler. The object must outlive the callbacks it hands out.
    ByteProgressHandler liveBytesCallback(int fileIndex);

    // A file finished (or was already present): its live count leaves,
    // its size (negative counts as 0) joins the completed bytes.
    void fileCompleted(int fileIndex, std::int64_t bytes);

    std::int64_t totalBytes() const noexcept { return totalBytes_; }
    int totalFiles() const noexcept { return totalFiles_; }

private:
    struct Counters {
        std::map<int, std::int64_t> inFlightBytes;
        std::int64_t completedBytes = 0;
        int completedFiles = 0;
        double maxFraction = 0;
    };

    // Reports from the counters; the caller holds the lock, so reports never
    // overlap and their fractions never decrease.
    void emitLocked(Counters& counters, int phaseFiles);

    std::mutex mutex_;
    Counters state_;
    const ProgressReporter reporter_;
    const std::int64_t totalBytes_;
    const int totalFiles_;
};

}  // namespace velora
