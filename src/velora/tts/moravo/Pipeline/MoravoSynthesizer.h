// One chunk of phoneme ids to 24 kHz mono samples with Moravo's two models:
// the text model gives per-phoneme durations and features, the durations
// become whole frame counts, the features are repeated over their frames,
// seeded Gaussian noise fills every output sample and the acoustic model
// turns the lot into the waveform (600 samples per frame). No state; a
// caller's buffer pool keeps the large inputs' memory between chunks.
//
//   auto samples = MoravoSynthesizer::synthesize(ids, 1.0F, 42, text, acoustic);
//   auto chunk = MoravoSynthesizer::synthesizeChunk(ids, 1.0F, 42, text, acoustic, pool);  // chunk.samples
#pragma once

#include "platform/coreml/MLFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "velora/tts/shared/TtsBufferPool.h"

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace velora::MoravoSynthesizer {

// One chunk's samples: a view of the acoustic model's "audio" output, or of a
// dense copy when that output is strided. They stay valid while this lives.
struct ChunkAudio {
    std::shared_ptr<coreml::MLFeatureProvider> outputs;  // the outputs the samples may belong to
    std::shared_ptr<coreml::MLMultiArray> array;         // the array holding the samples
    std::span<const float> samples;
};

// Throws MoravoError: inputProcessingFailed for fewer than 3 or more than 512
// ids or a speed that is not > 0 (both before any model runs),
// predictionFailed for a failed prediction or a malformed output, and
// durationOverflow above 4000 frames (before any frame-sized allocation).
// Cancellation of a prediction is passed on unchanged.
std::vector<float> synthesize(const std::vector<std::int32_t>& inputIds, float speed, std::uint64_t noiseSeed,
                              coreml::MLModel& text, coreml::MLModel& acoustic);
// The same, with the frame-sized inputs (features and noise) and a strided
// output's copy in kept blocks of `pool` (null: fresh memory) and the samples
// left where the model put them, so a chunk after the first of their size
// touches no fresh memory of its own. The same errors.
ChunkAudio synthesizeChunk(const std::vector<std::int32_t>& inputIds, float speed, std::uint64_t noiseSeed,
                           coreml::MLModel& text, coreml::MLModel& acoustic,
                           const std::shared_ptr<TtsBufferPool>& pool);

// duration / speed in 32-bit float, rounded to nearest with ties to even, at
// least 1. A quotient that is not finite or does not fit 64 bits throws
// MoravoError::predictionFailed naming "duration".
std::vector<std::int64_t> frameCounts(const std::vector<float>& durations, float speed);

// Channel-major features (channels × counts.size()) with phoneme k repeated
// counts[k] times: channels × sum(counts) values.
std::vector<float> expand(const std::vector<float>& features, int channels, const std::vector<std::int64_t>& counts);

// `count` standard normal values from the seed (seed 0 stands for
// 0x9E3779B97F4A7C15): SplitMix64 draws, Box–Muller in pairs, cosine first.
std::vector<float> noise(std::uint64_t seed, std::size_t count);

// The named output as channel-major floats, read through its strides. Throws
// predictionFailed when missing, not float32, or not channels × time.
std::vector<float> readChannelsByTime(const coreml::MLFeatureProvider& outputs, const std::string& name,
                                      std::int64_t channels, std::int64_t time);

// The speed as the error texts show it: "0.0", "-1.5", "nan".
std::string describeSpeed(float speed);

}  // namespace velora::MoravoSynthesizer
