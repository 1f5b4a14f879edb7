// Makes a PocketTTS voice from a recording: 24 kHz mono, fitted into a
// 10-second window, encoded by the Mimi encoder into one 1024-wide
// conditioning row per 80 ms frame, and optionally passed through the flow
// model's 32-wide speaker space. Cloned voices are stored as their raw rows.
//
//   auto voice = PocketTtsVoiceCloner::cloneVoice(recording, *mimiEncoder, projection);
//   PocketTtsVoiceCloner::saveVoice(voice, folder / "me.voice");
#pragma once

#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"
#include "velora/tts/pockettts/Assets/PocketTtsVoiceData.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace velora::PocketTtsVoiceCloner {

inline constexpr int sampleRate = 24000;
inline constexpr int frameSize = 1920;
inline constexpr int encoderInputSamples = 240000;
inline constexpr int maxVoiceFrames = 125;
inline constexpr double minDurationSeconds = 1.0;
// The encoder window: longer recordings are cut to it.
inline constexpr double maxDurationSeconds = 10.0;

struct SpeakerProjection {
    std::vector<float> encoderRecoverPinv;  // 1024 × 32, row-major: conditioning to latent
    std::vector<float> targetProj;          // 1024 × 32, row-major, applied transposed: latent to conditioning
};

// Any readable audio file. Throws PocketTTSError or the encoder's error.
PocketTtsVoiceData cloneVoice(const std::filesystem::path& file, const coreml::MLModel& encoder,
                              const std::optional<SpeakerProjection>& projection);
// Samples at 24 kHz mono.
PocketTtsVoiceData cloneVoice(std::span<const float> samples, const coreml::MLModel& encoder,
                              const std::optional<SpeakerProjection>& projection);

// The prompt's floats, nothing else; replaces the file in one step. Throws the file error.
void saveVoice(const PocketTtsVoiceData& voice, const std::filesystem::path& file);
// Throws PocketTTSError for a size that is not whole frames or over 125 frames,
// or the file error.
PocketTtsVoiceData loadVoice(const std::filesystem::path& file);

// The first `frames` rows of `embDim` values of a [1, F, D] output of either
// precision and any strides, densely. Throws PocketTTSError when the array is
// not 3-D or smaller than asked.
std::vector<float> extractConditioning(const coreml::MLMultiArray& array, std::int64_t frames, std::int64_t embDim);
// Every row through the 32-wide latent and back. Throws PocketTTSError unless
// the rows are 1024 wide and both matrices hold 32768 values.
std::vector<float> reproject(std::span<const float> conditioning, std::int64_t frames,
                             const SpeakerProjection& projection);

}  // namespace velora::PocketTtsVoiceCloner
