/*
 * Checks the value types around sliding-window recognition: a configuration that turns durations
 * in seconds into sample counts, the errors it throws, and the update that carries decoded tokens.
 * geometry builds a configuration from its three window durations and validationFailure turns the
 * outcome of validate into text, so the geometry tests compare sizes and messages directly. The
 * remaining tests build values and read them back, without audio or a model.
 */
#include "velora/asr/parakeet/SlidingWindow/SlidingWindowAsrConfig.h"
#include "velora/asr/parakeet/SlidingWindow/SlidingWindowAsrError.h"
#include "velora/asr/parakeet/SlidingWindow/SlidingWindowTranscriptionUpdate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace velora {
namespace {

using Kind = SlidingWindowAsrError::Kind;

// Takes the durations in stream order (left, chunk, right), while the constructor wants chunk,
// hypothesis chunk, left, right. All are doubles, so a mix-up here would still compile.
SlidingWindowAsrConfig geometry(double left, double chunk, double right) {
    return SlidingWindowAsrConfig(chunk, 1.0, left, right, 10.0, 0.85);
}

// Gives the text of the rejection, or the empty string when validate returns normally, so empty
// means valid. The kind is checked here for the callers; an exception of another type is not
// caught and fails the calling test.
std::string validationFailure(const SlidingWindowAsrConfig& config) {
    try {
        config.validate();
    } catch (const SlidingWindowAsrError& error) {
        EXPECT_EQ(error.kind(), Kind::invalidConfiguration);
        return error.what();
    }
    return "";
}

TEST(SlidingWindowAsrConfig, PresetsHoldTheirValuesAndFillOneModelWindow) {
    const auto& defaults = SlidingWindowAsrConfig::defaultConfig();
    const auto& streaming = SlidingWindowAsrConfig::streaming();
    EXPECT_EQ(defaults, SlidingWindowAsrConfig(11.0, 2.0, 2.0, 2.0, 10.0, 0.85));
    EXPECT_EQ(streaming, SlidingWindowAsrConfig(11.0, 1.0, 2.0, 2.0, 10.0, 0.8));
    for (const auto* config : {&defaults, &streaming}) {
        // At 16 kHz the 11 s chunk is 176000 samples and each 2 s context is 32000. The sum 32000
        // + 176000 + 32000 = 240000 sits exactly on the 15 s limit, which still has to pass
        // validate.
        EXPECT_EQ(config->windowSamples(), 240000);
        EXPECT_EQ(config->chunkSamples(), 176000);
        EXPECT_EQ(config->leftContextSamples(), 32000);
        EXPECT_NO_THROW(config->validate());
        EXPECT_FALSE(config->tdtConfig().has_value());
        EXPECT_FALSE(config->language().has_value());
    }
}

TEST(SlidingWindowAsrConfig, EachDurationIsTruncatedToSamplesOnItsOwn) {
    struct Case {
        double left, chunk, right;
        int64_t samples;
        bool valid;
    };
    // 0.00001 s is 0.16 of a sample and truncates to 0, so such contexts add nothing to the
    // chunk's 176000. 2.5 s is 40000 samples and gives 32000 + 176000 + 40000 = 248000, over the
    // limit.
    const std::vector<Case> cases{
        {2.0, 11.0, 2.0, 240000, true},
        {2.0, 11.0, 2.01, 240159, false},  // 2.01 s is just under 32160 samples
        {0.00001, 11.0, 0.00001, 176000, true},
        {2.0, 11.0, 2.5, 248000, false},
        {0.0, 15.0, 0.0, 240000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.left) + " + " + std::to_string(c.chunk) + " + " + std::to_string(c.right));
        const auto config = geometry(c.left, c.chunk, c.right);
        EXPECT_EQ(config.windowSamples(), c.samples);
        // windowSamples reports a size above the limit without throwing; refusing it is left to
        // validate, so the two are checked apart.
        EXPECT_EQ(validationFailure(config).empty(), c.valid);
    }
    EXPECT_EQ(geometry(2.0, 11.0, 2.01).rightContextSamples(), 32159);
}

TEST(SlidingWindowAsrConfig, AWindowLongerThanTheModelInputIsRejectedWithItsSizes) {
    // The seconds are the sum of the durations, but the samples are the sum of the truncated
    // counts, so 15.01 s stands beside 240159 and not 240160.
    EXPECT_EQ(validationFailure(geometry(2.0, 11.0, 2.01)),
              "Invalid configuration: leftContextSeconds + chunkSeconds + rightContextSeconds = 15.01s (240159 "
              "samples) exceeds the model's maximum input of 15.0s (240000 samples at 16 kHz)");
    EXPECT_EQ(validationFailure(geometry(2.0, 11.0, 2.5)),
              "Invalid configuration: leftContextSeconds + chunkSeconds + rightContextSeconds = 15.5s (248000 "
              "samples) exceeds the model's maximum input of 15.0s (240000 samples at 16 kHz)");
}

TEST(SlidingWindowAsrConfig, DurationsWithoutASampleCountOrThatCannotAdvanceAreRejected) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The int64 maximum is about 9.22e18, and casting NaN, infinity or a larger double to int64 is
    // undefined in C++, so these must be refused before the conversion. A chunk of zero samples is
    // refused although a context of zero samples is accepted, because the chunk is the step from
    // one window to the next.
    const std::vector<SlidingWindowAsrConfig> cases{
        geometry(nan, 11.0, 2.0), geometry(2.0, inf, 2.0),  geometry(2.0, 11.0, -inf),
        geometry(2.0, 1e300, 2.0), geometry(2.0, 6e14, 2.0),  // 9.6e18 samples: beyond int64
        geometry(2.0, 0.0, 2.0),  geometry(2.0, 0.00001, 2.0),  // no sample: windows never advance
        geometry(-1.0, 11.0, 2.0), geometry(2.0, 11.0, -0.5),
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string failure = validationFailure(cases[i]);
        // With start position 0, rfind can match at the front alone, so this is a starts-with
        // check. A case accepted by mistake gives the empty text, for which rfind returns npos,
        // and fails here too.
        EXPECT_EQ(failure.rfind("Invalid configuration: ", 0), 0u) << failure;
    }
    // The size getter throws by itself, without validate having run, and its message names the
    // duration at fault.
    try {
        (void)geometry(2.0, inf, 2.0).windowSamples();
        ADD_FAILURE() << "no error";
    } catch (const SlidingWindowAsrError& error) {
        EXPECT_EQ(error.kind(), Kind::invalidConfiguration);
        EXPECT_NE(std::string(error.what()).find("chunkSeconds = "), std::string::npos) << error.what();
    }
}

TEST(SlidingWindowAsrConfig, ShorthandSetsTheHypothesisChunkToHalfTheChunkAtMostOneSecond) {
    struct Case {
        double chunk;
        double hypothesis;
    };
    // Half of 4.0 is 2.0 and is cut to the cap, half of 1.5 stays 0.75, and 2.0 lands exactly on
    // the cap. For NaN the expected result is the cap, not NaN.
    for (const auto& c : std::vector<Case>{{1.5, 0.75}, {4.0, 1.0}, {2.0, 1.0}, {0.5, 0.25},
                                           {std::numeric_limits<double>::quiet_NaN(), 1.0}}) {
        SCOPED_TRACE(c.chunk);
        // The shorthand takes the threshold first and the chunk second, the reverse of custom
        // below.
        const SlidingWindowAsrConfig config(0.7, c.chunk);
        EXPECT_EQ(config.hypothesisChunkSeconds(), c.hypothesis);
        EXPECT_EQ(config.leftContextSeconds(), 2.0);
        EXPECT_EQ(config.rightContextSeconds(), 2.0);
        EXPECT_EQ(config.minContextForConfirmation(), 10.0);
        EXPECT_EQ(config.confirmationThreshold(), 0.7);
        // NaN does not equal itself, so a configuration holding it cannot be compared this way.
        if (!std::isnan(c.chunk)) {
            EXPECT_EQ(config, SlidingWindowAsrConfig::custom(c.chunk, 0.7));
        }
    }
}

TEST(SlidingWindowAsrConfig, ApplyingReplacesOnlyTheDecoderSettingsOrTheLanguage) {
    TdtConfig tdt;
    tdt.maxSymbolsPerStep = 3;
    const auto base = SlidingWindowAsrConfig::streaming();
    // applying returns a changed copy. The copy hands the new settings on through asrConfig, while
    // base keeps none of its own and still yields the default decoder settings.
    const auto withTdt = base.applying(tdt);
    EXPECT_EQ(withTdt.tdtConfig(), tdt);
    EXPECT_EQ(withTdt.chunkSeconds(), base.chunkSeconds());
    EXPECT_EQ(withTdt.asrConfig().tdtConfig(), tdt);
    EXPECT_EQ(base.asrConfig().tdtConfig(), TdtConfig::defaultConfig());

    const auto french = withTdt.applying(Language::french);
    EXPECT_EQ(french.language(), Language::french);
    EXPECT_EQ(french.tdtConfig(), tdt);
    // The typed empty optional selects the language overload and clears a language set earlier.
    EXPECT_FALSE(french.applying(std::optional<Language>()).language().has_value());
}

TEST(SlidingWindowAsrConfig, TheBatchConfigurationIsTheDefaultOneForSixteenKilohertzWindows) {
    const auto config = SlidingWindowAsrConfig::defaultConfig().applying(Language::german).asrConfig();
    EXPECT_EQ(config.sampleRate(), 16000);
    EXPECT_EQ(config.encoderHiddenSize(), 1024);
    EXPECT_EQ(config.parallelChunkConcurrency(), 4);
    EXPECT_TRUE(config.streamingEnabled());
    // 480000 samples are 30 s at 16 kHz, twice the longest window that validate accepts.
    EXPECT_EQ(config.streamingThreshold(), 480000);
    EXPECT_FALSE(config.melChunkContextOverride().has_value());
    EXPECT_FALSE(config.dualDecodeArbitration());
    EXPECT_TRUE(config.seamGapRepair());
    EXPECT_EQ(config.seamGapRepairMinGapSeconds(), 1.5);
}

TEST(SlidingWindowAsrError, EveryKindHasItsFixedText) {
    const auto wrapped = std::make_exception_ptr(std::runtime_error("inner failure"));
    struct Case {
        SlidingWindowAsrError error;
        Kind kind;
        std::string text;
    };
    const std::vector<Case> cases{
        {SlidingWindowAsrError::streamAlreadyExists(AudioSource::microphone), Kind::streamAlreadyExists,
         "A stream already exists for source: microphone"},
        {SlidingWindowAsrError::streamAlreadyExists(AudioSource::system), Kind::streamAlreadyExists,
         "A stream already exists for source: system"},
        {SlidingWindowAsrError::audioBufferProcessingFailed(wrapped), Kind::audioBufferProcessingFailed,
         "Audio buffer processing failed: inner failure"},
        {SlidingWindowAsrError::audioConversionFailed(wrapped), Kind::audioConversionFailed,
         "Audio conversion failed: inner failure"},
        {SlidingWindowAsrError::modelProcessingFailed(wrapped), Kind::modelProcessingFailed,
         "Model processing failed: inner failure"},
        {SlidingWindowAsrError::invalidConfiguration("too long"), Kind::invalidConfiguration,
         "Invalid configuration: too long"},
        {SlidingWindowAsrError::modelsNotLoaded(), Kind::modelsNotLoaded, "ASR models have not been loaded"},
        {SlidingWindowAsrError::bufferOverflow(), Kind::bufferOverflow, "Audio buffer overflow occurred"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.kind(), c.kind);
        EXPECT_EQ(std::string(c.error.what()), c.text);
        EXPECT_EQ(c.error.errorDescription(), c.text);
    }
    // Exception pointers are equal when they refer to the same exception object, so the cause is
    // kept and not rebuilt from its text.
    EXPECT_EQ(SlidingWindowAsrError::modelProcessingFailed(wrapped).underlyingError(), wrapped);
    EXPECT_EQ(SlidingWindowAsrError::modelProcessingFailed(wrapped).debugDescription(),
              "modelProcessingFailed(inner failure)");
}

TEST(SlidingWindowTranscriptionUpdate, TokensAreTheTimingsTextsInOrder) {
    SlidingWindowTranscriptionUpdate update;
    // The list is derived from tokenTimings: no timings give no tokens, and the texts come out
    // raw, with the word mark left in place.
    EXPECT_TRUE(update.tokens().empty());
    update.tokenTimings = {TokenTiming{"\u2581hel", 1, 0.0, 0.1, 0.9f}, TokenTiming{"lo", 2, 0.1, 0.2, 0.8f}};
    EXPECT_EQ(update.tokens(), (std::vector<std::string>{"\u2581hel", "lo"}));
}

}  // namespace
}  // namespace velora
