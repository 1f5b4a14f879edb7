// Turns one text into 24 kHz mono speech with a loaded Chatterbox nano model
// set: prefill over the voice conditioning and the text, token sampling
// (temperature, top-k, top-p, repetition penalty) through the stateful decode
// model, the flow model to a mel spectrogram and the HiFT vocoder. One seeded
// generator draws everything, in the order tokens, flow noise, vocoder
// phases, vocoder noise, so a seed reproduces a synthesis.
//
//   velora::ChatterboxNanoSynthesizer synthesizer(models);
//   auto result = synthesizer.synthesize("Hello.", 0.8f, 1000, 0.95f, 1.2f, 42);
//
// Every call has its own state, generator and arrays; calls may overlap.
#pragma once

#include "platform/coreml/MLMultiArray.h"
#include "velora/tts/chatterbox/ChatterboxMLSupport.h"
#include "velora/tts/chatterbox/ChatterboxNanoModels.h"
#include "velora/tts/chatterbox/SplitMix64.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace velora {

class ChatterboxNanoSynthesizer {
public:
    struct Result {
        std::vector<float> samples;
        // Speech tokens handed to the flow model, the three silence tokens included.
        std::int64_t tokenCount = 0;
        double prefillSeconds = 0;
        double decodeSeconds = 0;
        // Tokens sampled, the stop token included.
        std::int64_t decodeSteps = 0;
        double flowSeconds = 0;
        double vocoderSeconds = 0;
    };

    // The vocoder's noise buffer is kept in `noisePool` between syntheses.
    explicit ChatterboxNanoSynthesizer(ChatterboxNanoModels models,
        std::shared_ptr<TtsBufferPool> noisePool = ChatterboxMLSupport::sharedNoisePool());

    // Throws ChatterboxError (text or generation too long, missing or short
    // model outputs, no speech tokens) and the models' prediction errors unchanged.
    Result synthesize(std::string_view text, float temperature, std::int64_t topK, float topP,
                      float repetitionPenalty, std::uint64_t seed) const;

    // Draws the next token from `logits` (modified in place), in this order:
    // temperature (only when above 0 and not 1), top-k (only when 1 ≤ topK <
    // the number of scores; values equal to the k-th largest survive), top-p
    // (only below 1), the repetition penalty over the distinct ids of
    // `generated` (infinite scores kept), then one uniform draw. 0 when no
    // score is finite.
    static std::int64_t sample(std::span<float> logits, const std::vector<std::int64_t>& generated,
                               float temperature, std::int64_t topK, float topP, float repetitionPenalty,
                               SplitMix64& rng);

    // The flow model's mel spectrogram for the voice's prompt tokens and `speechTokens`.
    std::shared_ptr<coreml::MLMultiArray> runFlow(const std::vector<std::int32_t>& speechTokens,
                                                  SplitMix64& rng) const;
    // The vocoder's samples for `melFrames` frames after the prompt's, trimmed,
    // silenced for the first 480 samples and faded in over the next 480.
    std::vector<float> runVocoder(const coreml::MLMultiArray& mel, std::int64_t melFrames, SplitMix64& rng) const;

private:
    std::shared_ptr<coreml::MLMultiArray> buildPrefillEmbeds(const std::vector<std::int64_t>& textIds) const;
    void fillStepEmbeds(coreml::MLMultiArray& stepInput, std::int64_t token) const;

    ChatterboxNanoModels models_;
    std::shared_ptr<TtsBufferPool> noisePool_;
};

}  // namespace velora
