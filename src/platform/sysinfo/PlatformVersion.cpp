/*
 * Keeps one process-wide version behind a mutex, so a reader gets all three numbers from the same
 * set() call; isAtLeast compares major, then minor, then patch.
 */
#include "platform/sysinfo/PlatformVersion.h"

#include <mutex>

namespace platform::sysinfo {

namespace {
std::mutex versionMutex;
OperatingSystemVersion version = PlatformVersion::newest;
}  // namespace

OperatingSystemVersion PlatformVersion::current() {
    std::lock_guard lock(versionMutex);
    return version;
}

void PlatformVersion::set(OperatingSystemVersion newVersion) {
    std::lock_guard lock(versionMutex);
    version = newVersion;
}

bool PlatformVersion::isAtLeast(OperatingSystemVersion wanted) { return current() >= wanted; }

}  // namespace platform::sysinfo
