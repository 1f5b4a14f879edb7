// A stream's first-sample moment from its timing reports: the earliest
// moment two reports at different write positions agree on, so that one
// report taken while the server retimes a device cannot move it.
#include "platform/capture/FirstSampleMoments.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

namespace {

using platform::capture::FirstSampleMoments;
using std::chrono::microseconds;

// One report: the write position in 20 ms blocks of 16 kHz float samples,
// and how far its moment lies from the true one.
struct MomentReport {
    int block;
    int offByMicroseconds;
};

struct MomentCase {
    const char* name;
    std::vector<MomentReport> reports;
    std::optional<int> expectedOffByMicroseconds;
};

void PrintTo(const MomentCase& moments, std::ostream* out) { *out << moments.name; }

class FirstSampleMomentsOfReports : public ::testing::TestWithParam<MomentCase> {};

TEST_P(FirstSampleMomentsOfReports, AreTheEarliestThatTwoPositionsAgreeOn) {
    const auto truth = FirstSampleMoments::Clock::time_point(std::chrono::seconds(1'800'000'000));
    FirstSampleMoments moments;
    for (const auto& report : GetParam().reports)
        moments.add(std::int64_t{report.block} * 320 * 4, truth + microseconds(report.offByMicroseconds));
    const auto best = moments.best();
    ASSERT_EQ(best.has_value(), GetParam().expectedOffByMicroseconds.has_value());
    if (best) {
        EXPECT_EQ(*best - truth, microseconds(*GetParam().expectedOffByMicroseconds));
    }
}

// Reports of a block source with a flat latency, taken all through each
// 20 ms block: right after a block they are exact, later ones overstate.
std::vector<MomentReport> blockPhases(int blocks) {
    std::vector<MomentReport> reports;
    for (int block = 1; block <= blocks; ++block)
        for (int phase : {150 + 37 * block % 200, 7000, 13000, 19500}) reports.push_back({block, phase});
    return reports;
}

// The first reports of a block source, then reports of a device whose
// clock runs fast: each places the first sample a millisecond earlier.
std::vector<MomentReport> thenDrifting(std::vector<MomentReport> reports, int blocks) {
    const int last = reports.back().block;
    for (int block = last + 1; block <= last + blocks; ++block) reports.push_back({block, -1000 * (block - last)});
    return reports;
}

std::vector<MomentReport> withReport(std::vector<MomentReport> reports, MomentReport extra, std::size_t at) {
    reports.insert(reports.begin() + static_cast<std::ptrdiff_t>(at), extra);
    return reports;
}

INSTANTIATE_TEST_SUITE_P(
    Reports, FirstSampleMomentsOfReports,
    ::testing::Values(
        MomentCase{"none", {}, std::nullopt},
        MomentCase{"oneSoFar", {{1, 19000}}, 19000},
        MomentCase{"threeAgreeing", {{1, 40}, {2, -30}, {3, 10}}, -30},
        // Amid a retiming the sink's latency and the stream's length come
        // from either side of it: one report a block early.
        MomentCase{"oneEarlyReportAmongAgreeingOnes", withReport(blockPhases(3), {2, -19000}, 2), 187},
        MomentCase{"anEarlyFirstReport", {{1, -19000}, {2, 300}, {3, 200}}, 200},
        MomentCase{"twoEarlyReportsAtOnePosition", {{4, -19000}, {4, -18900}, {5, 100}, {6, 50}}, 50},
        MomentCase{"blockPhasesGiveTheirEarliest", blockPhases(20), 157},
        // Samples the server repeated after a rewind: every later report
        // and sample moves, and the moment follows.
        MomentCase{"aLastingMove", withReport(withReport(blockPhases(10), {11, -19000}, 40), {12, -18800}, 41), -19000},
        MomentCase{"manyLaterReportsKeepTheEarliest", withReport(blockPhases(60), {61, 120}, 0), 120},
        MomentCase{"aDriftingDeviceAfterTheFirstReports", thenDrifting(blockPhases(50), 300), 156}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
