// The fixed numbers, speaker presets, emotions and sampling defaults of the
// NeuTTS engine.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

namespace velora::NeuTtsConstants {

inline constexpr int sampleRate = 24000;
// Audio samples per codec code (50 codes per second).
inline constexpr int hopLength = 480;
// Codec codes; speech token k carries code k.
inline constexpr std::int64_t codebookSize = 65536;
// The prefill model's window, and so the longest prompt.
inline constexpr int prefillLength = 768;
// Positions of the decode model's key-value cache; generation stops at maxContext - 1.
inline constexpr int maxContext = 2048;
// Most codes handed to the codec in one call.
inline constexpr int maxCodecCodes = 2000;
inline constexpr float temperature = 1.0f;
inline constexpr int topK = 50;
// The end-of-speech token cannot be drawn before this many tokens were generated.
inline constexpr int minNewTokens = 50;
inline constexpr int layerCount = 28;
inline constexpr int kvHeads = 4;
inline constexpr int headDim = 128;
// One layer's key (or value) cache.
inline constexpr std::int64_t layerCacheElements = std::int64_t{kvHeads} * maxContext * headDim;

// Speaker presets in order; each is the reference file "samples/<label>.json".
inline constexpr std::array<std::string_view, 4> speakers = {"preset1", "preset2", "preset3", "preset4"};
inline constexpr std::array<std::string_view, 7> emotions = {"angry", "disgusted", "fearful", "happy",
                                                             "neutral", "sad", "surprised"};
inline constexpr std::string_view defaultSpeaker = "preset1";
inline constexpr std::string_view defaultEmotion = "neutral";

// Exact (case-sensitive) membership.
constexpr bool isSpeaker(std::string_view label) noexcept {
    return std::find(speakers.begin(), speakers.end(), label) != speakers.end();
}
constexpr bool isEmotion(std::string_view label) noexcept {
    return std::find(emotions.begin(), emotions.end(), label) != emotions.end();
}

}  // namespace velora::NeuTtsConstants
