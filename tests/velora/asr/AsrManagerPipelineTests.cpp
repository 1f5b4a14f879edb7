// One model pass of the batch recogniser: frame alignment, the length
// policies as the models see them, encoder input assembly, decoding per model
// version, the borrowed preprocessor array on every way out, and the recovery
// of empty decodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "AsrManagerTestSupport.h"
#include "platform/dispatch/CancellationToken.h"
#include "velora/asr/parakeet/ASRError.h"
#include "velora/asr/parakeet/AsrManager.h"
#include "velora/shared/CapturingLogSink.h"
#include "velora/shared/MLArrayCache.h"

namespace velora {
namespace {

using asr_manager_test::loudAudio;
using asr_manager_test::makeConfig;
using asr_manager_test::wordVocabulary;
using coreml::MLMultiArrayDataType;
using Policy = AsrManager::InferenceLengthPolicy;
using scripted_parakeet::ScriptedParakeetModels;
using scripted_parakeet::ScriptedToken;

// Drives the recogniser against scripted models whose tokens and frames are fixed in advance, so a
// wrong length, policy or state shows up as a wrong number. Tests enter at three depths: static
// helpers, runInference for one pass under a chosen length policy, and transcribe or
// executeMLInferenceWithTimings for a first pass plus its retries. Each pass borrows a window
// array from the process-wide cache, runs preprocessor, encoder and decoder, and must give the
// array back however it ends. The scripted models record what they were told, and most checks read
// those records. A scripted token is an encoder frame and an id, here frames 5, 10 and 20.
const std::vector<ScriptedToken> threeWords{{5, 100}, {10, 101}, {20, 102}};

// Zero-fills to the 240000-sample window, 15 s at 16 kHz. A longer input would be cut to that
// size. Taking the vector by value leaves the caller's audio alone.
std::vector<float> padded(std::vector<float> samples) {
    samples.resize(240000, 0.0f);
    return samples;
}

// Builds a request as runInference takes it: a full window of samples, with originalLength telling
// how many are real. No frame alignment happens here, so a pass without a policy declares exactly
// realSamples, whereas transcribe aligns first and declares 48640 for 48000.
AsrManager::InferenceRequest requestFor(int64_t realSamples, bool isLastChunk = false) {
    AsrManager::InferenceRequest request;
    request.samples = padded(loudAudio(realSamples));
    request.originalLength = realSamples;
    request.isLastChunk = isLastChunk;
    return request;
}

// A frame is 1280 samples, so 2561 samples need three frames and grow to 3840. Rounding up is
// given up when it would leave the window: 239361 would need 188 frames, or 240640 samples, and
// therefore keeps its length. 239360 is exactly 187 frames and stays as it is.
TEST(AsrManagerPipelineTest, FrameAlignmentPadsToWholeFramesWithinOneWindow) {
    struct Case {
        int64_t count;
        bool allow;
        int64_t length;
    };
    const Case cases[] = {
        {2561, true, 3840},      {2561, false, 2561},     {1280, true, 1280},     {0, true, 0},
        {239360, true, 239360},  {239359, true, 239360},  {239361, true, 239361}, {239500, true, 239500},
        {240000, true, 240000},  {250000, true, 250000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        const std::vector<float> samples = loudAudio(c.count);
        // Padding must append zeros and leave the original samples untouched at the front. With
        // c.allow false the audio comes back at its own length.
        const auto [aligned, length] = AsrManager::frameAlignedAudio(samples, c.allow);
        EXPECT_EQ(length, c.length);
        ASSERT_EQ(static_cast<int64_t>(aligned.size()), c.length);
        EXPECT_TRUE(std::equal(samples.begin(), samples.end(), aligned.begin()));
        EXPECT_TRUE(std::all_of(aligned.begin() + c.count, aligned.end(), [](float s) { return s == 0.0f; }));
        // The length-only function must agree with the one that builds the audio, since a caller
        // may take the length from one and the samples from the other.
        EXPECT_EQ(AsrManager::frameAlignedLength(c.count, c.allow), c.length);
    }
}

// Runs one script through each listed version, so differences in decoder layers or in where the
// encoder sits may not change the text. The state is sized from the manager because tdtCtc110m has
// one decoder layer and the others two.
TEST(AsrManagerPipelineTest, EveryModelVersionDecodesTheScriptedTokens) {
    for (AsrModelVersion version : {AsrModelVersion::v2, AsrModelVersion::v3, AsrModelVersion::redux,
                                    AsrModelVersion::ultra, AsrModelVersion::davede2, AsrModelVersion::tdtCtc110m,
                                    AsrModelVersion::tdtJa}) {
        SCOPED_TRACE(std::string(version.name()));
        ScriptedParakeetModels models(version, threeWords, wordVocabulary());
        auto manager = AsrManager::create(makeConfig(), models.modelSet());
        auto state = TdtDecoderState::make(manager->decoderLayerCount());
        const ASRResult result = manager->transcribe(loudAudio(48000), state);
        EXPECT_EQ(result.text, "alpha bravo charlie");
        ASSERT_TRUE(result.tokenTimings.has_value());
        ASSERT_EQ(result.tokenTimings->size(), 3u);
        // The third token is scripted at frame 20 and is reported as starting one frame earlier,
        // at 19 * 0.08 = 1.52 s.
        EXPECT_NEAR(result.tokenTimings->at(2).startTime, 19 * 0.08, 1e-9);
        // tdtCtc110m has no separate encoder model. The prediction count below also shows that a
        // non-empty decode triggers no retry.
        EXPECT_EQ(models.encoder == nullptr, version == AsrModelVersion::tdtCtc110m);
        EXPECT_EQ(models.preprocessor->predictionCount(), 1);
    }
}

// A hint is advice: when the decoder cannot filter by script, the transcription goes on with the
// same text and the log says why. tdtJa has a message of its own, the other versions without the
// filter share one that ends in the version name, and ultra accepts the hint silently.
TEST(AsrManagerPipelineTest, LanguageHintsTheDecoderCannotUseAreLoggedOnce) {
    const std::string japanese =
        "Ignoring `language` hint for tdtJa: TokenLanguageFilter currently supports Latin/Cyrillic only; Japanese "
        "output is always kept.";
    const std::string noScriptFilter =
        "Ignoring `language` hint: script filtering requires the v3 joint decoder; loaded model is ";
    struct Case {
        AsrModelVersion version;
        std::optional<Language> language;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {AsrModelVersion::tdtJa, Language::english, {japanese}},
        {AsrModelVersion::v2, Language::english, {noScriptFilter + "v2."}},
        {AsrModelVersion::tdtCtc110m, Language::german, {noScriptFilter + "tdtCtc110m."}},
        {AsrModelVersion::ultra, Language::english, {}},
        {AsrModelVersion::tdtJa, std::nullopt, {}},
        {AsrModelVersion::v2, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.version.name()));
        ScriptedParakeetModels models(c.version, threeWords, wordVocabulary());
        auto manager = AsrManager::create(makeConfig(), models.modelSet());
        auto state = TdtDecoderState::make(manager->decoderLayerCount());
        CapturingLogSink sink;
        ScopedLogSink scope(sink);
        EXPECT_EQ(manager->transcribe(loudAudio(48000), state, c.language).text, "alpha bravo charlie");
        // Other ASR messages may be logged during the call, so the hint lines are picked out by
        // their first word. Comparing the whole list then catches a repeated line as well as a
        // missing one.
        std::vector<std::string> ignored;
        for (const std::string& line : sink.messages("ASR")) {
            if (line.starts_with("Ignoring")) ignored.push_back(line);
        }
        EXPECT_EQ(ignored, c.lines);
    }
}

// The models receive two lengths, and each policy bends them differently. Mel frames are samples /
// 160 + 1, so 200000 samples give 1251 and the full window gives 1501. encoderFull changes the
// encoder's number alone. preprocessorFull declares the whole window to the preprocessor, and the
// encoder's number follows from that.
TEST(AsrManagerPipelineTest, LengthPoliciesChangeWhatTheModelsAreTold) {
    struct Case {
        Policy policy;
        int64_t realSamples;
        int64_t declaredSamples;    // what the preprocessor is told
        int64_t declaredMelFrames;  // what the encoder is told
        bool silentPastDeclared;    // what the preprocessor sees past it
    };
    // trimmedTail ends on a whole frame: 195840 is 153 * 1280 and 32000 is 25 * 1280. The short
    // clip of 33000 loses just 1000 samples, while 200000 loses 4160. In the combined rows the
    // full declaration wins for the model it addresses, so preprocessorFull with trimmedTail still
    // declares 240000.
    const Case cases[] = {
        {Policy(), 200000, 200000, 1251, true},
        {Policy(Policy::encoderFull), 200000, 200000, 1501, true},
        {Policy(Policy::preprocessorFull), 200000, 240000, 1501, true},
        {Policy(Policy::trimmedTail), 200000, 195840, 1225, true},
        {Policy(Policy::trimmedTail), 33000, 32000, 201, true},
        {Policy(Policy::encoderFull | Policy::trimmedTail), 200000, 195840, 1501, true},
        {Policy(Policy::preprocessorFull | Policy::trimmedTail), 200000, 240000, 1501, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.policy.description() + " " + std::to_string(c.realSamples));
        ScriptedParakeetModels models(AsrModelVersion::ultra, {}, wordVocabulary());
        auto manager = AsrManager::create(makeConfig(), models.modelSet());
        auto state = TdtDecoderState::make(2);
        const AsrManager::InferenceRequest request = requestFor(c.realSamples);
        // Trimming writes zeros over the tail, and a retry needs the same audio again. The copy
        // taken here proves that the silencing happens in the borrowed array and not in the
        // request.
        const std::vector<float> before = request.samples;
        manager->runInference(request, c.policy, state);
        EXPECT_EQ(request.samples, before) << "the caller's samples are never changed";
        ASSERT_EQ(models.preprocessorCalls().size(), 1u);
        // sampleCount is the size of the array, which stays at a full window under each policy;
        // the policies alter the declared length and the contents.
        EXPECT_EQ(models.preprocessorCalls()[0].declaredSamples, c.declaredSamples);
        EXPECT_EQ(models.preprocessorCalls()[0].sampleCount, 240000);
        // preprocessorFull+trimmedTail: the silenced tail lies inside the declared buffer.
        EXPECT_EQ(models.preprocessorCalls()[0].silentPastDeclared, c.silentPastDeclared);
        ASSERT_EQ(models.encoderCalls().size(), 1u);
        EXPECT_EQ(models.encoderCalls()[0].declaredMelFrames, c.declaredMelFrames);
    }
}

TEST(AsrManagerPipelineTest, TrimmedTailSilencesTheTailAndDecodesItsFramesOnly) {
    // 200000 real samples: the last 4160 become silence, 153 frames are decoded.
    ScriptedParakeetModels models(AsrModelVersion::ultra, {{151, 100}, {153, 101}}, wordVocabulary());
    auto manager = AsrManager::create(makeConfig(), models.modelSet());
    auto state = TdtDecoderState::make(2);
    const auto result = manager->runInference(requestFor(200000), Policy(Policy::trimmedTail), state);
    // The encoder reports 1225 / 8 rounded up, or 154 frames, so frame 153 exists in its output.
    // Decoding stops after 153 frames, indices 0 to 152, which keeps the token at 151 and drops
    // the one at 153.
    EXPECT_EQ(result.hypothesis.ySequence, (std::vector<int64_t>{100}));
    EXPECT_EQ(result.hypothesis.timestamps, (std::vector<int64_t>{151}));
    EXPECT_EQ(result.encoderSequenceLength, 154);

    // Without the policy the same request yields 1251 / 8 rounded up, or 157 frames, so the trim
    // belongs to the pass and leaves nothing behind in the request.
    const auto untrimmed = manager->runInference(requestFor(200000), Policy(), state);
    EXPECT_EQ(untrimmed.encoderSequenceLength, 157);
}

// The encoder's input description decides what it is given. Names are looked up in the
// preprocessor's output first and then in the original input, and a name in neither is an error.
TEST(AsrManagerPipelineTest, TheEncoderGetsThePreprocessorOutputOrTheInputsItLacks) {
    using coreml::test::arrayFeature;
    auto mel = coreml::test::makeArray({1, 1, 3}, {1, 2, 3});
    auto melLength = coreml::test::makeArray({1}, {2}, MLMultiArrayDataType::int32);
    auto audioLength = coreml::test::makeArray({1}, {300}, MLMultiArrayDataType::int32);
    auto audio = coreml::test::makeArray({1, 3}, {0, 0, 0});
    const auto preprocessorOutput = AsrManager::createFeatureProvider({{"mel", mel}, {"mel_length", melLength}});
    const auto original = AsrManager::createFeatureProvider({{"audio_signal", audio}, {"audio_length", audioLength}});
    // The handler returns no outputs because this test needs just the list of input names; no
    // prediction is run.
    auto encoderTaking = [](std::vector<std::string> names) {
        coreml::MLModelDescription description;
        for (const auto& name : names) description.inputDescriptionsByName[name] = arrayFeature(name, {});
        return std::make_shared<coreml::test::ScriptedModel>(
            description, [](const coreml::MLFeatureProvider&, coreml::MLState*) {
                return coreml::test::ScriptedModel::Outputs{};
            });
    };

    // When the preprocessor output covers every name, the same provider object comes back and
    // nothing is rebuilt.
    EXPECT_EQ(AsrManager::prepareEncoderInput(*encoderTaking({"mel", "mel_length"}), preprocessorOutput, *original),
              preprocessorOutput);

    const auto merged =
        AsrManager::prepareEncoderInput(*encoderTaking({"mel", "audio_length"}), preprocessorOutput, *original);
    // The merged provider holds just the requested names, so mel_length is left out although the
    // preprocessor supplied it. The arrays are shared by pointer, not copied.
    EXPECT_EQ(merged->featureNames(), (std::set<std::string>{"audio_length", "mel"}));
    EXPECT_EQ(merged->featureValue("mel")->multiArrayValue(), mel);
    EXPECT_EQ(merged->featureValue("audio_length")->multiArrayValue(), audioLength);

    try {
        AsrManager::prepareEncoderInput(*encoderTaking({"mel", "speaker"}), preprocessorOutput, *original);
        FAIL() << "an input found nowhere was accepted";
    } catch (const ASRError& error) {
        // The message names the missing input and both sources in sorted order, so a mismatch
        // between model files can be read from the log.
        EXPECT_STREQ(error.what(),
                     "ASR processing failed: Missing required encoder input: speaker. Available inputs: mel, "
                     "mel_length, fallback inputs: audio_length, audio_signal");
    }
}

// The full length is the last dimension of a three-dimensional mel array, 37 here, and replaces
// the declared 5.
TEST(AsrManagerPipelineTest, DeclaringTheFullMelLengthRewritesOnlyThatFeature) {
    auto mel = coreml::test::makeArray({1, 2, 37}, std::vector<double>(74, 0.0));
    auto melLength = coreml::test::makeArray({1}, {5}, MLMultiArrayDataType::int32);
    auto other = coreml::test::makeArray({1}, {7});
    const auto input = AsrManager::createFeatureProvider({{"mel", mel}, {"mel_length", melLength}, {"other", other}});

    const auto full = AsrManager::declaringFullMelLength(input);
    const auto length = full->featureValue("mel_length")->multiArrayValue();
    // A new length array is required, because writing 37 into the old one would also change the
    // provider that the caller still holds.
    EXPECT_NE(length, melLength);
    EXPECT_EQ(length->value(0), 37.0);
    EXPECT_EQ(length->dataType(), MLMultiArrayDataType::int32);
    EXPECT_EQ(melLength->value(0), 5.0) << "the input's array is not changed";
    EXPECT_EQ(full->featureValue("mel")->multiArrayValue(), mel);
    EXPECT_EQ(full->featureValue("other")->multiArrayValue(), other);

    const auto flat = AsrManager::createFeatureProvider({{"mel", coreml::test::makeArray({1, 37}, std::vector<double>(37))},
                                                         {"mel_length", melLength}});
    // A mel array without three dimensions, or a provider without mel_length, cannot be rewritten;
    // the input itself is returned instead of an error.
    EXPECT_EQ(AsrManager::declaringFullMelLength(flat), flat);
    const auto noLength = AsrManager::createFeatureProvider({{"mel", mel}});
    EXPECT_EQ(AsrManager::declaringFullMelLength(noLength), noLength);
}

// ---- The borrowed preprocessor array ---------------------------------------------

class BorrowedArrayTest : public ::testing::Test {
protected:
    // Construction fills the shared cache in the background. Counting before that work ends would
    // give a number that keeps growing, so the order is clear, create, wait, count.
    void SetUp() override {
        sharedMLArrayCache().clear();
        manager_ = AsrManager::create(makeConfig(), models_.modelSet());
        ASSERT_TRUE(asr_manager_test::waitForPrewarm());
        cachedBefore_ = cachedWindows();
    }

    // Counts idle arrays of the window's shape and type. A borrowed array is missing from this
    // number until it is returned.
    static size_t cachedWindows() {
        return sharedMLArrayCache().cachedArrayCount({1, 240000}, MLMultiArrayDataType::float32);
    }

    // The array the preprocessor was handed is the next one the cache lends.
    void expectHandedBack() {
        // The count shows that nothing was lost, but a new array put back in place of the borrowed
        // one would pass it. Comparing the storage address with what the preprocessor saw rules
        // that out.
        EXPECT_EQ(cachedWindows(), cachedBefore_);
        ASSERT_FALSE(models_.preprocessorCalls().empty());
        auto next = sharedMLArrayCache().getArray({1, 240000}, MLMultiArrayDataType::float32);
        EXPECT_EQ(next->dataPointer(), models_.preprocessorCalls().back().signalStorage);
        // Borrowing for the check lowers the count by one. Returning the array restores it, so the
        // helper can run several times in one test, as in the loop over missing outputs.
        sharedMLArrayCache().returnArray(next);
    }

    ScriptedParakeetModels models_{AsrModelVersion::ultra, threeWords, wordVocabulary()};
    std::shared_ptr<AsrManager> manager_;
    size_t cachedBefore_ = 0;
    TdtDecoderState state_ = TdtDecoderState::make(2);
};

TEST_F(BorrowedArrayTest, ASuccessfulPassHandsTheArrayBack) {
    const auto result = manager_->runInference(requestFor(48000), Policy(), state_);
    EXPECT_EQ(result.hypothesis.ySequence.size(), 3u);
    expectHandedBack();
}

// These failures come after the encoder has run, when the array has already been used by the
// preprocessor. The two outputs have separate messages, so a log tells which one was absent.
TEST_F(BorrowedArrayTest, MissingEncoderOutputsFailAndHandTheArrayBack) {
    struct Case {
        bool omitOutput;
        bool omitLength;
        const char* text;
    };
    for (const Case& c : {Case{true, false, "ASR processing failed: Invalid encoder output"},
                          Case{false, true, "ASR processing failed: Invalid encoder output length"}}) {
        // Both flags are set in each round, so the second round also switches the first omission
        // off again.
        models_.omitEncoderOutput = c.omitOutput;
        models_.omitEncoderLength = c.omitLength;
        try {
            manager_->runInference(requestFor(48000), Policy(), state_);
            ADD_FAILURE() << "a missing output was accepted";
        } catch (const ASRError& error) {
            EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed);
            EXPECT_STREQ(error.what(), c.text);
        }
        expectHandedBack();
    }
}

// An error from a model keeps its type and text and is not wrapped in an ASRError. The inner catch
// checks the text and rethrows, so that EXPECT_THROW can check the type.
TEST_F(BorrowedArrayTest, ModelErrorsPassThroughUnchangedAndTheArrayComesBack) {
    models_.duringPreprocessor = [] { throw coreml::MLModelError(coreml::MLModelError::Kind::io, "scripted failure"); };
    EXPECT_THROW(
        {
            try {
                manager_->runInference(requestFor(48000), Policy(), state_);
            } catch (const coreml::MLModelError& error) {
                EXPECT_STREQ(error.what(), "scripted failure");
                throw;
            }
        },
        coreml::MLModelError);
    expectHandedBack();
}

// Cancellation is noticed at two points: before the preprocessor runs and between the preprocessor
// and the encoder.
TEST_F(BorrowedArrayTest, CancellationBeforeEitherPredictionStopsAndHandsTheArrayBack) {
    {
        // The token is cancelled before the pass starts. The block ends its scope, so the second
        // half begins without a cancelled token in force.
        platform::dispatch::CancellationToken cancelled;
        cancelled.cancel();
        platform::dispatch::CancellationScope scope(cancelled);
        EXPECT_THROW(manager_->runInference(requestFor(48000), Policy(), state_), platform::CancellationError);
    }
    EXPECT_EQ(models_.preprocessor->predictionCount(), 0);
    // The preprocessor never saw an array here, so there is no address to compare and the count
    // has to do.
    EXPECT_EQ(cachedWindows(), cachedBefore_);

    platform::dispatch::CancellationToken token;
    platform::dispatch::CancellationScope scope(token);
    // The lambda holds a copy of the token, so this relies on copies sharing their cancelled state
    // with the one in scope. Cancelling during the preprocessor lets that prediction finish and
    // must stop the encoder from starting.
    models_.duringPreprocessor = [token] { token.cancel(); };
    auto state = TdtDecoderState::make(2);
    EXPECT_THROW(manager_->transcribe(loudAudio(48000), state), platform::CancellationError);
    // A count of one also shows that transcribe does not mistake a cancelled pass for an empty
    // decode and retry it.
    EXPECT_EQ(models_.preprocessor->predictionCount(), 1);
    EXPECT_EQ(models_.encoder->predictionCount(), 0);
    expectHandedBack();
}

TEST_F(BorrowedArrayTest, MissingModelsFailAsNotInitializedAndHandTheArrayBack) {
    for (int missing = 0; missing < 3; ++missing) {
        // A new set is taken in each round, so exactly one model is missing at a time.
        AsrModels set = models_.modelSet();
        if (missing == 0) set.preprocessor = nullptr;
        if (missing == 1) set.decoder = nullptr;
        if (missing == 2) set.joint = nullptr;
        manager_->loadModels(set);
        // The scripted encoder keeps counting across rounds, hence the difference: 0 calls without
        // the preprocessor, then 1 without the decoder and 1 without the joint.
        const int encodesBefore = models_.encoder->predictionCount();
        try {
            manager_->runInference(requestFor(48000), Policy(), state_);
            ADD_FAILURE() << "ran without model " << missing;
        } catch (const ASRError& error) {
            EXPECT_EQ(error.kind(), ASRError::Kind::notInitialized);
        }
        // The decoder and joint are checked after the encoder has run.
        EXPECT_EQ(models_.encoder->predictionCount() - encodesBefore, missing == 0 ? 0 : 1);
        EXPECT_EQ(cachedWindows(), cachedBefore_);
    }
}

// ---- Empty-decode recovery ---------------------------------------------------------

struct RecoveryRun {
    ASRResult result;
    std::vector<std::string> infoLines;
    std::vector<scripted_parakeet::EncoderCall> encoderCalls;
    // Starts with two layers as a placeholder; transcribeWithRecovery replaces it with a state
    // sized for the model under test.
    TdtDecoderState state = TdtDecoderState::make(2);
};

// Transcribes once and gathers what the recovery leaves visible: the result, the caller's state,
// the encoder calls and the informational ASR lines. Warnings and other categories are filtered
// out, so an empty infoLines means that no recovery was reported.
RecoveryRun transcribeWithRecovery(ScriptedParakeetModels& models, const std::vector<float>& samples) {
    auto manager = AsrManager::create(makeConfig(), models.modelSet());
    RecoveryRun run;
    run.state = TdtDecoderState::make(manager->decoderLayerCount());
    CapturingLogSink sink;
    ScopedLogSink scope(sink);
    run.result = manager->transcribe(samples, run.state);
    for (const auto& entry : sink.entries()) {
        if (entry.category == "ASR" && entry.type == LogType::info) run.infoLines.push_back(entry.message);
    }
    run.encoderCalls = models.encoderCalls();
    return run;
}

TEST(AsrManagerRecoveryTest, AnEmptyDecodeOfLoudSpeechIsRecoveredWithTheFirstCrediblePolicy) {
    ScriptedParakeetModels models(AsrModelVersion::ultra, threeWords, wordVocabulary());
    // The first pass declares 305 mel frames and decodes to nothing; encoderFull declares 1501 and
    // gets the tokens. That makes two encoder calls, and the remaining policies are left untried.
    models.decodeOnlyWithFullMelLength();
    const RecoveryRun run = transcribeWithRecovery(models, loudAudio(48000));

    EXPECT_EQ(run.result.text, "alpha bravo charlie");
    EXPECT_EQ(run.infoLines, (std::vector<std::string>{
                                 "Empty decode of 3.0 s of speech recovered with the encoderFull length policy (#909): "
                                 "3 tokens"}));
    ASSERT_EQ(run.encoderCalls.size(), 2u) << "no policy after the first credible one";
    // The caller's state is the retry's: the blank and three tokens fed.
    EXPECT_EQ(run.state.hiddenState->value(0), 4.0);
    EXPECT_EQ(run.state.lastToken, std::optional<int64_t>(102));
}

TEST(AsrManagerRecoveryTest, PoliciesAreTriedInOrderUntilOneIsCredible) {
    ScriptedParakeetModels models(AsrModelVersion::v3, threeWords, wordVocabulary());
    // Only a declared length shorter than the real one (48640 aligned samples)
    // decodes: trimmedTail, the third policy.
    models.decodesWhen = [](const scripted_parakeet::EncoderCall& call) { return call.declaredMelFrames < 305; };
    const RecoveryRun run = transcribeWithRecovery(models, loudAudio(48000));

    EXPECT_EQ(run.result.text, "alpha bravo charlie");
    ASSERT_EQ(run.infoLines.size(), 1u);
    EXPECT_EQ(run.infoLines[0],
              "Empty decode of 3.0 s of speech recovered with the trimmedTail length policy (#909): 3 tokens");
    std::vector<int64_t> declared;
    for (const auto& call : run.encoderCalls) declared.push_back(call.declaredMelFrames);
    // Read in order: the plain pass with 48640 / 160 + 1 = 305, encoderFull and preprocessorFull
    // with 1501 each, then trimmedTail with 281, which stands for 44800 samples or 35 whole
    // frames.
    EXPECT_EQ(declared, (std::vector<int64_t>{305, 1501, 1501, 281}));
}

TEST(AsrManagerRecoveryTest, WithoutACredibleRetryTheEmptyFirstResultStands) {
    // The third value is the token's confidence. Retries that declare the full length do find
    // these two tokens, but with confidences of 0.6 and 0.79 the result is not credible and is
    // thrown away.
    const std::vector<ScriptedToken> unsure{{5, 100, 0.6f}, {10, 101, 0.79f}};
    ScriptedParakeetModels models(AsrModelVersion::ultra, unsure, wordVocabulary());
    models.decodeOnlyWithFullMelLength();
    const RecoveryRun run = transcribeWithRecovery(models, loudAudio(48000));

    EXPECT_EQ(run.result.text, "");
    EXPECT_FLOAT_EQ(run.result.confidence, 0.1f);
    EXPECT_TRUE(run.infoLines.empty());
    EXPECT_EQ(run.encoderCalls.size(), 6u) << "the first attempt and all five policies";
    // Rejected retries must leave no trace in the caller's state. The value 1.0 is the single
    // blank fed by the first attempt; a retry that got in would have raised it and set lastToken.
    EXPECT_EQ(run.state.hiddenState->value(0), 1.0) << "the state as the first attempt left it";
    EXPECT_FALSE(run.state.lastToken.has_value());
}

TEST(AsrManagerRecoveryTest, OnlyLoudSpeechOfV3FamilyModelsIsRetried) {
    struct Case {
        AsrModelVersion version;
        std::vector<float> samples;
        const char* why;
    };
    const Case cases[] = {
        {AsrModelVersion::v2, loudAudio(48000), "v2 keeps its empty decode"},
        {AsrModelVersion::tdtJa, loudAudio(48000), "tdtJa keeps its empty decode"},
        {AsrModelVersion::tdtCtc110m, loudAudio(48000), "tdtCtc110m keeps its empty decode"},
        {AsrModelVersion::ultra, std::vector<float>(40000, 0.002f), "too quiet to be suspicious"},
        {AsrModelVersion::ultra, loudAudio(30000), "shorter than 2 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ScriptedParakeetModels models(c.version, threeWords, wordVocabulary());
        models.decodeOnlyWithFullMelLength();
        const RecoveryRun run = transcribeWithRecovery(models, c.samples);
        EXPECT_EQ(run.result.text, "");
        // The preprocessor is counted rather than the encoder because tdtCtc110m has no encoder
        // model to count.
        EXPECT_EQ(models.preprocessor->predictionCount(), 1);
    }
}

// Pins the level threshold from above: 0.0031 is retried, while 0.002 in the previous test is not.
TEST(AsrManagerRecoveryTest, QuietButAudibleSpeechIsRetried) {
    ScriptedParakeetModels models(AsrModelVersion::ultra, threeWords, wordVocabulary());
    models.decodeOnlyWithFullMelLength();
    // Whole frames, so no alignment zeros lower the level below 0.003.
    EXPECT_EQ(transcribeWithRecovery(models, std::vector<float>(40960, 0.0031f)).result.text, "alpha bravo charlie");
}

// A chunk may decode properly and still emit nothing, because its tokens lie in a region already
// covered. Such tokens are kept in suppressedTokens, and their presence must prevent the retries.
TEST(AsrManagerRecoveryTest, SuppressedTokensAreNotAnEmptyDecode) {
    ScriptedParakeetModels models(AsrModelVersion::ultra, threeWords, wordVocabulary());
    auto manager = AsrManager::create(makeConfig(), models.modelSet());
    auto state = TdtDecoderState::make(2);
    AsrManager::InferenceRequest request = requestFor(48000, true);
    // The tokens sit at frames 5, 10 and 20, all before frame 100, so each of them is suppressed.
    request.emitTokensAfterGlobalFrame = 100;
    const auto result = manager->executeMLInferenceWithTimings(request, state);
    EXPECT_TRUE(result.hypothesis.ySequence.empty());
    EXPECT_EQ(result.hypothesis.suppressedTokens, (std::vector<int64_t>{100, 101, 102}));
    EXPECT_EQ(models.preprocessor->predictionCount(), 1);
}

// An exception in a retry is passed on; the empty first result is not used as a fallback.
TEST(AsrManagerRecoveryTest, AFailingRetryEndsTheTranscriptionWithItsError) {
    ScriptedParakeetModels models(AsrModelVersion::ultra, threeWords, wordVocabulary());
    int calls = 0;
    models.duringPreprocessor = [&calls] {
        // Call 1 is the plain pass, call 2 encoderFull and call 3 preprocessorFull. The total
        // stays at 3, so no later policy runs after the failure.
        if (++calls == 3) throw std::runtime_error("third preprocessor call fails");
    };
    models.decodesWhen = [](const scripted_parakeet::EncoderCall&) { return false; };
    auto manager = AsrManager::create(makeConfig(), models.modelSet());
    auto state = TdtDecoderState::make(2);
    EXPECT_THROW(manager->transcribe(loudAudio(48000), state), std::runtime_error);
    EXPECT_EQ(calls, 3);
}

}  // namespace
}  // namespace velora
