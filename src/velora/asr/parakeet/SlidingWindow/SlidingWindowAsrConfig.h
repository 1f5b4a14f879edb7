// The window geometry and confirmation rule of the sliding-window recogniser:
// each window decodes left context, a chunk of new audio and right context,
// windows advance by one chunk, and a window's text is confirmed once enough
// audio has arrived and its confidence is high enough.
//
//   auto config = velora::SlidingWindowAsrConfig::defaultConfig();   // 2 + 11 + 2 s
//   auto fast = velora::SlidingWindowAsrConfig(0.8, 4.0);             // 4 s chunks
//   fast.validate();   // throws SlidingWindowAsrError::invalidConfiguration
#pragma once

#include "velora/asr/parakeet/ASRConfig.h"
#include "velora/asr/parakeet/TdtConfig.h"
#include "velora/shared/Language.h"

#include <cstdint>
#include <optional>

namespace velora {

class SlidingWindowAsrConfig {
public:
    // Samples per second of every window.
    static constexpr int64_t sampleRate = 16000;
    // The longest input the model takes: 15 s.
    static constexpr int64_t maxWindowSamples = 240000;

    SlidingWindowAsrConfig(double chunkSeconds, double hypothesisChunkSeconds, double leftContextSeconds,
                           double rightContextSeconds, double minContextForConfirmation,
                           double confirmationThreshold, std::optional<TdtConfig> tdtConfig = std::nullopt,
                           std::optional<Language> language = std::nullopt);
    // 2 s contexts, 10 s before confirming; the hypothesis chunk is half the
    // chunk, at most 1 s (1 s when that is not a number).
    SlidingWindowAsrConfig(double confirmationThreshold, double chunkDuration);
    static SlidingWindowAsrConfig custom(double chunkDuration, double confirmationThreshold);

    // 11 s chunks, 2 s contexts, confirmation at 0.85 after 10 s.
    static const SlidingWindowAsrConfig& defaultConfig();
    // As the default with a 1 s hypothesis chunk and confirmation at 0.8.
    static const SlidingWindowAsrConfig& streaming();

    SlidingWindowAsrConfig applying(const TdtConfig& tdtConfig) const;
    // An absent language clears it.
    SlidingWindowAsrConfig applying(std::optional<Language> language) const;

    double chunkSeconds() const { return chunkSeconds_; }
    double hypothesisChunkSeconds() const { return hypothesisChunkSeconds_; }
    double leftContextSeconds() const { return leftContextSeconds_; }
    double rightContextSeconds() const { return rightContextSeconds_; }
    double minContextForConfirmation() const { return minContextForConfirmation_; }
    double confirmationThreshold() const { return confirmationThreshold_; }
    const std::optional<TdtConfig>& tdtConfig() const { return tdtConfig_; }
    std::optional<Language> language() const { return language_; }

    // Samples of each part, every duration truncated toward zero on its own.
    // Throw invalidConfiguration when a duration is not finite or its sample
    // count does not fit a 64-bit integer.
    int64_t chunkSamples() const;
    int64_t leftContextSamples() const;
    int64_t rightContextSamples() const;
    // The three added; the same failure, also when the sum does not fit.
    int64_t windowSamples() const;

    // The batch recogniser's defaults with this configuration's decoder settings.
    ASRConfig asrConfig() const;

    // Throws invalidConfiguration when a full window would not fit the model,
    // when a duration cannot be turned into samples, when the chunk gives no
    // sample (windows would never advance) or when a context is negative.
    void validate() const;

    bool operator==(const SlidingWindowAsrConfig&) const = default;

private:
    double chunkSeconds_;
    double hypothesisChunkSeconds_;
    double leftContextSeconds_;
    double rightContextSeconds_;
    double minContextForConfirmation_;
    double confirmationThreshold_;
    std::optional<TdtConfig> tdtConfig_;
    std::optional<Language> language_;
};

}  // namespace velora
