/*
 * Runs the LuxTTS manager against scripted models and checks loading and cleanup, the splitting of
 * long text into spans, seeds, re-draws, prompt reading, errors, cancellation and text conversion.
 * The fixture writes a model folder and wraps the opener to count model loads; the tests then read
 * back what the encoder and decoder were fed, what was logged and how long the audio is.
 * makeManager() replaces models_, so recorded predictions belong to the manager made last.
 * Expected lengths follow from 512 output samples per frame, less one frame: 375 generated frames
 * give 374 x 512 = 191488 samples.
 */
#include "velora/tts/luxtts/LuxTtsManager.h"

#include "LuxTtsG2pFixtures.h"
#include "LuxTtsScriptedModels.h"
#include "platform/audio/TestAudio.h"
#include "platform/dispatch/CancellationToken.h"
#include "platform/text/Unicode.h"
#include "support/coreml_bundles/BundleWriter.h"
#include "velora/shared/CapturingLogSink.h"
#include "velora/shared/download/ModelHub.h"
#include "velora/tts/luxtts/LuxTtsError.h"
#include "velora/tts/luxtts/LuxTtsTokenizer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace velora {
namespace {

namespace fs = std::filesystem;

// Token table: "_" 0, "a" 1, "b" 2, then the pause marks and the space.
const std::vector<std::string> luxManagerTokens{"a", "b", ",", ".", ";", ":", "!", "?", "-", " "};
// The third entry of the list above, as "_" takes id 0 before it. Reordering the list breaks this
// value and the ids the phoneme test expects.
constexpr std::int64_t luxManagerComma = 3;

// Alternates 1 and 2, so an id is never the padding value 0 and never a pause mark: a span made of
// these ends in a word, and the first 0 in a recorded input shows where the tokens stop.
std::vector<std::int64_t> luxManagerWords(std::size_t count) {
    std::vector<std::int64_t> ids(count);
    for (std::size_t i = 0; i < count; ++i) ids[i] = 1 + static_cast<std::int64_t>(i % 2);
    return ids;
}

// Zeros with speech (0.5) in the given windows of 480 samples.
std::vector<float> luxManagerBursts(int bucket, const std::vector<std::pair<int, int>>& windows) {
    // The windows must end inside the buffer, since std::fill checks no bounds: a bucket of 282
    // holds 144384 samples, or 300 whole windows. A window of 480 samples is 10 ms at 48 kHz.
    std::vector<float> audio(static_cast<std::size_t>(bucket) * 512, 0.0F);
    for (const auto& [from, to] : windows) {
        std::fill(audio.begin() + from * 480, audio.begin() + to * 480, 0.5F);
    }
    return audio;
}

// Speech in windows 10 to 60 split by `pauses` gaps of 10 windows, at `level`.
std::vector<float> luxManagerPauses(int bucket, int pauses, float level) {
    // One burst more than there are pauses, each 20 windows long and starting 30 after the one
    // before: two pauses give bursts at 10-30, 40-60 and 70-90.
    std::vector<std::pair<int, int>> windows;
    int at = 10;
    for (int i = 0; i <= pauses; ++i, at += 30) windows.emplace_back(at, at + 20);
    auto audio = luxManagerBursts(bucket, windows);
    // The bursts are written at 0.5, so the factor level / 0.5 brings them to the level asked for
    // while the silence stays 0.
    for (float& sample : audio) sample *= level / 0.5F;
    return audio;
}

// Holds the model folder, the scripted models and the log of one test. The opener given to a
// manager captures this fixture, so a manager must not load models after the fixture is gone.
class LuxTtsManagerTests : public ::testing::Test {
protected:
    // With the folder already written, initialize() finds its files on disk and the tests need no
    // hub.
    LuxTtsManagerTests() { luxtest::writeModelFolder(base(), luxtest::tokenTable(luxManagerTokens)); }

    fs::path base() const { return temp_.path() / "models"; }
    fs::path prompt(const std::string& name, const std::vector<float>& samples, std::uint32_t rate = 24000) const {
        const fs::path path = temp_.path() / name;
        testaudio::writeWav(path, {samples}, rate, testaudio::WavEncoding::float32);
        return path;
    }
    // 3 s at 24 kHz. At 256 samples a frame this yields 281 prompt frames, the number behind the
    // expected lengths below: 40 tokens after a 30-token transcript need 281 / 30 x 40 = 374.7, so
    // 375 frames.
    fs::path voice() const { return prompt("voice.wav", luxtest::alternating(72000, 0.05F)); }

    // The parameter `base` hides the method of that name, hence this->base() for the default.
    std::unique_ptr<LuxTtsManager> makeManager(const luxtest::ScriptOptions& options = {},
                                               const std::optional<fs::path>& base = std::nullopt) {
        // The decoder inputs these checks read.
        luxtest::ScriptOptions recording = options;
        recording.recordedDecoderInputs = {"x", "padding_mask", "speech_condition"};
        models_ = luxtest::scriptedModels(recording);
        auto open = luxtest::scriptedOpener(models_);
        return std::make_unique<LuxTtsManager>(base.value_or(this->base()), "gpu", std::nullopt,
                                               [this, open](const fs::path& bundle,
                                                            const coreml::MLModelConfiguration& configuration) {
                                                   // Counted before the open, and atomic because the
                                                   // concurrency test initializes from two threads.
                                                   ++opens_;
                                                   return open(bundle, configuration);
                                               });
    }
    std::unique_ptr<LuxTtsManager> makeLoaded(const luxtest::ScriptOptions& options = {},
                                              const std::optional<fs::path>& base = std::nullopt) {
        auto manager = makeManager(options, base);
        manager->initialize();
        // Drops the "ready" line of the load, so tests can compare the whole log with the lines
        // their own synthesis wrote.
        sink_->clear();
        return manager;
    }
    // The decoder's inputs of pass `pass` (four decoder steps each) at its first step.
    coreml::test::RecordedPrediction firstStep(std::size_t pass) const {
        // The decoder records the steps of successive passes in one list, so pass 2 begins at
        // entry 8. A changed number of steps per pass would shift these lookups.
        return models_.decoder->recordedPrediction(pass * 4);
    }
    // Index of the first masked frame, which is the number of feature frames in use: 281 prompt
    // frames and 313 generated ones give 594. A mask without a 1 gives its full size.
    static std::int64_t maskStart(const coreml::test::RecordedPrediction& step) {
        const auto& mask = step.inputs.at("padding_mask").values;
        return static_cast<std::int64_t>(std::find(mask.begin(), mask.end(), 1.0) - mask.begin());
    }

    coreml::testing::TemporaryFolder temp_;
    luxtest::ScriptedSet models_;
    std::atomic<int> opens_{0};
    std::shared_ptr<CapturingLogSink> sink_ = std::make_shared<CapturingLogSink>();
    ScopedLogSink scope_{sink_};
};

// Compares the whole text, not a part of it. An exception of another type is not caught here and
// fails the test through GoogleTest.
void expectLuxManagerError(const std::function<void()>& action, const std::string& text) {
    try {
        action();
        ADD_FAILURE() << "no error; expected " << text;
    } catch (const LuxTtsError& error) {
        EXPECT_EQ(std::string(error.what()), text);
    }
}

const std::string luxNotInitialized = "LuxTTS is not initialized. Call initialize() first.";

TEST_F(LuxTtsManagerTests, LifeCycleLoadsOnceAndCleanupReleases) {
    auto manager = makeManager();
    const auto path = voice();
    EXPECT_FALSE(manager->isAvailable());
    expectLuxManagerError([&] { manager->synthesize(luxManagerWords(40), path, luxManagerWords(30)); },
                          luxNotInitialized);
    expectLuxManagerError([&] { manager->synthesizePhonemes("ab", path, "ba"); }, luxNotInitialized);

    manager->initialize();
    EXPECT_TRUE(manager->isAvailable());
    EXPECT_EQ(sink_->messages("LuxTtsManager"), std::vector<std::string>{"LuxTTS ready (variant: gpu)"});
    const int loadedOpens = opens_.load();
    // Vocoders are not part of this count, as they are opened when a synthesis first asks for one.
    // The second count below is therefore taken before synthesizing.
    EXPECT_EQ(loadedOpens, 2) << "text encoder and decoder";
    bool called = false;
    manager->initialize([&](const DownloadProgress&) { called = true; });
    EXPECT_EQ(opens_.load(), loadedOpens) << "a loaded manager loads nothing again";
    EXPECT_FALSE(called);

    manager->cleanup();
    EXPECT_FALSE(manager->isAvailable());
    expectLuxManagerError([&] { manager->synthesize(luxManagerWords(40), path, luxManagerWords(30)); },
                          luxNotInitialized);
    manager->initialize();
    EXPECT_EQ(opens_.load(), 2 * loadedOpens) << "a fresh store after cleanup";
    EXPECT_EQ(manager->synthesize(luxManagerWords(40), path, luxManagerWords(30), 1.0F, 7).samples.size(), 191488u);
}

TEST_F(LuxTtsManagerTests, ConcurrentInitializeLoadsOneStore) {
    auto manager = makeManager();
    std::thread other([&] { manager->initialize(); });
    manager->initialize();
    // The join comes before the checks, so both calls have returned when the count is read; a
    // second load would make it 4.
    other.join();
    EXPECT_TRUE(manager->isAvailable());
    EXPECT_EQ(opens_.load(), 2);
}

TEST_F(LuxTtsManagerTests, DownloadAndCreateInitializesOrPassesTheFailureOn) {
    // The factory builds the manager itself, so the scripted opener is passed directly and opens_
    // does not count here.
    models_ = luxtest::scriptedModels();
    const auto manager = LuxTtsManager::downloadAndCreate(base(), "gpu", std::nullopt, luxtest::scriptedOpener(models_));
    EXPECT_TRUE(manager->isAvailable());

    // Offline mode is shared by the whole process. The complete folder above needed no download,
    // while the empty one can only be filled from the hub, so the failure must come from there.
    // The mode is switched back for later tests.
    ModelHub::setOfflineMode(true);
    try {
        LuxTtsManager::downloadAndCreate(temp_.path() / "empty", "gpu", std::nullopt, luxtest::scriptedOpener(models_));
        ADD_FAILURE() << "no error";
    } catch (const LuxTtsError& error) {
        EXPECT_EQ(error.kind(), LuxTtsError::Kind::downloadFailed) << error.what();
    }
    ModelHub::setOfflineMode(false);
}

TEST_F(LuxTtsManagerTests, LongTextGoesInBalancedSpansEachConditionedOnTheLast) {
    auto manager = makeLoaded();
    // At most 59 tokens fit a span, so 120 need three, and balancing makes them 40 each instead of
    // 59, 59 and 2.
    const auto text = luxManagerWords(120);
    const auto result = manager->synthesize(text, voice(), luxManagerWords(30), 1.2F, 7, 3, 0);

    EXPECT_EQ(sink_->messages("LuxTtsManager"),
              std::vector<std::string>{
                  "LuxTTS continuation synthesis: 120 target tokens in 3 balanced spans (\u2264 59 tokens each)"});
    const auto encoder = models_.textEncoder->recordedPredictions();
    ASSERT_EQ(encoder.size(), 3u);
    ASSERT_EQ(models_.decoder->recordedPredictionCount(), 12u);
    // Spans are 64 seeds apart, 7 + 64 x span, while a re-draw adds 1 for each attempt. The
    // distance keeps the re-draws of one span off the first seed of the next.
    const std::vector<std::uint64_t> seeds{7, 71, 135};
    // First span: 281 prompt frames plus 281 / 30 x 40 / 1.2 = 312.2, rounded up to 313. Later
    // spans are conditioned on 313 frames for 40 tokens and must fill 40 tokens again, giving 313
    // + 313 = 626. Applying the speed again would shorten them further, since the conditioning
    // audio is already faster.
    const std::vector<std::int64_t> features{594, 626, 626};  // speed 1.2 for the first span only
    const std::vector<std::size_t> conditioningTokens{30, 40, 40};
    for (std::size_t pass = 0; pass < 3; ++pass) {
        const auto step = firstStep(pass);
        EXPECT_EQ(maskStart(step), features[pass]) << pass;
        const auto normals = LuxTtsSynthesizer::noise(seeds[pass], static_cast<std::size_t>(features[pass]) * 100);
        const auto& x = step.inputs.at("x").values;
        EXPECT_TRUE(std::equal(normals.begin(), normals.end(), x.begin())) << "seed of pass " << pass;
        const auto& tokens = encoder[pass].inputs.at("tokens").values;
        if (pass == 0) {
            EXPECT_EQ(tokens[0], 1.0);
            EXPECT_EQ(tokens[29], 2.0);
        } else {
            // The previous span's 40 tokens, then this span's.
            for (std::size_t k = 0; k < 80; ++k) {
                ASSERT_EQ(tokens[k], static_cast<double>(text[(pass - 1) * 40 + k])) << pass << " slot " << k;
            }
        }
        EXPECT_EQ(tokens[conditioningTokens[pass] + 40], 0.0) << "nothing past the span, pass " << pass;
    }
    // The continuation prompt holds the previous pass's 313 generated frames exactly.
    const auto second = firstStep(1);
    // The values lie frame after frame, 100 to a frame, so index 312 x 100 is the start of the
    // last prompt frame and 313 x 100 the first one past it.
    const auto& speech = second.inputs.at("speech_condition").values;
    EXPECT_NE(speech[312 * 100], 0.0);
    EXPECT_EQ(speech[313 * 100], 0.0);

    // 313 frames give 312 x 512 = 159744 samples a span, and each of the two joins shortens the
    // total by 1440 samples, or 30 ms.
    EXPECT_EQ(result.samples.size(), 476352u) << "3 x 159744 - 2 x 1440";
    EXPECT_FLOAT_EQ(result.samples.front(), 0.5F);
    EXPECT_FLOAT_EQ(result.samples.back(), 1.0F);
    EXPECT_EQ(result.sampleRate, 48000);
    EXPECT_EQ(result.promptFrames, 281);
    // Sum over the spans, 3 x 313. The features length adds the 281 frames of the caller's prompt
    // once and leaves out the frames that later spans reuse as prompt.
    EXPECT_EQ(result.generatedFrames, 939);
    EXPECT_EQ(result.featuresLength, 1220);
    EXPECT_EQ(result.redraws, 0);
    EXPECT_EQ(result.residualPauses, 0);
}

TEST_F(LuxTtsManagerTests, SeedsOfLaterSpansWrapAround) {
    auto manager = makeLoaded();
    manager->synthesize(luxManagerWords(120), voice(), luxManagerWords(30), 1.2F,
                        std::numeric_limits<std::uint64_t>::max(), 0, 0);
    // The largest 64-bit seed plus 64 wraps to 63, as unsigned arithmetic is modulo 2^64. 626 is
    // the number of frames of a continuation span.
    const auto normals = LuxTtsSynthesizer::noise(63, 626 * 100);
    const auto step = firstStep(1);
    const auto& x = step.inputs.at("x").values;
    EXPECT_TRUE(std::equal(normals.begin(), normals.end(), x.begin()));
}

TEST_F(LuxTtsManagerTests, SpanJoinsTrimAfterWordsButKeepPausesAfterPunctuation) {
    struct Case {
        const char* name;
        bool commaAtCut;
        std::size_t length;
    };
    luxtest::ScriptOptions options;
    options.vocoderAudio = [](int, int bucket) { return luxManagerBursts(bucket, {{10, 60}}); };
    // Two spans of 40 tokens, 191488 samples each, speech in windows 10 to 60.
    for (const auto& c : {Case{"ends in a word", false, 30240 + (191488 - 3360) - 1440},
                          Case{"ends in a comma", true, 191488 + (191488 - 3360) - 1440}}) {
        auto manager = makeLoaded(options);
        auto text = luxManagerWords(80);
        // Index 39 is the last token of the first span, the one that decides whether its trailing
        // silence is kept.
        if (c.commaAtCut) text[39] = luxManagerComma;
        const auto result = manager->synthesize(text, voice(), luxManagerWords(30), 1.0F, 7, 0, 0);
        EXPECT_EQ(models_.textEncoder->predictionCount(), 2) << c.name;
        EXPECT_EQ(result.samples.size(), c.length) << c.name;
    }
}

// Each row scripts the pauses of successive passes and states how many passes run and which one is
// returned. Re-drawing goes on until a pass has no pause beyond the allowance or the attempts run
// out, and then the pass with the fewest is kept.
TEST_F(LuxTtsManagerTests, SpansWithSpuriousPausesAreDrawnAgain) {
    struct Case {
        const char* name;
        std::vector<int> pauses;  // inner pauses of each pass in turn
        int maxRedraws;
        int extraPauseAllowance;
        int passes;
        std::int64_t redraws;
        std::int64_t residual;
        int keptPass;
    };
    const std::vector<Case> cases{
        {"cleanest pass kept, ties keep the earlier", {2, 1, 1, 1}, 3, 0, 4, 3, 1, 1},
        {"a clean re-draw stops the loop", {2, 0, 2}, 3, 0, 2, 1, 0, 1},
        {"no re-draws allowed", {2, 0}, 0, 0, 1, 0, 2, 0},
        {"negative means none", {2, 0}, -1, 0, 1, 0, 2, 0},
        {"pauses the caller expects", {2, 0}, 3, 2, 1, 0, 0, 0},
    };
    std::vector<std::string> lines;
    for (const auto& c : cases) {
        luxtest::ScriptOptions options;
        const auto pauses = c.pauses;
        // The level drops by 0.1 with each call, which marks the audio of a pass: 0.8 in the
        // result means pass 1 was kept. at() throws if more passes run than the row scripts.
        options.vocoderAudio = [pauses](int call, int bucket) {
            return luxManagerPauses(bucket, pauses.at(static_cast<std::size_t>(call)), 0.9F - 0.1F * call);
        };
        auto manager = makeLoaded(options);
        const auto result = manager->synthesize(luxManagerWords(40), prompt("loud.wav", luxtest::alternating(72000, 0.2F)),
                                                luxManagerWords(30), 1.0F, 7, c.maxRedraws, c.extraPauseAllowance);
        EXPECT_EQ(models_.textEncoder->predictionCount(), c.passes) << c.name;
        EXPECT_EQ(result.redraws, c.redraws) << c.name;
        EXPECT_EQ(result.residualPauses, c.residual) << c.name;
        // Window 10 is where the first burst starts, so this sample carries the level of the kept
        // pass.
        EXPECT_FLOAT_EQ(result.samples[10 * 480], 0.9F - 0.1F * c.keptPass) << c.name;
        for (int pass = 1; pass < c.passes; ++pass) {
            // 281 prompt frames and 375 generated ones make 656. An attempt has to use a new seed,
            // since the same noise would lead to the same audio again.
            const auto normals = LuxTtsSynthesizer::noise(7 + pass, 656 * 100);
            const auto step = firstStep(static_cast<std::size_t>(pass));
            const auto& x = step.inputs.at("x").values;
            EXPECT_TRUE(std::equal(normals.begin(), normals.end(), x.begin())) << c.name << " pass " << pass;
        }
        // Copied here because makeLoaded() clears the sink for the next row.
        if (c.passes == 4) lines = sink_->messages("LuxTtsManager");
    }
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "LuxTTS span 1/1: 2 spurious pause(s) beyond the 0 the text allows; re-drawing (attempt 1)"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "LuxTTS span 1/1: 1 spurious pause(s) remain after 3 re-draws; keeping the cleanest pass"),
              lines.end());
}

TEST_F(LuxTtsManagerTests, PromptsAreReadAt24kHzAndLongOnesWarned) {
    auto manager = makeLoaded();
    const auto highRate = manager->synthesize(
        luxManagerWords(40), prompt("high.wav", testaudio::sine(440, 48000, 144000, 0.3F), 48000), luxManagerWords(30));
    // A range and not 281 exactly, because resampling may change the length by a few samples at
    // the ends. Without resampling, 144000 samples would count as 6 s and raise the warning tested
    // below.
    EXPECT_GE(highRate.promptFrames, 280) << "3 s at 48 kHz read as 72000 samples at 24 kHz";
    EXPECT_LE(highRate.promptFrames, 282);
    EXPECT_TRUE(sink_->messages("LuxTtsManager").empty());

    const auto longPrompt = manager->synthesize(luxManagerWords(40), prompt("long.wav", luxtest::alternating(144000, 0.05F)),
                                                luxManagerWords(60));
    // 5 s are 120000 samples, and (120000 + 128) / 256 gives 469 whole frames.
    EXPECT_EQ(longPrompt.promptFrames, 469) << "only the first 5 s condition the pass";
    EXPECT_EQ(sink_->messages("LuxTtsManager"),
              std::vector<std::string>{"LuxTTS prompt is 6.0 s; only the first 5.0 s condition the model while the "
                                       "whole transcript sets the duration ratio \u2014 trim the clip and transcript "
                                       "to match"});
}

TEST_F(LuxTtsManagerTests, BadInputsFailWithTheirTexts) {
    auto manager = makeLoaded();
    const fs::path missing = temp_.path() / "missing.wav";
    try {
        manager->synthesize(luxManagerWords(40), missing, luxManagerWords(30));
        ADD_FAILURE() << "no error";
    } catch (const LuxTtsError& error) {
        EXPECT_EQ(error.kind(), LuxTtsError::Kind::invalidPromptAudio);
        // The tail of the message comes from the audio reader, so the fixed part is compared and
        // the rest must merely not be empty.
        const std::string prefix = "LuxTTS prompt audio invalid: cannot load " + missing.string() + ": ";
        EXPECT_EQ(std::string(error.what()).substr(0, prefix.size()), prefix) << error.what();
        EXPECT_GT(std::string(error.what()).size(), prefix.size()) << "the reader's description follows";
    }
    // 200 prompt frames over 10 tokens: 20 frames per token, 1000 frames for 50 tokens.
    expectLuxManagerError(
        [&] {
            // 51200 samples are the 200 frames. Spans of 23 tokens would still be above the
            // minimum of 8, so it is the 20 frames per token, over the plausible 12, that reject
            // this prompt.
            manager->synthesize(luxManagerWords(50), prompt("slow.wav", luxtest::alternating(51200, 0.2F)),
                                luxManagerWords(10));
        },
        "LuxTTS input exceeds the fixed CoreML shape bucket: prompt yields 20.0 mel frames per token (plausible \u2264 "
        "12) at speed 1.0, leaving spans of 23 tokens (minimum 8); trim prompt silence or check that the transcript "
        "matches the clip");
    // A positive speed too small for any estimate takes the span path and fails there.
    try {
        manager->synthesize(luxManagerWords(40), voice(), luxManagerWords(30), std::numeric_limits<float>::denorm_min());
        ADD_FAILURE() << "no error";
    } catch (const LuxTtsError& error) {
        EXPECT_EQ(error.kind(), LuxTtsError::Kind::inputTooLong) << error.what();
    }
    // The synthesizer's own checks surface unchanged through the one-pass path.
    expectLuxManagerError([&] { manager->synthesize(luxManagerWords(40), voice(), luxManagerWords(30), 0.0F); },
                          "LuxTTS prompt audio invalid: speed must be > 0 (got 0.0)");
    // The transcript is a vector, which selects the overload for token ids although the bare
    // braces alone could also mean an empty string.
    expectLuxManagerError([&] { manager->synthesize({}, voice(), luxManagerWords(30)); },
                          "LuxTTS tokenizer failure: text produced no tokens");
    // Proves that the failures above came before the first model run, not out of it.
    EXPECT_EQ(models_.textEncoder->predictionCount(), 0);
}

TEST_F(LuxTtsManagerTests, CancellationStopsBeforeTheNextPass) {
    auto manager = makeLoaded();
    const auto path = voice();
    platform::dispatch::CancellationToken cancelled;
    cancelled.cancel();
    {
        // The token applies while the scope lives. The block ends it, so the second half of the
        // test does not run under a cancelled token.
        platform::dispatch::CancellationScope scope(cancelled);
        EXPECT_THROW(manager->synthesize(luxManagerWords(40), path, luxManagerWords(30)), platform::CancellationError);
    }
    EXPECT_EQ(models_.textEncoder->predictionCount(), 0);

    // Cancelled while the first of three spans renders: no later pass starts.
    platform::dispatch::CancellationToken token;
    luxtest::ScriptOptions options;
    // The lambda holds a copy of the token, and cancelling the copy reaches the scope below. The
    // vocoder is the last model of a pass, so the encoder has run once by then and a second run
    // would mean the next span had started.
    options.vocoderAudio = [token](int, int bucket) {
        token.cancel();
        return std::vector<float>(static_cast<std::size_t>(bucket) * 512, 0.5F);
    };
    auto cancelling = makeLoaded(options);
    platform::dispatch::CancellationScope scope(token);
    EXPECT_THROW(cancelling->synthesize(luxManagerWords(120), path, luxManagerWords(30), 1.2F, 7),
                 platform::CancellationError);
    EXPECT_EQ(models_.textEncoder->predictionCount(), 1);
}

TEST_F(LuxTtsManagerTests, PhonemesBecomeTokenIdsOfTheTable) {
    auto manager = makeLoaded();
    // Each letter becomes one id: the 30 transcript letters fill slots 0 to 29, the text's "a"s
    // slots 30 to 49 and its "b"s slots 50 to 69. Slot 70 is padding.
    manager->synthesizePhonemes(std::string(20, 'a') + std::string(20, 'b'), voice(), std::string(30, 'b'), 1.0F, 7);
    const auto tokens = models_.textEncoder->recordedPredictions().at(0).inputs.at("tokens").values;
    EXPECT_EQ(tokens[0], 2.0);
    EXPECT_EQ(tokens[29], 2.0);
    EXPECT_EQ(tokens[30], 1.0);
    EXPECT_EQ(tokens[69], 2.0);
    EXPECT_EQ(tokens[70], 0.0);
}

TEST_F(LuxTtsManagerTests, ExtraPausesAreSpreadEvenly) {
    // Each position is the middle of one of n equal parts, (i + 0.5) / n: for four, 0.5 / 4 =
    // 0.125 and then steps of 0.25. Zero and negative counts give an empty list.
    EXPECT_EQ(LuxTtsManager::evenlySpreadPositions(4), (std::vector<double>{0.125, 0.375, 0.625, 0.875}));
    EXPECT_EQ(LuxTtsManager::evenlySpreadPositions(1), std::vector<double>{0.5});
    EXPECT_TRUE(LuxTtsManager::evenlySpreadPositions(0).empty());
    EXPECT_TRUE(LuxTtsManager::evenlySpreadPositions(-3).empty());
}

// A model folder whose token table holds every scalar the rule fixture's
// pronunciations, letter names and literals use, the pause marks and the space.
fs::path luxManagerTextModels(const fs::path& base) {
    // A set, so that a scalar used by many entries gets a single line and a single id in the
    // table.
    std::set<char32_t> scalars;
    const auto add = [&scalars](const std::string& text) {
        for (const char32_t scalar : platform::text::unicodeScalars(text)) scalars.insert(scalar);
    };
    for (const auto& row : luxg2ptest::ruleRows()) {
        // Starts at 1 because column 0 is not a pronunciation and needs no tokens.
        for (std::size_t i = 1; i < row.size(); ++i) add(row[i]);
    }
    // The document must outlive the loop: a temporary in the range expression
    // is gone before the first item is read.
    const nlohmann::json aux = luxg2ptest::ruleAux();
    for (const auto& [letter, name] : aux["letters"].items()) add(name.get<std::string>());
    add("d\u02c8\u0251\u02d0t \u02c8\u025bkskl\u0259m\u02cce\u026a\u0283\u0259n,.;:!?-\u02cc");
    std::vector<std::string> tokens;
    for (const char32_t scalar : scalars) tokens.push_back(platform::text::utf8FromScalars(std::u32string(1, scalar)));
    luxtest::writeModelFolder(base, luxtest::tokenTable(tokens));
    return base;
}

TEST_F(LuxTtsManagerTests, TextAndTranscriptBecomeTokenIdsWithThePausesOfTheRawText) {
    luxg2ptest::ResourceFolder resources;
    resources.write(luxg2ptest::ruleRows(), luxg2ptest::ruleAux());
    const auto models = luxManagerTextModels(temp_.path() / "text-models");
    luxtest::ScriptOptions options;
    // Every pass holds one inner pause: only a text that allows one keeps its first pass.
    options.vocoderAudio = [](int, int bucket) { return luxManagerPauses(bucket, 1, 0.5F); };
    auto manager = makeLoaded(options, models);
    const auto path = prompt("loud.wav", luxtest::alternating(72000, 0.2F));
    const std::string transcript = "hello world cat dog";

    const auto result = manager->synthesize("Wait... what", path, transcript, 1.0F, 7, 1);
    const LuxTtsTokenizer tokenizer(models / "luxtts" / "tokens.txt");
    const auto g2p = manager->englishG2p();
    // The expected ids come from the manager's own converter, so this checks how the pieces are
    // joined, transcript first and text after it, and not the pronunciations.
    auto expected = tokenizer.tokenIds(std::string_view(g2p->phonemize(transcript)));
    const auto textIds = tokenizer.tokenIds(std::string_view(g2p->phonemize("Wait... what")));
    ASSERT_FALSE(textIds.empty());
    expected.insert(expected.end(), textIds.begin(), textIds.end());
    const auto encoder = models_.textEncoder->recordedPredictions();
    ASSERT_EQ(encoder.size(), 1u) << "the ellipsis at 4/12 allows the pause: no re-draw";
    const auto& tokens = encoder[0].inputs.at("tokens").values;
    for (std::size_t k = 0; k < expected.size(); ++k) {
        EXPECT_EQ(tokens[k], static_cast<double>(expected[k])) << "slot " << k;
    }
    EXPECT_EQ(tokens[expected.size()], 0.0);
    EXPECT_EQ(result.residualPauses, 0);

    manager->synthesize("Wait what", path, transcript, 1.0F, 7, 1);
    // One pass from the first call plus two from this one: its first pass and the single re-draw
    // allowed, which holds the same pause.
    EXPECT_EQ(models_.textEncoder->predictionCount(), 3) << "without the ellipsis the pause is spurious";
}

TEST_F(LuxTtsManagerTests, TextEntryChecksTheStoreBeforeMakingTheConverter) {
    luxg2ptest::ResourceFolder resources;  // empty: a converter could not be made
    auto manager = makeManager();
    // The resource folder is still empty, so a converter made first would raise the G2P error
    // instead. The text shows that the store is checked before it.
    expectLuxManagerError([&] { manager->synthesize("cat", voice(), "dog"); }, luxNotInitialized);

    manager->initialize();
    const std::string missing = "LuxTTS tokenizer failure: bundled G2P resources missing";
    expectLuxManagerError([&] { manager->synthesize("cat", voice(), "dog"); }, missing);
    expectLuxManagerError([&] { manager->englishG2p(); }, missing);

    resources.write(luxg2ptest::ruleRows(), luxg2ptest::ruleAux());
    const auto made = manager->englishG2p();
    ASSERT_NE(made, nullptr) << "nothing was stored by the failures: this call tries again";
    manager->cleanup();
    // Compares pointers: the same converter is handed out, although the models are gone and
    // synthesis fails again.
    EXPECT_EQ(manager->englishG2p(), made) << "the converter outlives cleanup";
    expectLuxManagerError([&] { manager->synthesize("cat", voice(), "dog"); }, luxNotInitialized);
}

TEST_F(LuxTtsManagerTests, ConcurrentTextCallsShareOneConverter) {
    luxg2ptest::ResourceFolder resources;
    resources.write(luxg2ptest::ruleRows(), luxg2ptest::ruleAux());
    auto manager = makeManager();
    std::shared_ptr<const LuxTtsG2p> other;
    // The manager is not initialized here, as the converter does not depend on the models. `other`
    // is read after the join, when the thread has finished writing it.
    std::thread thread([&] { other = manager->englishG2p(); });
    const auto mine = manager->englishG2p();
    thread.join();
    EXPECT_EQ(mine, other);
}

}  // namespace
}  // namespace velora
