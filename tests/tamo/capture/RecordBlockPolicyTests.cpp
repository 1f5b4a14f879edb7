// When a record stream asks the server for timing reports, and how long its
// blocks are: decided without a server, from the events the stream sees.
#include "platform/capture/RecordBlockPolicy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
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

using Clock = RecordBlockPolicy::Clock;
using std::chrono::milliseconds;

const Clock::time_point start = Clock::time_point(std::chrono::hours(1));

// Events of a young stream, one block every 40 ms.
std::string asksOfEvents(const std::string& events) {
    RecordBlockPolicy policy(PulseClient::Blocks::brief);
    auto now = start;
    std::string asks;
    for (char event : events) {
        if (event == 'r') policy.timingReported();
        if (event == 'm') policy.restart();
        if (event != 'b' && event != 'x') continue;
        now += milliseconds(40);
        const bool asking = policy.asksForTimingNow(now, std::nullopt);
        asks += asking ? 'a' : '-';
        if (asking && event == 'b') policy.timingAsked(now);
    }
    return asks;
}

// Blocks every 20 ms from `from`, each report arriving before the next block;
// how many asks the policy lets through.
int asksOver(RecordBlockPolicy& policy, Clock::time_point from, int blocks,
             std::optional<Clock::time_point> pairingUntil = std::nullopt) {
    int asked = 0;
    for (int block = 0; block < blocks; ++block) {
        const auto now = from + milliseconds(20) * block;
        if (!policy.asksForTimingNow(now, pairingUntil)) continue;
        policy.timingAsked(now);
        policy.timingReported();
        ++asked;
    }
    return asked;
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

TEST(RecordBlockPolicyPace, AsksAtEveryBlockWhileYoungThenOnceASecond) {
    RecordBlockPolicy policy(PulseClient::Blocks::brief);
    const int young = static_cast<int>(RecordBlockPolicy::youngReports);
    EXPECT_EQ(asksOver(policy, start, young), young);
    EXPECT_FALSE(policy.young());
    // Ten seconds of blocks later on: one ask in fifty blocks.
    EXPECT_EQ(asksOver(policy, start + milliseconds(20) * young, 500), 10);
}

TEST(RecordBlockPolicyPace, AsksAtEveryBlockWhileAYoungStreamOfItsSourcePairsWithIt) {
    RecordBlockPolicy policy(PulseClient::Blocks::brief);
    asksOver(policy, start, static_cast<int>(RecordBlockPolicy::youngReports));
    const auto later = start + std::chrono::seconds(60);
    // Paired with for the first second of these three: every block there, then one in fifty.
    EXPECT_EQ(asksOver(policy, later, 150, later + std::chrono::seconds(1)), 50 + 2);
    // A pairing that ended before changes nothing.
    EXPECT_EQ(asksOver(policy, later + std::chrono::seconds(10), 100, later), 2);
}

TEST(RecordBlockPolicyPace, AStreamGoingOnElsewhereIsYoungAgain) {
    RecordBlockPolicy policy(PulseClient::Blocks::brief);
    asksOver(policy, start, static_cast<int>(RecordBlockPolicy::youngReports));
    ASSERT_FALSE(policy.young());
    policy.restart();
    EXPECT_TRUE(policy.young());
    EXPECT_EQ(asksOver(policy, start + std::chrono::seconds(30), 10), 10);
}

TEST(RecordBlockPolicyBlocks, AreBriefOnlyWhereAskedFor) {
    EXPECT_EQ(RecordBlockPolicy().blockLength(), microseconds(85'000));
    EXPECT_EQ(RecordBlockPolicy(PulseClient::Blocks::usual).blockLength(), microseconds(85'000));
    EXPECT_EQ(RecordBlockPolicy(PulseClient::Blocks::brief).blockLength(), microseconds(40'000));
}

TEST(RecordBlockPolicyBlocks, ASinkRendersFromBeforeOnlyPastThreeBlocksAhead) {
    const microseconds asked(20'000);
    EXPECT_FALSE(RecordBlockPolicy::rendersFromBefore(microseconds(40'000), asked));
    EXPECT_FALSE(RecordBlockPolicy::rendersFromBefore(microseconds(60'000), asked));
    EXPECT_TRUE(RecordBlockPolicy::rendersFromBefore(microseconds(60'001), asked));
    EXPECT_TRUE(RecordBlockPolicy::rendersFromBefore(microseconds(2'000'000), asked));
}

}  // namespace
