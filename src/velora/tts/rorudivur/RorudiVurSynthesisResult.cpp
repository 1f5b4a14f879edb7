/*
 * Builds synthesis results and joins those of several chunks into one. concatenating() starts from
 * an empty result and folds each chunk into it in list order, using append for the vectors and
 * addTimings for the stage times. Nothing is inserted between chunks, so the order of the list is
 * the order of the audio.
 */
#include "velora/tts/rorudivur/RorudiVurSynthesisResult.h"

#include "velora/tts/rorudivur/RorudiVurConstants.h"

#include <utility>

namespace velora {

// The initializers follow the order of the fields, not of the parameters, because members are
// initialized in declaration order. Inside each pair of parentheses the name means the parameter,
// so every vector and string is moved once from its by-value argument.
RorudiVurSynthesisResult::RorudiVurSynthesisResult(std::vector<float> samples, int sampleRate, int encoderTokens,
                                                   int acousticFrames, RorudiVurStageTimings timings,
                                                   std::vector<std::int32_t> inputIds,
                                                   std::vector<std::int32_t> predictedDurations,
                                                   std::optional<std::string> normalizedText, std::string phonemes,
                                                   bool usedFastVocoder)
    : samples(std::move(samples)),
      sampleRate(sampleRate),
      encoderTokens(encoderTokens),
      acousticFrames(acousticFrames),
      inputIds(std::move(inputIds)),
      predictedDurations(std::move(predictedDurations)),
      normalizedText(std::move(normalizedText)),
      phonemes(std::move(phonemes)),
      timings(timings),
      usedFastVocoder(usedFastVocoder) {}

// For example, 48000 samples at a rate of 24000 give 2.0 seconds.
double RorudiVurSynthesisResult::durationSeconds() const noexcept {
    if (sampleRate <= 0) return 0;
    return static_cast<double>(samples.size()) / static_cast<double>(sampleRate);
}

namespace {

// Adds field by field, so a new timing field has to be added here as well as in totalMs(), or
// joined results lose it.
void addTimings(RorudiVurStageTimings& sum, const RorudiVurStageTimings& part) {
    sum.albert += part.albert;
    sum.postAlbert += part.postAlbert;
    sum.alignment += part.alignment;
    sum.prosody += part.prosody;
    sum.noise += part.noise;
    sum.vocoder += part.vocoder;
    sum.tail += part.tail;
    sum.nativeSource += part.nativeSource;
    sum.decoder += part.decoder;
    sum.generator += part.generator;
}

template <typename T>
void append(std::vector<T>& to, const std::vector<T>& from) {
    to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

RorudiVurSynthesisResult RorudiVurSynthesisResult::concatenating(
    const std::vector<RorudiVurSynthesisResult>& results) {
    // The fast flag starts true for a non-empty list because the loop can only clear it. The rate
    // is taken from the first result alone, so the chunks are expected to share one rate.
    RorudiVurSynthesisResult joined({}, results.empty() ? RorudiVurConstants::sampleRate : results.front().sampleRate,
                                    0, 0, {}, {}, {}, std::nullopt, "", !results.empty());
    std::size_t sampleCount = 0;
    for (const auto& result : results) sampleCount += result.samples.size();
    // Summing the sizes first lets the audio, usually the largest vector, be allocated once
    // instead of growing with each chunk.
    joined.samples.reserve(sampleCount);
    for (const auto& result : results) {
        append(joined.samples, result.samples);
        append(joined.inputIds, result.inputIds);
        append(joined.predictedDurations, result.predictedDurations);
        joined.encoderTokens += result.encoderTokens;
        joined.acousticFrames += result.acousticFrames;
        addTimings(joined.timings, result.timings);
        // One slow chunk settles it: fast, slow, fast gives true, false, false.
        joined.usedFastVocoder = joined.usedFastVocoder && result.usedFastVocoder;
    }
    return joined;
}

}  // namespace velora
