/*
 * Drives TdtDecoderV3 through whole decode calls with a scripted joint network and checks which
 * frames it visits, which tokens it emits and feeds back, and what it leaves in the state. A test
 * typically builds a Decode, sets its script, rule or state, adjusts the request and calls run;
 * the recorded joint calls and fed tokens then show the path taken. Each run creates a new
 * decoder, so whatever carries over between two runs is held by the state. The last test covers
 * the TdtDecoderV2 adapter.
 */
#include "velora/asr/parakeet/TdtDecoderV3.h"

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TdtTestModels.h"
#include "velora/asr/parakeet/ASRError.h"
#include "velora/asr/parakeet/TdtDecoderV2.h"

namespace velora {
namespace {

using tdt_test::EncoderLayout;
using tdt_test::JointCall;
using tdt_test::JointFault;
using tdt_test::JointStep;

// The blank id does two jobs: as an answer it means that no token is emitted, and as an input it
// is fed to the prediction network when no last token is carried.
constexpr int blank = 8192;
constexpr int64_t smallHidden = 64;
const std::string tdtMark = "\xE2\x96\x81";  // U+2581

// The hidden size has to equal that of the encoder output, or decoding fails with a size mismatch.
// The default matches the arrays that Decode builds.
ASRConfig configWith(TdtConfig tdt = TdtConfig{}, int64_t hidden = smallHidden) {
    return ASRConfig(16000, std::move(tdt), hidden, 4, true, 480000, std::nullopt, false);
}

// The argument is a class, not a frame count. With the default bins, class 1 moves one frame and
// class 2 moves two.
JointStep blankStep(int durationClass = 1) { return JointStep{blank, 1.0f, durationClass}; }

// A prediction network, a scripted joint network, an encoder output and a
// state, decoded with one call.
struct Decode {
    // In the initialiser list frames means the parameter. The member of that name is set after
    // encoder, so reading it there would be too early.
    explicit Decode(int64_t frames = 10, int64_t hidden = smallHidden, EncoderLayout layout = EncoderLayout::hiddenByTime,
                    bool padded = false)
        : joint(blank, hidden), encoder(tdt_test::makeEncoderOutput(frames, hidden, layout, padded)), frames(frames) {}

    tdt_test::PredictionNetwork prediction{2};
    tdt_test::ScriptedJoint joint;
    std::shared_ptr<coreml::MLMultiArray> encoder;
    int64_t frames;
    TdtDecoderState state{2};

    // The request holds raw pointers to the two models, so this Decode must outlive it. Both
    // lengths are set to the full frame count; a test that wants padding lowers actualAudioFrames
    // afterwards.
    TdtDecodeRequest request() const {
        TdtDecodeRequest request;
        request.encoderOutput = encoder;
        request.encoderSequenceLength = frames;
        request.actualAudioFrames = frames;
        request.decoderModel = prediction.model.get();
        request.jointModel = joint.model.get();
        return request;
    }

    // Always passes a token explicitly, by default a new one that nobody cancels. The thread's own
    // token is therefore not consulted through this helper.
    TdtHypothesis run(const TdtDecodeRequest& request, const ASRConfig& config = configWith(),
                      const platform::dispatch::CancellationToken& token = platform::dispatch::CancellationToken()) {
        TdtDecoderV3 decoder(config);
        return decoder.decodeWithTimings(request, state, token);
    }
    TdtHypothesis run() { return run(request()); }

    std::vector<int64_t> jointFrames() const {
        std::vector<int64_t> frames;
        for (const JointCall& call : joint.calls) frames.push_back(call.frame);
        return frames;
    }
};

// --- Where decoding starts -------------------------------------------------

TEST(TdtDecoderV3, TooShortEncoderOutputDecodesNothingAndKeepsTheState) {
    Decode decode;
    decode.state.lastToken = 9;
    decode.state.timeJump = 4;
    TdtDecodeRequest request = decode.request();
    // A length of 1 already counts as too short, although the encoder array itself holds ten
    // frames.
    request.encoderSequenceLength = 1;
    TdtHypothesis hypothesis = decode.run(request);
    EXPECT_TRUE(hypothesis.ySequence.empty());
    EXPECT_EQ(decode.state.lastToken, 9);
    EXPECT_EQ(decode.state.timeJump, 4);
    EXPECT_EQ(decode.prediction.model->predictionCount() + decode.joint.model->predictionCount(), 0);
}

TEST(TdtDecoderV3, FreshStateFeedsTheBlankBeforeTheFirstJointStep) {
    Decode decode;
    // The network raises this element by one per run. Ending at 1.0 instead of 6.0 shows that the
    // state was zeroed before the blank was fed, because no last token was carried.
    decode.state.hiddenState->setValue(0, 5.0);  // a fresh stream starts from zeros
    decode.run();
    ASSERT_FALSE(decode.prediction.fedTokens.empty());
    EXPECT_EQ(decode.prediction.fedTokens, std::vector<int64_t>{blank});
    EXPECT_EQ(decode.joint.calls.front(), (JointCall{0, blank}));
    EXPECT_EQ(decode.state.hiddenState->value(0), 1.0);
}

TEST(TdtDecoderV3, StartFrameFollowsOverrideTimeJumpAndContext) {
    // The start is the jump plus the context, with a floor of 0: 4 + 10 gives 14, and -3 + 2 gives
    // 0. Without a jump the context alone counts. A jump of 0 with no context is a case of its own
    // and starts at 25, which is why the encoder below has 40 frames.
    struct Case { std::optional<int64_t> timeJump; int64_t context; std::optional<int64_t> override_; int64_t start; };
    const Case cases[] = {
        {0, 0, std::nullopt, 25},     // a carried jump of 0 without context
        {-3, 2, std::nullopt, 0},     // never before frame 0
        {4, 10, std::nullopt, 14},
        {std::nullopt, 3, std::nullopt, 3},
        {std::nullopt, 0, std::nullopt, 0},
        {5, 0, 7, 7},                 // the override wins
    };
    for (const Case& c : cases) {
        Decode decode(40);
        decode.state.timeJump = c.timeJump;
        TdtDecodeRequest request = decode.request();
        request.contextFrameAdjustment = c.context;
        request.initialTimeIndexOverride = c.override_;
        decode.run(request);
        ASSERT_FALSE(decode.joint.calls.empty());
        // The -99 is only printed in the message, to mark a row without a time jump.
        EXPECT_EQ(decode.joint.calls.front().frame, c.start) << "jump " << c.timeJump.value_or(-99) << " context "
                                                              << c.context;
    }
}

TEST(TdtDecoderV3, StartAtOrBeyondTheRealFramesDecodesNothing) {
    Decode decode(40);
    // The start of 50 lies beyond all 40 frames. The call leaves the jump at 50 instead of
    // reducing it by the chunk length, so the caller gets the state back as it was.
    decode.state.timeJump = 50;
    decode.state.lastToken = 12;
    EXPECT_TRUE(decode.run().ySequence.empty());
    EXPECT_EQ(decode.state.timeJump, 50);
    EXPECT_EQ(decode.state.lastToken, 12);

    TdtDecodeRequest request = decode.request();
    request.actualAudioFrames = 3;  // padding after frame 2
    // The start is frame 3 and the real frames are 0 to 2, so the limit is the real audio and not
    // the 40 frames in the array.
    request.contextFrameAdjustment = 3;
    decode.state.timeJump.reset();
    EXPECT_TRUE(decode.run(request).ySequence.empty());
    EXPECT_EQ(decode.joint.model->predictionCount(), 0);
}

// --- The main loop ---------------------------------------------------------

TEST(TdtDecoderV3, EmitsTokensWithGlobalFramesDurationsAndConfidences) {
    Decode decode(10);
    // Frame 0 is blank and moves to 1; token 5 there lasts two frames and leads to 3; token 6
    // lasts one and leads to 4. With the offset of 100 the timestamps are 101 and 103. Unscripted
    // steps answer blank.
    decode.joint.script = {blankStep(), JointStep{5, 0.5f, 2}, JointStep{6, 0.25f, 1}};
    TdtDecodeRequest request = decode.request();
    request.globalFrameOffset = 100;
    TdtHypothesis hypothesis = decode.run(request);

    EXPECT_EQ(hypothesis.ySequence, (std::vector<int64_t>{5, 6}));
    EXPECT_EQ(hypothesis.timestamps, (std::vector<int64_t>{101, 103}));
    EXPECT_EQ(hypothesis.tokenDurations, (std::vector<int64_t>{2, 1}));
    EXPECT_EQ(hypothesis.tokenConfidences, (std::vector<float>{0.5f, 0.25f}));
    // The score is the sum of the token confidences, 0.5 + 0.25.
    EXPECT_FLOAT_EQ(hypothesis.score, 0.75f);
    EXPECT_EQ(hypothesis.lastToken, 6);
    // Blank frames cost a joint step each and no prediction network run.
    EXPECT_EQ(decode.jointFrames(), (std::vector<int64_t>{0, 1, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(decode.prediction.fedTokens, (std::vector<int64_t>{blank, 5, 6}));
    // Each joint step sees the last token fed: still the blank at frame 1, where token 5 is
    // chosen, and then 5 at frame 3.
    EXPECT_EQ(decode.joint.calls[1].decoderToken, blank);
    EXPECT_EQ(decode.joint.calls[2].decoderToken, 5);
    EXPECT_FALSE(decode.joint.sawCorruptFrame);

    EXPECT_EQ(decode.state.lastToken, 6);
    EXPECT_EQ(decode.state.timeJump, 0);
    EXPECT_EQ(decode.state.hiddenState->value(0), 3.0);  // three prediction network runs, in place
    ASSERT_TRUE(hypothesis.decState);
    // The hypothesis shares its arrays with the live state, so a later decode on that state
    // changes what is seen here. Keeping a snapshot takes a deep copy.
    EXPECT_EQ(hypothesis.decState->hiddenState, decode.state.hiddenState);
}

TEST(TdtDecoderV3, DurationBinsMapClassesToFrames) {
    Decode decode(20);
    decode.joint.script = {JointStep{5, 0.5f, 1}};
    // Class 1 selects the second bin, so the token at frame 0 lasts four frames and the next joint
    // step is at frame 4.
    decode.run(decode.request(), configWith(TdtConfig{.durationBins = {0, 4}}));
    EXPECT_EQ(decode.jointFrames().at(1), 4);
}

TEST(TdtDecoderV3, TwoZeroDurationTokensAtOneFrameAdvanceZeroThenOne) {
    Decode decode(10);
    // The first token keeps the decoder on frame 0. The second one at the same frame is forced on
    // by one, and that forced advance is also what its duration records.
    decode.joint.script = {JointStep{5, 0.9f, 0}, JointStep{6, 0.9f, 0}};
    TdtHypothesis hypothesis = decode.run();
    EXPECT_EQ(hypothesis.ySequence, (std::vector<int64_t>{5, 6}));
    EXPECT_EQ(hypothesis.timestamps, (std::vector<int64_t>{0, 0}));
    EXPECT_EQ(hypothesis.tokenDurations, (std::vector<int64_t>{0, 1}));
    std::vector<int64_t> frames = decode.jointFrames();
    EXPECT_EQ(std::vector<int64_t>(frames.begin(), frames.begin() + 3), (std::vector<int64_t>{0, 0, 1}));
}

TEST(TdtDecoderV3, ZeroDurationTokensNeverHoldAFrameForever) {
    Decode decode(6);
    // Two tokens fit on each of the frames 0 to 4. At frame 5 the first has duration 0 and is
    // emitted; the second would be forced to 5 + 1 = 6, the end of the chunk, and is held back,
    // which leaves eleven timestamps.
    decode.joint.rule = [](const JointCall&) { return JointStep{5, 0.9f, 0}; };
    TdtHypothesis hypothesis = decode.run();
    EXPECT_EQ(hypothesis.timestamps, (std::vector<int64_t>{0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5}));
}

TEST(TdtDecoderV3, OneSymbolPerStepForcesTimePastTheAdvance) {
    Decode decode(10);
    decode.joint.script = {blankStep(2), JointStep{5, 0.9f, 1}};
    TdtHypothesis hypothesis = decode.run(decode.request(), configWith(TdtConfig{.maxSymbolsPerStep = 1}));
    EXPECT_EQ(hypothesis.timestamps, std::vector<int64_t>{2});
    // Emitted at 2 with advance 1: time is forced to 2 + 1 + 1.
    EXPECT_EQ(decode.jointFrames().at(2), 4);
}

TEST(TdtDecoderV3, TokenWhoseDurationRunsPastTheChunkWaitsForTheNextOne) {
    // The token is offered only while the last fed token is the blank. Once 7 has been fed, frame
    // 9 answers blank, so a further step there cannot emit it twice.
    auto tokenAtLastFrame = [](const JointCall& call) {
        return call.frame == 9 && call.decoderToken == blank ? JointStep{7, 0.8f, 1} : blankStep();
    };
    Decode middle(10);
    middle.joint.rule = tokenAtLastFrame;
    // Frame 9 plus duration 1 reaches the end at 10, and in a chunk that is not the last the token
    // is left out. The jump of 0 makes the next chunk start directly after this one.
    EXPECT_TRUE(middle.run().ySequence.empty());
    EXPECT_EQ(middle.state.timeJump, 0);

    Decode last(10);
    last.joint.rule = tokenAtLastFrame;
    TdtDecodeRequest request = last.request();
    // No chunk follows, so the same token must be emitted now, at 50 + 9 = 59, and the time jump
    // is cleared because there is nothing left to align.
    request.isLastChunk = true;
    request.globalFrameOffset = 50;
    TdtHypothesis hypothesis = last.run(request);
    EXPECT_EQ(hypothesis.ySequence, std::vector<int64_t>{7});
    EXPECT_EQ(hypothesis.timestamps, std::vector<int64_t>{59});
    EXPECT_EQ(hypothesis.tokenDurations, std::vector<int64_t>{1});
    EXPECT_EQ(last.state.timeJump, std::nullopt);
    EXPECT_EQ(last.state.lastToken, 7);
}

TEST(TdtDecoderV3, EndOfAudioFlushStopsAfterTheBlankLimit) {
    Decode decode(10);
    TdtDecodeRequest request = decode.request();
    request.isLastChunk = true;
    request.actualAudioFrames = 8;  // frames 8 and 9 are padding
    // The main loop has already seen eight blanks when the flush begins. The flush still makes
    // three steps, so its count starts from zero.
    decode.run(request, configWith(TdtConfig{.consecutiveBlankLimit = 3}));
    // Main loop: frames 0..7; flush: three blanks on its candidates (end position, last real frame, the one before).
    std::vector<int64_t> frames = decode.jointFrames();
    // The range below begins at element 8, so the size has to be asserted first.
    ASSERT_EQ(frames.size(), 11u);
    EXPECT_EQ(std::vector<int64_t>(frames.begin() + 8, frames.end()), (std::vector<int64_t>{8, 7, 6}));
}

TEST(TdtDecoderV3, EndOfAudioFlushEmitsTokensAndRestartsTheBlankCount) {
    Decode decode(10);
    for (int i = 0; i < 8; ++i) decode.joint.script.push_back(blankStep());
    // These four answers belong to the flush. With a limit of 2, the blank before token 9 must be
    // forgotten once the token is emitted, so two more blanks are needed and the total is 8 + 4 =
    // 12 calls. A count that was not restarted would stop after 11.
    decode.joint.script.insert(decode.joint.script.end(), {blankStep(), JointStep{9, 0.8f, 0}, blankStep(), blankStep()});
    TdtDecodeRequest request = decode.request();
    request.isLastChunk = true;
    request.actualAudioFrames = 8;
    request.globalFrameOffset = 20;
    TdtHypothesis hypothesis = decode.run(request, configWith(TdtConfig{.consecutiveBlankLimit = 2}));
    EXPECT_EQ(hypothesis.ySequence, std::vector<int64_t>{9});
    // The token comes from the second flush candidate, frame 7, so its global frame is 20 + 7.
    EXPECT_EQ(hypothesis.timestamps, std::vector<int64_t>{27});  // never past the last real frame
    EXPECT_EQ(hypothesis.tokenDurations, std::vector<int64_t>{0});
    EXPECT_EQ(decode.joint.calls.size(), 12u);
    EXPECT_EQ(decode.joint.calls.back().decoderToken, 9);
}

TEST(TdtDecoderV3, TokenLimitEndsTheCallWithANegativeTimeJump) {
    Decode decode(200);
    decode.joint.rule = [](const JointCall&) { return JointStep{5, 0.9f, 0}; };
    TdtDecodeRequest request = decode.request();
    // Suppressed tokens count towards the limit as well: frames 0 to 9 supply 20 of them, and
    // frames 10 to 74 supply the 130 that are emitted.
    request.emitTokensAfterGlobalFrame = 10;
    TdtHypothesis hypothesis = decode.run(request);
    // Two tokens per frame; the 151st (first at frame 75) is neither emitted nor fed.
    EXPECT_EQ(hypothesis.ySequence.size() + hypothesis.suppressedTokens.size(), 150u);
    EXPECT_EQ(hypothesis.suppressedTokens.size(), 20u);
    EXPECT_EQ(hypothesis.timestamps.back(), 74);
    // The initial blank plus the 150 accepted tokens.
    EXPECT_EQ(decode.prediction.fedTokens.size(), 151u);
    // The call stops at frame 75 of 200, so the jump is -125. A negative jump tells how many
    // frames of this chunk were left undecoded.
    EXPECT_EQ(decode.state.timeJump, 75 - 200);
}

TEST(TdtDecoderV3, TokensBeforeTheEmissionStartAreFedButSuppressed) {
    Decode decode(20);
    // The ids encode the frame, 45 for frame 5 and 52 for frame 12. With the offset of 90 their
    // global frames are 95 and 102, one on each side of the emission start at 100.
    decode.joint.rule = [](const JointCall& call) {
        return call.frame == 5 || call.frame == 12 ? JointStep{40 + int(call.frame), 0.9f, 1} : blankStep();
    };
    TdtDecodeRequest request = decode.request();
    request.globalFrameOffset = 90;
    request.emitTokensAfterGlobalFrame = 100;
    TdtHypothesis hypothesis = decode.run(request);
    EXPECT_EQ(hypothesis.suppressedTokens, std::vector<int64_t>{45});
    EXPECT_EQ(hypothesis.suppressedTimestamps, std::vector<int64_t>{95});
    EXPECT_EQ(hypothesis.ySequence, std::vector<int64_t>{52});
    EXPECT_EQ(hypothesis.timestamps, std::vector<int64_t>{102});
    // Only the emitted token adds to the score; the suppressed one would have doubled it.
    EXPECT_FLOAT_EQ(hypothesis.score, 0.9f);
    // The suppressed token is still fed, so the prediction network has the same context for token
    // 52 as if 45 had been emitted.
    EXPECT_EQ(decode.prediction.fedTokens, (std::vector<int64_t>{blank, 45, 52}));
}

TEST(TdtDecoderV3, ConfidenceIsTheProbabilityClampedToZeroOne) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case { float probability; float confidence; };
    // Infinity gives 0 and not 1: a value that is not finite is treated as no confidence before
    // the clamp applies.
    for (Case c : {Case{1.7f, 1.0f}, Case{nan, 0.0f}, Case{-0.5f, 0.0f}, Case{inf, 0.0f}, Case{0.3f, 0.3f}}) {
        Decode decode(5);
        decode.joint.script = {JointStep{5, c.probability, 1}};
        TdtHypothesis hypothesis = decode.run();
        ASSERT_EQ(hypothesis.tokenConfidences.size(), 1u);
        EXPECT_EQ(hypothesis.tokenConfidences[0], c.confidence) << c.probability;
    }
}

// --- What the state carries out --------------------------------------------

TEST(TdtDecoderV3, PunctuationDropsTheCachedProjection) {
    const std::set<int> custom{5};
    struct Case { int token; const std::set<int>* punctuation; bool cached; };
    // A null set means the built-in punctuation ids, which include 7883 and 8020. A set in the
    // request replaces them instead of adding to them: with {5}, token 7883 keeps its projection.
    const Case cases[] = {
        {7883, nullptr, false}, {8020, nullptr, false}, {5, nullptr, true}, {5, &custom, false}, {7883, &custom, true},
    };
    for (const Case& c : cases) {
        Decode decode(5);
        decode.joint.script = {JointStep{c.token, 0.9f, 1}};
        TdtDecodeRequest request = decode.request();
        request.punctuationTokenIds = c.punctuation;
        decode.run(request);
        EXPECT_EQ(decode.state.lastToken, c.token);
        // An assertion, because the next check dereferences the pointer if a projection is
        // expected.
        ASSERT_EQ(decode.state.predictorOutput != nullptr, c.cached) << c.token;
        if (c.cached) {
            // The first element of the network's output is the token it was fed, so this confirms
            // that the cached projection was computed after the last token.
            EXPECT_EQ(decode.state.predictorOutput->value(0), c.token);
        }
    }
}

TEST(TdtDecoderV3, NextChunkContinuesFromTheCachedProjection) {
    Decode decode(10);
    decode.joint.script = {JointStep{5, 0.9f, 1}};
    decode.run();
    ASSERT_EQ(decode.prediction.fedTokens, (std::vector<int64_t>{blank, 5}));

    // Only the joint calls are cleared. The fed tokens keep adding up over both runs, so a size of
    // 2 afterwards means that the second run did not use the prediction network at all.
    decode.joint.calls.clear();
    TdtDecodeRequest request = decode.request();
    // The first run left a jump of 0, so the next one starts at 0 + 2, with 5 as its context.
    request.contextFrameAdjustment = 2;
    decode.run(request);
    EXPECT_EQ(decode.prediction.fedTokens.size(), 2u) << "the last token was fed to the network again";
    EXPECT_EQ(decode.joint.calls.front(), (JointCall{2, 5}));
}

TEST(TdtDecoderV3, CopiedStateRecomputesItsProjectionOnce) {
    Decode decode(10);
    decode.state.lastToken = 5;
    decode.state.timeJump = 0;
    // A deep copy carries the last token but not the cached projection, so the decoder has to feed
    // token 5 again before its first joint step.
    decode.state = TdtDecoderState::deepCopy(decode.state);
    TdtDecodeRequest request = decode.request();
    request.contextFrameAdjustment = 1;
    request.isLastChunk = true;
    decode.run(request);
    // Once for the main loop; the end-of-audio flush reuses it.
    EXPECT_EQ(decode.prediction.fedTokens, std::vector<int64_t>{5});
    EXPECT_EQ(decode.joint.calls.front(), (JointCall{1, 5}));
}

// --- Script filter and blocklist -------------------------------------------

const std::unordered_map<int, std::string>& vocabulary() {
    // Latin and Cyrillic pieces, and the word mark on its own, which has no script. The map is
    // static because requests keep a pointer to it.
    static const std::unordered_map<int, std::string> pieces{
        {5, tdtMark + "hello"}, {6, tdtMark + "привет"}, {7, tdtMark}, {8, tdtMark + "мир"},
        {506, tdtMark + "the"}, {20, tdtMark + "le"},    {21, tdtMark + "la"}, {22, tdtMark + "мы"},
    };
    return pieces;
}

// One table row: what the joint network answers, which filters the request enables, and the token
// and confidence expected in the end.
struct FilterCase {
    const char* name;
    std::optional<Language> language;
    bool withVocabulary;
    std::vector<JointStep> script;
    int64_t token;
    float confidence;
};

// GoogleTest finds this overload by argument lookup and uses it in messages; otherwise it would
// print the struct as raw bytes.
void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

class TdtDecoderV3Filters : public ::testing::TestWithParam<FilterCase> {};

TEST_P(TdtDecoderV3Filters, RepickOrKeepTheToken) {
    const FilterCase& c = GetParam();
    Decode decode(5);
    decode.joint.script.assign(c.script.begin(), c.script.end());
    TdtDecodeRequest request = decode.request();
    request.language = c.language;
    // The filters need the text of a piece to judge its script, so a null vocabulary switches them
    // off even when a language is set.
    request.vocabulary = c.withVocabulary ? &vocabulary() : nullptr;
    TdtHypothesis hypothesis = decode.run(request);
    ASSERT_EQ(hypothesis.ySequence.size(), 1u);
    EXPECT_EQ(hypothesis.ySequence[0], c.token);
    EXPECT_NEAR(hypothesis.tokenConfidences[0], c.confidence, 1e-4);
    // The token fed back must be the one after filtering, or the next prediction would continue
    // from a piece that is not in the text.
    EXPECT_EQ(decode.prediction.fedTokens.back(), c.token);
}

const std::vector<int> topIds{5, 6, 8};
const std::vector<float> topLogits{3.0f, 2.0f, 1.0f};
// A token picked again gets its softmax share among the candidates as confidence. For logits 3, 2
// and 1, dividing by e^3 leaves 1, e^-1 and e^-2, and the second share is 0.3679 / 1.5032. A kept
// token retains the 0.9 of the joint network.
const float secondOfThree = float(std::exp(-1.0) / (1.0 + std::exp(-1.0) + std::exp(-2.0)));  // ≈ 0.2447

// For Russian, the Latin piece 5 gives way to 6, the best Cyrillic candidate. For Greek no
// candidate fits, so the pick stands. Piece 506 is Latin and would pass a script check in French;
// only the blocklist moves it to 20. The names become test names, so they must be unique and free
// of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, TdtDecoderV3Filters,
    ::testing::Values(
        FilterCase{"LatinPieceInRussianIsRepicked", Language::russian, true, {JointStep{5, 0.9f, 1, topIds, topLogits}},
                   6, secondOfThree},
        FilterCase{"RepickedInsideABlankRun", Language::russian, true,
                   {blankStep(), JointStep{5, 0.9f, 1, topIds, topLogits}}, 6, secondOfThree},
        FilterCase{"WordMarkAloneIsKept", Language::russian, true, {JointStep{7, 0.9f, 1, topIds, topLogits}}, 7, 0.9f},
        FilterCase{"NoVocabularyNoFilter", Language::russian, false, {JointStep{5, 0.9f, 1, topIds, topLogits}}, 5,
                   0.9f},
        FilterCase{"NoLanguageNoFilter", std::nullopt, true, {JointStep{5, 0.9f, 1, topIds, topLogits}}, 5, 0.9f},
        FilterCase{"NoScriptCandidateKeepsThePick", Language::greek, true, {JointStep{5, 0.9f, 1, topIds, topLogits}},
                   5, 0.9f},
        FilterCase{"FrenchBlocklistPicksTheBestLatinCandidate", Language::french, true,
                   {JointStep{506, 0.9f, 1, std::vector<int>{506, 20, 21}, std::vector<float>{3.0f, 2.0f, 1.0f}}}, 20,
                   secondOfThree},
        FilterCase{"BlocklistOnlyForFrench", Language::english, true,
                   {JointStep{506, 0.9f, 1, std::vector<int>{506, 20, 21}, std::vector<float>{3.0f, 2.0f, 1.0f}}}, 506,
                   0.9f}),
    [](const ::testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.name); });

TEST(TdtDecoderV3, EnglishBlocklistSkipsUnfitCandidates) {
    struct Case { int64_t label; std::vector<int> ids; std::vector<float> logits; int64_t expected; };
    // In the first row 506 is blocklisted, the blank and the Cyrillic 22 do not qualify, and 99
    // has no vocabulary entry. That leaves 21, although its logit is the lowest.
    const Case cases[] = {
        {506, {506, blank, 22, 99, 21}, {5, 4, 3, 2, 1}, 21},  // blank, Cyrillic and unknown pieces skipped
        {506, {1502, 22}, {1, 0}, 506},                        // only blocklisted or Cyrillic: unchanged
        {506, {20, 21}, {1.0f, 1.0f}, 20},                      // ties keep the first
        {20, {21}, {9.0f}, 20},                                 // not blocklisted
        {blank, {20}, {9.0f}, blank},
        {506, {}, {}, 506},
    };
    for (const Case& c : cases) {
        // Label and score are changed in place, so every row works on its own copies.
        int64_t label = c.label;
        float score = 0.5f;
        TdtDecoderV3::applyEnglishBlocklist(label, score, c.ids, c.logits, vocabulary(), blank);
        EXPECT_EQ(label, c.expected);
        // A label that stays must also keep its score; recomputing it would lower the confidence
        // of an unchanged token.
        if (label == c.label) {
            EXPECT_EQ(score, 0.5f);
        }
    }
    EXPECT_EQ(TdtDecoderV3::englishBlocklistIds().size(), 44u);
}

// --- Failures --------------------------------------------------------------

TEST(TdtDecoderV3, FailuresKeepTheLastTokenAndTimeJump) {
    struct Case {
        const char* name;
        // Runs after the defaults are set, so a case may change either the models or the request.
        std::function<void(Decode&, TdtDecodeRequest&)> arrange;
        std::string text;  // empty: a model error passed on unchanged
    };
    const Case cases[] = {
        {"EncoderRank", [](Decode&, TdtDecodeRequest& r) {
             r.encoderOutput = coreml::MLMultiArray::make({64, 10}, coreml::MLMultiArrayDataType::float32);
         }, "Invalid encoder output shape: [64, 10]"},
        {"EncoderBatch", [](Decode&, TdtDecodeRequest& r) {
             r.encoderOutput = coreml::MLMultiArray::make({2, 64, 10}, coreml::MLMultiArrayDataType::float32);
         }, "Unsupported batch dimension: 2"},
        {"EncoderHidden", [](Decode&, TdtDecodeRequest& r) {
             r.encoderOutput = coreml::MLMultiArray::make({1, 32, 10}, coreml::MLMultiArrayDataType::float32);
         }, "Encoder hidden size mismatch: [1, 32, 10], expected 64"},
        {"EncoderType", [](Decode&, TdtDecodeRequest& r) {
             r.encoderOutput = coreml::MLMultiArray::make({1, 64, 10}, coreml::MLMultiArrayDataType::float16);
         }, "Unsupported encoder output type: 65552"},
        {"EncoderWithoutFrames", [](Decode&, TdtDecodeRequest& r) {
             r.encoderOutput = coreml::MLMultiArray::make({1, 64, 0}, coreml::MLMultiArrayDataType::float32);
         }, "Encoder output has no frames"},
        {"EncoderShorterThanClaimed", [](Decode&, TdtDecodeRequest& r) {
             // The request still claims ten frames. Decoding starts at the jump of 2, handles
             // frames 2 and 3 and fails on frame 4, so this error arises in the middle of a run.
             r.encoderOutput = tdt_test::makeEncoderOutput(4, smallHidden, EncoderLayout::hiddenByTime);
         }, "Encoder frame index out of range: 4"},
        {"ProjectionShape", [](Decode&, TdtDecodeRequest& r) {
             // Static because the request keeps only a raw pointer to the model, which has to
             // remain valid after this lambda returns.
             static tdt_test::PredictionNetwork wide(2, {1, 1, 320});
             r.decoderModel = wide.model.get();
         }, "Decoder projection hidden size mismatch: [1, 1, 320]"},
        {"MissingProjection", [](Decode& d, TdtDecodeRequest&) { d.prediction.omitDecoderOutput = true; },
         "Invalid decoder output"},
        {"MissingJointOutput", [](Decode& d, TdtDecodeRequest&) { d.joint.fault = JointFault::missingDuration; },
         "Joint decision output missing duration"},
        {"DurationClassOutsideTheBins", [](Decode& d, TdtDecodeRequest&) {
             // The first step succeeds and only the second fails. The carried token must still be
             // 3 and not 5, so the last token is written back only when the whole call succeeds.
             d.joint.script = {JointStep{5, 0.9f, 1}, JointStep{6, 0.9f, 7}};
         }, "Duration bin index out of range: 7"},
        {"JointModelError", [](Decode& d, TdtDecodeRequest&) {
             d.joint.failWith = coreml::MLModelError(coreml::MLModelError::Kind::io, "joint unavailable");
         }, ""},
        {"PredictionModelError", [](Decode& d, TdtDecodeRequest&) {
             d.prediction.failWith = coreml::MLModelError(coreml::MLModelError::Kind::io, "decoder unavailable");
         }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Decode decode(10);
        decode.state.lastToken = 3;
        decode.state.timeJump = 2;
        TdtDecodeRequest request = decode.request();
        c.arrange(decode, request);
        if (c.text.empty()) {
            EXPECT_THROW(decode.run(request), coreml::MLModelError);
        } else {
            try {
                decode.run(request);
                // Without this line a run that returned normally would skip the catch block and
                // pass.
                ADD_FAILURE() << "no error";
            } catch (const ASRError& error) {
                EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed);
                EXPECT_EQ(std::string(error.what()), "ASR processing failed: " + c.text);
            }
        }
        EXPECT_EQ(decode.state.lastToken, 3);
        EXPECT_EQ(decode.state.timeJump, 2);
    }
}

TEST(TdtDecoderV3, CancellationStopsAtTheNextCheck) {
    Decode before(10);
    platform::dispatch::CancellationToken cancelled;
    cancelled.cancel();
    EXPECT_THROW(before.run(before.request(), configWith(), cancelled), platform::CancellationError);
    // A token cancelled beforehand stops the call before the joint network has run once.
    EXPECT_EQ(before.joint.model->predictionCount(), 0);

    Decode during(10);
    platform::dispatch::CancellationToken token;
    during.state.lastToken = 3;
    during.joint.beforeAnswer = [&](size_t call) {
        // Calls are numbered from 0, so this cancels during the fourth. That step still completes,
        // and the check before the fifth ends the run with four recorded calls.
        if (call == 3) token.cancel();
    };
    EXPECT_THROW(during.run(during.request(), configWith(), token), platform::CancellationError);
    EXPECT_EQ(during.joint.calls.size(), 4u);  // the blank run checks before every step
    EXPECT_EQ(during.state.lastToken, 3);
}

TEST(TdtDecoderV3, UsesTheThreadsCancellationTokenByDefault) {
    Decode decode(10);
    platform::dispatch::CancellationToken token;
    token.cancel();
    platform::dispatch::CancellationScope scope(token);
    TdtDecoderV3 decoder(configWith());
    // Calls the decoder directly and leaves the token out, so the one installed by the scope above
    // must be picked up.
    EXPECT_THROW(decoder.decodeWithTimings(decode.request(), decode.state), platform::CancellationError);
}

// --- Layouts and the v2 adapter --------------------------------------------

class TdtDecoderV3Layouts : public ::testing::TestWithParam<std::tuple<EncoderLayout, bool>> {};

TEST_P(TdtDecoderV3Layouts, EveryLayoutDecodesTheSameTokens) {
    auto [layout, padded] = GetParam();
    // The hidden size is 1024 to match the default configuration used below. It differs from the
    // 64 frames, so the two axes can be told apart by the shape.
    Decode decode(64, 1024, layout, padded);
    decode.joint.rule = [](const JointCall& call) {
        // Tokens fall on frames 0, 4 and so on up to 60. The last one ends at 61, inside the
        // chunk, so none is held back.
        return call.frame % 4 == 0 ? JointStep{100 + int(call.frame), 0.9f, 1} : blankStep();
    };
    TdtHypothesis hypothesis = decode.run(decode.request(), ASRConfig::defaultConfig());
    std::vector<int64_t> expected;
    for (int frame = 0; frame < 64; frame += 4) expected.push_back(100 + frame);
    EXPECT_EQ(hypothesis.ySequence, expected);
    EXPECT_FALSE(decode.joint.sawCorruptFrame);
}

// Two layouts, each with and without padding, give four runs.
INSTANTIATE_TEST_SUITE_P(Layouts, TdtDecoderV3Layouts,
                         ::testing::Combine(::testing::Values(EncoderLayout::hiddenByTime, EncoderLayout::timeByHidden),
                                          ::testing::Bool()));

TEST(TdtDecoderV2, UsesBlankId1024AndNoScriptFilter) {
    TdtDecoderV2 adapted(configWith());
    // The adapter replaces only the blank id in this configuration; hidden size and token limit
    // come through unchanged.
    EXPECT_EQ(adapted.config().tdtConfig().blankId, 1024);
    EXPECT_EQ(adapted.config().encoderHiddenSize(), smallHidden);
    EXPECT_EQ(adapted.config().tdtConfig().maxTokensPerChunk, 150);
    ASRConfig already = configWith(TdtConfig{.blankId = 1024, .maxTokensPerChunk = 3});
    // A configuration that already has blank id 1024 must come out equal, including its limit of
    // 3.
    EXPECT_EQ(TdtDecoderV2(already).config(), already);

    Decode decode(6);
    decode.joint.rule = [](const JointCall&) { return JointStep{1024, 1.0f, 1}; };
    // The scripted answer is used first and the rule supplies the rest. Piece 5 is Latin and the
    // request says Russian, so TdtDecoderV3 would choose 6 here; the adapter has to keep 5.
    decode.joint.script = {JointStep{5, 0.9f, 1, topIds, topLogits}};
    TdtDecodeRequest request = decode.request();
    request.language = Language::russian;
    request.vocabulary = &vocabulary();
    TdtHypothesis hypothesis = adapted.decodeWithTimings(request, decode.state, platform::dispatch::CancellationToken());
    EXPECT_EQ(hypothesis.ySequence, std::vector<int64_t>{5});
    EXPECT_EQ(decode.prediction.fedTokens.front(), 1024);
    EXPECT_EQ(decode.jointFrames().size(), 6u);  // 1024 counted as blank: one step per frame
}

}  // namespace
}  // namespace velora
