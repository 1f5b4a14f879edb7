// The call detector's rules about which applications can hold a call. On
// Linux an application is known by its binary name (PulseAudio's
// "application.process.binary"); the identifiers of the original platform are
// kept so that the same rules hold everywhere.
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace tamo {

struct Calls {
    // Never taken for a call: this application, its sibling, the system's
    // speech services, recorders and sound settings that keep the microphone
    // open.
    static const std::set<std::string, std::less<>>& ignored();

    // The system's own applications ("com.apple." identifiers) that do carry
    // calls; every other one of them does not.
    static const std::set<std::string, std::less<>>& appleCalls();

    // Whether an application holding the microphone counts as a call.
    static bool countsAsCall(std::string_view bundleID);
};

}  // namespace tamo
