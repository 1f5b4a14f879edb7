/*
 * Runs the segmentation step on scripted models and checks the path from samples to windows,
 * batches, model scores and per-frame speaker weights. The processor cuts the source into
 * overlapping windows, warms the model up with a batch of one, predicts in batches of up to 32 and
 * hands each window to an optional handler in order. Most tests use tiny windows so that every
 * sample can be compared; the tone test uses the default sizes. Errors are compared by their full
 * text. The last test covers the separate profiling log line, which depends on a global log level.
 */
#include "velora/diarizer/offline/OfflineSegmentationProcessor.h"

#include "ScriptedSegmentation.h"
#include "platform/dispatch/CancellationToken.h"
#include "velora/diarizer/offline/OfflineDiarizationError.h"
#include "velora/diarizer/offline/ProfileLog.h"
#include "velora/shared/AppLogger.h"
#include "velora/shared/CapturingLogSink.h"
#include "velora/shared/LogSink.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

namespace {

using offlinetest::ScriptedSegmentation;
using offlinetest::toneRecording;
using velora::ArrayAudioSampleSource;
using velora::OfflineDiarizationError;
using velora::OfflineDiarizerConfig;
using velora::OfflineSegmentationProcessor;
using velora::SegmentationChunk;
using velora::SegmentationChunkContinuation;

// 0.01 s windows (160 samples) every 40 samples, 4 frames per window: small
// enough to check every sample the model sees.
OfflineDiarizerConfig tinyWindows() {
    auto config = OfflineDiarizerConfig::defaultConfig();
    config.segmentation.windowDurationSeconds = 0.01;
    config.segmentation.stepRatio = 0.25;
    return config;
}

// Returns the error text so that a test can compare it in one expectation. Only diarization errors
// are caught; another exception type escapes and fails the test, and a run that succeeds yields
// "no error", which then shows up in the mismatch.
std::string failureText(const std::function<void()>& run) {
    try {
        run();
    } catch (const OfflineDiarizationError& error) {
        return error.what();
    }
    return "no error";
}

// Scores fixed per frame, the same for every window of a batch.
std::shared_ptr<coreml::test::ScriptedModel> fixedScores(std::vector<std::vector<float>> frames) {
    // Left empty, so the processor works here with a model that declares neither inputs nor
    // outputs.
    coreml::MLModelDescription description;
    return std::make_shared<coreml::test::ScriptedModel>(
        description, [frames](const coreml::MLFeatureProvider& inputs, coreml::MLState*) {
            // The batch size is taken from the input, so the reply fits the one-window warm-up as
            // well as the real batches.
            const std::int64_t batch = inputs.featureValue("audio")->multiArrayValue()->shape()[0];
            const auto F = static_cast<std::int64_t>(frames.size());
            const auto K = static_cast<std::int64_t>(frames[0].size());
            auto scores = coreml::MLMultiArray::make({batch, F, K}, coreml::MLMultiArrayDataType::float32);
            // The flat index is row-major over [batch, frame, class]. With one frame of 8 classes,
            // window 2 fills elements 16 to 23.
            for (std::int64_t b = 0; b < batch; ++b)
                for (std::int64_t f = 0; f < F; ++f)
                    for (std::int64_t k = 0; k < K; ++k)
                        scores->setValue((b * F + f) * K + k, frames[static_cast<std::size_t>(f)][static_cast<std::size_t>(k)]);
            return coreml::test::ScriptedModel::Outputs{{"log_probs", scores}};
        });
}

TEST(OfflineSegmentation, EmptyAudioIsNoSpeechWithoutAModelCall) {
    ScriptedSegmentation segmentation;
    ArrayAudioSampleSource empty(std::vector<float>{});
    EXPECT_EQ(failureText([&] { OfflineSegmentationProcessor().process(empty, *segmentation.model, tinyWindows()); }),
              "No speech detected in audio");
    // No recorded batch means that even the warm-up was skipped: the empty source is noticed
    // before the model is touched.
    EXPECT_TRUE(segmentation.batchSizes().empty());
}

// A window starts at every multiple of 40 samples that lies inside the audio, even when most of it
// is padding. The number of windows is therefore the sample count divided by 40, rounded up,
// whatever the window length.
TEST(OfflineSegmentation, WindowsStartEveryStepUntilTheEndAndArePaddedWithZeros) {
    const struct {
        const char* name;
        std::int64_t samples;
        std::vector<std::int64_t> batches;  // after the warm-up
    } cases[] = {
        {"one sample", 1, {1}},
        {"five steps", 200, {5}},
        {"shorter than a window, longer than a step", 100, {3}},
        {"thirty-three windows", 33 * 40, {32, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> samples(static_cast<std::size_t>(c.samples));
        // Samples are numbered from 1, so a real sample can't be mistaken for zero padding, and a
        // window read from the wrong position shows at once.
        std::iota(samples.begin(), samples.end(), 1.0f);
        ScriptedSegmentation segmentation({.frames = 4, .keepInputs = true});
        ArrayAudioSampleSource source(samples);
        std::vector<int> delivered;
        const auto output = OfflineSegmentationProcessor().process(
            source, *segmentation.model, tinyWindows(), [&](const SegmentationChunk& chunk) {
                delivered.push_back(chunk.chunkIndex);
                return SegmentationChunkContinuation::proceed;
            });

        auto expectedBatches = c.batches;
        // The warm-up is a call of its own with one window. It appears among the batch sizes but
        // not in the recorded windows, whose number has to equal the real count below.
        expectedBatches.insert(expectedBatches.begin(), 1);  // the warm-up
        EXPECT_EQ(segmentation.batchSizes(), expectedBatches);
        const auto windows = segmentation.windows();
        // Integer division rounded up: 1 sample gives 1 window, 100 give 3 and 1320 give 33.
        const std::size_t count = static_cast<std::size_t>((c.samples + 39) / 40);
        ASSERT_EQ(windows.size(), count);
        ASSERT_EQ(output.numChunks, static_cast<int>(count));
        ASSERT_EQ(delivered.size(), count);
        for (std::size_t w = 0; w < count; ++w) {
            EXPECT_EQ(delivered[w], static_cast<int>(w));
            EXPECT_DOUBLE_EQ(output.chunkOffsets[w], static_cast<double>(w * 40) / 16000.0);
            ASSERT_EQ(windows[w].size(), 160u);
            // With 200 samples the last window starts at 160, so it holds 40 real samples followed
            // by 120 zeros.
            for (std::size_t i = 0; i < 160; ++i) {
                const std::size_t sample = w * 40 + i;
                const float expected = sample < samples.size() ? samples[sample] : 0.0f;
                ASSERT_EQ(windows[w][i], expected) << "window " << w << " sample " << i;
            }
        }
        EXPECT_EQ(output.numFrames, 4);
        EXPECT_EQ(output.numSpeakers, 3);
        EXPECT_DOUBLE_EQ(output.frameDuration, 0.01 / 4);
    }
}

TEST(OfflineSegmentation, ToneVoicesGetLocalSlotsInOrderOfAppearance) {
    // Window 0 (0-10 s): speaker 5 then speaker 2, overlapping from 4 to 6 s.
    // Window 1 (2-12 s) hears speaker 5 first as well; window 3 (6-16 s) hears only speaker 2.
    const auto samples = toneRecording({{5, 0.0, 6.0}, {2, 4.0, 12.0}}, 12.0);
    ScriptedSegmentation segmentation;
    ArrayAudioSampleSource source(samples);
    const auto output = OfflineSegmentationProcessor().process(source, *segmentation.model,
                                                               OfflineDiarizerConfig::defaultConfig());
    // A 10 s window moves on by 2 s, so 12 s of audio gives starts at 0, 2, 4, 6, 8 and 10 s.
    ASSERT_EQ(output.numChunks, 6);
    EXPECT_EQ(output.numFrames, 589);
    // Turns a time in the recording into a frame of the given window. For window 3, which starts
    // at 6 s, 8.0 s is 2 s in and becomes frame 117 of 589. The time must lie inside the window,
    // as the index isn't checked.
    const auto frameAt = [&](int chunk, double seconds) {
        const int frame = static_cast<int>((seconds - output.chunkOffsets[static_cast<std::size_t>(chunk)]) / output.frameDuration);
        return output.speakerWeights[static_cast<std::size_t>(chunk)][static_cast<std::size_t>(frame)];
    };
    using W = std::vector<float>;
    EXPECT_EQ(frameAt(0, 1.0), (W{1, 0, 0}));
    EXPECT_EQ(frameAt(0, 5.0), (W{1, 1, 0}));
    EXPECT_EQ(frameAt(0, 8.0), (W{0, 1, 0}));
    EXPECT_EQ(frameAt(3, 8.0), (W{1, 0, 0}));   // speaker 2 is slot 0 of a window without speaker 5
    EXPECT_EQ(frameAt(5, 11.0), (W{1, 0, 0}));
    EXPECT_EQ(frameAt(5, 13.0), (W{0, 0, 0}));  // padding past the end is silence
    // At the very start speaker 5 talks alone, so class 1, slot 0 on its own, is the winner of
    // this row.
    const auto& row = output.logProbs[0][0];
    ASSERT_EQ(row.size(), 8u);
    float total = 0;
    // The rows are log-probabilities, not raw scores, so their exponentials must add up to 1.
    for (float value : row) total += std::exp(value);
    EXPECT_NEAR(total, 1.0f, 1e-5f);
    // The winning class scores 8 above the seven others, so its softmax is 1 / (1 + 7e^-8), a
    // log-probability of about -0.0023.
    EXPECT_NEAR(row[1], -std::log(1 + 7 * std::exp(-8.0f)), 1e-5f);
}

// The best class index selects a row of an eight-entry table of speaker sets: 0 is silence, 2 is
// slot 1 alone, 6 is slots 1 and 2, and 7 is all three. Equal scores go to the lowest index. The
// NaN stands first on purpose: a search that took it as its starting best would never replace it,
// since comparisons with NaN are false.
TEST(OfflineSegmentation, ClassCountsOtherThanEightDecodeWithinTheTable) {
    const struct {
        const char* name;
        std::vector<float> scores;
        std::vector<float> weights;
        bool logsTooManyClasses;
    } cases[] = {
        {"all equal is non-speech", {1, 1, 1, 1, 1, 1, 1, 1}, {0, 0, 0}, false},
        {"seven classes", {0, 0, 0, 0, 0, 0, 5}, {0, 1, 1}, false},
        {"ninth class maps to the last entry", {0, 0, 0, 0, 0, 0, 0, 0, 9}, {1, 1, 1}, true},
        {"NaN never wins", {NAN, 0, 2, 0}, {0, 1, 0}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto sink = std::make_shared<velora::CapturingLogSink>();
        velora::ScopedLogSink scope(sink);
        // The content of the audio plays no part, because the scripted scores ignore it; its
        // length only decides the number of windows.
        ArrayAudioSampleSource source(std::vector<float>(100, 0.0f));
        const auto output = OfflineSegmentationProcessor().process(source, *fixedScores({c.scores}), tinyWindows());
        EXPECT_EQ(output.speakerWeights[0][0], c.weights);
        // Checked in both directions: the message must appear for nine classes and stay away for
        // eight or fewer.
        EXPECT_EQ(sink->contains("Segmentation model returned 9 classes but only 8 powerset entries available"),
                  c.logsTooManyClasses);
    }
    ArrayAudioSampleSource source(std::vector<float>(10, 0.0f));
    const auto equal = OfflineSegmentationProcessor().process(source, *fixedScores({std::vector<float>(5, 3.0f)}), tinyWindows());
    // Five equal scores share the probability, so each is -ln 5, about -1.609, whatever their
    // common level of 3.0.
    for (float value : equal.logProbs[0][0]) EXPECT_NEAR(value, -std::log(5.0f), 1e-6f);
}

TEST(OfflineSegmentation, MalformedOutputsAreRejected) {
    // The sources are shared by several calls below, which works because processing reads a source
    // without using it up.
    ArrayAudioSampleSource threeWindows(std::vector<float>(100, 0.0f));
    ArrayAudioSampleSource oneWindow(std::vector<float>(10, 0.0f));
    const auto config = tinyWindows();
    ScriptedSegmentation missing({.frames = 4, .omitOutput = true});
    EXPECT_EQ(failureText([&] { OfflineSegmentationProcessor().process(threeWindows, *missing.model, config); }),
              "Processing failed: Segmentation model missing expected multiarray output. Available: []");
    ScriptedSegmentation rank2({.frames = 4, .rank2 = true});
    EXPECT_EQ(failureText([&] { OfflineSegmentationProcessor().process(threeWindows, *rank2.model, config); }),
              "Processing failed: Unexpected segmentation output shape [4, 8]");
    // Without a batch dimension [4, 8] can stand for one window but not for three, so the same
    // model is accepted here and rejected above.
    EXPECT_EQ(OfflineSegmentationProcessor().process(oneWindow, *rank2.model, config).numChunks, 1);
    ScriptedSegmentation rank4({.frames = 4, .rank4 = true});
    EXPECT_EQ(failureText([&] { OfflineSegmentationProcessor().process(oneWindow, *rank4.model, config); }),
              "Processing failed: Unexpected segmentation output shape [1, 1, 4, 8]");
    ScriptedSegmentation otherName({.frames = 4, .outputName = "scores"});
    // An array output under another name is used when the expected name is absent.
    EXPECT_EQ(OfflineSegmentationProcessor().process(threeWindows, *otherName.model, config).numChunks, 3);
}

// The handler's answer controls delivery only. After it returns stop at chunk 3, chunks 4 to 9 are
// still decoded and stored, so the output counts all 400 / 40 = 10 windows.
TEST(OfflineSegmentation, StoppedHandlerGetsNoMoreChunksButTheOutputIsWhole) {
    ScriptedSegmentation segmentation({.frames = 4});
    ArrayAudioSampleSource source(std::vector<float>(400, 0.0f));
    std::vector<int> delivered;
    const auto output = OfflineSegmentationProcessor().process(
        source, *segmentation.model, tinyWindows(), [&](const SegmentationChunk& chunk) {
            delivered.push_back(chunk.chunkIndex);
            return chunk.chunkIndex == 3 ? SegmentationChunkContinuation::stop : SegmentationChunkContinuation::proceed;
        });
    EXPECT_EQ(delivered, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(output.numChunks, 10);
}

TEST(OfflineSegmentation, CancellationDuringABatchDeliversItThenStops) {
    platform::dispatch::CancellationToken token;
    // The callback holds its own copy of the token. Cancelling the copy reaches the scope below
    // because copies share one state.
    ScriptedSegmentation segmentation({.frames = 4, .duringPrediction = [token] { token.cancel(); }});
    ArrayAudioSampleSource source(std::vector<float>(40 * 40, 0.0f));  // 40 windows: two batches
    // The processor takes no token argument; it sees the one made current by this scope, which has
    // to be alive during the call.
    platform::dispatch::CancellationScope scope(token);
    int delivered = 0;
    EXPECT_THROW(OfflineSegmentationProcessor().process(source, *segmentation.model, tinyWindows(),
                                                        [&](const SegmentationChunk&) {
                                                            ++delivered;
                                                            return SegmentationChunkContinuation::proceed;
                                                        }),
                 platform::CancellationError);
    // Results already computed aren't lost: all 32 windows of the running batch reach the handler
    // before the error is thrown, and the remaining 8 are never predicted.
    EXPECT_EQ(delivered, 32);
    EXPECT_EQ(segmentation.batchSizes(), (std::vector<std::int64_t>{1, 32}));
}

// The timing line is debug output: a program that raises the minimum level
// keeps it off its standard error.
TEST(ProfileLog, WrittenToStandardErrorOnlyAtTheDebugLevel) {
    using Level = velora::AppLogger::Level;
    // The minimum level is global to the process, so it is saved here and put back at the end. The
    // loop uses EXPECT rather than ASSERT, so a mismatch doesn't return early and leave the level
    // changed.
    const Level saved = velora::AppLogger::minimumLevel();
    const std::pair<Level, std::string> cases[] = {
        {Level::debug, "[Profiling] segmentation: 12 chunks\n"}, {Level::info, ""}, {Level::warning, ""}};
    for (const auto& [level, expected] : cases) {
        velora::AppLogger::setMinimumLevel(level);
        ::testing::internal::CaptureStderr();
        // The second argument, the category, doesn't show up in the printed line; only the fixed
        // prefix and the message do.
        velora::emitProfileLog("segmentation: 12 chunks", "OfflineSegmentation");
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), expected) << static_cast<int>(level);
    }
    velora::AppLogger::setMinimumLevel(saved);
}

}  // namespace
