/*
 * Tests the path from audio to speaker turns: the loader cuts mel features into windows, the
 * diarizer runs them through the model while carrying a speaker cache and a FIFO from chunk to
 * chunk, and segments turns the probabilities into turns. A fake model records the lengths it was
 * given, so state flow can be checked beside the output. Whole-recording, streaming and step runs
 * over the same audio must agree exactly. Many literals rest on the fast128 preset, whose chunk is
 * a core of 1024 mel frames plus 32 of right context.
 */
#include "velora/diarizer/nemotron3/NemotronTestModels.h"
#include "velora/diarizer/nemotron3/Nemotron3Diarizer.h"
#include "velora/diarizer/nemotron3/Nemotron3Error.h"
#include "velora/diarizer/nemotron3/Nemotron3FeatureLoader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace velora {
namespace {

using nemotron_test::ModelOptions;
using nemotron_test::NemotronTestModel;
using nemotron_test::ToneTurn;

const Nemotron3Config& fast128() { return Nemotron3Config::fast128(); }

// Holds the same model object the diarizer runs on, so a test can read the recorded calls after a
// run.
struct Rig {
    std::shared_ptr<NemotronTestModel> model;
    std::unique_ptr<Nemotron3Diarizer> diarizer;
};

Rig rig(ModelOptions options, const Nemotron3Config& config = fast128()) {
    auto model = std::make_shared<NemotronTestModel>(config, options);
    std::optional<std::vector<float>> projection;
    // A projection is supplied for split-graph configurations alone; otherwise the optional stays
    // empty.
    if (config.splitGraph) projection = nemotron_test::toneProjection();
    Nemotron3Models models(config, model, nemotron_test::toneSilenceEmbedding(), projection, 0);
    return {model, std::make_unique<Nemotron3Diarizer>(config, models)};
}

// Takes a pointer to member and pulls that one field out of every call, so a whole sequence can be
// compared at once.
std::vector<int> recorded(const std::vector<nemotron_test::CallRecord>& calls, int nemotron_test::CallRecord::*field) {
    std::vector<int> values;
    for (const auto& call : calls) values.push_back(call.*field);
    return values;
}

TEST(Nemotron3FeatureLoader, sixtySecondsCutIntoFiveFullChunksAndAShortOne) {
    const std::int64_t frames = 6001;
    std::vector<float> mel(static_cast<std::size_t>(frames * 128));
    // The frame number goes into the first of the 128 bins, so features[0] of a chunk tells at
    // which frame its window starts.
    for (std::int64_t f = 0; f < frames; ++f) mel[static_cast<std::size_t>(f * 128)] = static_cast<float>(f);
    Nemotron3FeatureLoader loader(fast128(), mel, frames, frames);
    std::vector<int> lengths, rights, firsts;
    while (auto chunk = loader.next()) {
        // The buffer has the full window size even for the short last chunk; length says how much
        // of it is real.
        EXPECT_EQ(chunk->features.size(), 1056u * 128);
        EXPECT_EQ(chunk->leftOffset, 0);
        lengths.push_back(chunk->length);
        rights.push_back(chunk->rightOffset);
        firsts.push_back(static_cast<int>(chunk->features[0]));
        // Beyond the window the features are zero.
        if (chunk->length < 1056) {
            EXPECT_EQ(chunk->features[static_cast<std::size_t>(chunk->length) * 128], 0.0f);
        }
    }
    // Windows start every 128 * 8 = 1024 frames and reach 32 further. The sixth starts at 5120,
    // where 6001 - 5120 = 881 frames remain and no right context is left.
    EXPECT_EQ(lengths, (std::vector<int>{1056, 1056, 1056, 1056, 1056, 881}));
    EXPECT_EQ(rights, (std::vector<int>{32, 32, 32, 32, 32, 0}));
    EXPECT_EQ(firsts, (std::vector<int>{0, 1024, 2048, 3072, 4096, 5120}));
}

TEST(Nemotron3FeatureLoader, leftContextAndReportedFrameCountShapeTheWindows) {
    // chunkLen 2, left 1, right 1 encoder frames: core 16, contexts 8 mel frames.
    Nemotron3Config config(2, 1, 1, 4, 8, 2, "x.mlmodelc", false);
    std::vector<float> mel(40 * 128, 1.0f);
    // The buffer holds 40 frames but 36 are reported as valid, so the two limits can be told
    // apart.
    Nemotron3FeatureLoader loader(config, mel, 40, 36);
    struct Window {
        int length, left, right;
    };
    std::vector<Window> windows;
    while (auto chunk = loader.next()) windows.push_back({chunk->length, chunk->leftOffset, chunk->rightOffset});
    ASSERT_EQ(windows.size(), 3u);
    EXPECT_EQ(windows[0].length, 24);
    EXPECT_EQ(windows[0].left, 0);
    // The front end reported 36 frames: windows reaching past them are cut.
    EXPECT_EQ(windows[1].length, 36 - 16 + 8);
    EXPECT_EQ(windows[1].left, 8);
    // The cut shortens the length and nothing else: the right offset still reads 8, although only
    // 4 valid frames follow the core's end at 32.
    EXPECT_EQ(windows[1].right, 8);
    // The third core starts at 32 and its window 8 frames earlier, at 24, so 36 - 24 = 12 frames
    // remain.
    EXPECT_EQ(windows[2].length, 36 - 32 + 8);
    EXPECT_EQ(windows[2].right, 0);
}

TEST(Nemotron3Diarizer, wholeRecordingRunsChunksThroughTheCacheAndFifo) {
    auto [model, diarizer] = rig(ModelOptions{ModelOptions::Mode::recording});
    const std::vector<float> samples(960000, 0.0f);
    auto result = diarizer->processComplete(samples, std::nullopt);
    // One frame per 160 samples plus one: 960000 / 160 + 1 = 6001.
    EXPECT_EQ(result.frameCount, 6001);
    ASSERT_EQ(result.probabilities.size(), 6001u * 8);
    EXPECT_EQ(result.probabilities[0], 0.9f);
    // Looks at the very last frame, which comes from the short sixth chunk.
    EXPECT_EQ(result.probabilities[6000 * 8 + 1], 0.05f);
    const auto calls = model->calls();
    using Call = nemotron_test::CallRecord;
    EXPECT_EQ(recorded(calls, &Call::chunkLength), (std::vector<int>{1056, 1056, 1056, 1056, 1056, 881}));
    // A chunk adds 128 encoder frames and the FIFO keeps 40, so the first passes 88 to the cache
    // and the second 128, making 216. The third would bring it to 344, over the capacity of 264,
    // so the cache is compressed to 264 and stays there.
    EXPECT_EQ(recorded(calls, &Call::spkcacheLength), (std::vector<int>{0, 88, 216, 264, 264, 264}));
    EXPECT_EQ(recorded(calls, &Call::fifoLength), (std::vector<int>{0, 40, 40, 40, 40, 40}));
    EXPECT_EQ(diarizer->lastProfile().chunkCount, 6);
    EXPECT_EQ(diarizer->lastProfile().skippedChunks, 0);
    EXPECT_TRUE(diarizer->state().spkcacheCompressed);
}

TEST(Nemotron3Diarizer, speechMaskSkipsChunksWithoutSpeechInTheirCore) {
    const std::vector<float> samples(960000, 0.0f);
    struct Case {
        const char* name;
        std::vector<bool> mask;
        std::vector<int> runChunkLengths;
    };
    auto maskWith = [](std::size_t size, std::vector<std::size_t> trueAt) {
        std::vector<bool> mask(size, false);
        for (auto at : trueAt) mask[at] = true;
        return mask;
    };
    // A chunk runs if the mask is true somewhere in its core. Frame 1500 lies in the core 1024 to
    // 2047. Frame 1030 is also right context of the first chunk, but that does not make the first
    // chunk run. In the 5000-frame mask, 10 and 4999 select the first and fifth cores, and frames
    // past its end count as silence.
    const std::vector<Case> cases{
        {"all silence", std::vector<bool>(6001, false), {}},
        {"one frame in the second core", maskWith(6001, {1500}), {1056}},
        {"right context of the first chunk is the second's core", maskWith(6001, {1030}), {1056}},
        {"mask ending before the last core", maskWith(5000, {4999, 10}), {1056, 1056}},
    };
    std::vector<float> unmasked;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [model, diarizer] = rig(ModelOptions{ModelOptions::Mode::recording});
        auto result = diarizer->processComplete(samples, c.mask);
        // Skipped chunks still deliver their frames, filled with zeros, so the time axis is
        // unchanged.
        EXPECT_EQ(result.frameCount, 6001);
        EXPECT_EQ(recorded(model->calls(), &nemotron_test::CallRecord::chunkLength), c.runChunkLengths);
        EXPECT_EQ(diarizer->lastProfile().chunkCount, static_cast<int>(c.runChunkLengths.size()));
        // Run and skipped chunks together make up the 6 windows of the recording.
        EXPECT_EQ(diarizer->lastProfile().skippedChunks, 6 - static_cast<int>(c.runChunkLengths.size()));
        if (c.runChunkLengths.empty()) {
            EXPECT_EQ(result.probabilities, std::vector<float>(6001 * 8, 0.0f));
        }
    }
}

TEST(Nemotron3Diarizer, emptyRecordingYieldsNoFrames) {
    auto [model, diarizer] = rig(ModelOptions{ModelOptions::Mode::recording});
    auto result = diarizer->processComplete({}, std::nullopt);
    // No samples give no frames at all, not the single frame that the count of samples / 160 + 1
    // would suggest.
    EXPECT_EQ(result.frameCount, 0);
    EXPECT_TRUE(result.probabilities.empty());
    EXPECT_TRUE(model->calls().empty());
}

TEST(Nemotron3Diarizer, failedRunLeavesTheLastProfileAlone) {
    ModelOptions options{ModelOptions::Mode::recording};
    // Without this output the run fails partway, after the model has been called.
    options.omitEmbeddings = true;
    auto [model, diarizer] = rig(options);
    EXPECT_THROW(diarizer->processComplete(std::vector<float>(32000, 0.0f), std::nullopt), Nemotron3Error);
    // The profile is stored when a run completes, so here it still has its initial values.
    EXPECT_EQ(diarizer->lastProfile().chunkCount, 0);
    EXPECT_EQ(diarizer->lastProfile().totalSeconds, 0.0);
}

// A turn over frames [start, end) at 10 ms frames, in single precision.
Nemotron3Segment turn(int speaker, int start, int end) {
    // The segment cases compare for equality, so times are formed as a float frame number times
    // 0.01f; a decimal literal could differ in the last bit.
    return {speaker, static_cast<float>(start) * 0.01f, static_cast<float>(end) * 0.01f};
}

TEST(Nemotron3DiarizerSegments, runsAboveTheThresholdLongEnoughBecomeSortedTurns) {
    struct Case {
        const char* name;
        int firstActive, endActive;  // speaker 1's active frames
        float value;
        std::vector<Nemotron3Segment> expected;
    };
    // Twenty frames from 10 to 30 miss the minimum because the float difference of the two times
    // falls just under 0.2f; 21 frames pass. A value has to exceed the threshold, and a run still
    // open at the last frame is closed at the frame count.
    const std::vector<Case> cases{
        {"21 frames", 10, 31, 0.9f, {turn(1, 10, 31)}},
        {"exactly 20 frames is below 0.2 s in single precision", 10, 30, 0.9f, {}},
        {"value equal to the threshold is inactive", 10, 40, 0.5f, {}},
        {"run to the last frame ends at the frame count", 29, 50, 0.7f, {turn(1, 29, 50)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> p(50 * 3, 0.0f);
        for (int f = c.firstActive; f < c.endActive; ++f) p[static_cast<std::size_t>(f * 3 + 1)] = c.value;
        EXPECT_EQ(Nemotron3Diarizer::segments(p, 50, 3, 0.5f, 0.01f, 0.2f), c.expected);
    }
}

TEST(Nemotron3DiarizerSegments, overlappingSpeakersKeepSpeakerOrderOnEqualStarts) {
    std::vector<float> p(100 * 2, 0.0f);
    for (int f = 0; f < 100; ++f) {
        if (f >= 40) p[static_cast<std::size_t>(f * 2)] = 1;                       // speaker 0 from 0.4 s
        if (f >= 10 && f < 50) p[static_cast<std::size_t>(f * 2 + 1)] = 1;       // speaker 1 0.1 - 0.5 s
        if (f >= 70 && f < 95) p[static_cast<std::size_t>(f * 2 + 1)] = 1;      // speaker 1 again
    }
    p[0] = 1;  // a one-frame blip: too short
    auto turns = Nemotron3Diarizer::segments(p, 100, 2, 0.5f, 0.01f, 0.2f);
    // Turns are ordered by start time across speakers, giving starts of 10, 40 and 70, and speaker
    // 0's run is closed at frame 100.
    EXPECT_EQ(turns, (std::vector<Nemotron3Segment>{turn(1, 10, 50), turn(0, 40, 100), turn(1, 70, 95)}));
    EXPECT_NEAR(turns[0].startSeconds, 0.1f, 1e-6);

    std::vector<float> together(30 * 2, 1.0f);
    // Both runs start at frame 0, and the lower speaker index comes first.
    EXPECT_EQ(Nemotron3Diarizer::segments(together, 30, 2, 0.5f, 0.01f, 0.2f),
              (std::vector<Nemotron3Segment>{turn(0, 0, 30), turn(1, 0, 30)}));
}

TEST(Nemotron3DiarizerSegments, neverReadsPastTheArray) {
    std::vector<float> p(25 * 2, 1.0f);
    // Claims 1000 frames and more speakers than the array has: only whole frames inside are read.
    EXPECT_EQ(Nemotron3Diarizer::segments(p, 1000, 2, 0.5f, 0.01f, 0.2f),
              (std::vector<Nemotron3Segment>{turn(0, 0, 25), turn(1, 0, 25)}));
    // 50 values do not fill one frame of 64 speakers. The minimum duration is 0 here, so the empty
    // result comes from the bounds and not from the length filter.
    EXPECT_TRUE(Nemotron3Diarizer::segments(p, 1000, 64, 0.5f, 0.01f, 0.0f).empty());
    EXPECT_TRUE(Nemotron3Diarizer::segments({}, 10, 8, 0.5f, 0.01f, 0.0f).empty());
    // With zero speakers the number of whole frames could not be found by division; the result
    // must simply be empty.
    EXPECT_TRUE(Nemotron3Diarizer::segments(p, 25, 0, 0.5f, 0.01f, 0.0f).empty());
}

// Every expected turn is found once for its column, within `tolerance` seconds.
void expectTurns(const std::vector<Nemotron3Segment>& found, const std::vector<Nemotron3Segment>& expected, float tolerance) {
    // Stops the helper on a size mismatch, which keeps the indexing below in range. Turns are
    // compared by position, so both lists must be sorted by start.
    ASSERT_EQ(found.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(found[i].speakerIndex, expected[i].speakerIndex);
        EXPECT_NEAR(found[i].startSeconds, expected[i].startSeconds, tolerance);
        EXPECT_NEAR(found[i].endSeconds, expected[i].endSeconds, tolerance);
    }
}

// Three tone voices over 60 s; the first voice pauses for 40 s, long past
// several cache compressions, and must keep its column when it returns.
const std::vector<ToneTurn>& conversation() {
    // Voices 2 and 5 overlap from 3.0 to 4.0 s, so two columns have to be active at the same time.
    static const std::vector<ToneTurn> turns{{2, 0.5, 4.0}, {5, 3.0, 7.5}, {1, 8.0, 12.0}, {5, 14.0, 30.0},
                                             {1, 31.0, 50.0}, {2, 52.0, 58.0}};
    return turns;
}

// Columns are numbered by first appearance: voice 2 → 0, voice 5 → 1, voice 1 → 2.
const std::vector<Nemotron3Segment>& conversationTurns() {
    // Must stay parallel to conversation(): entry i has the same times, with the voice replaced by
    // its column.
    static const std::vector<Nemotron3Segment> turns{{0, 0.5f, 4.0f}, {1, 3.0f, 7.5f}, {2, 8.0f, 12.0f}, {1, 14.0f, 30.0f},
                                                     {2, 31.0f, 50.0f}, {0, 52.0f, 58.0f}};
    return turns;
}

TEST(Nemotron3DiarizerToneVoices, wholeRecordingGivesTheApplicationsTurns) {
    const auto samples = nemotron_test::toneRecording(conversation(), 60);
    for (bool float16 : {false, true}) {
        SCOPED_TRACE(float16);
        ModelOptions options{ModelOptions::Mode::tone};
        options.float16Outputs = float16;
        auto [model, diarizer] = rig(options);
        auto result = diarizer->processComplete(samples, std::nullopt);
        ASSERT_EQ(result.frameCount, 6001);
        ASSERT_EQ(result.probabilities.size(), 6001u * 8);
        auto turns = Nemotron3Diarizer::segments(result.probabilities, result.frameCount, 8, 0.5f, 0.01f, 0.2f);
        // The tolerance of 0.1 s is slightly more than one 80 ms encoder frame.
        expectTurns(turns, conversationTurns(), 0.1f);
        EXPECT_TRUE(diarizer->state().spkcacheCompressed);
    }
}

TEST(Nemotron3DiarizerToneVoices, rejectedBackingsAndPaddedOutputsGiveTheSameProbabilities) {
    const auto samples = nemotron_test::toneRecording(conversation(), 25);
    auto [plainModel, plain] = rig(ModelOptions{ModelOptions::Mode::tone});
    const auto expected = plain->processComplete(samples, std::nullopt);
    ModelOptions options{ModelOptions::Mode::tone};
    options.rejectBackings = true;
    options.paddedOutputs = true;
    auto [model, diarizer] = rig(options);
    auto result = diarizer->processComplete(samples, std::nullopt);
    EXPECT_EQ(result.frameCount, expected.frameCount);
    // The two options alter how the outputs are delivered, not their values, so the probabilities
    // must match bit for bit.
    EXPECT_EQ(result.probabilities, expected.probabilities);
}

TEST(Nemotron3DiarizerToneVoices, splitGraphFindsTheSameTurns) {
    const auto split = *Nemotron3Config::preset("c128-split");
    auto [model, diarizer] = rig(ModelOptions{ModelOptions::Mode::toneSplit}, split);
    auto result = diarizer->processComplete(nemotron_test::toneRecording(conversation(), 60), std::nullopt);
    auto turns = Nemotron3Diarizer::segments(result.probabilities, result.frameCount, 8, 0.5f, 0.01f, 0.2f);
    expectTurns(turns, conversationTurns(), 0.1f);
    ASSERT_FALSE(model->calls().empty());
    // Packed rows: the cache and FIFO of the state plus the chunk's valid frames.
    EXPECT_EQ(model->calls()[0].validPackedRows, 132);
    // After one chunk the cache holds 88 rows and the FIFO 40, so 260 of the 436 packed rows are
    // valid.
    EXPECT_EQ(model->calls()[1].validPackedRows, 88 + 40 + 132);
}

TEST(Nemotron3DiarizerStream, streamingInHalfSecondsMatchesTheWholeRecording) {
    // 37.3 s is no multiple of the half-second step, so the last append is a short one of 0.3 s.
    const auto samples = nemotron_test::toneRecording(conversation(), 37.3);
    auto [wholeModel, whole] = rig(ModelOptions{ModelOptions::Mode::tone});
    const auto expected = whole->processComplete(samples, std::nullopt);

    auto [model, diarizer] = rig(ModelOptions{ModelOptions::Mode::tone});
    std::vector<float> streamed;
    auto collect = [&](const std::vector<Nemotron3ChunkResult>& results) {
        for (const auto& r : results) {
            EXPECT_EQ(r.probabilities.size(), static_cast<std::size_t>(r.frameCount) * 8);
            streamed.insert(streamed.end(), r.probabilities.begin(), r.probabilities.end());
        }
    };
    std::size_t heldMost = 0;
    for (std::size_t at = 0; at < samples.size(); at += 8000) {
        const auto end = std::min(samples.size(), at + 8000);
        diarizer->appendAudio(std::span(samples).subspan(at, end - at));
        collect(diarizer->processBufferedAudio());
        // Sampled after each round of processing. The limit checked below, 1056 + 400 = 1456
        // frames, is well under the roughly 3730 frames of the recording, so a stream that kept
        // all its features would fail.
        heldMost = std::max(heldMost, diarizer->frontend().heldMelFrames());
    }
    // Emits the tail that processBufferedAudio held back because its window was not yet complete.
    collect(diarizer->finishStream());
    EXPECT_EQ(diarizer->streamedFrameCount(), diarizer->frontend().melFramesComputed());
    EXPECT_EQ(diarizer->streamedFrameCount(), expected.frameCount);
    EXPECT_EQ(streamed, expected.probabilities);
    // Equal cache lengths on every call show that both routes cut the audio into the same chunks
    // and updated the state alike.
    EXPECT_EQ(recorded(model->calls(), &nemotron_test::CallRecord::spkcacheLength),
              recorded(wholeModel->calls(), &nemotron_test::CallRecord::spkcacheLength));
    // Only what later chunks need is kept.
    EXPECT_LE(heldMost, 1056u + 8u * 50u);
    EXPECT_LE(diarizer->frontend().heldSamples(), 1000u);

    // A finished stream has nothing more to give and refuses new audio until reset() is called.
    EXPECT_TRUE(diarizer->finishStream().empty());
    EXPECT_THROW(diarizer->appendAudio(std::vector<float>(10, 0.0f)), Nemotron3Error);
    diarizer->reset();
    EXPECT_EQ(diarizer->streamedFrameCount(), 0);
    // Equality with a new state means that reset also clears the cached values, not just the
    // lengths.
    EXPECT_EQ(diarizer->state(), Nemotron3StreamingState(fast128()));
    diarizer->appendAudio(std::vector<float>(16000, 0.0f));
    const auto again = diarizer->finishStream();
    int frames = 0;
    for (const auto& r : again) frames += r.frameCount;
    // One second gives 16000 / 160 + 1 = 101 frames. That is less than a window, so finishStream
    // has to deliver them all.
    EXPECT_EQ(frames, 101);
}

TEST(Nemotron3DiarizerStream, stepRunsCallerChunksWithTheSameStateFlow) {
    auto [wholeModel, whole] = rig(ModelOptions{ModelOptions::Mode::recording});
    const std::vector<float> samples(400000, 0.0f);
    const auto expected = whole->processComplete(samples, std::nullopt);

    auto [model, diarizer] = rig(ModelOptions{ModelOptions::Mode::recording});
    // The features are computed here from the whole signal, outside the diarizer, because step
    // takes mel windows and not samples.
    auto mel = makeNemotron3Mel(0.97f).computeFlatTransposed(samples, 0, AudioMelSpectrogram::PaddingMode::center);
    Nemotron3FeatureLoader loader(fast128(), mel.mel, mel.melLength, mel.numFrames);
    std::vector<float> stepped;
    while (auto chunk = loader.next()) {
        auto result = diarizer->step(chunk->features, chunk->length, chunk->leftOffset, chunk->rightOffset);
        stepped.insert(stepped.end(), result.probabilities.begin(), result.probabilities.end());
    }
    // 25 s make 2501 frames, so the last chunk has 2501 - 2048 = 453, which is not a multiple of
    // 8. Rows from its partly filled encoder frame can reach past the recording and are cut off
    // before comparing.
    stepped.resize(expected.probabilities.size());
    EXPECT_EQ(stepped, expected.probabilities);
    EXPECT_EQ(recorded(model->calls(), &nemotron_test::CallRecord::fifoLength),
              recorded(wholeModel->calls(), &nemotron_test::CallRecord::fifoLength));
    EXPECT_EQ(recorded(model->calls(), &nemotron_test::CallRecord::spkcacheLength), (std::vector<int>{0, 88, 216}));
    // Covers the buffers as well as the lengths: stepping by hand must leave exactly the state a
    // whole run leaves.
    EXPECT_EQ(diarizer->state(), whole->state());
}

TEST(Nemotron3DiarizerStream, wholeRecordingDiscardsBufferedStreamAudio) {
    auto [model, diarizer] = rig(ModelOptions{ModelOptions::Mode::recording});
    // 50000 samples are about 3 s, less than one window, so they would still be waiting when the
    // whole-recording run begins.
    diarizer->appendAudio(std::vector<float>(50000, 0.0f));
    diarizer->processComplete(std::vector<float>(16000, 0.0f), std::nullopt);
    // The run clears the streaming front end, which is why finishing the stream afterwards yields
    // nothing.
    EXPECT_EQ(diarizer->frontend().samplesReceived(), 0);
    EXPECT_TRUE(diarizer->finishStream().empty());
}

}  // namespace
}  // namespace velora
