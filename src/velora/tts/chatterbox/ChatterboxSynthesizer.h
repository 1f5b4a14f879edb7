// Turns one text in one supported language into 24 kHz mono speech with a
// loaded Chatterbox model set: prefill over the voice conditioning and the
// text, guided and alignment-steered token sampling through the stateful
// decode model, the flow model to a mel spectrogram and the HiFT vocoder.
// One seeded generator draws everything, in the order tokens, flow noise,
// vocoder phases, vocoder noise, so a seed reproduces a synthesis.
//
//   velora::ChatterboxSynthesizer synthesizer(models);
//   auto result = synthesizer.synthesize("Hello.", "en", 0.5f, 0.8f, 2.0f, 0.05f, 1.0f, 42);
//
// Every call has its own state, generator and arrays; calls may overlap.
#pragma once

#include "platform/coreml/MLMultiArray.h"
#include "velora/tts/chatterbox/ChatterboxMLSupport.h"
#include "velora/tts/chatterbox/ChatterboxModels.h"
#include "velora/tts/chatterbox/SplitMix64.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace velora {

class ChatterboxSynthesizer {
public:
    struct Result {
        std::vector<float> samples;
        // Speech tokens handed to the flow model.
        std::int64_t tokenCount = 0;
        double prefillSeconds = 0;
        double decodeSeconds = 0;
        // Tokens sampled, the stop token included (the step limit when it ended the loop).
        std::int64_t decodeSteps = 0;
        double flowSeconds = 0;
        double vocoderSeconds = 0;
    };

    // The vocoder's noise buffer is kept in `noisePool` between syntheses.
    explicit ChatterboxSynthesizer(ChatterboxModels models,
        std::shared_ptr<TtsBufferPool> noisePool = ChatterboxMLSupport::sharedNoisePool());

    // Throws ChatterboxError (unsupported language, text or generation too
    // long, missing or short model outputs, no speech tokens) and the models'
    // prediction errors unchanged.
    Result synthesize(std::string_view text, std::string_view language, float cfgWeight, float temperature,
                      float repetitionPenalty, float minP, float topP, std::uint64_t seed) const;

    // Classifier-free guidance over the two batch rows' scores (8194 each, at
    // least 16388 values): guided = c + cfgWeight × (c − u).
    static void guide(std::span<const float> scores, float cfgWeight, std::vector<float>& guided);

    // Draws the next token from `logits` (modified in place): repetition
    // penalty over the distinct ids of `generated`, temperature (at least
    // 1e-6), softmax, min-p, top-p, then one uniform draw. 0 when no
    // probability is positive.
    static std::int64_t sample(std::span<float> logits, const std::vector<std::int64_t>& generated, float temperature,
                               float repetitionPenalty, float minP, float topP, SplitMix64& rng);

    // The flow model's mel spectrogram for the voice's prompt tokens and `speechTokens`.
    std::shared_ptr<coreml::MLMultiArray> runFlow(const std::vector<std::int32_t>& speechTokens,
                                                  SplitMix64& rng) const;
    // The vocoder's samples for `melFrames` frames after the prompt's, trimmed,
    // silenced for the first 480 samples and faded in over the next 480.
    std::vector<float> runVocoder(const coreml::MLMultiArray& mel, std::int64_t melFrames, SplitMix64& rng) const;

private:
    std::shared_ptr<coreml::MLMultiArray> buildPrefillEmbeds(const std::vector<std::int64_t>& textIds) const;
    void fillStepEmbeds(coreml::MLMultiArray& stepInput, std::int64_t token, std::int64_t step) const;

    ChatterboxModels models_;
    std::shared_ptr<TtsBufferPool> noisePool_;
};

}  // namespace velora
