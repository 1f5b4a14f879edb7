// Whether the tray application has a display to start on. The toolkit ends
// the process with an abort when none of the platforms it tries can open:
// no display at all, DISPLAY naming a server it cannot reach, a Wayland
// socket that is not there, or a platform whose plugin is not installed. The
// program's entry asks first: it says why instead, or moves the toolkit to
// the X server when Wayland cannot be used but an X display can.
//
//   auto verdict = tamo::shell::DisplayCheck::judge(argc, argv);
//   if (verdict.problem) { print it; return 1; }
//   tamo::shell::DisplayCheck::apply(verdict, argc, argv);
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tamo::shell {

class DisplayCheck {
public:
    struct Verdict {
        // Why no platform can start, e.g. "DISPLAY and WAYLAND_DISPLAY are unset".
        std::optional<std::string> problem;
        // The platform to start on instead of the toolkit's own first pick.
        std::optional<std::string> platform;
    };

    // What the check reads; the machine's own by default.
    struct Inputs {
        std::vector<std::string> arguments;  // without the program path
        std::function<std::string(const char* name)> environment;
        std::set<std::string> pluginKeys;  // lower case, e.g. "xcb", "offscreen"
        std::function<bool(const std::string& display)> xReachable;
        // `display` as WAYLAND_DISPLAY holds it: a name in XDG_RUNTIME_DIR or a path.
        std::function<bool(const std::string& display)> waylandReachable;
    };
    static Inputs machine(int argc, char** argv);

    static Verdict judge(const Inputs& inputs);
    static Verdict judge(int argc, char** argv) { return judge(machine(argc, argv)); }
    // The problem alone: nothing when some platform can start.
    static std::optional<std::string> problem(int argc, char** argv) { return judge(argc, argv).problem; }

    // Makes the toolkit start on the verdict's platform, if it names one:
    // QT_QPA_PLATFORM, and a "-platform" value on the command line.
    static void apply(const Verdict& verdict, int argc, char** argv);

    // The platforms the toolkit tries, in its order: "-platform", else
    // QT_QPA_PLATFORM, else Wayland for a Wayland session, then the X server.
    static std::vector<std::string> candidates(const Inputs& inputs);

    // Whether an X server accepts a connection at `name` (as DISPLAY holds it).
    static bool reachable(const std::string& name);
    // Whether a Wayland compositor's socket accepts a connection at `display`.
    static bool waylandReachable(const std::string& display);
    // The keys of the platform plugins the toolkit can find, in lower case.
    static std::set<std::string> installedPlugins(const std::vector<std::string>& arguments);
};

}  // namespace tamo::shell
