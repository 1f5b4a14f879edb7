// The one line per run that the offline stages write to standard error, so
// that timings can be collected from any build. It is debug output: written
// only while the loggers' minimum level is debug (the library's default); a
// program that raises the level keeps its standard error for its own lines.
#pragma once

#include <string>

namespace velora {

// Writes "[Profiling] " + message + "\n" at the debug level; a failed write
// is logged as a warning under `category` and otherwise ignored.
void emitProfileLog(const std::string& message, const std::string& category);

}  // namespace velora
