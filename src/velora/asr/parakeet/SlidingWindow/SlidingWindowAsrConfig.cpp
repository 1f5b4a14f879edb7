/*
 * Builds window configurations, turns their durations into sample counts and rejects geometries
 * that a window cannot use. The three sample getters share one checked conversion, windowSamples
 * adds their results, and validate judges both the sum and its parts. The constructors check
 * nothing, so a bad duration shows up when a sample count is asked for or validate is called.
 * asrConfig joins the decoder settings held here to the batch recogniser's defaults.
 */
#include "velora/asr/parakeet/SlidingWindow/SlidingWindowAsrConfig.h"

#include "velora/asr/parakeet/SlidingWindow/SlidingWindowAsrError.h"
#include "velora/shared/DoubleDescription.h"

#include <cmath>
#include <limits>
#include <string>

namespace velora {

namespace {

// A 4 s chunk has a half of 2 and gives 1; a 1.5 s chunk gives 0.75. There is no lower bound, so a
// negative duration comes out halved and still negative.
double hypothesisFor(double chunkDuration) {
    const double half = chunkDuration * 0.5;
    if (std::isnan(half)) return 1.0;
    return half < 1.0 ? half : 1.0;
}

// Seconds to samples truncated toward zero; the product must be finite and
// inside the 64-bit range (2^63 itself is not).
int64_t samplesOf(const char* name, double seconds) {
    const double product = seconds * static_cast<double>(SlidingWindowAsrConfig::sampleRate);
    constexpr double limit = 9223372036854775808.0;  // 2^63
    // Must come before the cast, which is undefined for a double outside the integer's range. The
    // lower bound is itself allowed, as -2^63 is a valid int64_t.
    if (!std::isfinite(product) || product >= limit || product < -limit) {
        throw SlidingWindowAsrError::invalidConfiguration(std::string(name) + " = " + doubleDescription(seconds) +
                                                          "s cannot be expressed in samples at 16 kHz");
    }
    // 11 s gives 176000; 0.00005 s gives 0.8 and so 0, which validate refuses for a chunk.
    return static_cast<int64_t>(product);
}

}  // namespace

SlidingWindowAsrConfig::SlidingWindowAsrConfig(double chunkSeconds, double hypothesisChunkSeconds,
                                               double leftContextSeconds, double rightContextSeconds,
                                               double minContextForConfirmation, double confirmationThreshold,
                                               std::optional<TdtConfig> tdtConfig, std::optional<Language> language)
    : chunkSeconds_(chunkSeconds),
      hypothesisChunkSeconds_(hypothesisChunkSeconds),
      leftContextSeconds_(leftContextSeconds),
      rightContextSeconds_(rightContextSeconds),
      minContextForConfirmation_(minContextForConfirmation),
      confirmationThreshold_(confirmationThreshold),
      tdtConfig_(std::move(tdtConfig)),
      language_(language) {}

SlidingWindowAsrConfig::SlidingWindowAsrConfig(double confirmationThreshold, double chunkDuration)
    : SlidingWindowAsrConfig(chunkDuration, hypothesisFor(chunkDuration), 2.0, 2.0, 10.0, confirmationThreshold) {}

// Takes its two values in the opposite order to the constructor it calls. Both are doubles, so
// swapping them by mistake still compiles.
SlidingWindowAsrConfig SlidingWindowAsrConfig::custom(double chunkDuration, double confirmationThreshold) {
    return SlidingWindowAsrConfig(confirmationThreshold, chunkDuration);
}

const SlidingWindowAsrConfig& SlidingWindowAsrConfig::defaultConfig() {
    // 2 + 11 + 2 s is 240000 samples, exactly the longest window that validate accepts, so
    // lengthening one part means shortening another.
    static const SlidingWindowAsrConfig config(11.0, 2.0, 2.0, 2.0, 10.0, 0.85);
    return config;
}

const SlidingWindowAsrConfig& SlidingWindowAsrConfig::streaming() {
    static const SlidingWindowAsrConfig config(11.0, 1.0, 2.0, 2.0, 10.0, 0.8);
    return config;
}

SlidingWindowAsrConfig SlidingWindowAsrConfig::applying(const TdtConfig& tdtConfig) const {
    SlidingWindowAsrConfig copy = *this;
    copy.tdtConfig_ = tdtConfig;
    return copy;
}

SlidingWindowAsrConfig SlidingWindowAsrConfig::applying(std::optional<Language> language) const {
    SlidingWindowAsrConfig copy = *this;
    copy.language_ = language;
    return copy;
}

int64_t SlidingWindowAsrConfig::chunkSamples() const { return samplesOf("chunkSeconds", chunkSeconds_); }
int64_t SlidingWindowAsrConfig::leftContextSamples() const {
    return samplesOf("leftContextSeconds", leftContextSeconds_);
}
int64_t SlidingWindowAsrConfig::rightContextSamples() const {
    return samplesOf("rightContextSeconds", rightContextSeconds_);
}

int64_t SlidingWindowAsrConfig::windowSamples() const {
    int64_t total = 0;
    // The list is evaluated from left to right before the loop starts, so with several bad
    // durations the error names the left context first. Parts that each fit may still overflow
    // when added, hence the checked addition.
    for (const int64_t part : {leftContextSamples(), chunkSamples(), rightContextSamples()}) {
        if (__builtin_add_overflow(total, part, &total)) {
            throw SlidingWindowAsrError::invalidConfiguration(
                "leftContextSeconds + chunkSeconds + rightContextSeconds does not fit in a sample count");
        }
    }
    return total;
}

ASRConfig SlidingWindowAsrConfig::asrConfig() const {
    const auto& defaults = ASRConfig::defaultConfig();
    // Without decoder settings of its own the configuration falls back to the decoder defaults.
    return ASRConfig(sampleRate, tdtConfig_.value_or(TdtConfig::defaultConfig()), defaults.encoderHiddenSize(),
                     defaults.parallelChunkConcurrency(), defaults.streamingEnabled(), defaults.streamingThreshold(),
                     defaults.melChunkContextOverride(), defaults.dualDecodeArbitration(), defaults.seamGapRepair(),
                     defaults.seamGapRepairMinGapSeconds());
}

void SlidingWindowAsrConfig::validate() const {
    // Converts all three durations, so the getter calls further down cannot throw any more.
    const int64_t window = windowSamples();
    if (window > maxWindowSamples) {
        throw SlidingWindowAsrError::invalidConfiguration(
            "leftContextSeconds + chunkSeconds + rightContextSeconds = " +
            doubleDescription((leftContextSeconds_ + chunkSeconds_) + rightContextSeconds_) + "s (" +
            std::to_string(window) + " samples) exceeds the model's maximum input of " +
            doubleDescription(static_cast<double>(maxWindowSamples) / sampleRate) + "s (" +
            std::to_string(maxWindowSamples) + " samples at 16 kHz)");
    }
    if (chunkSamples() < 1) {
        throw SlidingWindowAsrError::invalidConfiguration("chunkSeconds = " + doubleDescription(chunkSeconds_) +
                                                          "s gives no sample; windows could never advance");
    }
    // The sum alone would let a negative context through: -2 + 15 + 2 s is 15 s and passes the
    // length check.
    if (leftContextSamples() < 0 || rightContextSamples() < 0) {
        throw SlidingWindowAsrError::invalidConfiguration(
            "leftContextSeconds = " + doubleDescription(leftContextSeconds_) + "s and rightContextSeconds = " +
            doubleDescription(rightContextSeconds_) + "s must not be negative");
    }
}

}  // namespace velora
