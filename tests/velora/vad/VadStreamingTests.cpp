/*
 * Checks the streaming side of voice detection: chunks go one at a time through a VadManager
 * backed by a scripted model, and the speech start and end events that come out are compared with
 * exact sample positions. No audio is needed, since each chunk is filled with the probability it
 * stands for. The caller carries the stream state, so the state returned by one call must go into
 * the next.
 */
#include "ScriptedVad.h"
#include "velora/vad/VadManager.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

namespace {

using velora::VadConfig;
using velora::VadManager;
using velora::VadSegmentationConfig;
using velora::VadStreamEvent;
using Kind = VadStreamEvent::Kind;
using vadtest::ScriptedVad;

// The defaulted comparison lets whole event lists be compared in one expectation, so a missing,
// extra or late event fails a case as surely as a wrong position.
struct Boundary {
    std::size_t chunk;
    Kind kind;
    std::int64_t index;
    bool operator==(const Boundary&) const = default;
};

// Feeds one 4096-sample chunk per probability and lists the events.
std::vector<Boundary> stream(const std::vector<float>& probabilities, const VadSegmentationConfig& config = {}) {
    ScriptedVad vad;
    VadManager manager(VadConfig::defaultConfig(), vad.model);
    auto state = VadManager::makeStreamState();
    std::vector<Boundary> boundaries;
    for (std::size_t i = 0; i < probabilities.size(); ++i) {
        const auto result = manager.processStreamingChunk(std::vector<float>(4096, probabilities[i]), state, config);
        if (result.event) boundaries.push_back({i, result.event->kind, result.event->sampleIndex});
        // Without this hand-over each chunk would be judged as the first of a new stream, and no
        // silence could build up across chunks.
        state = result.state;
    }
    return boundaries;
}

// Expands runs into one probability per chunk: {{2, 0.9f}, {1, 0.1f}} gives 0.9, 0.9, 0.1.
std::vector<float> chunks(std::initializer_list<std::pair<std::size_t, float>> runs) {
    std::vector<float> p;
    for (const auto& [count, value] : runs) p.insert(p.end(), count, value);
    return p;
}

// Positions include 1600 samples of padding. Five silent chunks put the start at 5 * 4096 - 1600 =
// 18880. Silence from chunk 10 puts the end at 10 * 4096 + 1600 = 42560, though it is reported
// only at chunk 13.
TEST(VadStreaming, SpeechStartsAtOnceAndEndsAfterTheSilence) {
    struct Case {
        const char* name;
        std::vector<float> p;
        std::vector<Boundary> expected;
        VadSegmentationConfig config = {};
    };
    VadSegmentationConfig instant;
    instant.minSilenceDuration = 0;
    // The 0.35 chunks stay above the lower threshold, so silence begins with the first 0.2 chunk.
    // Three of those are one too few for an end event.
    VadSegmentationConfig ownThresholds;
    ownThresholds.negativeThreshold = 0.3f;
    const Case cases[] = {
        {"speech in the first chunk", chunks({{2, 0.9f}}), {{0, Kind::speechStart, 0}}},
        {"start after five silent chunks", chunks({{5, 0.1f}, {1, 0.9f}}), {{5, Kind::speechStart, 18880}}},
        {"end three chunks after the silence began", chunks({{10, 0.9f}, {4, 0.1f}}),
         {{0, Kind::speechStart, 0}, {13, Kind::speechEnd, 42560}}},
        {"a chunk between the thresholds keeps the pending end", chunks({{10, 0.9f}, {1, 0.1f}, {1, 0.8f}, {2, 0.1f}}),
         {{0, Kind::speechStart, 0}, {13, Kind::speechEnd, 42560}}},
        {"a speech chunk cancels it", chunks({{10, 0.9f}, {1, 0.1f}, {1, 0.9f}, {4, 0.1f}}),
         {{0, Kind::speechStart, 0}, {15, Kind::speechEnd, 12 * 4096 + 1600}}},
        {"no silence needed", chunks({{2, 0.9f}, {1, 0.1f}}), {{0, Kind::speechStart, 0}, {2, Kind::speechEnd, 2 * 4096 + 1600}},
         instant},
        {"own thresholds: 0.5 is speech", chunks({{1, 0.5f}, {3, 0.35f}, {3, 0.2f}}), {{0, Kind::speechStart, 0}},
         ownThresholds},
    };
    for (const auto& c : cases) EXPECT_EQ(stream(c.p, c.config), c.expected) << c.name;
}

// 1e300 seconds is finite but far beyond what a 64-bit sample count can hold, so positions must
// stop at the limits.
TEST(VadStreaming, HugeFiniteDurationsHoldAtTheLimits) {
    constexpr auto most = std::numeric_limits<std::int64_t>::max();
    VadSegmentationConfig widePadding;
    widePadding.speechPadding = 1e300;
    // The start pads back to the first sample, the end forward as far as samples count.
    EXPECT_EQ(stream(chunks({{10, 0.9f}, {4, 0.1f}}), widePadding),
              (std::vector<Boundary>{{0, Kind::speechStart, 0}, {13, Kind::speechEnd, most}}));
    VadSegmentationConfig longPause;
    longPause.minSilenceDuration = 1e300;
    // No pause is ever long enough to end the speech.
    EXPECT_EQ(stream(chunks({{10, 0.9f}, {40, 0.1f}}), longPause), (std::vector<Boundary>{{0, Kind::speechStart, 0}}));
}

TEST(VadStreaming, TimesInSecondsAndTrueChunkLengths) {
    ScriptedVad vad;
    VadManager manager(VadConfig::defaultConfig(), vad.model);
    auto state = VadManager::makeStreamState();
    for (int i = 0; i < 5; ++i)
        state = manager.processStreamingChunk(std::vector<float>(4096, 0.1f), state, {}, true, 2).state;
    // The start at sample 18880 is 18880 / 16000 = 1.18 s, already exact at two decimals.
    auto result = manager.processStreamingChunk(std::vector<float>(4096, 0.9f), state, {}, true, 2);
    ASSERT_TRUE(result.event && result.event->time);
    EXPECT_EQ(*result.event->time, 1.18);
    // Speech is already open in the state passed in, so a further speech chunk reports no second
    // start.
    EXPECT_FALSE(manager.processStreamingChunk(std::vector<float>(4096, 0.9f), result.state, {}).event);

    // 42560 samples are 2.66 s: 2.7 with one decimal.
    state = VadManager::makeStreamState();
    std::optional<VadStreamEvent> last;
    for (float p : chunks({{10, 0.9f}, {4, 0.1f}})) {
        const auto step = manager.processStreamingChunk(std::vector<float>(4096, p), state, {}, true, 1);
        if (step.event) last = step.event;
        state = step.state;
    }
    ASSERT_TRUE(last && last->isEnd());
    EXPECT_EQ(*last->time, 2.7);

    // The stream position advances by the samples really given, 1000 here, not by a full
    // 4096-sample chunk; otherwise later event times would drift.
    const auto shortChunk = manager.processStreamingChunk(std::vector<float>(1000, 0.5f), VadManager::makeStreamState(), {});
    EXPECT_EQ(shortChunk.state.processedSamples, 1000);
    EXPECT_FALSE(shortChunk.event);

    // Unlike the huge finite padding above, an infinite one is rejected when the chunk is
    // processed.
    VadSegmentationConfig endlessPadding;
    endlessPadding.speechPadding = std::numeric_limits<double>::infinity();
    EXPECT_THROW(manager.processStreamingChunk(std::vector<float>(4096, 0.9f), VadManager::makeStreamState(), endlessPadding),
                 std::invalid_argument);
}

}  // namespace
