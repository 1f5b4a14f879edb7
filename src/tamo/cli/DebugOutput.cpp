#include "tamo/cli/DebugOutput.h"

#include "velora/shared/AppLogger.h"

#include <cstdlib>
#include <cstring>

namespace tamo::cli {

bool DebugOutput::wanted() {
    const char* value = std::getenv("TAMO_DEBUG");
    return value && *value && std::strcmp(value, "0") != 0;
}

void DebugOutput::configure() {
    using velora::AppLogger;
    AppLogger::setMinimumLevel(wanted() ? AppLogger::Level::debug : AppLogger::Level::info);
    // The program says what went wrong in its own words; the library's own
    // lines ("[ERROR] ... Vocabulary parsing failed") stay in the system log.
    AppLogger::setMirrorsToConsole(wanted());
}

}  // namespace tamo::cli
