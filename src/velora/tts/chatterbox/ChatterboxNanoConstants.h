// The fixed numbers and published sampling defaults of the Chatterbox nano engine.
#pragma once

#include <cstdint>
#include <string_view>

namespace velora::ChatterboxNanoConstants {

inline constexpr int sampleRate = 24000;
// Audio samples per mel frame (20 ms); one speech token covers two frames.
inline constexpr int samplesPerMelFrame = 480;
// Positions of the prefill window: conditioning, text and the start token.
inline constexpr int prefillLength = 512;
// Positions of the decode model's key-value cache.
inline constexpr int maxContext = 1536;
inline constexpr int hiddenSize = 768;
inline constexpr int layerCount = 12;
inline constexpr int kvHeads = 12;
inline constexpr int headDim = 64;
// Minimum rows of the text embedding table.
inline constexpr int textVocabSize = 50276;
inline constexpr int startSpeechToken = 6561;
// Sampling it ends generation.
inline constexpr int stopSpeechToken = 6562;
// Speech tokens proper are 0 ..< speechVocabSize.
inline constexpr int speechVocabSize = 6561;
// Scores per step, and the minimum rows of the speech embedding table.
inline constexpr int outputVocabSize = 6563;
// Appended after the generated tokens so the audio ends in silence.
inline constexpr int silenceToken = 4299;
inline constexpr int silenceTokenCount = 3;
// The standard capacity's flow and mel sizes.
inline constexpr int flowTokenBucket = 500;
inline constexpr int melFrameBucket = 1000;
inline constexpr int hiftHarmonics = 9;

// What a caller without other preferences passes to a synthesis.
inline constexpr float temperature = 0.8f;
inline constexpr int topK = 1000;
inline constexpr float topP = 0.95f;
inline constexpr float repetitionPenalty = 1.2f;
inline constexpr int maxNewTokens = 1000;
// The built-in voice, stored as "tables/voice-default.safetensors".
inline constexpr std::string_view defaultVoice = "default";

// One layer's key (or value) cache.
inline constexpr std::int64_t layerCacheElements = std::int64_t{kvHeads} * maxContext * headDim;

}  // namespace velora::ChatterboxNanoConstants
