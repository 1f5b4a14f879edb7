// The PocketTTS engine's fixed numbers and names. Nothing here is read from a
// file or the environment.
#pragma once

#include <string_view>

namespace velora::PocketTtsConstants {

inline constexpr int audioSampleRate = 24000;
// Audio samples the Mimi decoder emits per generated frame (80 ms).
inline constexpr int samplesPerFrame = 1920;
inline constexpr int latentDim = 32;
inline constexpr int transformerDim = 1024;
inline constexpr int embeddingDim = 1024;
inline constexpr int vocabSize = 4001;
inline constexpr int numLsdSteps = 8;
// Longest input of one conditioning-prefill prediction; longer inputs go in pieces.
inline constexpr int condPrefillMaxTokens = 256;
inline constexpr float temperature = 0.7f;
// A frame whose end-of-speech logit is above this marks the end of speech.
inline constexpr float eosThreshold = -4.0f;
inline constexpr int shortTextWordThreshold = 5;
inline constexpr int shortTextPadFrames = 3;
inline constexpr int longTextExtraFrames = 1;
inline constexpr int extraFramesAfterDetection = 2;
inline constexpr int preferredTokensPerChunk = 50;
inline constexpr int maxTokensPerChunk = 512;
inline constexpr int kvCacheMaxLen = 512;
inline constexpr int voicePromptLength = 125;
inline constexpr std::string_view defaultVoice = "alba";
inline constexpr std::string_view defaultModelsSubdirectory = "Models";

}  // namespace velora::PocketTtsConstants
