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

// $<variable> when it is an absolute path (the base directory rules ignore
// relative values), else `inHome` under the home folder.
std::filesystem::path baseFolder(const char* variable, const std::filesystem::path& inHome) {
    if (const char* value = std::getenv(variable); value && *value == '/') return value;
    return home() / inHome;
}

}  // namespace

std::filesystem::path ApplicationSupport::folder() { return baseFolder("XDG_DATA_HOME", ".local/share"); }

std::filesystem::path ApplicationSupport::tamo() { return folder() / "Tamo"; }

std::filesystem::path ApplicationSupport::configFolder() { return baseFolder("XDG_CONFIG_HOME", ".config"); }

std::filesystem::path ApplicationSupport::cacheFolder() { return baseFolder("XDG_CACHE_HOME", ".cache"); }

}  // namespace tamo
