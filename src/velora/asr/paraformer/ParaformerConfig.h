// The fixed shapes and thresholds of the large Chinese Paraformer model set.
#pragma once

#include <array>
#include <cstdint>

namespace velora::ParaformerConfig {

inline constexpr int64_t sampleRate = 16000;
// Samples are scaled to 16-bit range before the preprocessor.
inline constexpr float waveformScale = 32768.0f;
inline constexpr int64_t featureDim = 560;
inline constexpr int64_t encoderDim = 512;
inline constexpr std::array<int64_t, 5> encoderBuckets{128, 256, 512, 1024, 1800};
// Encoder frames the decoder takes, and the most feature frames one transcription uses.
inline constexpr int64_t decoderEncFrames = 512;
inline constexpr int64_t decoderMaxTokens = 128;
inline constexpr int blankId = 0;
inline constexpr int sosId = 1;
inline constexpr int eosId = 2;
inline constexpr float cifThreshold = 1.0f;
inline constexpr float cifTailThreshold = 0.45f;

// The first bucket holding `frames`, else 1800.
int64_t pickEncoderBucket(int64_t frames);

}  // namespace velora::ParaformerConfig
