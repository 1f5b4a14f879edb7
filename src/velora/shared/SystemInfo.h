// The host in one line of text for diagnostics, and this process's memory use.
// Model loaders log the line once per process so every report of a model
// problem says on what machine it happened:
//
//   velora::SystemInfo::logOnce(logger);
//   // "Host environment: Debian GNU/Linux 12, arch=x86_64, chip=AMD EPYC 7B13,
//   //  cores=8/8, mem=15.56 GB, rosetta=false"
#pragma once

#include "platform/sysinfo/HostProbe.h"
#include "velora/shared/AppLogger.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace velora {

namespace SystemInfo {

// "<OS name> <version>, arch=<machine>, chip=<processor name or UnknownChip>,
// cores=<active>/<configured>, mem=<physical memory>, rosetta=false".
// The memory is shown in binary units as platform::text::formatMemoryByteCount
// writes it ("16 GB", "15.56 GB"). Queries the host afresh on every call.
std::string summary();
std::string summary(const platform::sysinfo::HostProbe& host);

// Logs "Host environment: " + summary() at info level through `logger` the
// first time any caller in the process gets here; later calls do nothing.
void logOnce(const AppLogger& logger);

// The process's resident and peak resident size in bytes; none when the
// system does not say.
std::optional<std::uint64_t> currentResidentMemoryBytes();
std::optional<std::uint64_t> peakResidentMemoryBytes();

// What the build targets: 64-bit ARM, or 64-bit x86.
#if defined(__aarch64__)
inline constexpr bool isAppleSilicon = true;
#else
inline constexpr bool isAppleSilicon = false;
#endif
#if defined(__x86_64__)
inline constexpr bool isIntelMac = true;
#else
inline constexpr bool isIntelMac = false;
#endif

}  // namespace SystemInfo

// Remembers whether the host line was logged; one shared instance serves
// logOnce. The check and the logging happen under one lock, so callers racing
// to be first still produce exactly one line.
class SystemInfoReporter {
public:
    explicit SystemInfoReporter(platform::sysinfo::HostProbe host = {});

    static SystemInfoReporter& shared();

    void logIfNeeded(const AppLogger& logger);

private:
    platform::sysinfo::HostProbe host_;
    std::mutex mutex_;
    bool didLog_ = false;
};

}  // namespace velora
