// The named numbers and language sets of the Supertonic engine.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace velora::Supertonic3Constants {

// These four equal Supertonic3Config::defaults(); synthesis reads the loaded configuration.
inline constexpr int sampleRate = 44100;
inline constexpr int baseChunkSize = 512;
inline constexpr int chunkCompressFactor = 6;
inline constexpr int latentDim = 24;

// Voice-style tensor shapes, each behind a leading 1.
inline constexpr int ttlStyleTokens = 50;
inline constexpr int ttlStyleDim = 256;
inline constexpr int dpStyleTokens = 8;
inline constexpr int dpStyleDim = 16;

inline constexpr int textEmbDim = 256;
// Ids per encoded text.
inline constexpr int textTFixed = 128;
inline constexpr int defaultTotalSteps = 8;
inline constexpr float defaultSpeed = 1.05f;
inline constexpr float defaultSilenceDuration = 0.05f;
inline constexpr int maxChunkLengthLatin = 70;
inline constexpr int maxChunkLengthCJK = 57;

// The order shows in the unsupported-language text.
inline constexpr std::array<std::string_view, 32> availableLanguages = {
    "en", "ko", "ja", "ar", "bg", "cs", "da", "de", "el", "es", "et", "fi", "fr", "hi", "hr", "hu",
    "id", "it", "lt", "lv", "nl", "pl", "pt", "ro", "ru", "sk", "sl", "sv", "tr", "uk", "vi", "na",
};

inline constexpr std::array<std::string_view, 2> cjkLanguages = {"ko", "ja"};

bool isAvailableLanguage(std::string_view code) noexcept;
bool isCJKLanguage(std::string_view code) noexcept;
// maxChunkLengthCJK for "ko" and "ja", maxChunkLengthLatin for every other code.
int maxChunkLength(std::string_view language) noexcept;

}  // namespace velora::Supertonic3Constants
