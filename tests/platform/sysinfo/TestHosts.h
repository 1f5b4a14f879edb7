// Hosts for the host-probe tests: the recorded /proc and /etc trees under
// tests/fixtures/sysinfo, and what the running kernel says of itself.
#pragma once

#include "platform/sysinfo/HostProbe.h"

#include <sys/utsname.h>

#include <filesystem>
#include <string>

namespace platform::sysinfo::testing {

// The host recorded in tests/fixtures/sysinfo/<name>.
inline HostProbe fixtureHost(const std::string& name) {
    const std::filesystem::path root = std::filesystem::path(TAMO_FIXTURES_DIR) / "sysinfo" / name;
    return HostProbe{root / "proc", root / "etc"};
}

// The running kernel's own answer; what the fixtures cannot fake.
inline struct utsname runningKernel() {
    struct utsname host {};
    ::uname(&host);
    return host;
}

}  // namespace platform::sysinfo::testing
