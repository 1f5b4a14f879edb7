#include "velora/vad/VadSegmentation.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using velora::VadSegment;
using velora::VadSegmentation;
using velora::VadSegmentationConfig;
using Range = VadSegmentation::Range;

constexpr std::int64_t W = VadSegmentation::windowSamples;
constexpr float S = 0.85f;

std::vector<velora::VadResult> results(const std::vector<float>& probabilities) {
    std::vector<velora::VadResult> list;
    for (float p : probabilities) list.push_back({p, p >= S, 0, velora::VadState::initial()});
    return list;
}

// `count` windows of probability p appended to `list`.
void add(std::vector<float>& list, std::size_t count, float p) { list.insert(list.end(), count, p); }

// Ranges without margins, so the split positions show as they are.
VadSegmentationConfig noPadding() {
    VadSegmentationConfig config;
    config.speechPadding = 0;
    return config;
}

TEST(VadSegmentation, TwoRegionsBecomeSegmentsWithTheirMargins) {
    const auto segments = VadSegmentation::segments(results({0.1f, 0.9f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f, 0.9f}), 32768,
                                                    VadSegmentationConfig::defaultConfig(), S);
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0], (VadSegment{2496 / 16000.0, 13888 / 16000.0}));
    EXPECT_EQ(segments[1], (VadSegment{27072 / 16000.0, 32768 / 16000.0}));
    EXPECT_NEAR(segments[0].startTime, 0.156, 1e-12);
    EXPECT_NEAR(segments[1].endTime, 2.048, 1e-12);
}

TEST(VadSegmentation, NothingFromNoResultsOrNoSamples) {
    EXPECT_TRUE(VadSegmentation::segments({}, 32768, {}, S).empty());
    EXPECT_TRUE(VadSegmentation::segments(results({0.9f, 0.9f}), 0, {}, S).empty());
}

TEST(VadSegmentation, MarginsMeetInTheMiddleOfANarrowGap) {
    struct Case {
        std::int64_t gap;
        Range first, second;
    };
    const Case cases[] = {
        {2000, {8400, 21000}, {21000, 38400}},  // 2000 < 3200: 1000 each, they meet
        {2001, {8400, 21000}, {21001, 38400}},  // 1000 each (truncated), one sample between
        {3200, {8400, 21600}, {21600, 38400}},  // the full padding
        {5000, {8400, 21600}, {23400, 38400}},
    };
    for (const Case& c : cases) {
        const auto ranges = VadSegmentation::withMargins({{10000, 20000}, {20000 + c.gap, 36800}}, 1600, 38400);
        EXPECT_EQ(ranges, (std::vector<Range>{c.first, c.second})) << c.gap;
    }
    // The first start never goes below 0, the last end never past the audio.
    EXPECT_EQ(VadSegmentation::withMargins({{500, 1000}}, 1600, 2000), (std::vector<Range>{{0, 2000}}));
}

TEST(VadSegmentation, ForcedSplitWithoutAPauseIsAHardCut) {
    std::vector<float> p;
    add(p, 60, 0.9f);
    add(p, 1, 0.1f);
    add(p, 5, 0.9f);
    // The longest region is 14 s less one window and both margins: 216704
    // samples, first exceeded by the window 53 windows after the start.
    // The cut window is not looked at again: the next region opens at the
    // next speech window. Margins: 1600 on each side of the 4096-sample gap.
    EXPECT_EQ(VadSegmentation::detectSpeechSampleRanges(p, 66 * W, S, VadSegmentationConfig::defaultConfig()),
              (std::vector<Range>{{0, 53 * W + 1600}, {54 * W - 1600, 66 * W}}));

    VadSegmentationConfig endless = noPadding();
    endless.maxSpeechDuration = std::numeric_limits<double>::infinity();
    EXPECT_EQ(VadSegmentation::detectSpeechSampleRanges(p, 66 * W, S, endless), (std::vector<Range>{{0, 66 * W}}));
}

// A long region with two pauses of 2 and 3 windows: the cut goes to the
// chosen pause's start and the region goes on from its end.
TEST(VadSegmentation, ForcedSplitCutsAtTheBestPause) {
    struct Case {
        const char* name;
        float firstLow, secondLow;
        bool useLongest;
        std::int64_t cut, resume;  // in windows
    };
    const Case cases[] = {
        {"both quiet: the longer", 0.2f, 0.3f, true, 20, 23},
        {"only the shorter quiet", 0.2f, 0.5f, true, 10, 12},
        {"neither quiet: the longer", 0.5f, 0.6f, true, 20, 23},
        {"neither quiet, latest wanted", 0.6f, 0.5f, false, 20, 23},
    };
    for (const Case& c : cases) {
        std::vector<float> p;
        add(p, 10, 0.9f);
        add(p, 2, c.firstLow);   // windows 10-11
        add(p, 8, 0.9f);
        add(p, 3, c.secondLow);  // windows 20-22
        add(p, 40, 0.9f);        // the split comes at window 54
        VadSegmentationConfig config = noPadding();
        config.useMaxPossibleSilenceAtMaxSpeech = c.useLongest;
        const auto ranges = VadSegmentation::detectSpeechSampleRanges(p, std::int64_t(p.size()) * W, S, config);
        ASSERT_EQ(ranges.size(), 2u) << c.name;
        EXPECT_EQ(ranges[0], (Range{0, c.cut * W})) << c.name;
        EXPECT_EQ(ranges[1], (Range{c.resume * W, std::int64_t(p.size()) * W})) << c.name;
    }
}

TEST(VadSegmentation, ShortRegionsAreDroppedAndTrailingPausesDoNotShortenTheLast) {
    VadSegmentationConfig config = noPadding();
    config.minSpeechDuration = 0.6;  // 9600 samples: more than two windows
    std::vector<float> p;
    add(p, 2, 0.9f);   // 8192 samples: too short
    add(p, 4, 0.1f);   // closes it at 2 W after 3 windows of silence
    add(p, 4, 0.9f);
    add(p, 2, 0.1f);   // a pause shorter than minSilence at the end
    EXPECT_EQ(VadSegmentation::detectSpeechSampleRanges(p, 12 * W, S, config), (std::vector<Range>{{6 * W, 12 * W}}));
}

// Durations assigned after construction are not checked there: an endless
// silence never closes a region, a NaN minimum speech keeps every region.
TEST(VadSegmentation, NonFiniteDurationsSetLaterNeverBreakTheRanges) {
    std::vector<float> p;
    add(p, 1, 0.9f);
    add(p, 10, 0.1f);
    add(p, 1, 0.9f);
    VadSegmentationConfig endlessSilence = noPadding();
    endlessSilence.minSilenceDuration = std::numeric_limits<double>::infinity();
    EXPECT_EQ(VadSegmentation::detectSpeechSampleRanges(p, 12 * W, S, endlessSilence), (std::vector<Range>{{0, 12 * W}}));
    VadSegmentationConfig noMinimum = noPadding();
    noMinimum.minSpeechDuration = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(VadSegmentation::detectSpeechSampleRanges(p, 12 * W, S, noMinimum),
              (std::vector<Range>{{0, W}, {11 * W, 12 * W}}));
}

TEST(VadSegmentation, AudioOfEachSegmentIsCopiedWithinTheRecording) {
    std::vector<float> samples(100);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = float(i);
    const auto audio = VadSegmentation::audioOf(samples, {{0.0, 10 / 16000.0}, {95 / 16000.0, 1.0}, {-1.0, 0.0}});
    ASSERT_EQ(audio.size(), 3u);
    EXPECT_EQ(audio[0], std::vector<float>(samples.begin(), samples.begin() + 10));
    EXPECT_EQ(audio[1], std::vector<float>(samples.begin() + 95, samples.end()));
    EXPECT_TRUE(audio[2].empty());
}

}  // namespace
