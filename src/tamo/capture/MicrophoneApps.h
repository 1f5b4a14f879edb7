// The call detector's question to the sound server: which applications hold
// the microphone now. The source of a tamo::Calls on this machine:
//
//   tamo::Calls calls(tamo::microphoneApps, log);
#pragma once

#include "tamo/core/Calls.h"

#include <vector>

namespace tamo {

// Asks the sound server (waiting at most a second, so a hung server cannot
// freeze the caller) and applies the detector's rules. Empty when the server
// cannot be reached or does not answer.
std::vector<Calls::App> microphoneApps();

}  // namespace tamo
