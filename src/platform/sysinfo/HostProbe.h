// Facts about the host and this process, read from the operating system.
// The /proc and /etc roots are fields so tests can point them at fixture trees.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace platform::sysinfo {

struct HostProbe {
    std::filesystem::path procRoot = "/proc";
    std::filesystem::path etcRoot = "/etc";

    // The operating system as "<NAME> <VERSION_ID>" from os-release (under
    // etcRoot, else usr/lib beside it); PRETTY_NAME or NAME alone when the
    // pair is incomplete; the kernel's name and release when there is no
    // os-release at all.
    std::string operatingSystem() const;

    // The processor's name from cpuinfo: "model name", else "Hardware", else
    // "Processor", else the ARM part number; none when cpuinfo names nothing.
    std::optional<std::string> cpuModelName() const;

    // Processors online now, and processors configured.
    int activeProcessorCount() const;
    int processorCount() const;
    // Processors the calling thread may run on (its affinity mask, which
    // taskset or a container narrows), at least 1; activeProcessorCount()
    // when the mask cannot be read. Static: asked before every prediction.
    static int usableProcessorCount();

    // MemTotal from meminfo, else pages times page size.
    std::uint64_t physicalMemoryBytes() const;

    // The kernel's machine name (uname), e.g. "x86_64" or "aarch64".
    std::string machine() const;

    // This process's resident and peak resident size (VmRSS, VmHWM in
    // self/status); none when they cannot be read.
    std::optional<std::uint64_t> currentResidentBytes() const;
    std::optional<std::uint64_t> peakResidentBytes() const;
};

}  // namespace platform::sysinfo
