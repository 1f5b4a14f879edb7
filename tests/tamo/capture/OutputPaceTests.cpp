// The pace each output's recordings ask of it: brief while the output has no
// program or a recording there is young, relaxed otherwise. Decided without a
// server, from the recordings that join and leave.
#include "platform/capture/OutputPace.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace {

using platform::capture::OutputPace;
using platform::capture::PulseClient;
using Clock = OutputPace::Clock;
using std::chrono::milliseconds;

const Clock::time_point paceStart = Clock::time_point(std::chrono::hours(1));

// One step: at `at` ms, a recording joins ('o' an output's own, 'p' a
// program's, 'f' the followed monitor) on `source`, leaves ('l'), or a block arrives ('b': the caller
// looks again when the pace says so). `paces` gives every recording's blocks
// after the step, in the order they joined: 'b' brief, 'r' relaxed, '-' gone.
struct Step {
    int at;
    char action;
    int recording;
    std::uint32_t source = 0;
    std::string paces;
};

struct PaceCase {
    const char* name;
    std::vector<Step> steps;
};

void PrintTo(const PaceCase& paceCase, std::ostream* out) { *out << paceCase.name; }

class OutputPaces : public testing::TestWithParam<PaceCase> {};

TEST_P(OutputPaces, FollowTheRecordingsOnEachOutput) {
    OutputPace pace;
    // Members are told their pace only through the changes returned.
    std::map<int, PulseClient::Blocks> told;
    std::map<int, bool> present;
    std::vector<int> ids(8);
    const std::map<char, OutputPace::Kind> kinds{
        {'o', OutputPace::Kind::output}, {'p', OutputPace::Kind::program}, {'f', OutputPace::Kind::followed}};
    const auto follow = [&](const OutputPace::Changes& changes) {
        for (const auto& [member, blocks] : changes) told[*static_cast<int*>(member)] = blocks;
    };
    for (int i = 0; i < 8; ++i) ids[i] = i;
    for (const auto& step : GetParam().steps) {
        const auto now = paceStart + milliseconds(step.at);
        void* member = &ids[step.recording];
        switch (step.action) {
        case 'o':
        case 'p':
        case 'f':
            told[step.recording] = PulseClient::Blocks::brief;
            present[step.recording] = true;
            follow(pace.join(step.source, member, kinds.at(step.action), now));
            break;
        case 'l':
            present[step.recording] = false;
            follow(pace.leave(member, now));
            break;
        default:
            if (pace.changesBy(now)) follow(pace.update(now));
        }
        std::string paces;
        for (int i = 0; i < static_cast<int>(step.paces.size()); ++i) {
            if (!present[i]) {
                paces += '-';
                continue;
            }
            paces += told[i] == PulseClient::Blocks::relaxed ? 'r' : 'b';
            EXPECT_EQ(told[i], pace.blocksOf(&ids[i])) << "recording " << i << " at " << step.at;
        }
        EXPECT_EQ(paces, step.paces) << "after the step at " << step.at << " ms (" << step.action << ")";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutputPaces,
    testing::Values(
        PaceCase{"an idle output stays brief", {{0, 'o', 0, 7, "b"}, {5000, 'b', 0, 7, "b"}, {60000, 'b', 0, 7, "b"}}},
        PaceCase{"an output with a program relaxes once both are settled, not before",
                 {{0, 'o', 0, 7, "b"},
                  {500, 'p', 1, 7, "bb"},
                  {2000, 'b', 0, 7, "bb"},
                  {2499, 'b', 0, 7, "bb"},
                  {2500, 'b', 0, 7, "rr"}}},
        PaceCase{"its last program going makes it brief at once",
                 {{0, 'o', 0, 7, "b"}, {0, 'p', 1, 7, "bb"}, {3000, 'b', 0, 7, "rr"}, {3100, 'l', 1, 7, "b-"}}},
        PaceCase{"a program that joins a relaxed output makes it brief until it settles",
                 {{0, 'o', 0, 7, "b"},
                  {0, 'p', 1, 7, "bb"},
                  {2000, 'b', 0, 7, "rr"},
                  {4000, 'p', 2, 7, "bbb"},
                  {5999, 'b', 0, 7, "bbb"},
                  {6000, 'b', 0, 7, "rrr"},
                  {7000, 'l', 2, 7, "rr-"}}},
        PaceCase{"each output keeps its own pace",
                 {{0, 'o', 0, 7, "b"},
                  {0, 'o', 1, 9, "bb"},
                  {0, 'p', 2, 7, "bbb"},
                  {2000, 'b', 0, 7, "rbr"},
                  {2500, 'p', 3, 9, "rbrb"},
                  {4500, 'b', 0, 7, "rrrr"}}},
        PaceCase{"an output's monitor leaving leaves its programs relaxed",
                 {{0, 'o', 0, 7, "b"}, {0, 'p', 1, 7, "bb"}, {2000, 'b', 0, 7, "rr"}, {2100, 'l', 0, 7, "-r"}}},
        PaceCase{"the followed output stays brief, programs and all, until it is left",
                 {{0, 'f', 0, 7, "b"},
                  {0, 'p', 1, 7, "bb"},
                  {0, 'o', 2, 9, "bbb"},
                  {0, 'p', 3, 9, "bbbb"},
                  {3000, 'b', 0, 7, "bbrr"},
                  {3100, 'l', 0, 7, "-rrr"}}},
        PaceCase{"a recording that leaves twice changes nothing the second time",
                 {{0, 'o', 0, 7, "b"}, {0, 'p', 1, 7, "bb"}, {100, 'l', 1, 7, "b-"}, {200, 'l', 1, 7, "b-"}}}),
    [](const testing::TestParamInfo<PaceCase>& info) {
        std::string name;
        for (const char* c = info.param.name; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

}  // namespace
