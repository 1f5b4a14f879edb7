/*
 * Builds the one-line host description from a HostProbe and logs it at most once per process. The
 * free logOnce goes through the shared reporter, which holds its own probe and hands it to summary
 * only when the line is really written. The memory queries keep no state and build a fresh probe
 * on each call.
 */
#include "velora/shared/SystemInfo.h"

#include "platform/text/NumberFormat.h"

#include <utility>

namespace velora {

namespace SystemInfo {

std::string summary() { return summary(platform::sysinfo::HostProbe{}); }

std::string summary(const platform::sysinfo::HostProbe& host) {
    std::string line = host.operatingSystem();
    line += ", arch=" + host.machine();
    line += ", chip=" + host.cpuModelName().value_or("UnknownChip");
    // Active processors come first: 6 active of 8 configured reads "cores=6/8".
    line += ", cores=" + std::to_string(host.activeProcessorCount()) + "/" + std::to_string(host.processorCount());
    line += ", mem=" + platform::text::formatMemoryByteCount(host.physicalMemoryBytes());
    // Nothing on Linux runs translated the way an x86 program runs on an ARM Mac.
    line += ", rosetta=false";
    return line;
}

void logOnce(const AppLogger& logger) { SystemInfoReporter::shared().logIfNeeded(logger); }

std::optional<std::uint64_t> currentResidentMemoryBytes() {
    return platform::sysinfo::HostProbe{}.currentResidentBytes();
}

std::optional<std::uint64_t> peakResidentMemoryBytes() { return platform::sysinfo::HostProbe{}.peakResidentBytes(); }

}  // namespace SystemInfo

SystemInfoReporter::SystemInfoReporter(platform::sysinfo::HostProbe host) : host_(std::move(host)) {}

SystemInfoReporter& SystemInfoReporter::shared() {
    // Never destroyed, so a logOnce during static destruction still works.
    static auto* reporter = new SystemInfoReporter();
    return *reporter;
}

void SystemInfoReporter::logIfNeeded(const AppLogger& logger) {
    std::lock_guard lock(mutex_);
    if (didLog_) return;
    // Set before the line is built, so if summary or the logger throws, later calls still log
    // nothing.
    didLog_ = true;
    logger.info("Host environment: " + SystemInfo::summary(host_));
}

}  // namespace velora
