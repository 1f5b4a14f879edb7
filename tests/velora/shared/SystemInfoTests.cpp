/*
 * Checks the one-line description of a host, the memory counters of the process, and the logging
 * that emits the line once. Fixture hosts supply the system name, chip and memory size, while
 * architecture and core counts are read from the running machine, so the expected text is partly
 * built at run time. The logging tests install a capturing sink before they start threads and read
 * it after joining them.
 */
#include "velora/shared/CapturingLogSink.h"
#include "velora/shared/SystemInfo.h"

#include "platform/sysinfo/TestHosts.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

namespace velora {
namespace {

using platform::sysinfo::HostProbe;
using platform::sysinfo::testing::fixtureHost;

std::string machine() { return platform::sysinfo::testing::runningKernel().machine; }

// Processor counts and the machine come from the running system, not the fixture.
std::string coresPart() {
    // Processors online come first and configured ones second; the two differ when some are
    // switched off.
    return "cores=" + std::to_string(::sysconf(_SC_NPROCESSORS_ONLN)) + "/" +
           std::to_string(::sysconf(_SC_NPROCESSORS_CONF));
}

TEST(SystemInfo, SummaryListsTheKeysInOrder) {
    const struct {
        const char* host;
        std::string expected;
    } cases[] = {
        {"x86-host", "Ubuntu 24.04, arch=" + machine() + ", chip=Intel(R) Xeon(R) CPU E5-2680 v4 @ 2.40GHz, " +
                         coresPart() + ", mem=15.56 GB, rosetta=false"},
        {"arm-host", "Alpine Linux v3.20, arch=" + machine() + ", chip=CPU part 0xd0c (implementer 0x41), " +
                         coresPart() + ", mem=8 GB, rosetta=false"},
    };
    for (const auto& c : cases) EXPECT_EQ(SystemInfo::summary(fixtureHost(c.host)), c.expected) << c.host;
}

TEST(SystemInfo, AHostThatNamesNoProcessorIsAnUnknownChip) {
    // The first path does not exist, so no chip name can be read, while the system name still
    // comes from the x86 fixture.
    const HostProbe host{"/nonexistent/proc", fixtureHost("x86-host").etcRoot};
    EXPECT_NE(SystemInfo::summary(host).find(", chip=UnknownChip, "), std::string::npos);
}

TEST(SystemInfo, TheRealHostLineHasEveryKeyInOrder) {
    const std::string line = SystemInfo::summary();
    std::size_t position = 0;
    for (const char* key : {", arch=", ", chip=", ", cores=", ", mem=", ", rosetta=false"}) {
        // Each search starts where the previous key ended, so a key that is out of order is not
        // found. A hit exactly at that start would mean an empty value, as in ", arch=, chip=".
        const std::size_t found = line.find(key, position);
        ASSERT_NE(found, std::string::npos) << key << " in " << line;
        EXPECT_GT(found, position) << "empty value before " << key << " in " << line;
        position = found + std::string(key).size();
    }
    EXPECT_EQ(position, line.size()) << line;
    // The two positions agree only if the first architecture value is the machine name in full, up
    // to the next comma.
    EXPECT_EQ(line.find(", arch=" + machine() + ", "), line.find(", arch="));
}

TEST(SystemInfo, MemoryCountersReportThisProcess) {
    const auto current = SystemInfo::currentResidentMemoryBytes();
    ASSERT_TRUE(current.has_value());
    // 64 MiB touched now must show up in the resident size.
    std::vector<char> block(64 << 20, 1);
    const auto grown = SystemInfo::currentResidentMemoryBytes();
    ASSERT_TRUE(grown.has_value());
    // Asking for 48 of the 64 MiB leaves 16 MiB of slack for other pages that leave the resident
    // set in the meantime.
    EXPECT_GE(*grown, *current + (48u << 20));
    const auto peak = SystemInfo::peakResidentMemoryBytes();
    ASSERT_TRUE(peak.has_value());
    EXPECT_GE(*peak, *grown);
    EXPECT_EQ(block[12345], 1);
}

TEST(SystemInfoReporter, ManyConcurrentCallersLogOneLineUnderTheirCategory) {
    auto sink = std::make_shared<CapturingLogSink>();
    ScopedLogSink scope(sink);
    SystemInfoReporter reporter(fixtureHost("x86-host"));
    const AppLogger logger("DownloadUtils");
    std::vector<std::thread> callers;
    for (int i = 0; i < 16; ++i) callers.emplace_back([&] { reporter.logIfNeeded(logger); });
    for (auto& caller : callers) caller.join();
    // One more call after the threads are done: a late caller has to stay silent too.
    reporter.logIfNeeded(logger);

    const auto entries = sink->entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].category, "DownloadUtils");
    EXPECT_EQ(entries[0].type, LogType::info);
    EXPECT_EQ(entries[0].message, "Host environment: " + SystemInfo::summary(fixtureHost("x86-host")));
}

// The once-only state belongs to the process, so this test needs to make the first such call in
// it. After an earlier call the sink would stay empty.
TEST(SystemInfo, LogOnceLogsOncePerProcess) {
    auto sink = std::make_shared<CapturingLogSink>();
    ScopedLogSink scope(sink);
    std::vector<std::thread> callers;
    for (int i = 0; i < 8; ++i) {
        // Odd and even threads log under different categories, which shows that the state is not
        // kept per logger. Which thread wins is open, so the category is not checked.
        callers.emplace_back([i] { SystemInfo::logOnce(AppLogger(i % 2 ? "ASR" : "DownloadUtils")); });
    }
    for (auto& caller : callers) caller.join();
    SystemInfo::logOnce(AppLogger("ASR"));
    const auto messages = sink->messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Host environment: " + SystemInfo::summary());
}

}  // namespace
}  // namespace velora
