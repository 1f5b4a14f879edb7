// The Vantil engine's fixed numbers: audio rate and frame size, the encoder's
// token length, the frame buckets of the synthesizer models and the defaults
// the engine creates itself with.
#pragma once

#include "velora/tts/vantil/VantilVariant.h"

#include <array>

namespace velora::VantilConstants {

// Of the synthesized audio, in Hz.
inline constexpr int sampleRate = 24000;
// Output samples per acoustic frame.
inline constexpr int hopLength = 256;
// Fixed token axis of the encoder; one synthesis takes 1 to 512 ids.
inline constexpr int encoderTokens = 512;
// Most frames one synthesis may produce: the largest bucket.
inline constexpr int maxFrames = 2048;
// Frame lengths of the synthesizer models, ascending: the first that holds a
// frame count is used.
inline constexpr std::array<int, 8> frameBuckets = {256, 384, 512, 640, 768, 896, 1024, 2048};
// Longest phoneme chunk, in characters, handed to one synthesis.
inline constexpr int maxPhonemeChunkChars = 240;
inline constexpr float defaultNoiseScale = 0.667f;
inline constexpr float defaultSpeed = 1.0f;
// Linear fade at both ends of every synthesized chunk: 120 samples.
inline constexpr double edgeFadeMs = 5.0;

// Channels of the encoder's prior and of the synthesizer's latent: 192 for
// micro, 128 for nano.
constexpr int interChannels(VantilVariant variant) { return variant == VantilVariant::micro ? 192 : 128; }

}  // namespace velora::VantilConstants
