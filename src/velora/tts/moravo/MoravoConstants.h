// The fixed numbers of the Moravo engine.
#pragma once

namespace velora::MoravoConstants {

inline constexpr int sampleRate = 24000;       // output samples per second
inline constexpr int samplesPerFrame = 600;    // 25 ms per acoustic frame
inline constexpr int maxFrames = 4000;         // most frames of one synthesis call (100 s)
inline constexpr int maxPhonemeLength = 510;   // phoneme scalars per chunk; 512 ids with the two boundary ids
inline constexpr int prosodyChannels = 224;    // channels of "d"
inline constexpr int textChannels = 512;       // channels of "asr_tok"
inline constexpr float defaultSpeed = 1.0F;    // the natural pace

}  // namespace velora::MoravoConstants
