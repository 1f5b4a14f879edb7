// One sequence of Vantil symbol ids to 24 kHz mono samples: the encoder
// predicts a prior and a log duration per symbol, the prior is expanded to
// frames with seeded Gaussian noise, and the synthesizer model of the
// smallest fitting frame bucket turns that latent into audio, which is cut
// to the frames used, faded in and out over 5 ms and clamped.
//
//   VantilSynthesizer synthesizer(store, VantilVariant::micro);
//   auto samples = synthesizer.synthesize(ids, 0.667f, 1.0f, 42);
//
// Holds no state beyond its store; calls may run from several threads at once.
#pragma once

#include "platform/coreml/MLFeatureProvider.h"
#include "velora/tts/vantil/VantilModelStore.h"
#include "velora/tts/vantil/VantilVariant.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velora {

class VantilSynthesizer {
public:
    VantilSynthesizer(std::shared_ptr<VantilModelStore> store, VantilVariant variant);

    // Throws VantilError: inputProcessingFailed for 0 or more than 512 ids,
    // for a duration that is not a finite integer and for a zero total;
    // durationOverflow above 2048 frames; notInitialized without an encoder;
    // predictionFailed for model failures and missing, mistyped or short
    // outputs; the store's failures unchanged.
    std::vector<float> synthesize(const std::vector<std::int32_t>& tokens, float noiseScale, float speed,
                                  std::uint64_t noiseSeed) const;

    // Frames per symbol: ceil((1 / speed) × exp(logw)) in 32-bit floats, at
    // least 0. Throws inputProcessingFailed for a value that is not finite or
    // does not fit a 32-bit integer.
    static std::vector<std::int32_t> durations(const std::vector<float>& logw, std::size_t count, float speed);

    // The latent: `channels` × `frameLength` values, channel-major, the first
    // sum(durations) frames drawn from the prior (`mean` and `logStd` laid out
    // channel × 512) with noise from the seeded generator, the rest 0.
    static std::vector<float> expandPrior(const std::vector<float>& mean, const std::vector<float>& logStd,
                                          const std::vector<std::int32_t>& durations, int channels, int frameLength,
                                          float noiseScale, std::uint64_t noiseSeed);

    // Linear fade over 120 samples at both ends (half the samples when fewer
    // than 240), then every sample clamped to -1...1, NaN becoming 0.
    static void finishAudio(std::vector<float>& samples);

    // The named output's elements as 32-bit floats in row-major order, through
    // its strides. Throws predictionFailed for a missing output or one that is
    // not float16, float32 or float64.
    static std::vector<float> floats(const coreml::MLFeatureProvider& outputs, const std::string& name);

private:
    std::shared_ptr<VantilModelStore> store_;
    VantilVariant variant_;
};

}  // namespace velora
