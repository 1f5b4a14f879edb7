#include "tamo/shell/DisplayCheck.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace tamo::shell {

namespace {

std::string environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The value following `option` on the command line, if it is there.
std::optional<std::string> optionValue(int argc, char** argv, const char* option) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], option) == 0) return std::string(argv[i + 1]);
    }
    return std::nullopt;
}

bool hasOption(int argc, char** argv, const char* option) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], option) == 0) return true;
    }
    return false;
}

}  // namespace

std::optional<std::string> DisplayCheck::problem(int argc, char** argv) {
    // A platform asked for, or a Wayland session, is the toolkit's own to judge.
    if (!environmentValue("QT_QPA_PLATFORM").empty() || hasOption(argc, argv, "-platform")) return std::nullopt;
    if (!environmentValue("WAYLAND_DISPLAY").empty()) return std::nullopt;
    std::string name = optionValue(argc, argv, "-display").value_or(environmentValue("DISPLAY"));
    if (name.empty()) return "DISPLAY and WAYLAND_DISPLAY are unset";
    if (!reachable(name)) return "cannot connect to the X display \"" + name + "\"";
    return std::nullopt;
}

bool DisplayCheck::reachable(const std::string& name) {
    xcb_connection_t* connection = xcb_connect(name.c_str(), nullptr);
    const bool connected = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);  // also frees a connection in error
    return connected;
}

}  // namespace tamo::shell
