/*
 * Merges the byte counts of parallel downloads into one progress report. The callbacks store each
 * file's latest count and fileCompleted turns it into completed bytes, both under mutex_.
 * emitLocked then works out the fraction and calls the handler with the lock still held, so a
 * handler must not call fileCompleted or a byte callback of the same object.
 */
#include "velora/shared/download/ConcurrentProgress.h"

#include <algorithm>

namespace velora {

ConcurrentProgress::ConcurrentProgress(ProgressReporter reporter, std::int64_t totalBytes, int totalFiles)
    : reporter_(std::move(reporter)), totalBytes_(totalBytes), totalFiles_(totalFiles) {}

ByteProgressHandler ConcurrentProgress::liveBytesCallback(int fileIndex) {
    if (!reporter_.handler()) return {};
    return [this, fileIndex](std::int64_t written, std::int64_t /*expectedTotal*/) {
        // Without usable sizes the fraction counts finished files, so a byte update could not
        // change it.
        if (totalBytes_ <= 0) return;
        std::lock_guard lock(mutex_);
        state_.inFlightBytes[fileIndex] = written;
        emitLocked(state_, state_.completedFiles);
    };
}

void ConcurrentProgress::fileCompleted(int fileIndex, std::int64_t bytes) {
    std::lock_guard lock(mutex_);
    state_.inFlightBytes.erase(fileIndex);
    state_.completedBytes = saturatingAdd(state_.completedBytes, std::max<std::int64_t>(0, bytes));
    state_.completedFiles += 1;
    emitLocked(state_, state_.completedFiles);
}

void ConcurrentProgress::emitLocked(Counters& counters, int phaseFiles) {
    std::int64_t done = counters.completedBytes;
    for (const auto& [index, bytes] : counters.inFlightBytes) done = saturatingAdd(done, bytes);
    double fraction = 1;
    if (totalFiles_ > 0) {
        fraction = totalBytes_ < 1 ? static_cast<double>(phaseFiles) / totalFiles_
                                   : static_cast<double>(done) / static_cast<double>(totalBytes_);
        fraction = std::min(1.0, fraction);
    }
    // With 300 of 1000 bytes done and a phase weight of 0.5, the candidate is 0.15.
    const double candidate = reporter_.downloadPhaseWeight() * fraction;
    // A file that starts over lowers the live sum; the earlier maximum is then reported again.
    if (counters.maxFraction <= candidate) counters.maxFraction = candidate;
    if (reporter_.handler()) {
        reporter_.handler()(DownloadProgress(counters.maxFraction, DownloadPhase::downloading(phaseFiles, totalFiles_)));
    }
}

}  // namespace velora
