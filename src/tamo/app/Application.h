// The menu-bar application's process: the tray icon and its menu, the
// delegate with the sound server, the model files, llama.cpp and the speech
// library, the call detector, recovery of unfinished meetings, and a clean
// stop on quit, SIGTERM, SIGINT and SIGHUP (the recording is closed and kept
// for the next launch) and on power-off (the recording is stopped and queued).
//
//   tamo::runApplication(argc, argv);   // never returns
//
// The process ends with status 0 from inside (exit-time handlers of the
// model libraries must not run), also when another copy already runs.
#pragma once

#include "tamo/app/TamoDelegate.h"
#include "tamo/core/Calls.h"

#include <chrono>
#include <functional>
#include <optional>

namespace tamo {

// What a caller may put in place of the machine's own services (tests run the
// process with scripted models).
struct ApplicationOptions {
    std::function<void(TamoDelegate::Services&)> adjust;
    // Which applications hold the microphone; the sound server's answer when empty.
    Calls::AppSource apps;
    // The call detector's clock; the system clock when empty.
    std::function<Calls::Clock::time_point()> callClock;
    // The time between the call detector's looks; its own when empty.
    std::optional<std::chrono::milliseconds> callLookInterval;
    // Whether this copy runs from a temporary place; where the executable lives when empty.
    std::function<bool()> temporaryCopy;
    // SIGTERM, SIGINT and SIGHUP end the process through the quit; a test
    // that assembles the application in its own process leaves them alone.
    bool quitOnSignals = true;
};

[[noreturn]] void runApplication(int argc, char** argv, const ApplicationOptions& options = {});

}  // namespace tamo
