// The one line per run that the offline stages write to standard error,
// whatever the log level, so that timings can be collected from any build.
#pragma once

#include <string>

namespace velora {

// Writes "[Profiling] " + message + "\n"; a failed write is logged as a
// warning under `category` and otherwise ignored.
void emitProfileLog(const std::string& message, const std::string& category);

}  // namespace velora
