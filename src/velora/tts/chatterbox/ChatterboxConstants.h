// The fixed numbers, default sampling settings and language sets of the
// multilingual Chatterbox engine.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

namespace velora::ChatterboxConstants {

inline constexpr int sampleRate = 24000;
// Audio samples per mel frame (20 ms); one speech token covers 2 mel frames,
// so 25 speech tokens make one second.
inline constexpr int samplesPerMelFrame = 480;
inline constexpr int speechTokensPerSecond = 25;
// Positions of the prefill window: conditioning, text and two start-of-speech rows.
inline constexpr int prefillLength = 256;
// Positions of the decode model's key-value cache.
inline constexpr int maxContext = 1024;
inline constexpr int hiddenSize = 1024;
inline constexpr int layerCount = 30;
inline constexpr int kvHeads = 16;
inline constexpr int headDim = 64;
// Conditioning rows of the built-in voice.
inline constexpr int condLength = 34;
// Minimum rows of the text embedding table.
inline constexpr int textVocabSize = 2454;
inline constexpr int startTextToken = 255;
inline constexpr int stopTextToken = 0;
inline constexpr int startSpeechToken = 6561;
// Sampling it ends generation.
inline constexpr int stopSpeechToken = 6562;
// Speech tokens proper are 0 ..< speechVocabSize.
inline constexpr int speechVocabSize = 6561;
// Width of the score vector (minimum rows of the speech embedding table).
inline constexpr int outputVocabSize = 8194;
inline constexpr int flowTokenBucket = 500;
inline constexpr int melFrameBucket = 1000;
inline constexpr int hiftHarmonics = 9;

// What a caller without other preferences passes to a synthesis.
inline constexpr float cfgWeight = 0.5f;
inline constexpr float temperature = 0.8f;
inline constexpr float repetitionPenalty = 2.0f;
inline constexpr float minP = 0.05f;
// 1.0 switches the nucleus filter off.
inline constexpr float topP = 1.0f;
inline constexpr int maxNewTokens = 1000;
inline constexpr std::string_view defaultLanguage = "en";
// The built-in voice, stored as "tables/voice-default.safetensors".
inline constexpr std::string_view defaultVoice = "default";

// One layer's key (or value) cache: two batch rows of every head and position.
inline constexpr std::int64_t layerCacheElements = std::int64_t{2} * kvHeads * maxContext * headDim;

// The languages a synthesis accepts, lower case and sorted.
inline constexpr std::array<std::string_view, 18> supportedLanguages = {
    "ar", "da", "de", "el", "en", "es", "fi", "fr", "hi", "it", "ms", "nl", "no", "pl", "pt", "sv", "sw", "tr"};
// Languages the model knows but the text front end cannot prepare yet; for
// callers, the engine does not consult them.
inline constexpr std::array<std::string_view, 5> unsupportedLanguages = {"zh", "ja", "he", "ko", "ru"};

// Whether a lower-case code is one of the supported languages (exact comparison).
constexpr bool isSupportedLanguage(std::string_view code) noexcept {
    return std::binary_search(supportedLanguages.begin(), supportedLanguages.end(), code);
}

}  // namespace velora::ChatterboxConstants
