// The StyleTTS2 engine's fixed numbers: audio rate, token buckets, the
// reference mel front end, the style sampler's noise schedule and the style
// blend defaults.
#pragma once

#include <cstdint>
#include <vector>

namespace velora::StyleTTS2Constants {

// Of the synthesized audio and of the loaded reference audio, in Hz.
inline constexpr int sampleRate = 24000;
inline constexpr int hopSamples = 300;
// Dropped from the end of every synthesized waveform.
inline constexpr int tailTrimSamples = 50;
// Token axis of the default BERT and sampler models.
inline constexpr int defaultBertTokens = 57;
// Token axes of the bucket models, ascending (made once, on first use).
const std::vector<int>& bucketTokenSizes();
// One less than the largest bucket, never below 63 (made once, on first use).
int maxPhonemeChunkChars();

// The reference mel filterbank is laid out for 16 kHz, not for the audio's 24 kHz.
inline constexpr int melFilterSampleRate = 16000;
inline constexpr int melNFFT = 2048;
inline constexpr int melWinLength = 1200;
inline constexpr int melHopLength = 300;
inline constexpr int melNMels = 80;
inline constexpr float melLogEpsilon = 1e-5f;
inline constexpr float melLogMean = -4.0f;
inline constexpr float melLogStd = 4.0f;

inline constexpr int diffusionSteps = 5;
inline constexpr double sigmaMin = 0.0001;
inline constexpr double sigmaMax = 3.0;
inline constexpr double rhoSchedule = 9.0;

// Weights of the predicted acoustic and prosody styles against the reference.
inline constexpr float defaultAlpha = 0.3f;
inline constexpr float defaultBeta = 0.7f;
inline constexpr int styleDim = 256;
// Style values below it are acoustic, from it on prosody.
inline constexpr int refSplit = 128;
inline constexpr bool applyHifiganAsrShift = true;

}  // namespace velora::StyleTTS2Constants
