#include "velora/diarizer/core/DiarizerTimeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace velora;

// Six frames of two slots; slot 0 is silent on every third frame of the
// stream and speaks otherwise, so every chunk closes and opens segments.
std::vector<float> chunkPredictions(int chunk) {
    std::vector<float> values;
    for (int frame = chunk * 6; frame < chunk * 6 + 6; ++frame) {
        values.push_back(frame % 3 == 0 ? 0.1f : 0.9f);
        values.push_back(0.1f);
    }
    return values;
}

// A reader keeps reading a live speaker (and the timeline's speaker map)
// while the writer adds chunks and renames it; run under a sanitizer this
// finds unguarded accesses, and the reader checks what it can see: the
// finalized list only grows and its segments never overlap each other.
TEST(DiarizerTimelineConcurrency, ALiveSpeakerCanBeReadWhileChunksArrive) {
    DiarizerTimeline timeline(DiarizerTimelineConfig::defaultConfig(2, 0.08f));
    const auto speaker = timeline.upsertSpeaker("Ann", 0);
    ASSERT_NE(speaker, nullptr);

    std::atomic<bool> writing{true};
    std::latch started(2);
    std::string readerFault;
    int64_t reads = 0;
    std::thread reader([&] {
        started.arrive_and_wait();
        std::size_t lastCount = 0;
        // One more pass after the writer stops, so the final state is read too.
        for (bool more = true; more; ++reads) {
            more = writing.load();
            const auto finalized = speaker->finalizedSegments();
            if (finalized.size() < lastCount) readerFault = "the finalized list shrank";
            lastCount = finalized.size();
            for (std::size_t i = 1; i < finalized.size(); ++i) {
                if (finalized[i].startFrame < finalized[i - 1].endFrame) readerFault = "segments overlap";
            }
            (void)speaker->description();
            (void)speaker->speechDuration();
            (void)speaker->lastSegment();
            (void)speaker->takeSnapshot();
            if (timeline.speakers().at(0) != speaker) readerFault = "the slot lost its speaker";
            (void)timeline.hasSegments();
        }
    });

    started.arrive_and_wait();
    constexpr int chunks = 300;
    for (int chunk = 0; chunk < chunks; ++chunk) {
        timeline.addPredictions(chunkPredictions(chunk), {0.9f, 0.1f, 0.9f, 0.1f});
        if (chunk % 50 == 0) timeline.upsertSpeaker("Ann " + std::to_string(chunk), 0);
    }
    timeline.finalize();
    writing = false;
    reader.join();

    EXPECT_EQ(readerFault, "");
    EXPECT_GT(reads, 0);
    // Each silent frame but the first closes a run of two frames; the run
    // still open at the end comes in through finalize().
    EXPECT_EQ(speaker->finalizedSegmentCount(), chunks * 2);
    EXPECT_EQ(speaker->tentativeSegmentCount(), 0);
    EXPECT_EQ(timeline.numFinalizedFrames(), chunks * 6 + 2);
}

}  // namespace
