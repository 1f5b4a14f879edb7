/*
 * Writes one profiling line straight to standard error and turns to the logger only when that
 * write fails.
 */
#include "velora/diarizer/offline/ProfileLog.h"

#include "velora/shared/AppLogger.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace velora {

void emitProfileLog(const std::string& message, const std::string& category) {
    if (AppLogger::minimumLevel() != AppLogger::Level::debug) return;
    const std::string line = "[Profiling] " + message + "\n";
    // Cleared first so that strerror below cannot report a code left by an earlier call.
    errno = 0;
    if (std::fwrite(line.data(), 1, line.size(), stderr) != line.size() || std::fflush(stderr) != 0) {
        const AppLogger profilingLogger(category);
        profilingLogger.warning(std::string("Failed to write profiling log: ") + std::strerror(errno));
    }
}

}  // namespace velora
