// Whether the run shows debug output: only with TAMO_DEBUG set (to anything
// but "0"). Otherwise the speech library logs from the info level up, to the
// system log alone, so its debug lines (the "[Profiling]" timings among them)
// and its raw warning and error lines stay off standard error, where the
// program's own sentences say what happened.
#pragma once

namespace tamo::cli {

struct DebugOutput {
    // Reads TAMO_DEBUG and sets the library's level; once, at start-up.
    static void configure();
    static bool wanted();
};

}  // namespace tamo::cli
