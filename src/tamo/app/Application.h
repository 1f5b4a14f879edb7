// The menu-bar application's process without its tray: the delegate with the
// sound server, the model files, llama.cpp and the speech library, the call
// detector, recovery of unfinished meetings, and a clean stop on SIGTERM,
// SIGINT and SIGHUP (the recording is closed and kept for the next launch)
// and on power-off (the recording is stopped and queued).
//
//   return tamo::runApplication(argc, argv);   // returns only when told to quit
//
// Until the tray exists, toasts and prompts go to the log ("toast", "prompt")
// and the process runs without any window.
#pragma once

#include "tamo/app/TamoDelegate.h"
#include "tamo/core/Calls.h"

#include <functional>

namespace tamo {

// What a caller may put in place of the machine's own services (tests run the
// process with scripted models).
struct ApplicationOptions {
    std::function<void(TamoDelegate::Services&)> adjust;
    // Which applications hold the microphone; the sound server's answer when empty.
    Calls::AppSource apps;
};

int runApplication(int argc, char** argv, const ApplicationOptions& options = {});

}  // namespace tamo
