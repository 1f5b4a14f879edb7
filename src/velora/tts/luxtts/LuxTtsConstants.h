// The fixed numbers the LuxTTS models and algorithms are built around.
#pragma once

#include <array>
#include <cstdint>

namespace velora::LuxTtsConstants {

inline constexpr int melSampleRate = 24000;     // voice prompt and mel features, Hz
inline constexpr int outputSampleRate = 48000;  // synthesized speech, Hz
inline constexpr int nFFT = 1024;
inline constexpr int hopLength = 256;           // samples per mel frame at 24 kHz
inline constexpr int nMels = 100;
inline constexpr float logMelFloor = 1e-7F;     // ln(1e-7) pads the vocoder input
inline constexpr float featScale = 0.1F;        // log-mel values to the decoder's feature scale
inline constexpr int maxTokens = 256;           // text encoder slots, the pad slot included
inline constexpr int maxFrames = 1024;          // decoder frame slots
inline constexpr int featDim = 100;
inline constexpr int numSteps = 4;              // flow-matching decoder steps
inline constexpr double tShift = 0.5;
inline constexpr float guidanceScale = 3.0F;
inline constexpr float defaultSpeed = 1.0F;
inline constexpr float targetRms = 0.1F;
inline constexpr double maxPromptSeconds = 5.0;
inline constexpr int maxPromptSamples = 120000;
inline constexpr std::array<int, 2> vocoderBuckets{282, 555};  // generated-frame lengths, ascending
inline constexpr int hop48k = 512;              // output samples per generated frame
inline constexpr std::uint64_t defaultSeed = 42;
inline constexpr int continuationSpanTokens = 102;
inline constexpr int minimumSpanTokens = 8;
inline constexpr double maxPromptFramesPerToken = 12.0;
inline constexpr int spuriousPauseRetries = 3;
inline constexpr float pauseFloorDb = -45.0F;
inline constexpr double pauseMinimumSeconds = 0.08;
inline constexpr std::uint64_t continuationSeedStride = 64;
inline constexpr int continuationSpanFrameBudget = 468;
inline constexpr double continuationCrossfadeSeconds = 0.03;

}  // namespace velora::LuxTtsConstants
