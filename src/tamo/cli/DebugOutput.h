// The speech library's log on standard error. Its logger keeps its own
// settings in every mode: every line reaches the system log, and warnings and
// worse reach standard error, so the headless mode and the self-test show
// problems (a damaged file's line from the library may then stand before the
// program's own sentence about it). With TAMO_DEBUG set (to anything but "0")
// its debug, info and notice lines join them there.
#pragma once

namespace tamo::cli {

struct DebugOutput {
    // Reads TAMO_DEBUG; once, at start-up, before the library logs.
    static void configure();
    static bool wanted();
};

}  // namespace tamo::cli
