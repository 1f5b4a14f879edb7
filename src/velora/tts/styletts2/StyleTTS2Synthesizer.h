// Turns StyleTTS2 symbol ids and a reference mel spectrogram into 24 kHz mono
// speech by running the eight stage models of a loaded store, with the glue
// between them (style blend, durations, alignment, products, shift) on the CPU.
//
//   StyleTTS2Synthesizer synthesizer(store);
//   auto samples = synthesizer.synthesize(ids, mel, melFrames, 0.3f, 0.7f, seed);
//
// Keeps no results between calls, only the memory of its large stage inputs
// (alignment, per-frame features, decoder arrays), which the next call
// reuses instead of touching fresh pages; calls may run from several threads
// at once, each in blocks of its own.
#pragma once

#include "platform/coreml/MLFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "velora/shared/AppLogger.h"
#include "velora/tts/shared/TtsBufferPool.h"
#include "velora/tts/styletts2/StyleTTS2ModelStore.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velora {

class StyleTTS2Synthesizer {
public:
    explicit StyleTTS2Synthesizer(std::shared_ptr<StyleTTS2ModelStore> store);

    // `referenceMel` is 80 x `referenceMelFrames` values, band-major. `alpha`
    // weighs the predicted acoustic style against the reference, `beta` the
    // predicted prosody style; `noiseSeed` seeds the style sampler. Returns the
    // samples at 24000 Hz without the last 50. Throws StyleTTS2Error: every
    // model failure as inferenceFailed(stage, text), every size that does not
    // fit as invalidTensorShape, before anything is read out of bounds.
    std::vector<float> synthesize(const std::vector<std::int32_t>& tokenIds, const std::vector<float>& referenceMel,
                                  std::int64_t referenceMelFrames, float alpha, float beta,
                                  std::uint64_t noiseSeed) const;

private:
    AppLogger logger_{"StyleTTS2Synthesizer"};
    std::shared_ptr<StyleTTS2ModelStore> store_;
    std::shared_ptr<TtsBufferPool> buffers_;
};

}  // namespace velora
