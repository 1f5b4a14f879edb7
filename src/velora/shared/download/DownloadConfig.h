// The settings of a model download: request timeout, the stall watchdog's
// threshold and window, and how many files a sub-folder download fetches at once.
#pragma once

#include <cstdint>

namespace velora {

struct DownloadConfig {
    // Seconds; the idle timeout of every file request.
    double timeout;
    // The fewest bytes a transfer must gain within one stall window; below 1
    // switches the stall watchdog off.
    std::int64_t minStallBytes;
    // Seconds; 0 or less switches the stall watchdog off. Must be finite
    // while the watchdog is on.
    double stallWindow;
    int maxConcurrentFiles;

    DownloadConfig(double timeout, std::int64_t minStallBytes, double stallWindow, int maxConcurrentFiles)
        : timeout(timeout), minStallBytes(minStallBytes), stallWindow(stallWindow), maxConcurrentFiles(maxConcurrentFiles) {}

    // 1800 s timeout, 1 MiB per 120 s stall window, 4 files at once.
    static const DownloadConfig& defaultConfig() {
        static const DownloadConfig config(1800, 1048576, 120, 4);
        return config;
    }

    bool operator==(const DownloadConfig&) const = default;
};

}  // namespace velora
