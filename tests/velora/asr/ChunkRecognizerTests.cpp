// Empty-decode recovery of one window: when loud speech decodes to nothing,
// the window is decoded again with other input lengths.
#include <gtest/gtest.h>

#include "ChunkTestSupport.h"
#include "velora/shared/CapturingLogSink.h"

namespace velora {
namespace {

using Policy = ChunkRecognizer::InferenceLengthPolicy;
using chunk_test::TimelineRecognizer;

// The raw value works as a set of bits: 1, 2 and 4 each name one change to the input length, 0
// means none, and joined names list the lower bit first, so 5 = 1 + 4 gives
// "encoderFull+trimmedTail".
TEST(ChunkRecognizerTest, LengthPolicyNames) {
    const std::pair<int, const char*> cases[] = {{0, "actual"},
                                                 {1, "encoderFull"},
                                                 {2, "preprocessorFull"},
                                                 {4, "trimmedTail"},
                                                 {5, "encoderFull+trimmedTail"},
                                                 {6, "preprocessorFull+trimmedTail"},
                                                 {7, "encoderFull+preprocessorFull+trimmedTail"}};
    for (const auto& [raw, name] : cases) EXPECT_EQ(Policy(raw).description(), name);
    std::vector<int> order;
    for (const Policy& policy : ChunkRecognizer::emptyDecodeRecoveryPolicies()) order.push_back(policy.rawValue());
    // The order matters because retries stop at the first credible one. 0 is absent, since the
    // first decode already used it, and with five entries a window is decoded at most six times.
    EXPECT_EQ(order, (std::vector<int>{1, 2, 4, 5, 6}));
}

TEST(ChunkRecognizerTest, OnlyTwoSecondsOfAudibleSpeechAreWorthRetrying) {
    struct Case {
        const char* name;
        std::vector<float> samples;
        int64_t actualLength;
        bool expected;
    };
    // The rows close in on two limits: 32000 real samples, which is 2 s at 16 kHz, and a level
    // between 0.002 and 0.003. The length is judged by actualLength, not by the size of the
    // buffer.
    const Case cases[] = {
        {"31999 loud samples", std::vector<float>(31999, 0.5f), 31999, false},
        {"40000 samples at 0.002", std::vector<float>(40000, 0.002f), 40000, false},
        {"40000 samples at 0.003", std::vector<float>(40000, 0.003f), 40000, true},
        {"loud, but only 31999 real", std::vector<float>(240000, 0.5f), 31999, false},
        // Only the real samples count: the padding after them is silence.
        {"padding ignored", [] { std::vector<float> s(240000, 0.0f); std::fill_n(s.begin(), 32000, 0.1f); return s; }(),
         32000, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ChunkRecognizer::shouldRecoverEmptyDecode(c.samples, c.actualLength), c.expected) << c.name;
    }
}

TEST(ChunkRecognizerTest, CredibleRecoveryNeedsTwoConfidentTokens) {
    auto hypothesis = [](std::vector<float> confidences) {
        TdtHypothesis h;
        // The ids are filler counted up from 10, one for each confidence. The loop has to run
        // before the move below, which takes the vector whose size it reads.
        for (size_t i = 0; i < confidences.size(); ++i) h.ySequence.push_back(int64_t(i + 10));
        h.tokenConfidences = std::move(confidences);
        return h;
    };
    EXPECT_FALSE(ChunkRecognizer::recoveryIsCredible(hypothesis({1.0f})));
    // These two average 0.695, just under the 0.7 of the accepted pair. The single token above
    // fails even at full confidence.
    EXPECT_FALSE(ChunkRecognizer::recoveryIsCredible(hypothesis({0.6f, 0.79f})));
    EXPECT_TRUE(ChunkRecognizer::recoveryIsCredible(hypothesis({0.7f, 0.7f})));
    TdtHypothesis noConfidences = hypothesis({});
    // The helper makes as many ids as confidences, so tokens without confidences have to be set by
    // hand.
    noConfidences.ySequence = {1, 2};
    EXPECT_FALSE(ChunkRecognizer::recoveryIsCredible(noConfidences));
}

// Empty under the real length; under `answering` two tokens of `confidence`.
TimelineRecognizer::Script emptyUnless(int answering, float confidence, bool suppressedFirst = false) {
    // The captures are copies because the returned script is called after this function has ended.
    return [=](const ChunkRecognizer::InferenceRequest&, Policy policy, TdtDecoderState& state) {
        // Set on each call, even one that decodes nothing: the first decode leaves 100 and a retry
        // with encoderFull leaves 101.
        state.lastToken = 100 + policy.rawValue();  // marks who advanced the state
        ChunkRecognizer::InferenceResult result;
        result.encoderSequenceLength = 187;
        if (policy.rawValue() == answering) {
            result.hypothesis.ySequence = {11, 12};
            result.hypothesis.timestamps = {3, 6};
            result.hypothesis.tokenConfidences = {confidence, confidence};
            result.hypothesis.tokenDurations = {1, 1};
        } else if (suppressedFirst && policy.rawValue() == 0) {
            // ySequence stays empty here, yet the suppressed token shows that the decoder did hear
            // something, and that is enough to rule out a retry.
            result.hypothesis.suppressedTokens = {11};
            result.hypothesis.suppressedTimestamps = {3};
        }
        return result;
    };
}

ChunkRecognizer::InferenceRequest loudWindow() {
    ChunkRecognizer::InferenceRequest request;
    // 15 s at a level of 0.1 passes both the length and the loudness check, so a test can spoil
    // one condition at a time.
    request.samples.assign(240000, 0.1f);
    request.originalLength = 240000;
    return request;
}

TEST(ChunkRecognizerTest, FirstCredibleRetryReplacesAnEmptyDecode) {
    CapturingLogSink sink;
    ScopedLogSink scope(sink);
    TimelineRecognizer recognizer;
    recognizer.script = emptyUnless(Policy::encoderFull, 0.9f);
    TdtDecoderState state = TdtDecoderState::make(2);
    // 77 differs from all the values the script writes, so a state that no decode touched would
    // show up in the last check.
    state.lastToken = 77;
    const auto result = recognizer.executeMLInferenceWithTimings(loudWindow(), state);
    EXPECT_EQ(result.hypothesis.ySequence, (std::vector<int64_t>{11, 12}));
    // One call with the actual length comes back empty, then encoderFull, the first policy in the
    // recovery order, answers.
    ASSERT_EQ(recognizer.calls().size(), 2u);  // later policies are not tried
    EXPECT_EQ(recognizer.calls()[1].policy, Policy(Policy::encoderFull));
    EXPECT_TRUE(sink.contains("Empty decode of 15.0 s of speech recovered with the encoderFull length policy (#909): 2 tokens"))
        << ::testing::PrintToString(sink.messages());
    EXPECT_EQ(state.lastToken, 100 + Policy::encoderFull);  // the retry's state replaces the first decode's
}

TEST(ChunkRecognizerTest, EmptyDecodeStandsWhenNothingBetterComes) {
    struct Case {
        const char* name;
        std::optional<AsrModelVersion> version;
        TimelineRecognizer::Script script;
        ChunkRecognizer::InferenceRequest request;
        // Counts the first decode as well: 6 is that one plus the five recovery policies, and 1
        // means that no retry was started.
        size_t expectedCalls;
    };
    auto quiet = loudWindow();
    std::fill(quiet.samples.begin(), quiet.samples.end(), 0.001f);
    auto short30000 = loudWindow();
    // Only the real length shrinks, to less than 32000 samples. The buffer keeps its 240000 loud
    // ones.
    short30000.originalLength = 30000;
    const Case cases[] = {
        {"no retry is credible", AsrModelVersion::ultra, emptyUnless(Policy::encoderFull, 0.6f), loudWindow(), 6},
        {"suppressed tokens are not empty", AsrModelVersion::ultra, emptyUnless(Policy::encoderFull, 0.9f, true),
         loudWindow(), 1},
        {"not a v3-family model", AsrModelVersion::tdtCtc110m, emptyUnless(Policy::encoderFull, 0.9f), loudWindow(), 1},
        {"too quiet", AsrModelVersion::ultra, emptyUnless(Policy::encoderFull, 0.9f), quiet, 1},
        {"too short", AsrModelVersion::ultra, emptyUnless(Policy::encoderFull, 0.9f), short30000, 1},
    };
    for (const Case& c : cases) {
        // Each row gets its own recognizer, so the call count starts at zero.
        TimelineRecognizer recognizer({}, c.version);
        recognizer.script = c.script;
        TdtDecoderState state = TdtDecoderState::make(2);
        const auto result = recognizer.executeMLInferenceWithTimings(c.request, state);
        EXPECT_TRUE(result.hypothesis.ySequence.empty()) << c.name;
        // Rejected retries wrote 101 to 106 into the state they were given, and none of those
        // values may reach the caller.
        EXPECT_EQ(state.lastToken, 100) << c.name;  // as the first decode left it
        EXPECT_EQ(recognizer.calls().size(), c.expectedCalls) << c.name;
    }
}

}  // namespace
}  // namespace velora
