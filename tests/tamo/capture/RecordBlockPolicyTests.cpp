// When a record stream asks the server for timing reports, and how long its
// blocks are: decided without a server, from the events the stream sees.
#include "platform/capture/RecordBlockPolicy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>

namespace {

using platform::capture::PulseClient;
using platform::capture::RecordBlockPolicy;
using std::chrono::microseconds;

// A stream's events, one letter each: 'b' a block arrives (it asks when the
// policy says so, and the request goes out), 'x' a block arrives while the
// server takes no request, 'r' a timing report arrives, 'm' the stream goes
// on from another output. `asks` has a letter per block: 'a' asked, '-' not.
struct TimingRequestCase {
    const char* name;
    std::string events;
    std::string asks;
};

void PrintTo(const TimingRequestCase& sequence, std::ostream* out) { *out << sequence.name; }

std::string asksOfEvents(const std::string& events) {
    RecordBlockPolicy policy(PulseClient::Blocks::brief);
    std::string asks;
    for (char event : events) {
        if (event == 'r') policy.timingReported();
        if (event == 'm') policy.restart();
        if (event != 'b' && event != 'x') continue;
        const bool asking = policy.asksForTimingNow();
        asks += asking ? 'a' : '-';
        if (asking && event == 'b') policy.timingAsked();
    }
    return asks;
}

class RecordBlockPolicyTimingRequests : public ::testing::TestWithParam<TimingRequestCase> {};

TEST_P(RecordBlockPolicyTimingRequests, AskOnceAtATimeAtEveryBlock) {
    EXPECT_EQ(asksOfEvents(GetParam().events), GetParam().asks);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, RecordBlockPolicyTimingRequests,
    ::testing::Values(TimingRequestCase{"EachBlockAnsweredAtOnce", "brbrbr", "aaa"},
                      TimingRequestCase{"NoSecondRequestWhileOneWaits", "bbbrb", "a--a"},
                      TimingRequestCase{"ARefusedRequestIsAskedAgain", "xxb", "aaa"},
                      TimingRequestCase{"AStreamGoingOnElsewhereAsksAtOnce", "bbmb", "a-a"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RecordBlockPolicyBlocks, AreBriefOnlyWhereAskedFor) {
    EXPECT_EQ(RecordBlockPolicy().blockLength(), microseconds(85'000));
    EXPECT_EQ(RecordBlockPolicy(PulseClient::Blocks::usual).blockLength(), microseconds(85'000));
    EXPECT_EQ(RecordBlockPolicy(PulseClient::Blocks::brief).blockLength(), microseconds(20'000));
}

TEST(RecordBlockPolicyBlocks, ASinkRendersFromBeforeOnlyPastThreeBlocksAhead) {
    const microseconds asked(20'000);
    EXPECT_FALSE(RecordBlockPolicy::rendersFromBefore(microseconds(40'000), asked));
    EXPECT_FALSE(RecordBlockPolicy::rendersFromBefore(microseconds(60'000), asked));
    EXPECT_TRUE(RecordBlockPolicy::rendersFromBefore(microseconds(60'001), asked));
    EXPECT_TRUE(RecordBlockPolicy::rendersFromBefore(microseconds(2'000'000), asked));
}

}  // namespace
