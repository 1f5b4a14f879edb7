// Whether the tray application has a display to start on. The toolkit ends
// the process with an abort when it finds none, or when DISPLAY names a
// server it cannot reach; the program's entry asks first and says so instead.
//
//   if (auto reason = tamo::shell::DisplayCheck::problem(argc, argv)) { print it; return 1; }
#pragma once

#include <optional>
#include <string>

namespace tamo::shell {

class DisplayCheck {
public:
    // Nothing when the toolkit can start (a platform asked for, a Wayland
    // display, or an X server that accepts a connection); otherwise why not,
    // e.g. "DISPLAY and WAYLAND_DISPLAY are unset".
    static std::optional<std::string> problem(int argc, char** argv);

    // Whether an X server accepts a connection at `name` (as DISPLAY holds it).
    static bool reachable(const std::string& name);
};

}  // namespace tamo::shell
