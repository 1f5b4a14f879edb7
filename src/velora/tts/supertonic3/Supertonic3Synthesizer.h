// Speaks one chunk of text in one language with one voice style: the duration
// predictor gives its length, the text encoder embeds it, the vector
// estimator denoises a latent in a fixed number of steps and the vocoder
// makes the waveform, at the loaded configuration's sample rate.
//
//   Supertonic3Synthesizer synthesizer(store, Supertonic3UnicodeProcessor(indexer));
//   auto [samples, duration] = synthesizer.infer("Hello there.", "en", style, 8, 1.05f);
//
// Model features (T = 128 text ids, C channels, L latent frames, Lp the
// store's padded length):
//   duration_predictor: text_ids int32 [1, T], text_mask [1, 1, T], style_dp [1, 8, 16] -> duration
//   text_encoder: text_ids, text_mask, style_ttl [1, 50, 256] -> text_emb
//   vector_estimator: noisy_latent [1, C, Lp], text_emb, style_ttl, latent_mask [1, 1, Lp], text_mask,
//                     current_step [1], total_step [1] -> denoised_latent [1, C, Lp]
//   vocoder: latent [1, C, L] -> wav
#pragma once

#include "platform/coreml/MLMultiArray.h"
#include "velora/shared/AppLogger.h"
#include "velora/tts/supertonic3/Supertonic3LatentSampler.h"
#include "velora/tts/supertonic3/Supertonic3ModelStore.h"
#include "velora/tts/supertonic3/Supertonic3UnicodeProcessor.h"
#include "velora/tts/supertonic3/Supertonic3VoiceStyle.h"

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace velora {

class Supertonic3Synthesizer {
public:
    struct Result {
        std::vector<float> samples;
        float duration = 0.0f;  // the predicted duration in seconds, not samples / rate
    };

    // No random source: Supertonic3LatentSampler::systemUniformSource().
    Supertonic3Synthesizer(std::shared_ptr<Supertonic3ModelStore> store, Supertonic3UnicodeProcessor processor,
                           Supertonic3LatentSampler::UniformSource rng = nullptr);

    // Durations become max(d / max(speed, 0.05), 0.05) seconds; the samples are
    // the vocoder's output cut to duration x sample rate (kept whole when
    // shorter). Throws Supertonic3Error: the processor's errors, notInitialized
    // for a model the store lacks, inferenceFailed per stage (also for a
    // negative totalSteps and for a duration with no sample count),
    // invalidTensorShape for inputs and outputs of the wrong size, and the
    // store's errors.
    Result infer(std::string_view text, std::string_view language, const Supertonic3VoiceStyle& style, int totalSteps,
                 float speed) const;

    // The same, its samples appended to `samples` (nothing appended on a
    // failure) and its duration returned: a caller joining chunks needs no
    // list per chunk.
    float inferAppending(std::string_view text, std::string_view language, const Supertonic3VoiceStyle& style,
                         int totalSteps, float speed, std::vector<float>& samples) const;

    // A float32 array of `shape` with the array's values: the very array when
    // its shape and type already fit. Throws invalidTensorShape
    // ("vector_estimator", "count=<n>") when the element counts differ.
    static std::shared_ptr<coreml::MLMultiArray> reshape(const std::shared_ptr<coreml::MLMultiArray>& array,
                                                         const std::vector<std::int64_t>& shape);

private:
    AppLogger logger_{"Supertonic3Synthesizer"};
    std::shared_ptr<Supertonic3ModelStore> store_;
    Supertonic3UnicodeProcessor processor_;
    Supertonic3LatentSampler::UniformSource rng_;
};

}  // namespace velora
