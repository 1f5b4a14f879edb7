#include "velora/tts/shared/TtsCacheDirectory.h"

#include "platform/error/FileError.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velora::TtsCacheDirectory {

namespace {

namespace fs = std::filesystem;

fs::path homeDirectory() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) return entry->pw_dir;
    return "/";
}

// A relative XDG_CACHE_HOME is ignored, as the base-directory convention asks.
fs::path cacheFolder() {
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && *cache == '/') {
        return fs::path(cache) / "velora";
    }
    return homeDirectory() / ".cache" / "velora";
}

// Whether a folder (or a link to one) is at `path`; throws when something else is.
bool folderExists(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return false;
    if (!S_ISDIR(info.st_mode)) throw platform::FileError(ENOTDIR, "create folder", path);
    return true;
}

// Creates `path` and its missing parents with the default mode. A folder that
// appears meanwhile (another thread or process) counts as created.
void createFolder(const fs::path& path) {
    if (::mkdir(path.c_str(), 0777) == 0) return;
    if (errno == ENOENT) {
        const fs::path parent = path.parent_path();
        if (parent.empty() || parent == path) throw platform::FileError(ENOENT, "create folder", path);
        createFolder(parent);
        if (::mkdir(path.c_str(), 0777) == 0) return;
    }
    const int error = errno;
    if (error == EEXIST && folderExists(path)) return;
    throw platform::FileError(error, "create folder", path);
}

}  // namespace

fs::path ensure() {
    const fs::path folder = cacheFolder();
    if (!folderExists(folder)) createFolder(folder);
    return folder;
}

}  // namespace velora::TtsCacheDirectory
