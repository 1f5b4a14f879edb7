// One NeuTTS synthesis on a loaded model set: the speaker preset's reference
// and the text become a prompt, the prefill model reads it once, its caches
// seed a fresh state of the decode model, speech tokens are drawn one at a
// time by seeded top-k sampling until the end-of-speech token or the context
// limit, and the codec decodes their codes into 24 kHz audio.
//
//   velora::NeuTtsSynthesizer synthesizer(models);
//   auto result = synthesizer.synthesize("Hello.", "preset1", "neutral", 1.0f, 50, 42);
//
// Every call has its own state, generator and arrays; calls may overlap.
#pragma once

#include "platform/coreml/MLMultiArray.h"
#include "platform/coreml/MLState.h"
#include "velora/tts/chatterbox/SplitMix64.h"
#include "velora/tts/neutts/NeuTtsModels.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velora {

class NeuTtsSynthesizer {
public:
    struct Result {
        std::vector<float> samples;
        // Codes extracted from the generated tokens, before the codec's 2,000-code cut.
        std::int64_t codeCount = 0;
        double prefillSeconds = 0;
        double decodeSeconds = 0;
        // Tokens drawn, the end-of-speech token included when it was drawn.
        std::int64_t generatedTokenCount = 0;
        double codecSeconds = 0;
    };

    class SynthesisError : public std::exception {
    public:
        enum class Kind { missingOutput, noSpeechGenerated, invalidTopK };

        // "Model output '<name>' missing or has unexpected type"
        static SynthesisError missingOutput(std::string name);
        // "The language model produced no speech tokens"
        static SynthesisError noSpeechGenerated();
        // "topK must be at least 1, got <k>"
        static SynthesisError invalidTopK(std::int64_t topK);

        Kind kind() const noexcept { return kind_; }
        const std::string& name() const noexcept { return name_; }
        const char* what() const noexcept override { return description_.c_str(); }

    private:
        SynthesisError(Kind kind, std::string name, std::string description);
        Kind kind_;
        std::string name_;
        std::string description_;
    };

    explicit NeuTtsSynthesizer(NeuTtsModels models);

    // Throws NeuTtsPrompt::PromptError (unknown speaker or emotion, missing
    // special token, prompt too long, reference code out of range),
    // SynthesisError, the reference file's errors and the models' errors
    // unchanged. topK below 1 is refused before any file or model is touched.
    Result synthesize(std::string_view text, std::string_view speaker, std::string_view emotion, float temperature,
                      std::int64_t topK, std::uint64_t seed) const;

    // Keeps the k largest logits (the excluded index and NaN never enter) in
    // slots filled by replacing the current minimum, weighs them by
    // exp((v − max) / temperature) (temperature at least 1e-6) and walks them
    // in slot order with one uniform draw. Returns the best filled slot when
    // the walk ends on an unfilled one, and -1 only when no logit could enter.
    // k below 1 acts as 1.
    static std::int64_t sampleTopK(std::span<const float> logits, std::int64_t k, float temperature,
                                   std::optional<std::int64_t> excluding, SplitMix64& rng);

    // The array's values as dense row-major floats, read through its strides:
    // float16 widened, float32 copied, anything else missingOutput
    // ("unexpected dataType <code>").
    static std::vector<float> floatBuffer(const coreml::MLMultiArray& array);

    // Writes layer n's block of each cache (28 blocks of 1,048,576 values,
    // float16 or float32, read through their strides) into the state buffers
    // "kv_k_<n>" and "kv_v_<n>" as half floats. Everything is checked first: a
    // cache of another type or with too few values, or a buffer that is
    // missing, not float16 or of another size, is missingOutput naming it.
    static void seedState(coreml::MLState& state, const coreml::MLMultiArray& kvK, const coreml::MLMultiArray& kvV);

private:
    std::vector<float> decodeCodes(const std::vector<std::int64_t>& codes) const;

    NeuTtsModels models_;
};

}  // namespace velora
