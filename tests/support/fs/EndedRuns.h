// Temporary folders named "tamo-<kind>-<pid>-<rest>" belong to the process
// <pid>. A program that crashed or was killed never ran its clean-up, so
// the next test or benchmark program removes the folders of runs that have
// ended (never those of a live process, nor of another user's).
#pragma once

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace tamo::testing {

// The pid in a temporary folder's name "tamo-<kind>-<pid>-<rest>", or 0: the
// kind's words hold no digits and something follows the pid, so a folder
// such as "tamo-2024-notes" is nobody's run.
inline pid_t ownerOfTemporaryFolder(const std::string& name) {
    if (!name.starts_with("tamo-")) return 0;
    bool kindSeen = false;
    std::size_t start = name.find('-');
    while (start != std::string::npos) {
        const std::size_t end = name.find('-', start + 1);
        if (end == std::string::npos) return 0;
        const std::string part = name.substr(start + 1, end - start - 1);
        if (part.empty()) return 0;
        if (part.find_first_not_of("0123456789") == std::string::npos) {
            return kindSeen && part.size() < 10 && end + 1 < name.size() ? static_cast<pid_t>(std::stol(part)) : 0;
        }
        if (part.find_first_of("0123456789") != std::string::npos) return 0;
        kindSeen = true;
        start = end;
    }
    return 0;
}

// A killed process stays a zombie until its parent or init reaps it; it has
// ended all the same.
inline bool processHasEnded(pid_t process) {
    if (::kill(process, 0) == -1) return errno == ESRCH;
    std::ifstream status("/proc/" + std::to_string(process) + "/stat");
    std::string line;
    std::getline(status, line);
    const auto nameEnd = line.rfind(')');
    return nameEnd != std::string::npos && nameEnd + 2 < line.size() && line[nameEnd + 2] == 'Z';
}

inline void removeFoldersOfEndedRuns() {
    std::error_code error;
    const auto temporary = std::filesystem::temp_directory_path(error);
    if (error) return;
    for (const auto& entry : std::filesystem::directory_iterator(temporary, error)) {
        const pid_t owner = ownerOfTemporaryFolder(entry.path().filename().string());
        if (owner <= 0 || owner == ::getpid()) continue;
        // Only this user's own folders: a link or another user's folder of
        // that name is not ours to remove.
        struct stat folder {};
        if (::lstat(entry.path().c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode) || folder.st_uid != ::geteuid()) continue;
        if (processHasEnded(owner)) {
            std::error_code ignored;
            std::filesystem::remove_all(entry.path(), ignored);
        }
    }
}

}  // namespace tamo::testing
