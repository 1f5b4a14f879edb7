// The audio and model geometry the Parakeet TDT recognisers share, the tolerances
// and confidence bounds they apply, and the punctuation of their vocabulary.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

namespace velora::ASRConstants {

inline constexpr int sampleRate = 16000;
inline constexpr double maxDurationSeconds = 15.0;
inline constexpr int maxModelSamples = 240000;
inline constexpr double minimumAudioDurationSeconds = 0.3;
inline constexpr int melHopSize = 160;
inline constexpr int encoderSubsampling = 8;
inline constexpr int encoderHiddenSize = 1024;
inline constexpr int decoderHiddenSize = 640;
inline constexpr int samplesPerEncoderFrame = melHopSize * encoderSubsampling;  // 1280
inline constexpr double secondsPerEncoderFrame = 0.08;
inline constexpr double highWERThreshold = 0.15;
inline constexpr int standardOverlapFrames = 25;
inline constexpr int duplicateFrameTolerance = 25;
inline constexpr float minConfidence = 0.1f;
inline constexpr float maxConfidence = 1.0f;
// U+2581, the mark that begins a word-initial vocabulary piece.
inline constexpr std::string_view sentencePieceWordBoundary = "\xE2\x96\x81";
// Punctuation token ids of the standard vocabulary, used until a vocabulary is loaded.
inline constexpr std::array<int, 3> punctuationTokens{7883, 7956, 8020};

// ".", "?", "!", "。", "？", "！".
const std::set<std::string, std::less<>>& sentenceFinalPunctuation();

// Encoder frames covering `samples`: ceiling of samples / 1280.
std::int64_t calculateEncoderFrames(std::int64_t samples);
// Shortest accepted input: rate × 0.3, truncated toward zero.
int minimumRequiredSamples(int sampleRate);
// Ids whose piece, after one leading word mark or else one leading space, is exactly
// a sentence-final mark.
std::set<int> punctuationTokenIds(const std::unordered_map<int, std::string>& vocabulary);

} // namespace velora::ASRConstants
