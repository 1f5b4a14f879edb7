/*
 * Gathers facts about the host from small key-and-value text files and from system calls, and
 * turns a failed read into a fallback or an empty result. Lines under procRoot go through
 * firstValue, and sizes on through kilobytes, while os-release is read whole into a map from which
 * the system's name is put together. Nothing is cached here, so a call reads its source anew. The
 * two roots redirect only the file reads; uname, sysconf and sched_getaffinity describe the real
 * host whatever the roots are.
 */
#include "platform/sysinfo/HostProbe.h"

#include <sched.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <map>
#include <string_view>

namespace platform::sysinfo {

namespace {

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// One os-release value: bare, or quoted with '...' or "..." (backslash
// escapes inside double quotes).
std::string unquoted(std::string_view value) {
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
        return std::string(value.substr(1, value.size() - 2));
    }
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        std::string result;
        value = value.substr(1, value.size() - 2);
        for (std::size_t i = 0; i < value.size(); ++i) {
            // The backslash is dropped and the character after it is kept as it is, so a\"b
            // becomes a"b; a backslash at the very end has nothing to escape and stays.
            if (value[i] == '\\' && i + 1 < value.size()) ++i;
            result += value[i];
        }
        return result;
    }
    return std::string(value);
}

// The fields come from one file only: the copy under usr/lib is tried when the first file cannot
// be opened, not when it lacks a key. With etcRoot "/etc" the parent is "/", which gives
// /usr/lib/os-release. A key that appears twice keeps its last value.
std::map<std::string, std::string> readOsRelease(const std::filesystem::path& etcRoot) {
    std::map<std::string, std::string> fields;
    for (const auto& path : {etcRoot / "os-release", etcRoot.parent_path() / "usr/lib/os-release"}) {
        std::ifstream file(path);
        if (!file) continue;
        for (std::string line; std::getline(file, line);) {
            const std::string_view entry = trimmed(line);
            const auto equals = entry.find('=');
            if (entry.empty() || entry.front() == '#' || equals == std::string_view::npos) continue;
            fields[std::string(entry.substr(0, equals))] = unquoted(entry.substr(equals + 1));
        }
        return fields;
    }
    return fields;
}

// The value of the first "key : value" line of a /proc-style file with one
// of `key`, trimmed; none when absent or empty.
std::optional<std::string> firstValue(const std::filesystem::path& path, std::string_view key) {
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
        const auto colon = line.find(':');
        if (colon == std::string::npos || trimmed(std::string_view(line).substr(0, colon)) != key) continue;
        const std::string_view value = trimmed(std::string_view(line).substr(colon + 1));
        // An empty value does not end the search, since a later line with the same key may still
        // supply one.
        if (!value.empty()) return std::string(value);
    }
    return std::nullopt;
}

// A "<number> kB" value of a /proc status or meminfo file, in bytes.
std::optional<std::uint64_t> kilobytes(const std::filesystem::path& path, std::string_view key) {
    const auto value = firstValue(path, key);
    if (!value) return std::nullopt;
    std::uint64_t count = 0;
    // Parsing stops at the first non-digit: for "2048 kB" the rest is " kB", which must trim to
    // exactly the unit, and the result is 2048 * 1024 = 2097152. A number without the unit gives
    // none.
    const auto result = std::from_chars(value->data(), value->data() + value->size(), count);
    if (result.ec != std::errc() || trimmed(std::string_view(result.ptr, value->data() + value->size() - result.ptr)) != "kB") {
        return std::nullopt;
    }
    return count * 1024;
}

}  // namespace

std::string HostProbe::operatingSystem() const {
    auto fields = readOsRelease(etcRoot);
    // Indexing adds an empty entry for a missing key, so absent and empty fields are treated alike
    // below. Map references stay valid while later lookups insert more.
    const std::string& name = fields["NAME"];
    const std::string& version = fields["VERSION_ID"];
    if (!name.empty() && !version.empty()) return name + " " + version;
    if (!fields["PRETTY_NAME"].empty()) return fields["PRETTY_NAME"];
    if (!name.empty()) return name;
    struct utsname host {};
    if (::uname(&host) != 0) return "Linux";
    return std::string(host.sysname) + " " + host.release;
}

std::optional<std::string> HostProbe::cpuModelName() const {
    const auto cpuinfo = procRoot / "cpuinfo";
    for (const char* key : {"model name", "Hardware", "Processor"}) {
        if (auto value = firstValue(cpuinfo, key)) return value;
    }
    if (auto part = firstValue(cpuinfo, "CPU part")) {
        const auto implementer = firstValue(cpuinfo, "CPU implementer");
        return "CPU part " + *part + (implementer ? " (implementer " + *implementer + ")" : std::string());
    }
    return std::nullopt;
}

int HostProbe::activeProcessorCount() const {
    const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? static_cast<int>(count) : 1;
}

int HostProbe::processorCount() const {
    const long count = ::sysconf(_SC_NPROCESSORS_CONF);
    return count > 0 ? static_cast<int>(count) : activeProcessorCount();
}

int HostProbe::usableProcessorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // Pid 0 stands for the calling thread, so two threads with different masks can get different
    // answers.
    if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return count;
    }
    return HostProbe{}.activeProcessorCount();
}

std::uint64_t HostProbe::physicalMemoryBytes() const {
    if (auto total = kilobytes(procRoot / "meminfo", "MemTotal")) return *total;
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    // sysconf reports failure as -1, so 0 tells the caller that the size is unknown. Both factors
    // are widened before the product, which keeps it in 64 bits even where long has 32.
    if (pages <= 0 || pageSize <= 0) return 0;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

std::string HostProbe::machine() const {
    struct utsname host {};
    if (::uname(&host) != 0) return "unknown";
    return host.machine;
}

std::optional<std::uint64_t> HostProbe::currentResidentBytes() const {
    return kilobytes(procRoot / "self/status", "VmRSS");
}

std::optional<std::uint64_t> HostProbe::peakResidentBytes() const {
    return kilobytes(procRoot / "self/status", "VmHWM");
}

}  // namespace platform::sysinfo
