/*
 * Checks what HostProbe reports about a machine, mostly by pointing it at made-up proc and etc
 * trees instead of the real ones. Stored fixture hosts cover whole machines, and the HostFiles
 * fixture writes small files to try one rule at a time. The last tests ask the real host, where
 * only relations between the figures can be checked, or values the system calls give as well.
 */
#include "platform/sysinfo/HostProbe.h"

#include "platform/sysinfo/TestHosts.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

namespace {

namespace fsys = std::filesystem;
using platform::sysinfo::HostProbe;
using platform::sysinfo::testing::fixtureHost;

// What operatingSystem() falls back to when no release file names the system: kernel name and
// release, with a blank between.
std::string kernelName() {
    const auto kernel = platform::sysinfo::testing::runningKernel();
    return std::string(kernel.sysname) + " " + kernel.release;
}

TEST(HostProbe, ReadsAnX86HostFromItsProcAndEtcTrees) {
    const HostProbe host = fixtureHost("x86-host");
    EXPECT_EQ(host.operatingSystem(), "Ubuntu 24.04");
    EXPECT_EQ(host.cpuModelName(), "Intel(R) Xeon(R) CPU E5-2680 v4 @ 2.40GHz");
    // The proc files count in units of 1024 bytes, so 16318412 must come out as 16710053888 bytes.
    EXPECT_EQ(host.physicalMemoryBytes(), 16318412ULL * 1024);
    EXPECT_EQ(host.currentResidentBytes(), 123456ULL * 1024);
    EXPECT_EQ(host.peakResidentBytes(), 234567ULL * 1024);
}

TEST(HostProbe, ReadsAnArmHostWithoutModelNameOrEtcOsRelease) {
    const HostProbe host = fixtureHost("arm-host");
    EXPECT_EQ(host.operatingSystem(), "Alpine Linux v3.20");  // from usr/lib, single-quoted
    EXPECT_EQ(host.cpuModelName(), "CPU part 0xd0c (implementer 0x41)");
    EXPECT_EQ(host.physicalMemoryBytes(), 8ULL << 30);
    EXPECT_EQ(host.currentResidentBytes(), std::nullopt);  // unreadable number
    EXPECT_EQ(host.peakResidentBytes(), std::nullopt);     // line absent
}

TEST(HostProbe, AnEmptyHostFallsBackToTheKernelAndSystemCounters) {
    // Neither folder exists, so each file is missing. Memory still has a value, from the system's
    // counters, while the chip name and the resident size have no other source and stay empty.
    const HostProbe host{"/nonexistent/proc", "/nonexistent/etc"};
    EXPECT_EQ(host.operatingSystem(), kernelName());
    EXPECT_EQ(host.cpuModelName(), std::nullopt);
    // Widened before the multiplication, so that pages times page size cannot overflow a 32-bit
    // long.
    EXPECT_EQ(host.physicalMemoryBytes(),
              static_cast<std::uint64_t>(::sysconf(_SC_PHYS_PAGES)) * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)));
    EXPECT_EQ(host.currentResidentBytes(), std::nullopt);
}

// Writes one proc/etc tree per case into a temporary folder.
class HostFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and random number together keep test processes that run side by side out of
        // each other's folders.
        root_ = fsys::temp_directory_path() /
                ("host-probe-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}()));
        fsys::create_directories(root_ / "proc");
        fsys::create_directories(root_ / "etc");
    }
    void TearDown() override { fsys::remove_all(root_); }
    HostProbe probe() const { return HostProbe{root_ / "proc", root_ / "etc"}; }
    void write(const std::string& relative, const std::string& contents) {
        // The stream is a temporary, closed at the end of this statement, so the contents are on
        // file before a probe reads them. Opening it also empties the file, so nothing is left
        // from the case before.
        std::ofstream(root_ / relative) << contents;
    }
    fsys::path root_;
};

// Keys match exactly, including case: "Processor" can name the chip, while "processor" only
// numbers a core and is passed over. A CPU part without an implementer line is given without the
// bracketed addition seen on the ARM fixture host.
TEST_F(HostFiles, ChipNameComesFromTheFirstKnownCpuinfoLine) {
    const struct {
        const char* cpuinfo;
        std::optional<std::string> expected;
    } cases[] = {
        {"processor\t: 0\nmodel name\t: AMD EPYC 7B13\nHardware\t: X\n", "AMD EPYC 7B13"},
        {"processor\t: 0\nHardware\t: BCM2835\nCPU part\t: 0xd08\n", "BCM2835"},
        {"Processor\t: AArch64 Processor rev 4 (aarch64)\nprocessor\t: 0\n", "AArch64 Processor rev 4 (aarch64)"},
        {"CPU part\t: 0xd4f\n", "CPU part 0xd4f"},
        {"model name\t:\nprocessor\t: 0\n", std::nullopt},  // an empty value names nothing
        {"processor\t: 0\nmodel\t\t: 79\n", std::nullopt},   // "model" is not "model name"
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        write("proc/cpuinfo", c.cpuinfo);
        EXPECT_EQ(probe().cpuModelName(), c.expected) << c.cpuinfo;
    }
}

// The order shown by the rows: NAME with VERSION_ID if both are there, then PRETTY_NAME, then NAME
// alone, and at last the kernel. Quotes around a value are removed and escaped ones inside it are
// resolved.
TEST_F(HostFiles, OperatingSystemPrefersNameAndVersion) {
    const struct {
        const char* osRelease;
        std::string expected;
    } cases[] = {
        {"NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
         "Debian GNU/Linux 12"},
        {"NAME=Arch\nPRETTY_NAME=\"Arch Linux\"\n", "Arch Linux"},
        {"NAME=Gentoo\n", "Gentoo"},
        {"  # comment\nNAME=\"Say \\\"Hi\\\"\"\nVERSION_ID=1\n", "Say \"Hi\" 1"},
        {"ID=nothing-useful\n", kernelName()},
    };
    for (const auto& c : cases) {
        write("etc/os-release", c.osRelease);
        EXPECT_EQ(probe().operatingSystem(), c.expected) << c.osRelease;
    }
}

TEST(HostProbe, TheRealHostAnswersSensibly) {
    const HostProbe host;
    EXPECT_GE(host.activeProcessorCount(), 1);
    EXPECT_GE(host.processorCount(), host.activeProcessorCount());
    EXPECT_GT(host.physicalMemoryBytes(), 0u);
    EXPECT_FALSE(host.machine().empty());
    // Read before the peak: the peak does not fall, so a value taken later cannot be below this
    // one even if memory grows in between.
    const auto resident = host.currentResidentBytes();
    const auto peak = host.peakResidentBytes();
    ASSERT_TRUE(resident.has_value());
    ASSERT_TRUE(peak.has_value());
    EXPECT_GT(*resident, 0u);
    EXPECT_GE(*peak, *resident);
}

// taskset or a container narrows the processors a thread may use below those
// online; thread counts must follow the narrower figure.
TEST(HostProbe, UsableProcessorsFollowTheThreadsAffinity) {
    cpu_set_t mask;
    ASSERT_EQ(sched_getaffinity(0, sizeof(mask), &mask), 0);
    EXPECT_EQ(HostProbe::usableProcessorCount(), CPU_COUNT(&mask));
    EXPECT_LE(HostProbe::usableProcessorCount(), HostProbe{}.activeProcessorCount());

    // The allowed processors need not start at 0, and the kernel refuses a mask that holds none of
    // the permitted ones, so the narrower masks are built from this list.
    std::vector<int> allowed;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &mask)) allowed.push_back(cpu);
    }
    // Tries one processor and then two, or just one where no more are allowed.
    for (std::size_t keep = 1; keep <= std::min<std::size_t>(2, allowed.size()); ++keep) {
        int seen = 0;
        // Affinity belongs to a thread, and 0 means the calling one, so the narrowing is done in a
        // thread of its own and the test's thread keeps its mask.
        std::thread narrowed([&] {
            cpu_set_t fewer;
            CPU_ZERO(&fewer);
            for (std::size_t i = 0; i < keep; ++i) CPU_SET(allowed[i], &fewer);
            // On failure this leaves only the lambda; seen then stays 0, and the check after the
            // join fails too.
            ASSERT_EQ(sched_setaffinity(0, sizeof(fewer), &fewer), 0);
            seen = HostProbe::usableProcessorCount();
        });
        narrowed.join();
        EXPECT_EQ(seen, static_cast<int>(keep));
    }
}

}  // namespace
