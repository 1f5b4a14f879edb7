// The sequential long-audio road: three chunk plans probed on the first
// chunks, one kept for the rest, and the single-window decode they all use.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <regex>

#include "ChunkTestSupport.h"
#include "velora/asr/parakeet/ASRError.h"
#include "velora/shared/CapturingLogSink.h"

namespace velora {
namespace {

using chunk_test::TimelineRecognizer;
using Probe = ChunkProcessor::DualDecodeProbe;

// `count` tokens of one confidence; token i has id 1000 + i at frame 20 × i + shift.
std::vector<FrameToken> planTokens(int count, float confidence, int64_t shift = 0, int firstId = 1000) {
    std::vector<FrameToken> list;
    for (int i = 0; i < count; ++i) list.push_back({firstId + i, 20 * i + shift, confidence, 1});
    return list;
}

// A's first `agreeing` tokens (shifted by `shift` frames), then tokens of new ids up to `count`.
std::vector<FrameToken> agreeingTokens(int agreeing, int count, float confidence, int64_t shift = 0) {
    std::vector<FrameToken> list = planTokens(agreeing, confidence, shift);
    for (const FrameToken& token : planTokens(count - agreeing, confidence, 7, 5000)) list.push_back(token);
    return list;
}

TEST(ChunkDualDecodeTest, ArbitrationWeighsCountsConfidencesAndAgreement) {
    struct Case {
        const char* name;
        std::vector<FrameToken> a, b, c;
        char expected;
    };
    const auto a = planTokens(100, 0.8f);
    const Case cases[] = {
        {"B much shorter", a, planTokens(50, 0.99f), a, 'A'},
        {"B shorter and more confident", a, planTokens(85, 0.805f), a, 'B'},
        {"B shorter, no more confident", a, planTokens(85, 0.80f), a, 'A'},
        {"B barely shorter", a, planTokens(95, 0.9f), a, 'A'},
        {"C longer, agreeing, as confident", a, planTokens(50, 0.99f), agreeingTokens(80, 120, 0.82f), 'C'},
        {"C too confident", a, a, agreeingTokens(80, 120, 0.84f), 'A'},
        {"C agrees too little", a, a, agreeingTokens(70, 120, 0.82f), 'A'},
        {"C agrees 12 frames off", a, a, agreeingTokens(80, 120, 0.82f, 12), 'C'},
        {"C agrees 13 frames off", a, a, agreeingTokens(80, 120, 0.82f, 13), 'A'},
        {"A heard nothing", {}, planTokens(10, 0.9f), planTokens(30, 0.9f), 'A'},
    };
    const ChunkProcessor processor = chunk_test::processorOver({});
    for (const Case& c : cases) {
        EXPECT_EQ(processor.arbitrateDualDecode(Probe{{c.a}, {c.b}, {c.c}}).plan, c.expected) << c.name;
    }
}

TEST(ChunkDualDecodeTest, ArbitrationLineShowsTheFigures) {
    const ChunkProcessor processor = chunk_test::processorOver({});
    EXPECT_EQ(processor.arbitrateDualDecode(Probe{}).logLine,
              "[dual-decode probe] A=(n=0, conf=-inf) B=(n=0, conf=-inf) C=(n=0, conf=-inf) B/A=1.0 C/A=1.0 "
              "C-agree=1.0 -> A");
    // Two probe positions; the tallies add up over them.
    const Probe probe{{planTokens(3, 0.5f), planTokens(1, 0.5f, 0, 2000)},
                      {planTokens(2, 0.75f)},
                      {planTokens(3, 0.5f), agreeingTokens(1, 2, 0.5f)}};
    // Plan C: agreement 0.75 is just enough; C/A 5/4.
    EXPECT_EQ(processor.arbitrateDualDecode(probe).logLine,
              "[dual-decode probe] A=(n=4, conf=0.5) B=(n=2, conf=0.75) C=(n=5, conf=0.5) B/A=0.5 C/A=1.25 "
              "C-agree=0.75 -> C");
    const Probe sixths{{planTokens(6, 0.5f)}, {planTokens(5, 0.5f)}, {planTokens(6, 0.5f)}};
    EXPECT_EQ(processor.arbitrateDualDecode(sixths).logLine,
              "[dual-decode probe] A=(n=6, conf=0.5) B=(n=5, conf=0.5) C=(n=6, conf=0.5) B/A=0.8333333 C/A=1.0 "
              "C-agree=1.0 -> A");
}

// Counts the reads that reach the recording.
class CountingSource : public AudioSampleSource {
public:
    explicit CountingSource(int64_t samples) : inner_(chunk_test::noisyAudio(samples)) {}
    int64_t sampleCount() const override { return inner_.sampleCount(); }
    void copySamples(float* destination, int64_t offset, int64_t count) const override {
        ++reads;
        inner_.copySamples(destination, offset, count);
    }
    mutable std::atomic<int> reads{0};

private:
    ArrayAudioSampleSource inner_;
};

struct DualWindowCase {
    const char* name;
    int64_t totalSamples, chunkStart, chunkSamples, warmup, speechEnd;
    // Expected request; originalLength 0 means no inference at all.
    int64_t originalLength, frames, globalFrameOffset;
    std::optional<int64_t> emitAfter;
    bool isLast;
};

TEST(ChunkDualDecodeTest, SingleWindowDecodeReadsTheRightSamples) {
    const DualWindowCase cases[] = {
        // The window reaching the end is moved back by whole frames to fill
        // 239360 samples, and stays the recording's last window although it
        // now ends 48800 samples early (before, at the speech end).
        {"final-window extension", 1000000, 900000, 239360, 0, 950000, 239360, 187, 556, 703, true},
        {"extension stops at the recording start", 10000, 2000, 239360, 0, 5000, 4280, 4, 0, 1, true},
        {"short window is padded", 1000000, 0, 100000, 0, 1000000, 100000, 79, 0, std::nullopt, false},
        {"warm-up", 1000000, 207360, 239360, 8960, 1000000, 239360, 187, 155, 162, false},
        {"start past the end", 1000000, 1000000, 239360, 0, 1000000, 0, 0, 0, std::nullopt, false},
        {"speech ends before the start", 1000000, 900000, 239360, 0, 890000, 0, 0, 0, std::nullopt, false},
    };
    for (const DualWindowCase& c : cases) {
        auto source = std::make_shared<CountingSource>(c.totalSamples);
        const ChunkProcessor processor(source, c.totalSamples, AppLogger("ChunkProcessor"), 2.0, 1280, 0);
        TimelineRecognizer recognizer;
        const auto tokens = processor.decodeOneChunk(c.chunkStart, 3, c.chunkSamples, c.warmup, c.speechEnd, recognizer,
                                                     2, 240000, std::nullopt);
        EXPECT_TRUE(tokens.empty()) << c.name;
        const auto calls = recognizer.calls();
        if (c.originalLength == 0) {
            EXPECT_TRUE(calls.empty()) << c.name;
            EXPECT_EQ(source->reads, 0) << c.name;
            continue;
        }
        ASSERT_FALSE(calls.empty()) << c.name;
        const auto& request = calls[0].request;
        EXPECT_EQ(calls[0].sampleCount, 240000u) << c.name;
        EXPECT_EQ(request.originalLength, c.originalLength) << c.name;
        EXPECT_EQ(request.actualAudioFrames, c.frames) << c.name;
        EXPECT_EQ(request.globalFrameOffset, c.globalFrameOffset) << c.name;
        EXPECT_EQ(request.emitTokensAfterGlobalFrame, c.emitAfter) << c.name;
        EXPECT_EQ(request.initialTimeIndexOverride, c.emitAfter ? std::optional<int64_t>(0) : std::nullopt) << c.name;
        EXPECT_EQ(request.isLastChunk, c.isLast) << c.name;
        EXPECT_EQ(request.contextFrameAdjustment, 0) << c.name;
    }
}

TEST(ChunkDualDecodeTest, SingleWindowDecodeChecksTheHypothesis) {
    using Result = ChunkRecognizer::InferenceResult;
    auto hypothesis = [](std::vector<int64_t> timestamps, std::vector<float> confidences, std::vector<int64_t> durations,
                         int64_t encoderLength) {
        Result result;
        result.hypothesis.ySequence = {10, 11};
        result.hypothesis.timestamps = std::move(timestamps);
        result.hypothesis.tokenConfidences = std::move(confidences);
        result.hypothesis.tokenDurations = std::move(durations);
        result.encoderSequenceLength = encoderLength;
        return result;
    };
    struct Case {
        const char* name;
        Result result;
        std::vector<FrameToken> expected;
    };
    const Case cases[] = {
        {"tokens", hypothesis({5, 8}, {0.9f, 0.8f}, {2, 1}, 187), {{10, 5, 0.9f, 2}, {11, 8, 0.8f, 1}}},
        {"durations missing", hypothesis({5, 8}, {0.9f, 0.8f}, {2}, 187), {{10, 5, 0.9f, 0}, {11, 8, 0.8f, 0}}},
        {"no encoder frames", hypothesis({5, 8}, {0.9f, 0.8f}, {2, 1}, 0), {}},
    };
    const ChunkProcessor processor = chunk_test::processorOver(chunk_test::noisyAudio(500000));
    for (const Case& c : cases) {
        TimelineRecognizer recognizer;
        recognizer.script = [&](const auto&, auto, auto&) { return c.result; };
        EXPECT_EQ(processor.decodeOneChunk(0, 0, 239360, 0, 500000, recognizer, 2, 240000, std::nullopt), c.expected)
            << c.name;
    }
    TimelineRecognizer misaligned;
    misaligned.script = [&](const auto&, auto, auto&) { return hypothesis({5}, {0.9f, 0.8f}, {2, 1}, 187); };
    try {
        processor.decodeOneChunk(0, 0, 239360, 0, 500000, misaligned, 2, 240000, std::nullopt);
        FAIL() << "no error";
    } catch (const ASRError& error) {
        EXPECT_STREQ(error.what(), "ASR processing failed: Token, timestamp, and confidence arrays are misaligned");
    }
}

struct DualRun {
    std::shared_ptr<content_coded::Models> models = std::make_shared<content_coded::Models>();
    std::vector<double> progress;

    bool dualDecode = true;
    bool seamGapRepair = true;

    ASRResult run(const content_coded::ScriptedSpeech& speech, int64_t concurrency = 4,
                  const platform::dispatch::CancellationToken& token = platform::dispatch::CancellationToken(),
                  std::function<void()> onProgress = nullptr) {
        content_coded::Recognizer recognizer(content_coded::config(concurrency, dualDecode, seamGapRepair), models);
        auto source = std::make_shared<ArrayAudioSampleSource>(speech.samples);
        const ChunkProcessor processor(source, source->sampleCount(), AppLogger("ChunkProcessor"), 2.0, 1280, 0);
        return processor.process(
            recognizer, ChunkProcessor::Clock::now(),
            [&](double fraction) {
                progress.push_back(fraction);
                if (onProgress) onProgress();
            },
            std::nullopt, token);
    }
};

std::string transcriptOf(const content_coded::ScriptedSpeech& speech) {
    return content_coded::textOf(speech.tokens, content_coded::makeVocabulary());
}

TEST(ChunkDualDecodeTest, TranscribesOneChunkAtATimeExactly) {
    const auto speech = content_coded::makeScriptedSpeech(5 * 60 * 16000, 13);
    CapturingLogSink sink;
    ScopedLogSink scope(sink);
    DualRun run;
    const ASRResult result = run.run(speech);
    EXPECT_EQ(result.text, transcriptOf(speech));
    EXPECT_EQ(run.models->maxRunning, 1);
    EXPECT_TRUE(sink.contains("[dual-decode probe] A=(n=")) << ::testing::PrintToString(sink.messages());
    EXPECT_DOUBLE_EQ(run.progress.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(run.progress.begin(), run.progress.end()));
}

TEST(ChunkDualDecodeTest, OneChunkRecordingSkipsTheProbe) {
    const auto speech = content_coded::makeScriptedSpeech(200000, 13);
    CapturingLogSink sink;
    ScopedLogSink scope(sink);
    DualRun run;
    EXPECT_EQ(run.run(speech).text, transcriptOf(speech));
    EXPECT_EQ(run.models->startedWindows().size(), 1u);
    EXPECT_EQ(run.progress, (std::vector<double>{1.0}));
    EXPECT_TRUE(sink.contains("[dual-decode probe] A=(n=0, conf=-inf) B=(n=0, conf=-inf) C=(n=0, conf=-inf) "
                              "B/A=1.0 C/A=1.0 C-agree=1.0 -> A"));
}

TEST(ChunkDualDecodeTest, LastWordBeforeTrailingSilenceIsKept) {
    content_coded::SpeechShape shape;
    shape.trailingSilenceFrames = 80;
    auto speech = content_coded::makeScriptedSpeech(70 * 16000, 21, shape);
    speech.speak(speech.frameCount() - 40, content_coded::VocabularyIds::firstWord + 42);
    DualRun run;
    EXPECT_EQ(run.run(speech).text, transcriptOf(speech));
}

TEST(ChunkDualDecodeTest, CancellationDuringTheProbeEndsTheRun) {
    DualRun run;
    platform::dispatch::CancellationToken token;
    EXPECT_THROW(run.run(content_coded::makeScriptedSpeech(3 * 60 * 16000, 13), 1, token, [&] { token.cancel(); }),
                 platform::dispatch::CancellationError);
    EXPECT_EQ(run.models->startedWindows().size(), 1u);
}

TEST(ChunkDualDecodeTest, ChunkFailuresEndTheRun) {
    DualRun run;
    run.models->switches.failOnCall = 4;
    EXPECT_THROW(run.run(content_coded::makeScriptedSpeech(3 * 60 * 16000, 13)), content_coded::PipelineFailure);
}

// ---- Which windows the probe decodes ------------------------------------------

// With the 2 s overlap the chunk grid has a stride of 162 frames; the window is 187 frames.
constexpr int64_t gridFrames = 162;

// What lies around a grid point, and so where each plan starts its chunk there.
enum class Quiet {
    none,        // noise throughout: every plan starts on the grid point
    atGrid,      // a long pause across the grid point: every plan starts on it
    longAfter,   // a long pause just after it: A and B start 2 frames late without warm-up, C on the grid
    shortAfter,  // one quiet boundary just after it, speech right behind: B adds a warm-up there
};

// Noise with a pause, as given, near each grid point 1, 2, ... (one entry per point).
std::vector<float> audioWithPauses(int64_t samples, const std::vector<Quiet>& pauses) {
    std::vector<float> audio = chunk_test::noisyAudio(samples);
    auto silence = [&](int64_t firstFrame, int64_t lastFrame) {
        const auto from = audio.begin() + firstFrame * chunk_test::frame;
        std::fill(from, from + (lastFrame - firstFrame + 1) * chunk_test::frame, 0.0f);
    };
    for (size_t point = 1; point <= pauses.size(); ++point) {
        const int64_t grid = gridFrames * static_cast<int64_t>(point);
        switch (pauses[point - 1]) {
            case Quiet::none: break;
            case Quiet::atGrid: silence(grid - 1, grid + 2); break;
            case Quiet::longAfter: silence(grid + 1, grid + 4); break;
            case Quiet::shortAfter: silence(grid + 1, grid + 2); break;
        }
    }
    return audio;
}

// Seven chunks: the first, three probe positions and three more.
constexpr int64_t sevenChunks = 6 * gridFrames * chunk_test::frame + 150000;

// Where a decode starts reading (global frame) and, after a warm-up, the first frame it may emit.
struct Window {
    int64_t offset;
    std::optional<int64_t> emitAfter;
    bool operator==(const Window&) const = default;
};

void PrintTo(const Window& window, std::ostream* os) {
    *os << "{" << window.offset << ", " << (window.emitAfter ? std::to_string(*window.emitAfter) : "-") << "}";
}

// The windows of every first decode attempt, in call order.
std::vector<Window> windowsOf(const TimelineRecognizer& recognizer) {
    std::vector<Window> windows;
    for (const auto& call : recognizer.calls()) {
        if (call.policy != ChunkRecognizer::InferenceLengthPolicy()) continue;
        windows.push_back({call.request.globalFrameOffset, call.request.emitTokensAfterGlobalFrame});
    }
    return windows;
}

// A token every 10 frames over the whole recording, so no window decodes to nothing.
std::vector<FrameToken> denseTimeline(int64_t samples) {
    std::vector<FrameToken> timeline;
    for (int64_t f = 0; f * chunk_test::frame < samples; f += 10) {
        timeline.push_back({content_coded::VocabularyIds::firstWord + (f / 10) % 50, f, 0.9f, 1});
    }
    return timeline;
}

// The token counts of plans A, B and C in the probe's log line.
std::array<int64_t, 3> probeCounts(const CapturingLogSink& sink) {
    static const std::regex line(R"(A=\(n=(\d+), .*\) B=\(n=(\d+), .*\) C=\(n=(\d+), )");
    for (const std::string& message : sink.messages()) {
        std::smatch match;
        if (std::regex_search(message, match, line)) {
            return {std::stoll(match[1]), std::stoll(match[2]), std::stoll(match[3])};
        }
    }
    ADD_FAILURE() << "no probe line";
    return {};
}

ASRResult runDualDecode(const ChunkProcessor& processor, TimelineRecognizer& recognizer) {
    return processor.processWithDualDecodeArbitration(recognizer, {}, 2, 240000, AsrModelVersion::ultra,
                                                      ChunkProcessor::Clock::now(), nullptr, std::nullopt);
}

TEST(ChunkDualDecodeTest, PlansStartingLikePlanAReuseItsProbeTokens) {
    struct Case {
        Quiet quiet;
        // The decodes at each probe position, relative to its grid frame.
        std::vector<Window> decodes;
        bool bReusesA, cReusesA;
    };
    const Case cases[] = {
        {Quiet::none, {{0, std::nullopt}}, true, true},
        {Quiet::atGrid, {{0, std::nullopt}}, true, true},
        {Quiet::longAfter, {{2, std::nullopt}, {0, std::nullopt}}, true, false},
        {Quiet::shortAfter, {{2, std::nullopt}, {2 - 7, 2}, {0, std::nullopt}}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.quiet));
        const auto samples = audioWithPauses(sevenChunks, {c.quiet, c.quiet, c.quiet});
        const ChunkProcessor processor = chunk_test::processorOver(samples);
        TimelineRecognizer recognizer(denseTimeline(sevenChunks));
        CapturingLogSink sink;
        ScopedLogSink scope(sink);
        runDualDecode(processor, recognizer);

        std::vector<Window> expected{{0, std::nullopt}};
        for (int64_t position = 1; position <= 3; ++position) {
            const int64_t grid = gridFrames * position;
            for (const Window& decode : c.decodes) {
                expected.push_back({grid + decode.offset, decode.emitAfter ? std::optional(grid + *decode.emitAfter) : std::nullopt});
            }
        }
        const std::vector<Window> windows = windowsOf(recognizer);
        ASSERT_EQ(windows.size(), expected.size() + 3) << "one decode for each chunk after the probe";
        EXPECT_EQ(std::vector<Window>(windows.begin(), windows.begin() + static_cast<std::ptrdiff_t>(expected.size())),
                  expected);

        // A reused token list counts for the plan like a decoded one.
        const auto [a, b, cCount] = probeCounts(sink);
        EXPECT_GT(a, 0);
        if (c.bReusesA) { EXPECT_EQ(b, a); }
        if (c.cReusesA) { EXPECT_EQ(cCount, a); }
    }
}

TEST(ChunkDualDecodeTest, PlanBKeepsItsWarmupForTheChunksAfterTheProbe) {
    // Probe positions with a warm-up in plan B, then one more such start, a
    // start B moves without warm-up, and the last chunk.
    const auto samples = audioWithPauses(
        sevenChunks, {Quiet::shortAfter, Quiet::shortAfter, Quiet::shortAfter, Quiet::shortAfter, Quiet::longAfter});
    const ChunkProcessor processor = chunk_test::processorOver(samples);
    TimelineRecognizer recognizer;
    // Windows decoded after a warm-up give fewer but surer tokens: B/A 0.85
    // and B more confident than A, so plan B wins.
    recognizer.script = [](const ChunkRecognizer::InferenceRequest& request, auto, auto&) {
        const bool warmedUp = request.emitTokensAfterGlobalFrame.has_value();
        const int64_t first = warmedUp ? *request.emitTokensAfterGlobalFrame : request.globalFrameOffset;
        ChunkRecognizer::InferenceResult result;
        result.encoderSequenceLength = request.actualAudioFrames.value_or(187);
        for (int k = 0; k < (warmedUp ? 17 : 20); ++k) {
            result.hypothesis.ySequence.push_back(content_coded::VocabularyIds::firstWord + k);
            result.hypothesis.timestamps.push_back(first + 5 * k);
            result.hypothesis.tokenConfidences.push_back(warmedUp ? 0.9f : 0.8f);
            result.hypothesis.tokenDurations.push_back(1);
        }
        return result;
    };
    CapturingLogSink sink;
    ScopedLogSink scope(sink);
    runDualDecode(processor, recognizer);
    ASSERT_TRUE(sink.contains(" -> B")) << ::testing::PrintToString(sink.messages());

    const auto windows = windowsOf(recognizer);
    ASSERT_EQ(windows.size(), 1u + 3 * 3 + 3);
    const auto calls = recognizer.calls();
    // After the probe: a start with a warm-up reads 7 frames (8960 samples) before it, no more.
    const int64_t fourth = 4 * gridFrames + 2;
    EXPECT_EQ(windows[10], (Window{fourth - 7, fourth}));
    EXPECT_EQ(calls[10].request.originalLength, 239360);
    const int64_t fifth = 5 * gridFrames + 2;
    EXPECT_EQ(windows[11], (Window{fifth, std::nullopt})) << "a start without warm-up reads none";
    EXPECT_EQ(calls[11].request.originalLength, 239360);
}

// The word-opening tokens of a result.
std::vector<int64_t> wordStartsOf(const ASRResult& result) {
    const auto vocabulary = content_coded::makeVocabulary();
    std::vector<int64_t> words;
    for (const TokenTiming& timing : *result.tokenTimings) {
        if (vocabulary.at(static_cast<int>(timing.tokenId)).starts_with("\xE2\x96\x81")) words.push_back(timing.tokenId);
    }
    return words;
}

std::vector<int64_t> wordStartsOf(const std::vector<int64_t>& ids) {
    const auto vocabulary = content_coded::makeVocabulary();
    std::vector<int64_t> words;
    for (int64_t id : ids) {
        if (vocabulary.at(static_cast<int>(id)).starts_with("\xE2\x96\x81")) words.push_back(id);
    }
    return words;
}

TEST(ChunkDualDecodeTest, SeamGapRepairNeverRunsOnThisPath) {
    const auto speech = content_coded::makeScriptedSpeech(3 * 60 * 16000, 9);
    // Full windows that do not end the recording lose their last 4 s, 2 s
    // beyond what the next window covers: words go missing at the seams.
    auto transcribe = [&](bool dualDecode, bool repair, CapturingLogSink& sink, std::vector<int64_t>* windows) {
        ScopedLogSink scope(sink);
        DualRun run;
        run.dualDecode = dualDecode;
        run.seamGapRepair = repair;
        run.models->switches.dropTailFrames = 50;
        const ASRResult result = run.run(speech);
        if (windows) *windows = run.models->startedWindows();
        return result;
    };

    // The regular path with repair on finds every lost word: the gaps are repairable.
    CapturingLogSink regularLog;
    EXPECT_EQ(wordStartsOf(transcribe(false, true, regularLog, nullptr)), wordStartsOf(speech.tokens));
    ASSERT_TRUE(regularLog.contains("Seam-gap repair: recovered"));

    CapturingLogSink repairOnLog, repairOffLog;
    std::vector<int64_t> windowsRepairOn, windowsRepairOff;
    const ASRResult repairOn = transcribe(true, true, repairOnLog, &windowsRepairOn);
    const ASRResult repairOff = transcribe(true, false, repairOffLog, &windowsRepairOff);
    EXPECT_LT(wordStartsOf(repairOn).size(), wordStartsOf(speech.tokens).size()) << "the lost words stay lost";
    EXPECT_FALSE(repairOnLog.contains("Seam-gap repair"));
    EXPECT_EQ(windowsRepairOn, windowsRepairOff) << "no extra windows are decoded";
    EXPECT_EQ(repairOn.text, repairOff.text);
}

}  // namespace
}  // namespace velora
