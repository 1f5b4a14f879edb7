// The fixed numbers of the Canary encoder-decoder model: its audio window,
// the overlap of consecutive windows, tensor sizes and special tokens.
#pragma once

#include <array>
#include <cstdint>

namespace velora::CanaryConfig {

inline constexpr int sampleRate = 16000;
// One decoding window: 15 s.
inline constexpr int maxSamples = 240000;
inline constexpr double chunkOverlapSeconds = 3.0;
// Consecutive windows start maxSamples - chunkOverlapSamples = 192000 samples apart.
inline constexpr int chunkOverlapSamples = 48000;
inline constexpr int melDim = 128;
inline constexpr int melFrames = 1501;
// Width of one encoder frame and of the decoder's hidden state.
inline constexpr int encoderHidden = 1024;
// Encoder frames of a full window.
inline constexpr int encoderFrames = 188;
// Decoder sequence length when the decoder model does not declare one.
inline constexpr int maxDecoderSteps = 128;
inline constexpr int vocabSize = 16384;
inline constexpr int eosId = 3;
inline constexpr int padId = 2;
inline constexpr int bosId = 4;
// English transcription with punctuation and capitalisation.
inline constexpr std::array<std::int32_t, 10> promptEnTranscribePnc = {16053, 7, 4, 16, 64, 64, 5, 9, 11, 13};

}  // namespace velora::CanaryConfig
