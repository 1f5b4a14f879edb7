#include "velora/speaker/SpeakerManager.h"

#include "velora/speaker/SpeakerTestSupport.h"

#include <gtest/gtest.h>

#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace velora;
using speaker_test::basis;

// Two threads feed one memory distinct voices at once; every voice must become
// its own speaker with its own id, none lost or doubled.
TEST(SpeakerMemoryConcurrency, TwoThreadsAssigningAtOnceLoseNothing) {
    SpeakerManager memory(0.5f, 0.3f, 1.0f, 2.0f);
    constexpr std::size_t voicesPerThread = 60;
    std::latch start(2);
    std::vector<std::string> idsA, idsB;
    auto feed = [&](std::size_t firstAxis, std::vector<std::string>& ids) {
        start.arrive_and_wait();
        for (std::size_t i = 0; i < voicesPerThread; ++i) {
            auto speaker = memory.assignSpeaker(basis(firstAxis + i), 2.0f);
            if (speaker) ids.push_back(speaker->id());
            // A repeat of the same voice joins it.
            memory.assignSpeaker(basis(firstAxis + i), 1.0f);
            memory.findMatchingSpeakers(basis(firstAxis));
        }
    };
    std::thread a(feed, 0, std::ref(idsA));
    std::thread b(feed, 128, std::ref(idsB));
    a.join();
    b.join();
    ASSERT_EQ(idsA.size(), voicesPerThread);
    ASSERT_EQ(idsB.size(), voicesPerThread);
    std::set<std::string> all(idsA.begin(), idsA.end());
    all.insert(idsB.begin(), idsB.end());
    EXPECT_EQ(all.size(), 2 * voicesPerThread);
    EXPECT_EQ(memory.speakerCount(), 2 * voicesPerThread);
    for (std::size_t n = 1; n <= 2 * voicesPerThread; ++n) EXPECT_TRUE(all.contains(std::to_string(n))) << n;
    for (const Speaker& speaker : memory.getSpeakerList()) EXPECT_EQ(speaker.updateCount, 2) << speaker.id();
}

}  // namespace
