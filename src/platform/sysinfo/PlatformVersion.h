// The platform version that decides whether a feature "available from
// version N" may be used. One process-wide value, settable by tests; by
// default the newest version the system knows, so every such feature is on.
#pragma once

#include <compare>

namespace platform::sysinfo {

struct OperatingSystemVersion {
    int majorVersion = 0;
    int minorVersion = 0;
    int patchVersion = 0;

    friend auto operator<=>(const OperatingSystemVersion&, const OperatingSystemVersion&) = default;
};

class PlatformVersion {
public:
    static constexpr OperatingSystemVersion newest{26, 6, 0};

    static OperatingSystemVersion current();
    static void set(OperatingSystemVersion version);
    static bool isAtLeast(OperatingSystemVersion version);
};

}  // namespace platform::sysinfo
