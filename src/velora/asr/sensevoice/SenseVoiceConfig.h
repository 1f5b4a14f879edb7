// The fixed shapes and ids of the small SenseVoice model set.
#pragma once

#include <array>
#include <cstdint>

namespace velora::SenseVoiceConfig {

inline constexpr int64_t sampleRate = 16000;
inline constexpr float waveformScale = 32768.0f;
inline constexpr int64_t featureDim = 560;
inline constexpr std::array<int64_t, 5> buckets{128, 256, 512, 1024, 1800};
inline constexpr int64_t maxFrames = 1800;
// Leading output rows of the encoder's query tokens.
inline constexpr int64_t numQueryTokens = 4;
inline constexpr int blankId = 0;
inline constexpr int32_t defaultLanguage = 0;
inline constexpr int32_t defaultTextNorm = 15;

// The first bucket holding `frames`, else 1800.
int64_t pickBucket(int64_t frames);

}  // namespace velora::SenseVoiceConfig
