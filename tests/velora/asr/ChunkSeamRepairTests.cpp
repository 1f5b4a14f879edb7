// Finding stretches of a joined transcript that lost speech and decoding
// fresh windows over them.
#include <gtest/gtest.h>

#include "ChunkTestSupport.h"
#include "velora/shared/CapturingLogSink.h"

namespace velora {
namespace {

using chunk_test::frame;
using chunk_test::idsOf;
using chunk_test::noisyAudio;
using chunk_test::processorOver;
using chunk_test::tokens;
using chunk_test::TimelineRecognizer;
using Ids = content_coded::VocabularyIds;

constexpr int64_t word = Ids::firstWord;

// Windows decoded, not counting the retries of empty decodes.
int windowsDecoded(const TimelineRecognizer& recognizer) {
    int count = 0;
    for (const auto& call : recognizer.calls()) count += call.policy == ChunkRecognizer::InferenceLengthPolicy() ? 1 : 0;
    return count;
}

std::vector<float> constantFrames(std::initializer_list<std::pair<int, float>> runs) {
    std::vector<float> audio;
    for (const auto& [frames, level] : runs) audio.insert(audio.end(), size_t(frames) * frame, level);
    return audio;
}

TEST(ChunkSeamRepairTest, SpeechThresholdIsAShareOfTheLoudQuarter) {
    struct Case {
        const char* name;
        std::vector<float> audio;
        float expected;
    };
    const Case cases[] = {
        {"digital silence", std::vector<float>(100 * frame), 0.008f},
        {"75th percentile at 0.01", constantFrames({{8, 0.01f}}), 0.003f},
        {"lower clamp", constantFrames({{8, 0.001f}}), 0.0005f},
        {"upper clamp", constantFrames({{8, 0.1f}}), 0.008f},
        // Silent frames do not count: the percentile is taken over the
        // three quiet and one loud frame only.
        {"silent frames ignored", constantFrames({{6, 0.0f}, {3, 0.002f}, {1, 0.01f}}), 0.003f},
        // A partial frame at the end is not measured.
        {"partial frame ignored", [] { auto a = constantFrames({{4, 0.01f}}); a.resize(a.size() + 900, 1.0f); return a; }(),
         0.003f},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(processorOver(c.audio).adaptiveSpeechRmsThreshold(), c.expected, 1e-6) << c.name;
    }
}

// Noise everywhere; the recogniser hears a token every 3 frames.
struct RepairFixture {
    std::vector<float> audio = noisyAudio(30 * 16000);
    std::vector<FrameToken> truth;
    RepairFixture() {
        for (int64_t f = 2, i = 0; f < 370; f += 3, ++i) truth.push_back({word + i % 90, f, 0.9f, 1});
    }
    // The truth without the tokens of frames [first, last].
    std::vector<FrameToken> without(int64_t first, int64_t last) const {
        std::vector<FrameToken> kept;
        for (const FrameToken& token : truth) {
            if (token.timestamp < first || token.timestamp > last) kept.push_back(token);
        }
        return kept;
    }
    std::vector<FrameToken> repair(const std::vector<FrameToken>& list, ChunkRecognizer& recognizer,
                                   double minGapSeconds = 1.5, const std::vector<float>* audioOverride = nullptr) const {
        const ChunkProcessor processor = processorOver(audioOverride ? *audioOverride : audio);
        const auto vocabulary = content_coded::makeVocabulary();
        return processor.repairSeamGaps(list, recognizer, 2, 240000, minGapSeconds, 0.008f,
                                        ChunkProcessor::spliceSafeTokenIds(vocabulary), vocabulary, std::nullopt);
    }
};

TEST(ChunkSeamRepairTest, RestoresTokensLostInAGap) {
    const RepairFixture fixture;
    TimelineRecognizer recognizer(fixture.truth);
    CapturingLogSink sink;
    ScopedLogSink scope(sink);
    const auto repaired = fixture.repair(fixture.without(101, 116), recognizer);
    EXPECT_EQ(repaired, fixture.truth);
    EXPECT_TRUE(sink.contains("Seam-gap repair: recovered 6 tokens in 7.92s\xE2\x80\x93" "9.52s gap"))
        << ::testing::PrintToString(sink.messages());
    // One fresh window from the gap's start, on the recording's time line.
    const auto calls = recognizer.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].request.globalFrameOffset, 99);
    EXPECT_EQ(calls[0].request.originalLength, 239360);
    EXPECT_EQ(calls[0].sampleCount, 240000u);
    EXPECT_FALSE(calls[0].request.emitTokensAfterGlobalFrame);
}

TEST(ChunkSeamRepairTest, OnlyLongGapsAreExamined) {
    struct Case {
        const char* name;
        std::vector<FrameToken> list;
        double minGapSeconds;
        bool examined;
    };
    const Case cases[] = {
        {"17 frames", tokens({{word, 100}, {word + 1, 118}}), 1.5, false},
        {"18 frames", tokens({{word, 100}, {word + 1, 119}}), 1.5, true},
        {"duration 0 counts as 1", {{word, 100, 0.9f, 0}, {word + 1, 118, 0.9f, 1}}, 1.5, false},
        {"longer duration shortens the gap", {{word, 100, 0.9f, 3}, {word + 1, 120, 0.9f, 1}}, 1.5, false},
        // 0.5 s of speech needs 7 frames, whatever the shortest gap.
        {"7 frames at 0.5 s", tokens({{word, 100}, {word + 1, 108}}), 0.5, true},
        {"6 frames at 0.5 s", tokens({{word, 100}, {word + 1, 107}}), 0.5, false},
        {"7 frames at 1.5 s", tokens({{word, 100}, {word + 1, 108}}), 1.5, false},
        {"gap past the end of the audio", tokens({{word, 400}, {word + 1, 440}}), 1.5, false},
    };
    const RepairFixture fixture;
    for (const Case& c : cases) {
        TimelineRecognizer recognizer;
        fixture.repair(c.list, recognizer, c.minGapSeconds);
        EXPECT_EQ(!recognizer.calls().empty(), c.examined) << c.name;
    }
}

TEST(ChunkSeamRepairTest, GapMustHoldHalfASecondOfSpeech) {
    const RepairFixture fixture;
    for (int loudFrames : {6, 7}) {
        // Silence except `loudFrames` frames inside the gap (frames 101 to 129).
        std::vector<float> audio(30 * 16000, 0.0f);
        const auto loud = noisyAudio(30 * 16000);
        std::copy(loud.begin() + 105 * frame, loud.begin() + (105 + loudFrames) * frame, audio.begin() + 105 * frame);
        TimelineRecognizer recognizer(fixture.truth);
        fixture.repair(tokens({{word, 100}, {word + 1, 130}}), recognizer, 1.5, &audio);
        EXPECT_EQ(!recognizer.calls().empty(), loudFrames == 7) << loudFrames << " loud frames";
    }
}

TEST(ChunkSeamRepairTest, SelectsOnlyNewWordsStrictlyInsideTheGap) {
    const std::string mark = "\xE2\x96\x81";
    struct Case {
        const char* name;
        std::vector<FrameToken> decoded;  // what the window hears around the gap
        std::vector<int64_t> expected;
    };
    // The list holds word 10 at frame 100 and word 11 at frame 130: the gap is frames 101 to 129.
    const Case cases[] = {
        {"ends of the gap excluded", tokens({{20, 101}, {21, 110}, {22, 129}}), {10, 21, 11}},
        {"word cut off at the front", tokens({{Ids::firstContinuation, 104}, {21, 110}}), {10, 21, 11}},
        {"left word again within 6 frames", tokens({{10, 106}, {21, 110}}), {10, 21, 11}},
        {"left word 7 frames later is new", tokens({{10, 107}, {21, 110}}), {10, 10, 21, 11}},
        // ▁Kalo (the capital form of word 10) repeats it too.
        {"left word in another case", tokens({{Ids::firstCapitalWord, 104}, {21, 110}}), {10, 21, 11}},
        {"right word again within 6 frames", tokens({{21, 110}, {11, 124}}), {10, 21, 11}},
        {"leading punctuation dropped", tokens({{Ids::comma, 104}, {21, 110}}), {10, 21, 11}},
        {"nothing left", tokens({{10, 103}}), {10, 11}},
    };
    const RepairFixture fixture;
    for (const Case& c : cases) {
        TimelineRecognizer recognizer(c.decoded);
        EXPECT_EQ(idsOf(fixture.repair(tokens({{10, 100}, {11, 130}}), recognizer)), c.expected) << c.name;
    }
}

TEST(ChunkSeamRepairTest, FailedGapsAreNotRetriedInLaterPasses) {
    const RepairFixture fixture;
    // The first gap holds nothing the recogniser hears; the second is repaired,
    // which makes a second pass run.
    std::vector<FrameToken> truth;
    for (const FrameToken& token : fixture.truth) {
        if (token.timestamp > 200) truth.push_back(token);
    }
    TimelineRecognizer recognizer(truth);
    const auto list = tokens({{word, 50}, {word + 1, 80}, {word + 2, 200}, {word + 3, 260}});
    const auto repaired = fixture.repair(list, recognizer);
    EXPECT_GT(repaired.size(), list.size());
    // Two window positions for each of the two empty gaps and one for the
    // repaired gap; the second pass decodes nothing.
    EXPECT_EQ(windowsDecoded(recognizer), 5);
}

TEST(ChunkSeamRepairTest, AtMost32GapsPerCallOverAllPasses) {
    RepairFixture fixture;
    fixture.audio = noisyAudio(120 * 16000);
    // 40 gaps of 20 frames; only the first holds a token the recogniser hears.
    std::vector<FrameToken> list;
    for (int64_t i = 0; i <= 40; ++i) list.push_back({word + i % 90, 10 + i * 21, 0.9f, 1});
    // A version without empty-decode retries keeps this quick.
    TimelineRecognizer recognizer(tokens({{Ids::theLower, 20}}), AsrModelVersion::v2);
    const auto repaired = fixture.repair(list, recognizer);
    EXPECT_EQ(repaired.size(), list.size() + 1);
    // 1 call for the repaired gap and 2 for each of the next 31; the second
    // pass examines nothing more.
    EXPECT_EQ(windowsDecoded(recognizer), 63);
}

TEST(ChunkSeamRepairTest, WindowsNearTheEndMoveBackOntoTheFrameGrid) {
    struct Case {
        int64_t totalSamples;
        int64_t expectedOffset;
        bool expectedLast;
    };
    // The gap lies at frames 201 to 229 either way.
    const Case cases[] = {
        {300000, 60160 / frame, false},  // 60640 rounded down: the window stops 480 samples short
        {303360, 64000 / frame, true},
    };
    const RepairFixture fixture;
    for (const Case& c : cases) {
        TimelineRecognizer recognizer(fixture.truth);
        const auto audio = noisyAudio(c.totalSamples);
        fixture.repair(tokens({{word, 200}, {word + 1, 230}}), recognizer, 1.5, &audio);
        const auto calls = recognizer.calls();
        ASSERT_FALSE(calls.empty()) << c.totalSamples;
        EXPECT_EQ(calls[0].request.globalFrameOffset, c.expectedOffset) << c.totalSamples;
        EXPECT_EQ(calls[0].request.originalLength, 239360) << c.totalSamples;
        EXPECT_EQ(calls[0].request.isLastChunk, c.expectedLast) << c.totalSamples;
    }
}

TEST(ChunkSeamRepairTest, DecodeFailuresEndTheRepair) {
    const RepairFixture fixture;
    TimelineRecognizer recognizer;
    recognizer.script = [](const ChunkRecognizer::InferenceRequest&, ChunkRecognizer::InferenceLengthPolicy, TdtDecoderState&)
        -> ChunkRecognizer::InferenceResult { throw content_coded::PipelineFailure(1); };
    EXPECT_THROW(fixture.repair(tokens({{word, 100}, {word + 1, 130}}), recognizer), content_coded::PipelineFailure);
}

TEST(ChunkSeamRepairTest, OneTokenHasNoGap) {
    const RepairFixture fixture;
    TimelineRecognizer recognizer(fixture.truth);
    EXPECT_EQ(idsOf(fixture.repair(tokens({{word, 100}}), recognizer)), (std::vector<int64_t>{word}));
    EXPECT_TRUE(fixture.repair({}, recognizer).empty());
    EXPECT_TRUE(recognizer.calls().empty());
}

}  // namespace
}  // namespace velora
