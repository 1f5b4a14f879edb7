// The others' stream from several playback streams: each stream at the
// place its first-sample moment gives on the timeline, whenever its samples
// arrive; streams summed; silence where none plays; samples that come too
// late for their place dropped rather than shifted; the timeline's own
// samples once the server records no single stream.
#include "tamo/capture/PlaybackMix.h"
#include "tamo/capture/MonitorPosition.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

namespace {

using tamo::PlaybackMix;

constexpr std::int64_t mixBlock = 1000;
const auto mixTimelineStart = PlaybackMix::Clock::time_point(std::chrono::seconds(1'800'000'000));

PlaybackMix::Clock::time_point momentOfSample(double sample) {
    return mixTimelineStart + std::chrono::duration_cast<PlaybackMix::Clock::duration>(
                                  std::chrono::duration<double>(sample / PlaybackMix::sampleRate));
}

// What a mix tells, gathered in `out`.
PlaybackMix::Emit appendingTo(std::vector<float>& out) {
    return [&out](std::vector<float> samples, PlaybackMix::Clock::time_point) { out.insert(out.end(), samples.begin(), samples.end()); };
}

// One stream: `length` samples of `value`, whose timing places its first
// sample at timeline sample `timedAt` (none: no timing report ever comes),
// delivered from when the timeline has reached `arrivesAt`, a block of
// `blockLength` each time the timeline gets a block.
struct MixedStream {
    std::optional<std::int64_t> timedAt;
    std::int64_t length;
    float value;
    std::int64_t arrivesAt;
    std::int64_t blockLength = mixBlock;
};

// A stretch of the result that holds one value.
struct Stretch {
    std::int64_t from;
    std::int64_t to;
    float value;
};

struct MixCase {
    const char* name;
    std::vector<MixedStream> streams;
    std::vector<Stretch> expected;  // zeros elsewhere
};

void PrintTo(const MixCase& mixCase, std::ostream* out) { *out << mixCase.name; }

struct MixRun {
    std::vector<float> samples;
    std::vector<PlaybackMix::Clock::time_point> arrivals;
};

// Feeds a 2 s timeline in blocks, each stream's blocks once due, then
// finishes.
MixRun mixStreams(const std::vector<MixedStream>& streams, std::int64_t timelineLength = 32000) {
    MixRun run;
    PlaybackMix mix([&](std::vector<float> samples, PlaybackMix::Clock::time_point at) {
        run.samples.insert(run.samples.end(), samples.begin(), samples.end());
        run.arrivals.push_back(at);
    });
    mix.timelineFirstSampleAt(mixTimelineStart);
    std::vector<PlaybackMix::StreamId> ids;
    std::vector<std::int64_t> delivered(streams.size(), 0);
    for (std::size_t i = 0; i < streams.size(); ++i) ids.push_back(mix.addStream());
    for (std::int64_t end = mixBlock; end <= timelineLength; end += mixBlock) {
        for (std::size_t i = 0; i < streams.size(); ++i) {
            const auto& stream = streams[i];
            if (delivered[i] < stream.length && end - mixBlock >= stream.arrivesAt) {
                if (delivered[i] == 0 && stream.timedAt)
                    mix.streamFirstSampleAt(ids[i], momentOfSample(static_cast<double>(*stream.timedAt)));
                const auto count = std::min(stream.blockLength, stream.length - delivered[i]);
                mix.streamSamples(ids[i], std::vector<float>(static_cast<std::size_t>(count), stream.value));
                delivered[i] += count;
                if (delivered[i] == stream.length) mix.streamEnded(ids[i]);
            }
        }
        mix.timelineSamples(std::vector<float>(mixBlock, 0.9f), momentOfSample(static_cast<double>(end)));
    }
    mix.finish();
    EXPECT_EQ(mix.streamCount(), 0u) << "no stream stays after the end";
    return run;
}

class PlaybackMixOfStreams : public ::testing::TestWithParam<MixCase> {};

TEST_P(PlaybackMixOfStreams, PlacesEachByItsTimingAndSumsThem) {
    const auto run = mixStreams(GetParam().streams);
    ASSERT_EQ(run.samples.size(), 32000u) << "as long as the timeline";
    std::vector<float> expected(32000, 0.0f);
    for (const auto& stretch : GetParam().expected)
        for (auto i = stretch.from; i < stretch.to; ++i) expected[static_cast<std::size_t>(i)] = stretch.value;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_FLOAT_EQ(run.samples[i], expected[i]) << "sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, PlaybackMixOfStreams,
    ::testing::Values(
        MixCase{"silenceWhereNothingPlays", {}, {}},
        // Its samples come three blocks after their moment, and still land there.
        MixCase{"aStreamAtItsTimedPlace", {{4000, 3200, 0.5f, 7000}}, {{4000, 7200, 0.5f}}},
        MixCase{"aPlaceBetweenBlocks", {{4321, 100, 0.5f, 5000}}, {{4321, 4421, 0.5f}}},
        MixCase{"twoStreamsAreSummed",
                {{4000, 4000, 0.25f, 4000}, {6000, 4000, 0.5f, 9000}},
                {{4000, 6000, 0.25f}, {6000, 8000, 0.75f}, {8000, 10000, 0.5f}}},
        // Without any timing, a block is taken to end where the timeline is when it comes.
        MixCase{"aStreamWithoutTimingByArrival", {{std::nullopt, 2000, 0.5f, 9000}}, {{8000, 10000, 0.5f}}},
        // Samples whose place was told before they came are dropped, the rest keep theirs.
        MixCase{"tooLateForTheirPlace", {{1000, 6000, 0.5f, 12000, 6000}}, {{4000, 7000, 0.5f}}},
        MixCase{"endsAtTheTimelinesEnd", {{30000, 5000, 0.5f, 30000}}, {{30000, 32000, 0.5f}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PlaybackMixTiming, APlaceOnceToldStaysWhenLaterTimingMovesIt) {
    std::vector<float> out;
    PlaybackMix mix(appendingTo(out));
    mix.timelineFirstSampleAt(mixTimelineStart);
    const auto stream = mix.addStream();
    mix.streamFirstSampleAt(stream, momentOfSample(2000));
    mix.streamSamples(stream, std::vector<float>(1000, 0.5f));
    mix.timelineSamples(std::vector<float>(11000, 0.0f), momentOfSample(11000));  // tells up to 3000
    // A later report a millisecond earlier: the rest of the stream follows
    // what was told, or it would tear.
    mix.streamFirstSampleAt(stream, momentOfSample(1984));
    mix.streamSamples(stream, std::vector<float>(1000, 0.25f));
    mix.finish();
    ASSERT_EQ(out.size(), 11000u);
    EXPECT_EQ(out[1999], 0.0f);
    EXPECT_EQ(out[2000], 0.5f);
    EXPECT_EQ(out[2999], 0.5f);
    EXPECT_EQ(out[3000], 0.25f);
    EXPECT_EQ(out[3999], 0.25f);
    EXPECT_EQ(out[4000], 0.0f);
}

// The timeline's device goes away after 10000 samples and another one's
// monitor goes on with its first sample at the moment of sample 12000: the
// count runs on with silence in between, the file's first moment stays, and
// a stream that began before plays on at its place across the move.
TEST(PlaybackMixTiming, AMovedTimelineGoesOnWhereItsFirstMomentFalls) {
    std::vector<float> out;
    PlaybackMix mix(appendingTo(out));
    mix.timelineFirstSampleAt(mixTimelineStart);
    const auto stream = mix.addStream();
    mix.streamFirstSampleAt(stream, momentOfSample(9000));
    mix.streamSamples(stream, std::vector<float>(6000, 0.5f));
    mix.timelineSamples(std::vector<float>(10000, 0.0f), momentOfSample(10000));
    mix.timelineMoved();
    // Its samples may come before its timing: they wait for it.
    mix.timelineSamples(std::vector<float>(1000, 0.25f), momentOfSample(13000));
    mix.timelineTiming(1000, momentOfSample(13000));
    mix.timelineFirstSampleAt(momentOfSample(12000));
    mix.timelineSamples(std::vector<float>(9000, 0.25f), momentOfSample(22000));
    mix.finish();
    EXPECT_EQ(mix.firstToldSampleAt(), mixTimelineStart);
    ASSERT_EQ(out.size(), 22000u) << "as long as both devices' samples and the time between them";
    EXPECT_EQ(out[8999], 0.0f);
    EXPECT_EQ(out[9000], 0.5f);
    EXPECT_EQ(out[14999], 0.5f) << "the stream across the move";
    EXPECT_EQ(out[15000], 0.0f);
}

// The old device had rendered ahead of what it played when it went away:
// its last samples (past the new device's first moment) were never heard,
// and a stream that begins after the move lands at its moment.
TEST(PlaybackMixTiming, AMovedTimelineTakesThePlaceOfWhatTheOldDeviceNeverPlayed) {
    std::vector<float> out;
    PlaybackMix mix(appendingTo(out));
    mix.timelineFirstSampleAt(mixTimelineStart);
    mix.timelineSamples(std::vector<float>(10000, 0.0f), momentOfSample(10000));
    mix.timelineMoved();
    mix.timelineFirstSampleAt(momentOfSample(9000));
    mix.timelineSamples(std::vector<float>(1000, 0.0f), momentOfSample(10000));
    const auto stream = mix.addStream();
    mix.streamFirstSampleAt(stream, momentOfSample(11000));
    mix.streamSamples(stream, std::vector<float>(1000, 0.5f));
    mix.timelineSamples(std::vector<float>(4000, 0.0f), momentOfSample(14000));
    mix.finish();
    ASSERT_EQ(out.size(), 14000u);
    EXPECT_EQ(out[10999], 0.0f);
    EXPECT_EQ(out[11000], 0.5f);
    EXPECT_EQ(out[11999], 0.5f);
    EXPECT_EQ(out[12000], 0.0f);
}

// Where the timeline's own samples are the others' side, the new device's
// begin at their moment, after silence.
TEST(PlaybackMixTiming, AMovedTimelinesOwnSamplesBeginAtTheirMoment) {
    std::vector<float> out;
    PlaybackMix mix(appendingTo(out));
    mix.useTimelineSamples();
    mix.timelineFirstSampleAt(mixTimelineStart);
    mix.timelineSamples(std::vector<float>(10000, 0.5f), momentOfSample(10000));
    mix.timelineMoved();
    mix.timelineFirstSampleAt(momentOfSample(12000));
    mix.timelineSamples(std::vector<float>(4000, 0.25f), momentOfSample(16000));
    mix.finish();
    ASSERT_EQ(out.size(), 16000u);
    EXPECT_EQ(out[9999], 0.5f);
    EXPECT_EQ(out[10000], 0.0f);
    EXPECT_EQ(out[11999], 0.0f);
    EXPECT_EQ(out[12000], 0.25f);
}

TEST(PlaybackMixTiming, SamplesWaitHalfASecondAndTellWhenTheyArrived) {
    std::vector<std::pair<std::size_t, PlaybackMix::Clock::time_point>> told;
    PlaybackMix mix([&](std::vector<float> samples, PlaybackMix::Clock::time_point at) {
        told.emplace_back(samples.size(), at);
    });
    mix.timelineSamples(std::vector<float>(6000, 0.0f), momentOfSample(6000));
    EXPECT_TRUE(told.empty()) << "within the hold-back";
    mix.timelineSamples(std::vector<float>(6000, 0.0f), momentOfSample(12000));
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].first, static_cast<std::size_t>(12000 - PlaybackMix::holdBack));
    EXPECT_EQ(told[0].second, momentOfSample(12000 - PlaybackMix::holdBack)) << "when its last sample reached the timeline";
    mix.finish();
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[1].first, static_cast<std::size_t>(PlaybackMix::holdBack));
    mix.finish();
    EXPECT_EQ(told.size(), 2u) << "finishing twice tells nothing new";
}

// The timeline ends on its own while a stream's last block is still on its
// way, and the capture stops after: the side ends where that stream's
// samples end, and the stop adds no silence after them.
TEST(PlaybackMixTiming, FinishingTwiceTellsNothingNewWhereAStreamsLastBlockWasOnItsWay) {
    constexpr std::int64_t timelineLength = 32000;
    constexpr std::int64_t lag = 320;
    std::vector<float> out;
    PlaybackMix mix(appendingTo(out));
    mix.timelineFirstSampleAt(mixTimelineStart);
    const auto stream = mix.addStream();
    mix.streamFirstSampleAt(stream, momentOfSample(0));
    mix.streamSamples(stream, std::vector<float>(static_cast<std::size_t>(timelineLength - lag), 0.5f));
    mix.timelineSamples(std::vector<float>(timelineLength, 0.0f), momentOfSample(timelineLength));
    mix.finish();
    ASSERT_EQ(out.size(), static_cast<std::size_t>(timelineLength - lag)) << "where the stream's samples end";
    mix.finish();
    EXPECT_EQ(out.size(), static_cast<std::size_t>(timelineLength - lag)) << "finishing twice tells nothing new";
}

TEST(PlaybackMixTiming, TheTimelinesOwnSamplesFromTheSwitchOn) {
    std::vector<float> out;
    PlaybackMix mix(appendingTo(out));
    mix.timelineFirstSampleAt(mixTimelineStart);
    const auto stream = mix.addStream();
    mix.streamFirstSampleAt(stream, mixTimelineStart);
    mix.streamSamples(stream, std::vector<float>(12000, 0.5f));
    mix.timelineSamples(std::vector<float>(10000, 0.25f), momentOfSample(10000));  // tells 2000 of the stream
    mix.useTimelineSamples();
    EXPECT_TRUE(mix.usesTimelineSamples());
    EXPECT_EQ(mix.streamCount(), 0u) << "the streams are let go";
    mix.timelineSamples(std::vector<float>(1000, 0.75f), momentOfSample(11000));
    ASSERT_EQ(out.size(), 11000u) << "no hold-back without streams to wait for";
    EXPECT_EQ(out[1999], 0.5f);
    EXPECT_EQ(out[2000], 0.25f) << "the monitor's samples, not the stream's";
    EXPECT_EQ(out[10999], 0.75f);
    mix.streamSamples(mix.addStream(), std::vector<float>(100, 0.5f));
    mix.finish();
    EXPECT_EQ(out.size(), 11000u);
}

}  // namespace

namespace {

// A stream that appeared at sample 3000 and whose recording began at 3500:
// its head in between is the timeline's, unless this process's own sounds
// may play there.
struct HeadCase {
    const char* name;
    std::optional<double> ownSoundsUntilSample;
    std::int64_t expectedHeadFrom;  // the timeline's samples from here to 3500
};

void PrintTo(const HeadCase& headCase, std::ostream* out) { *out << headCase.name; }

class PlaybackMixHead : public ::testing::TestWithParam<HeadCase> {};

TEST_P(PlaybackMixHead, ComesFromTheTimelineWhereNoOwnSoundCanBe) {
    std::vector<float> out;
    PlaybackMix mix(appendingTo(out));
    mix.timelineFirstSampleAt(mixTimelineStart);
    if (GetParam().ownSoundsUntilSample) mix.ownSoundsUntil(momentOfSample(*GetParam().ownSoundsUntilSample));
    const auto stream = mix.addStream(momentOfSample(3000));
    mix.streamFirstSampleAt(stream, momentOfSample(3500));
    mix.streamSamples(stream, std::vector<float>(500, 0.5f));
    mix.streamEnded(stream);
    mix.timelineSamples(std::vector<float>(5000, 0.25f), momentOfSample(5000));
    mix.finish();
    ASSERT_EQ(out.size(), 5000u);
    for (std::int64_t i = 0; i < 5000; ++i) {
        const float expected = i >= 3500 && i < 4000                          ? 0.5f
                               : i >= GetParam().expectedHeadFrom && i < 3500 ? 0.25f
                                                                              : 0.0f;
        ASSERT_EQ(out[static_cast<std::size_t>(i)], expected) << "sample " << i;
    }
    EXPECT_EQ(mix.streamCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Heads, PlaybackMixHead,
                         ::testing::Values(HeadCase{"noOwnSound", std::nullopt, 3000},
                                           HeadCase{"ownSoundsLongBefore", 1000.0, 3000},
                                           HeadCase{"ownSoundsUntilWithinTheHead", 3200.0, 3200},
                                           HeadCase{"ownSoundsAllThrough", 4000.0, 3500}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A stream that appeared at timeline sample 3000 and whose recording began
// at 5000 (its samples 0.5 up to 7000), on the timeline's output, whose
// monitor holds 0.25 all through. On a busy machine the event that tells of
// the stream, or its recording's first timing, is read long after the
// timeline's samples of that time: its head still comes from the monitor.
struct LateCase {
    const char* name;
    std::int64_t addedAt;       // the timeline's samples read when the stream is made known
    std::int64_t firstTimedAt;  // ... and when its first timing comes
    bool eventsLag;             // until it is made known, events up to sample 2500 only are read
};

void PrintTo(const LateCase& lateCase, std::ostream* out) { *out << lateCase.name; }

class PlaybackMixLateNews : public ::testing::TestWithParam<LateCase> {};

TEST_P(PlaybackMixLateNews, StillFindsTheHeadUntold) {
    const auto& late = GetParam();
    constexpr std::int64_t length = 24000;
    std::vector<float> out;
    PlaybackMix mix(appendingTo(out));
    mix.timelineFirstSampleAt(mixTimelineStart);
    std::optional<PlaybackMix::StreamId> stream;
    for (std::int64_t end = 500; end <= length; end += 500) {
        mix.eventsReadUntil(momentOfSample(static_cast<double>(late.eventsLag && !stream ? 2500 : end)));
        if (end == late.addedAt) stream = mix.addStream(momentOfSample(3000));
        if (end == late.firstTimedAt) {
            mix.streamFirstSampleAt(*stream, momentOfSample(5000));
            mix.streamSamples(*stream, std::vector<float>(2000, 0.5f));
            mix.streamEnded(*stream);
        }
        mix.timelineSamples(std::vector<float>(500, 0.25f), momentOfSample(static_cast<double>(end)));
    }
    mix.finish();
    ASSERT_EQ(out.size(), static_cast<std::size_t>(length));
    for (std::int64_t i = 0; i < length; ++i) {
        const float expected = i >= 3000 && i < 5000 ? 0.25f : i >= 5000 && i < 7000 ? 0.5f : 0.0f;
        ASSERT_EQ(out[static_cast<std::size_t>(i)], expected) << "sample " << i;
    }
    EXPECT_EQ(mix.streamCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Heads, PlaybackMixLateNews,
                         ::testing::Values(LateCase{"toldOfInTime", 3500, 3500, false},
                                           LateCase{"toldOfASecondLate", 19000, 19000, true},
                                           LateCase{"firstTimingASecondLate", 3500, 19000, false},
                                           LateCase{"bothLate", 12000, 19000, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// However late the news, the side falls no further behind than the
// hold-back and the longest wait.
TEST(PlaybackMixLateNews, NeverWaitsLongerThanTheLongestWait) {
    std::vector<float> out;
    PlaybackMix mix(appendingTo(out));
    mix.timelineFirstSampleAt(mixTimelineStart);
    const auto waiting = mix.addStream(momentOfSample(1000));  // its first timing never comes
    mix.streamSamples(waiting, std::vector<float>(100, 0.5f));
    constexpr std::int64_t length = 60000;
    for (std::int64_t end = 500; end <= length; end += 500) {
        mix.eventsReadUntil(momentOfSample(2500));
        mix.timelineSamples(std::vector<float>(500, 0.25f), momentOfSample(static_cast<double>(end)));
    }
    EXPECT_EQ(static_cast<std::int64_t>(out.size()), length - PlaybackMix::holdBack - PlaybackMix::longestWait);
}

}  // namespace

namespace {

// A timeline whose device runs off the wall clock by `drift` (a card's
// crystal), reported on once a second for an hour, each report late by up
// to `lateReports` milliseconds (a source handing on whole blocks), one in
// four exact.
struct DriftCase {
    const char* name;
    double drift;
    int lateReports;
};

void PrintTo(const DriftCase& driftCase, std::ostream* out) { *out << driftCase.name; }

class PlaybackMixOnADriftingDevice : public ::testing::TestWithParam<DriftCase> {};

TEST_P(PlaybackMixOnADriftingDevice, PlacesAStreamAnHourInWhereTheTimelineHoldsItsMoment) {
    const double rate = PlaybackMix::sampleRate * (1 + GetParam().drift);
    const auto takenAt = [&](double position) {
        return mixTimelineStart +
               std::chrono::duration_cast<PlaybackMix::Clock::duration>(std::chrono::duration<double>(position / rate));
    };
    std::int64_t told = 0;
    std::optional<std::int64_t> heard;
    PlaybackMix mix([&](std::vector<float> samples, PlaybackMix::Clock::time_point) {
        for (std::size_t i = 0; i < samples.size() && !heard; ++i)
            if (samples[i] != 0.0f) heard = told + static_cast<std::int64_t>(i);
        told += static_cast<std::int64_t>(samples.size());
    });
    mix.timelineFirstSampleAt(mixTimelineStart);
    // The stream's first sample is taken 3590.3 s into the call by the wall.
    const double streamStart = 3590.3;
    const auto expected = static_cast<std::int64_t>(std::llround(streamStart * rate));
    const auto stream = mix.addStream();
    // Blocks shorter than the hold-back, so the stream comes in time for its place.
    constexpr std::int64_t block = 4000;
    bool delivered = false;
    for (std::int64_t end = block; end <= 3600 * 16000; end += block) {
        mix.timelineSamples(std::vector<float>(block, 0.0f), takenAt(static_cast<double>(end)));
        if (end % 16000 == 0) {
            const auto late = std::chrono::milliseconds(end / 16000 % 4 * GetParam().lateReports / 3);
            mix.timelineTiming(end, takenAt(static_cast<double>(end)) + late);
        }
        if (!delivered && end > expected) {
            delivered = true;
            mix.streamFirstSampleAt(stream, mixTimelineStart + std::chrono::duration_cast<PlaybackMix::Clock::duration>(
                                                                   std::chrono::duration<double>(streamStart)));
            mix.streamSamples(stream, std::vector<float>(1600, 0.5f));
            mix.streamEnded(stream);
        }
    }
    mix.finish();
    ASSERT_TRUE(heard) << "the stream was mixed in";
    // Within 5 ms; at the nominal rate it would be off by drift times an hour (360 ms at 100 ppm).
    EXPECT_NEAR(static_cast<double>(*heard), static_cast<double>(expected), 80.0);
}

INSTANTIATE_TEST_SUITE_P(Drifts, PlaybackMixOnADriftingDevice,
                         ::testing::Values(DriftCase{"fast", 100e-6, 0}, DriftCase{"slow", -100e-6, 0},
                                           DriftCase{"slowWithLateReports", -100e-6, 20},
                                           DriftCase{"fastWithLateReports", 100e-6, 20},
                                           DriftCase{"exact", 0.0, 20}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Two streams on the headset, whose monitor is recorded alongside the
// timeline (the speakers), each placed by where its first sample lies in
// the headset's monitor. The headset's reports run late by `lateUntil`
// ms until 20 s in (the server busy at the call's start) and the headset
// may drift against the speakers: both streams keep the same distance to
// the timeline, and a drift still counts once it exceeds what the reports
// wander by (so an hour at 100 ppm, 360 ms, leaves at most 40 ms).
struct TiedOutputCase {
    const char* name;
    double headsetDrift;
    double headsetLateMs;  // until 20 s in
    double secondStart;    // seconds into the call
    double apartAtMost;    // samples between the two streams' errors
    double offAtMost;      // samples either stream lies off its moment
};

void PrintTo(const TiedOutputCase& tiedCase, std::ostream* out) { *out << tiedCase.name; }

class PlaybackMixOfATiedOutput : public ::testing::TestWithParam<TiedOutputCase> {};

TEST_P(PlaybackMixOfATiedOutput, KeepsEveryStreamOfTheOutputAtOneDistanceFromTheTimeline) {
    constexpr PlaybackMix::SinkId speakers = 1;
    constexpr PlaybackMix::SinkId headset = 2;
    const auto& tiedCase = GetParam();
    const double headsetRate = PlaybackMix::sampleRate * (1 + tiedCase.headsetDrift);
    const double headsetStart = 0.37;
    const std::vector<double> starts{2.0, tiedCase.secondStart};
    std::int64_t told = 0;
    std::vector<std::optional<std::int64_t>> heard(starts.size());
    std::vector<float> values{0.25f, 0.5f};
    PlaybackMix mix([&](std::vector<float> samples, PlaybackMix::Clock::time_point) {
        for (std::size_t i = 0; i < samples.size(); ++i)
            for (std::size_t k = 0; k < starts.size(); ++k)
                if (!heard[k] && samples[i] == values[k]) heard[k] = told + static_cast<std::int64_t>(i);
        told += static_cast<std::int64_t>(samples.size());
    });
    mix.timelineSinkIs(speakers);
    mix.timelineFirstSampleAt(mixTimelineStart);
    mix.monitorFirstSampleAt(headset, momentOfSample(headsetStart * PlaybackMix::sampleRate));
    std::vector<PlaybackMix::StreamId> ids;
    for (std::size_t k = 0; k < starts.size(); ++k) ids.push_back(mix.addStream(PlaybackMix::StreamOrigin{headset, {}, {}}));
    const auto lateAt = [&](double seconds) { return seconds < 20 ? tiedCase.headsetLateMs : 0.0; };
    constexpr std::int64_t block = 4000;
    std::vector<bool> delivered(starts.size(), false);
    const auto end = static_cast<std::int64_t>((tiedCase.secondStart + 2) * PlaybackMix::sampleRate);
    for (std::int64_t position = block; position <= end; position += block) {
        const double seconds = static_cast<double>(position) / PlaybackMix::sampleRate;
        mix.timelineTiming(position, momentOfSample(static_cast<double>(position)));
        if (seconds > headsetStart) {
            const auto onHeadset = static_cast<std::int64_t>(std::llround((seconds - headsetStart) * headsetRate));
            const double takenAt = headsetStart + static_cast<double>(onHeadset) / headsetRate;
            mix.monitorTiming(headset, onHeadset,
                              momentOfSample((takenAt + lateAt(takenAt) / 1000) * PlaybackMix::sampleRate));
        }
        for (std::size_t k = 0; k < starts.size(); ++k) {
            if (delivered[k] || seconds < starts[k] + 0.1) continue;
            delivered[k] = true;
            const auto onHeadset = static_cast<std::int64_t>(std::llround((starts[k] - headsetStart) * headsetRate));
            // By its own reports the stream is as late as its output's.
            mix.streamFirstSampleAt(ids[k], momentOfSample((starts[k] + lateAt(starts[k]) / 1000) * PlaybackMix::sampleRate));
            mix.streamFirstSampleOnMonitor(ids[k], {headset, onHeadset});
            mix.streamSamples(ids[k], std::vector<float>(1600, values[k]));
            mix.streamEnded(ids[k]);
        }
        mix.timelineSamples(std::vector<float>(block, 0.0f), momentOfSample(static_cast<double>(position)));
    }
    mix.finish();
    std::vector<double> errors;
    for (std::size_t k = 0; k < starts.size(); ++k) {
        ASSERT_TRUE(heard[k]) << "stream " << k << " was mixed in";
        errors.push_back(static_cast<double>(*heard[k]) - starts[k] * PlaybackMix::sampleRate);
        EXPECT_LE(std::abs(errors.back()), tiedCase.offAtMost) << "stream " << k << " off its moment";
    }
    EXPECT_LE(std::abs(errors[1] - errors[0]), tiedCase.apartAtMost) << "the two streams apart";
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, PlaybackMixOfATiedOutput,
    ::testing::Values(TiedOutputCase{"reportsLateAtTheStart", 0.0, 6.0, 30.0, 4.0, 160.0},
                      TiedOutputCase{"reportsOnTime", 0.0, 0.0, 30.0, 4.0, 4.0},
                      TiedOutputCase{"headsetFastForAnHour", 100e-6, 0.0, 3590.0, 650.0, 650.0},
                      TiedOutputCase{"headsetSlowForAnHour", -100e-6, 0.0, 3590.0, 650.0, 650.0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The timeline asked for at sample 0 of the wall, its first sample taken
// `firstSampleLate` samples later, a stream's recording beginning at
// `streamFirstSample`: a long wait is told from the stream's first sample
// (at the earliest from the asking), a short one is not, and where no
// stream recorded anything before the timeline's first sample the side
// begins with it.
struct LeadInCase {
    const char* name;
    std::int64_t firstSampleLate;
    std::int64_t streamFirstSample;
    std::int64_t expectedLeadIn;
};

void PrintTo(const LeadInCase& leadInCase, std::ostream* out) { *out << leadInCase.name; }

class PlaybackMixLeadIn : public ::testing::TestWithParam<LeadInCase> {};

TEST_P(PlaybackMixLeadIn, BeginsWhereTheFirstRecordingBegins) {
    std::vector<float> out;
    PlaybackMix mix(appendingTo(out));
    mix.beginsAt(mixTimelineStart);
    EXPECT_FALSE(mix.firstToldSampleAt()) << "before the timeline's moment";
    const auto first = static_cast<double>(GetParam().firstSampleLate);
    const std::int64_t streamFirst = GetParam().streamFirstSample;
    constexpr std::int64_t streamLength = 1000;
    mix.timelineFirstSampleAt(momentOfSample(first));
    const auto stream = mix.addStream();
    mix.streamFirstSampleAt(stream, momentOfSample(static_cast<double>(streamFirst)));
    mix.streamSamples(stream, std::vector<float>(streamLength, 0.5f));
    mix.streamEnded(stream);
    mix.timelineSamples(std::vector<float>(10000, 0.0f), momentOfSample(first + 10000));
    mix.finish();
    const auto leadIn = GetParam().expectedLeadIn;
    EXPECT_EQ(mix.leadIn(), leadIn);
    ASSERT_EQ(out.size(), static_cast<std::size_t>(10000 + leadIn));
    // The stream's first sample on the timeline, counted from the first one told.
    const std::int64_t streamAt = streamFirst - GetParam().firstSampleLate + leadIn;
    for (std::int64_t i = 0; i < 10000 + leadIn; ++i) {
        const float expected = i >= streamAt && i < streamAt + streamLength ? 0.5f : 0.0f;
        ASSERT_EQ(out[static_cast<std::size_t>(i)], expected) << "sample " << i;
    }
    // The first sample told is the lead-in's, and a later report of the
    // timeline's moment moves it along.
    EXPECT_EQ(mix.firstToldSampleAt(), momentOfSample(first - static_cast<double>(leadIn)));
    mix.timelineFirstSampleAt(momentOfSample(first + 16));
    ASSERT_TRUE(mix.firstToldSampleAt());
    const auto moved = *mix.firstToldSampleAt() - momentOfSample(first + 16 - static_cast<double>(leadIn));
    EXPECT_LE(std::chrono::abs(moved), std::chrono::microseconds(1));
}

INSTANTIATE_TEST_SUITE_P(Waits, PlaybackMixLeadIn,
                         ::testing::Values(LeadInCase{"aDeviceThatRendersInLongBlocks", 30000, 30000, 0},
                                           LeadInCase{"aStreamRecordedBeforeTheTimeline", 30000, 12000, 18000},
                                           LeadInCase{"aStreamRecordedBeforeTheAsking", 30000, -800, 30000},
                                           LeadInCase{"aShortWait", PlaybackMix::slack, PlaybackMix::slack, 0},
                                           LeadInCase{"aFirstSampleBeforeTheAsking", -160, -160, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A program plays from timeline sample 1000 (or 2100) to 3300 and moves at
// 2100 from the first output to the second (or appears on the second at
// 2100). Its recording on the first output ends at 2000 (the server drops
// what it still held back for it), the one on the second begins at 2300
// (it was asked for only after the move). Output 1 is the timeline's; the
// second output's monitor, when recorded, began at timeline sample 600.
// Between the recordings the others' side is what the outputs' monitors
// played, once, also where the server played the moved stream on both.
struct MoveCase {
    const char* name;
    std::optional<PlaybackMix::SinkId> firstOutput;  // none: it appeared on the second
    PlaybackMix::SinkId secondOutput;
    bool secondMonitorRecorded;
    std::int64_t secondPlaysFrom;  // the server's hand-over: before 2100, both play it
    std::vector<Stretch> expected;
    // Whether the first recording gave anything before the move (on a busy
    // machine it may not have begun yet); its stream appeared at 900.
    bool firstRecordingGaveSamples = true;
};

void PrintTo(const MoveCase& moveCase, std::ostream* out) { *out << moveCase.name; }

class PlaybackMixAcrossOutputs : public ::testing::TestWithParam<MoveCase> {};

TEST_P(PlaybackMixAcrossOutputs, FillsTheStretchBetweenAStreamsRecordingsFromTheOutputsMonitors) {
    constexpr PlaybackMix::SinkId timelineOutput = 1;
    constexpr std::int64_t length = 5000;
    constexpr std::int64_t monitorFrom = 600;
    const auto& moveCase = GetParam();
    const std::int64_t playsFrom = moveCase.firstOutput ? 1000 : 2100;
    // What each output played.
    auto played = [&](PlaybackMix::SinkId output) {
        std::vector<float> samples(length, 0.0f);
        for (std::int64_t i = 0; i < length; ++i) {
            const bool onFirst = moveCase.firstOutput == output && i >= playsFrom && i < 2100;
            const bool onSecond = moveCase.secondOutput == output && i >= moveCase.secondPlaysFrom && i < 3300;
            if (onFirst || onSecond) samples[static_cast<std::size_t>(i)] = 0.5f;
        }
        return samples;
    };
    std::vector<float> out;
    PlaybackMix mix(appendingTo(out));
    mix.timelineSinkIs(timelineOutput);
    mix.timelineFirstSampleAt(mixTimelineStart);
    if (moveCase.secondMonitorRecorded) {
        const PlaybackMix::SinkId other = moveCase.secondOutput == timelineOutput ? *moveCase.firstOutput : moveCase.secondOutput;
        const auto samples = played(other);
        mix.monitorFirstSampleAt(other, momentOfSample(monitorFrom));
        mix.monitorSamples(other, std::vector<float>(samples.begin() + monitorFrom, samples.end()));
    }
    std::optional<PlaybackMix::StreamId> first;
    if (moveCase.firstOutput) {
        first = mix.addStream(PlaybackMix::StreamOrigin{moveCase.firstOutput, momentOfSample(900), std::nullopt});
        if (moveCase.firstRecordingGaveSamples) {
            mix.streamFirstSampleAt(*first, momentOfSample(1000));
            mix.streamSamples(*first, std::vector<float>(1000, 0.5f));
        }
        mix.streamEnded(*first);
    }
    const auto second = mix.addStream(PlaybackMix::StreamOrigin{
        moveCase.secondOutput, first ? std::nullopt : std::optional(momentOfSample(2100)), first});
    mix.streamFirstSampleAt(second, momentOfSample(2300));
    mix.streamSamples(second, std::vector<float>(1000, 0.5f));
    mix.streamEnded(second);
    mix.timelineSamples(played(timelineOutput), momentOfSample(length));
    mix.finish();

    ASSERT_EQ(out.size(), static_cast<std::size_t>(length));
    for (std::int64_t i = 0; i < length; ++i) {
        float expected = 0.0f;
        for (const auto& stretch : moveCase.expected)
            if (i >= stretch.from && i < stretch.to) expected = stretch.value;
        ASSERT_EQ(out[static_cast<std::size_t>(i)], expected) << "sample " << i;
    }
    EXPECT_EQ(mix.streamCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Moves, PlaybackMixAcrossOutputs,
    ::testing::Values(MoveCase{"fromTheTimelinesOutput", 1, 2, true, 2100, {{1000, 3300, 0.5f}}},
                      MoveCase{"toTheTimelinesOutput", 2, 1, true, 2100, {{1000, 3300, 0.5f}}},
                      MoveCase{"playedOnBothAtTheHandOver", 1, 2, true, 2040, {{1000, 3300, 0.5f}}},
                      MoveCase{"beforeItsFirstRecordingGaveAnything", 1, 2, true, 2100, {{1000, 3300, 0.5f}}, false},
                      // Only the timeline holds what the first output played.
                      MoveCase{"withoutTheOtherOutputsMonitor", 1, 2, false, 2100, {{1000, 2100, 0.5f}, {2300, 3300, 0.5f}}},
                      MoveCase{"appearedOnAnotherOutput", std::nullopt, 2, true, 2100, {{2100, 3300, 0.5f}}},
                      MoveCase{"appearedOnAnotherOutputWithoutItsMonitor", std::nullopt, 2, false, 2100, {{2300, 3300, 0.5f}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Two outputs: the timeline's (1) and another (2), each with a program
// that plays all through (`timelineTone` on 1, `otherTone` on 2) and is
// recorded on its own; the second output's monitor is recorded alongside.
// What each output played is its monitor: the sum of what plays there.
constexpr PlaybackMix::SinkId timelineOutput = 1;
constexpr PlaybackMix::SinkId otherOutput = 2;
constexpr float timelineTone = 0.25f;
constexpr float otherTone = 0.125f;
constexpr float shortSound = 0.5f;

// A short sound from timeline sample 3000 to 6000. It appears on `first`
// (at 3000, its recording beginning at 3500), or plays there from 3000
// with a recording that ends at 4000 and moves to `second` at 4200, where
// its recording begins at 4600.
struct FillCase {
    const char* name;
    PlaybackMix::SinkId first;
    std::optional<PlaybackMix::SinkId> second;
};

void PrintTo(const FillCase& fillCase, std::ostream* out) { *out << fillCase.name; }

class PlaybackMixOfSeveralOutputs : public ::testing::TestWithParam<FillCase> {};

TEST_P(PlaybackMixOfSeveralOutputs, AFillTakesThePlaceOfItsOwnOutputsShareOnly) {
    constexpr std::int64_t length = 12000;
    const auto& fillCase = GetParam();
    const std::int64_t movesAt = fillCase.second ? 4200 : 6000;
    const auto played = [&](PlaybackMix::SinkId output) {
        std::vector<float> samples(length, output == timelineOutput ? timelineTone : otherTone);
        for (std::int64_t i = 3000; i < 6000; ++i) {
            const bool here = (i < movesAt && output == fillCase.first) || (i >= movesAt && output == fillCase.second);
            if (here) samples[static_cast<std::size_t>(i)] += shortSound;
        }
        return samples;
    };
    std::vector<float> out;
    PlaybackMix mix(appendingTo(out));
    mix.timelineSinkIs(timelineOutput);
    mix.timelineFirstSampleAt(mixTimelineStart);
    mix.monitorFirstSampleAt(otherOutput, mixTimelineStart);
    mix.monitorSamples(otherOutput, played(otherOutput));
    for (const auto& [output, value] : {std::pair{timelineOutput, timelineTone}, std::pair{otherOutput, otherTone}}) {
        const auto tone = mix.addStream(PlaybackMix::StreamOrigin{output, std::nullopt, std::nullopt});
        mix.streamFirstSampleAt(tone, mixTimelineStart);
        mix.streamSamples(tone, std::vector<float>(length, value));
    }
    const auto recording = [&](PlaybackMix::StreamOrigin origin, std::int64_t from, std::int64_t to) {
        const auto stream = mix.addStream(origin);
        mix.streamFirstSampleAt(stream, momentOfSample(static_cast<double>(from)));
        mix.streamSamples(stream, std::vector<float>(static_cast<std::size_t>(to - from), shortSound));
        mix.streamEnded(stream);
        return stream;
    };
    if (fillCase.second) {
        const auto before = recording({fillCase.first, std::nullopt, std::nullopt}, 3000, 4000);
        recording({fillCase.second, std::nullopt, before}, 4600, 6000);
    } else {
        recording({fillCase.first, momentOfSample(3000), std::nullopt}, 3500, 6000);
    }
    mix.timelineSamples(played(timelineOutput), momentOfSample(length));
    mix.finish();

    ASSERT_EQ(out.size(), static_cast<std::size_t>(length));
    for (std::int64_t i = 0; i < length; ++i) {
        const float expected = timelineTone + otherTone + (i >= 3000 && i < 6000 ? shortSound : 0.0f);
        ASSERT_EQ(out[static_cast<std::size_t>(i)], expected) << "sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Fills, PlaybackMixOfSeveralOutputs,
                         ::testing::Values(FillCase{"startsOnTheTimelinesOutput", timelineOutput, std::nullopt},
                                           FillCase{"startsOnTheOtherOutput", otherOutput, std::nullopt},
                                           FillCase{"movesToTheOtherOutput", timelineOutput, otherOutput},
                                           FillCase{"movesToTheTimelinesOutput", otherOutput, timelineOutput}),
                         [](const auto& info) { return std::string(info.param.name); });

// The timeline's device (output 1) goes away at sample 10000; the new
// default output (2), whose monitor was recorded alongside all along, takes
// the timeline on with its first sample at 12000. A program plays on output
// 2 all through; another one played on output 1 from 1000, its recording
// there ending at 9500, and the server moved it to output 2 at 10000,
// where its recording begins at 12500. The call ends at `callEnds`, the
// moved program's last block (`movedLagsBy` samples) still on its way then.
// Every program plays on without a hole, to the end of the call, which
// ends where the moved program's samples end rather than in silence.
struct RemovalCase {
    const char* name;
    std::int64_t callEnds;
    std::int64_t movedLagsBy = 0;
};

void PrintTo(const RemovalCase& removalCase, std::ostream* out) { *out << removalCase.name; }

class PlaybackMixWhenTheTimelinesOutputGoes : public ::testing::TestWithParam<RemovalCase> {};

TEST_P(PlaybackMixWhenTheTimelinesOutputGoes, KeepsEveryStreamWhole) {
    const std::int64_t length = GetParam().callEnds;
    const std::int64_t lag = GetParam().movedLagsBy;
    std::vector<float> out;
    PlaybackMix mix(appendingTo(out));
    mix.timelineSinkIs(timelineOutput);
    mix.timelineFirstSampleAt(mixTimelineStart);
    // What output 2 played: the other program, and the moved one from 10000.
    std::vector<float> second(static_cast<std::size_t>(length), otherTone);
    for (std::int64_t i = 10000; i < length; ++i) second[static_cast<std::size_t>(i)] += shortSound;
    mix.monitorFirstSampleAt(otherOutput, mixTimelineStart);
    mix.monitorSamples(otherOutput, second);
    const auto other = mix.addStream(PlaybackMix::StreamOrigin{otherOutput, std::nullopt, std::nullopt});
    mix.streamFirstSampleAt(other, mixTimelineStart);
    mix.streamSamples(other, std::vector<float>(static_cast<std::size_t>(length), otherTone));
    const auto before = mix.addStream(PlaybackMix::StreamOrigin{timelineOutput, std::nullopt, std::nullopt});
    mix.streamFirstSampleAt(before, momentOfSample(1000));
    mix.streamSamples(before, std::vector<float>(8500, shortSound));
    mix.streamEnded(before);
    std::vector<float> first(10000, 0.0f);
    std::fill(first.begin() + 1000, first.end(), shortSound);
    mix.timelineSamples(first, momentOfSample(10000));

    mix.timelineMoved();
    mix.timelineSinkIs(otherOutput);
    const auto after = mix.addStream(PlaybackMix::StreamOrigin{otherOutput, std::nullopt, before});
    mix.timelineFirstSampleAt(momentOfSample(12000));
    if (length > 12500) {
        mix.streamFirstSampleAt(after, momentOfSample(12500));
        mix.streamSamples(after, std::vector<float>(static_cast<std::size_t>(length - 12500 - lag), shortSound));
    } else {
        mix.streamFirstSampleAt(after, momentOfSample(12500));
    }
    mix.timelineSamples(std::vector<float>(second.begin() + 12000, second.end()), momentOfSample(static_cast<double>(length)));
    mix.finish();

    ASSERT_EQ(out.size(), static_cast<std::size_t>(length - lag)) << "as long as the call";
    for (std::int64_t i = 0; i < length - lag; ++i) {
        const float expected = otherTone + (i >= 1000 ? shortSound : 0.0f);
        ASSERT_EQ(out[static_cast<std::size_t>(i)], expected) << "sample " << i;
    }
}

// Every stream on both outputs is placed `misplacedBy` samples after where
// the outputs' monitors hold it (the streams' clocks and the monitors'
// disagree a little). A short sound appears at 3000 on `output`, its
// recording beginning at 3500: its head comes from the monitor, read where
// the monitor lines up with what the streams recorded themselves, so
// neither the long tone on that output nor the short sound jumps in phase
// at the fill's edges.
struct AlignedFillCase {
    const char* name;
    PlaybackMix::SinkId output;
    std::int64_t misplacedBy;
};

void PrintTo(const AlignedFillCase& fillCase, std::ostream* out) { *out << fillCase.name; }

class PlaybackMixFillEdges : public ::testing::TestWithParam<AlignedFillCase> {};

TEST_P(PlaybackMixFillEdges, LineUpWithTheStreamsOwnSamples) {
    constexpr std::int64_t length = 12000;
    const auto& fillCase = GetParam();
    const std::int64_t shift = fillCase.misplacedBy;
    // What played at monitor sample `at`: a tone on each output, and the short sound.
    const auto toneOf = [](PlaybackMix::SinkId output, std::int64_t at) {
        const double frequency = output == timelineOutput ? 437.0 : 563.0;
        return static_cast<float>(0.25 * std::sin(2 * M_PI * frequency * static_cast<double>(at) / PlaybackMix::sampleRate));
    };
    const auto shortAt = [](std::int64_t at) {
        return at >= 3000 && at < 6000 ? static_cast<float>(0.4 * std::sin(2 * M_PI * 1013.0 * static_cast<double>(at) / PlaybackMix::sampleRate))
                                       : 0.0f;
    };
    const auto played = [&](PlaybackMix::SinkId output) {
        std::vector<float> samples;
        for (std::int64_t at = 0; at < length; ++at)
            samples.push_back(toneOf(output, at) + (output == fillCase.output ? shortAt(at) : 0.0f));
        return samples;
    };
    std::vector<float> out;
    PlaybackMix mix(appendingTo(out));
    mix.timelineSinkIs(timelineOutput);
    mix.timelineFirstSampleAt(mixTimelineStart);
    mix.monitorFirstSampleAt(otherOutput, mixTimelineStart);
    mix.monitorSamples(otherOutput, played(otherOutput));
    for (const auto output : {timelineOutput, otherOutput}) {
        const auto tone = mix.addStream(PlaybackMix::StreamOrigin{output, std::nullopt, std::nullopt});
        mix.streamFirstSampleAt(tone, momentOfSample(static_cast<double>(shift)));
        std::vector<float> samples;
        for (std::int64_t at = 0; at < length - shift; ++at) samples.push_back(toneOf(output, at));
        mix.streamSamples(tone, samples);
    }
    const auto sound = mix.addStream(PlaybackMix::StreamOrigin{fillCase.output, momentOfSample(static_cast<double>(3000 + shift)), std::nullopt});
    mix.streamFirstSampleAt(sound, momentOfSample(static_cast<double>(3500 + shift)));
    std::vector<float> recorded;
    for (std::int64_t at = 3500; at < 6000; ++at) recorded.push_back(shortAt(at));
    mix.streamSamples(sound, recorded);
    mix.streamEnded(sound);
    mix.timelineSamples(played(timelineOutput), momentOfSample(length));
    mix.finish();

    ASSERT_EQ(out.size(), static_cast<std::size_t>(length));
    for (std::int64_t i = shift; i < length; ++i) {
        const std::int64_t at = i - shift;
        const float expected = toneOf(timelineOutput, at) + toneOf(otherOutput, at) + shortAt(at);
        ASSERT_NEAR(out[static_cast<std::size_t>(i)], expected, 1e-5) << "sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Misplacements, PlaybackMixFillEdges,
                         ::testing::Values(AlignedFillCase{"onTheOtherOutputByAFractionOfAMillisecond", otherOutput, 12},
                                           AlignedFillCase{"onTheTimelinesOutputByAFractionOfAMillisecond", timelineOutput, 12},
                                           AlignedFillCase{"onTheOtherOutputBySeveralMilliseconds", otherOutput, 150},
                                           AlignedFillCase{"inPlace", otherOutput, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A held tone repeats every period, so the monitor a few periods away
// matches the program's own recording about as well as where it lies, even
// better where the two recordings' sample grids lie a fraction of a sample
// apart (two resamplers). A program appears at 3000 on the timeline's
// output, playing a tone, and its recording begins at 3500, a fraction of
// a sample or a sample and a half off: its head is read where it lies, not
// periods away, where the timeline holds the silence before it began.
struct HeldToneCase {
    const char* name;
    double frequency;
    double fraction;  // in samples: how far the program's own samples lie off
};

void PrintTo(const HeldToneCase& toneCase, std::ostream* out) { *out << toneCase.name; }

class PlaybackMixHeldTone : public ::testing::TestWithParam<HeldToneCase> {};

TEST_P(PlaybackMixHeldTone, HasItsHeadFromWhereItLies) {
    constexpr std::int64_t length = 8000;
    const auto& toneCase = GetParam();
    const auto toneAt = [&](double at) {
        return at < 3000 ? 0.0f : static_cast<float>(0.25 * std::sin(2 * M_PI * toneCase.frequency * (at - 3000) / PlaybackMix::sampleRate));
    };
    std::vector<float> out;
    PlaybackMix mix(appendingTo(out));
    mix.timelineSinkIs(timelineOutput);
    mix.timelineFirstSampleAt(mixTimelineStart);
    const auto program = mix.addStream(PlaybackMix::StreamOrigin{timelineOutput, momentOfSample(3000), std::nullopt});
    mix.streamFirstSampleAt(program, momentOfSample(3500));
    std::vector<float> recorded;
    for (std::int64_t at = 3500; at < length; ++at) recorded.push_back(toneAt(static_cast<double>(at) + toneCase.fraction));
    mix.streamSamples(program, recorded);
    std::vector<float> heard;
    for (std::int64_t at = 0; at < length; ++at) heard.push_back(toneAt(static_cast<double>(at)));
    mix.timelineSamples(heard, momentOfSample(length));
    mix.finish();

    // Within a sample of where the program's own samples lie: the tone's
    // largest change from one sample to the next.
    const double oneSample = 0.25 * 2 * M_PI * toneCase.frequency / PlaybackMix::sampleRate;
    ASSERT_EQ(out.size(), static_cast<std::size_t>(length));
    for (std::int64_t i = 3000; i < 3500; ++i)
        ASSERT_NEAR(out[static_cast<std::size_t>(i)], toneAt(static_cast<double>(i) + toneCase.fraction), oneSample)
            << "sample " << i << " of the head";
}

INSTANTIATE_TEST_SUITE_P(Tones, PlaybackMixHeldTone,
                         ::testing::Values(HeldToneCase{"at330HzAThirdOfASampleOff", 330.0, 1.0 / 3},
                                           HeldToneCase{"at330HzHalfASampleOff", 330.0, 0.5},
                                           HeldToneCase{"at437HzAThirdOfASampleOff", 437.0, 1.0 / 3},
                                           HeldToneCase{"at610HzAQuarterOfASampleOff", 610.0, 0.25},
                                           HeldToneCase{"at760HzATenthOfASampleOff", 760.0, 0.1},
                                           HeldToneCase{"at330HzNineTenthsOfASampleOff", 330.0, 0.9},
                                           HeldToneCase{"at437HzSevenTenthsOfASampleOff", 437.0, 0.7},
                                           HeldToneCase{"at610HzJustOverASampleOff", 610.0, 1.06},
                                           HeldToneCase{"at760HzASampleAndAHalfOff", 760.0, 1.5}),
                         [](const auto& info) { return std::string(info.param.name); });

// The timeline's device (output 1) goes away at sample 10000 and output 2,
// whose monitor was recorded alongside all along, takes the timeline on;
// the server's report puts the new device's first sample 27 samples late.
// A tone plays on output 2 all through; a program moved there from output
// 1 is recorded from 11000 (it ties output 2 anew through its monitor); a
// short sound appears at 13000, its recording beginning at 13500. Its head
// comes from output 2's monitor where that output's streams lie, not from
// the timeline's samples, so the tone and the moved program do not jump in
// phase at the fill's edges.
TEST(PlaybackMixFillEdges, OfAnOutputThatTookTheTimelineOnLineUpWithItsTiedMonitor) {
    constexpr std::int64_t length = 24000;
    constexpr std::int64_t reportedLate = 27;
    const auto wave = [](double frequency, float amplitude, std::int64_t at) {
        return static_cast<float>(amplitude * std::sin(2 * M_PI * frequency * static_cast<double>(at) / PlaybackMix::sampleRate));
    };
    const auto toneAt = [&](std::int64_t at) { return wave(437.0, 0.25f, at); };
    const auto movedAt = [&](std::int64_t at) { return at >= 11000 ? wave(563.0, 0.2f, at) : 0.0f; };
    const auto shortAt = [&](std::int64_t at) { return at >= 13000 && at < 16000 ? wave(1013.0, 0.4f, at) : 0.0f; };
    std::vector<float> played;
    for (std::int64_t at = 0; at < length; ++at) played.push_back(toneAt(at) + movedAt(at) + shortAt(at));
    const auto recordedOf = [](auto&& sound, std::int64_t from, std::int64_t to) {
        std::vector<float> samples;
        for (std::int64_t at = from; at < to; ++at) samples.push_back(sound(at));
        return samples;
    };
    std::vector<float> out;
    PlaybackMix mix(appendingTo(out));
    mix.timelineSinkIs(timelineOutput);
    mix.timelineFirstSampleAt(mixTimelineStart);
    mix.monitorFirstSampleAt(otherOutput, mixTimelineStart);
    mix.monitorSamples(otherOutput, played);
    const auto onMonitor = [&](PlaybackMix::StreamOrigin origin, std::int64_t first, std::vector<float> samples) {
        const auto stream = mix.addStream(origin);
        mix.streamFirstSampleAt(stream, momentOfSample(static_cast<double>(first)));
        mix.streamFirstSampleOnMonitor(stream, tamo::MonitorPosition{otherOutput, first});
        mix.streamSamples(stream, std::move(samples));
        return stream;
    };
    onMonitor({otherOutput, std::nullopt, std::nullopt}, 0, recordedOf(toneAt, 0, length));
    mix.timelineSamples(std::vector<float>(10000, 0.0f), momentOfSample(10000));

    mix.timelineMoved();
    mix.timelineSinkIs(otherOutput);
    mix.timelineFirstSampleAt(momentOfSample(10000 + reportedLate));
    onMonitor({otherOutput, std::nullopt, std::nullopt}, 11000, recordedOf(movedAt, 11000, length));
    const auto sound = onMonitor({otherOutput, momentOfSample(13000), std::nullopt}, 13500, recordedOf(shortAt, 13500, 16000));
    mix.streamEnded(sound);
    mix.timelineSamples(std::vector<float>(played.begin() + 10000, played.end()), momentOfSample(length));
    mix.finish();

    ASSERT_GE(out.size(), static_cast<std::size_t>(length));
    for (std::int64_t i = 0; i < length; ++i)
        ASSERT_NEAR(out[static_cast<std::size_t>(i)], played[static_cast<std::size_t>(i)], 1e-5) << "sample " << i;
}

INSTANTIATE_TEST_SUITE_P(Removals, PlaybackMixWhenTheTimelinesOutputGoes,
                         ::testing::Values(RemovalCase{"theCallGoesOn", 20000},
                                           RemovalCase{"theCallEndsBeforeTheMovedRecordingBegins", 12400},
                                           RemovalCase{"theMovedProgramsLastBlockIsOnItsWay", 20000, 320}),
                         [](const auto& info) { return std::string(info.param.name); });

// The timeline is asked for at sample 0 and its device hands its monitor
// the first sample only at 30000. Meanwhile a program that played before
// the call plays on output 1 (the timeline's) from sample 8000 to 18000,
// and another on output 2 from before the call to 40000; a third appears on
// output 2 at 20000, its recording beginning at 21000 (its head is on
// output 2's monitor). The lead-in holds what they played.
TEST(PlaybackMixLeadIn, HoldsWhatTheStreamsOfEveryOutputPlayedBeforeTheTimelinesFirstSample) {
    constexpr std::int64_t late = 30000;
    constexpr std::int64_t length = 50000;
    std::vector<float> out;
    PlaybackMix mix(appendingTo(out));
    mix.timelineSinkIs(timelineOutput);
    mix.beginsAt(mixTimelineStart);
    const auto early = mix.addStream(PlaybackMix::StreamOrigin{timelineOutput, std::nullopt, std::nullopt});
    mix.streamFirstSampleAt(early, momentOfSample(8000));
    mix.streamSamples(early, std::vector<float>(10000, timelineTone));
    mix.streamEnded(early);
    const auto call = mix.addStream(PlaybackMix::StreamOrigin{otherOutput, std::nullopt, std::nullopt});
    mix.streamFirstSampleAt(call, momentOfSample(-800));
    mix.streamSamples(call, std::vector<float>(40800, otherTone));
    mix.streamEnded(call);
    std::vector<float> second(length, 0.0f);
    for (std::int64_t i = 0; i < 40000; ++i) second[static_cast<std::size_t>(i)] += otherTone;
    for (std::int64_t i = 20000; i < 22000; ++i) second[static_cast<std::size_t>(i)] += shortSound;
    mix.monitorFirstSampleAt(otherOutput, mixTimelineStart);
    mix.monitorSamples(otherOutput, second);
    const auto appeared = mix.addStream(PlaybackMix::StreamOrigin{otherOutput, momentOfSample(20000), std::nullopt});
    mix.streamFirstSampleAt(appeared, momentOfSample(21000));
    mix.streamSamples(appeared, std::vector<float>(1000, shortSound));
    mix.streamEnded(appeared);
    mix.timelineFirstSampleAt(momentOfSample(late));
    mix.timelineSamples(std::vector<float>(length - late, 0.0f), momentOfSample(length));
    mix.finish();

    EXPECT_EQ(mix.leadIn(), late);
    EXPECT_EQ(mix.firstToldSampleAt(), mixTimelineStart);
    ASSERT_EQ(out.size(), static_cast<std::size_t>(length));
    for (std::int64_t i = 0; i < length; ++i) {
        float expected = i < 40000 ? otherTone : 0.0f;
        if (i >= 8000 && i < 18000) expected += timelineTone;
        if (i >= 20000 && i < 22000) expected += shortSound;
        ASSERT_EQ(out[static_cast<std::size_t>(i)], expected) << "sample " << i;
    }
}

}  // namespace
