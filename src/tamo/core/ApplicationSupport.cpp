#include "tamo/core/ApplicationSupport.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace tamo {

namespace {

std::filesystem::path home() {
    if (const char* value = std::getenv("HOME"); value && *value) return value;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return "/";
}

}  // namespace

std::filesystem::path ApplicationSupport::folder() {
    // The base directory rules ignore relative values.
    if (const char* value = std::getenv("XDG_DATA_HOME"); value && *value == '/') return value;
    return home() / ".local" / "share";
}

std::filesystem::path ApplicationSupport::tamo() { return folder() / "Tamo"; }

std::filesystem::path ApplicationSupport::configFolder() {
    if (const char* value = std::getenv("XDG_CONFIG_HOME"); value && *value == '/') return value;
    return home() / ".config";
}

}  // namespace tamo
