// Small operations every cache-aware streaming recogniser does on its sample
// buffer and its tokens: append converted audio, clear the stream, decode the
// audio left at the end of a stream as one last chunk, and turn ids into text.
//
//   velora::StreamingAsrUtils::appendAudio(buffer, converter, audioBuffer_);
//   bool decoded = velora::StreamingAsrUtils::processRemainingAudio(
//       audioBuffer_, 2560, [&](std::span<const float> chunk) { processChunk(chunk); });
//
// Stateless; the caller guards the arrays it passes.
#pragma once

#include "platform/audio/PCMBuffer.h"
#include "velora/asr/parakeet/Streaming/Tokenizer.h"
#include "velora/shared/AudioConverter.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace velora::StreamingAsrUtils {

// One chunk of 16 kHz samples; may throw.
using ChunkOperation = std::function<void(std::span<const float>)>;

// Converts the buffer with converter.resampleBuffer and appends the samples.
// A conversion failure passes through and leaves audioBuffer unchanged.
void appendAudio(const platform::audio::PCMBuffer& buffer, const AudioConverter& converter,
                 std::vector<float>& audioBuffer);

// Empties both arrays and sets the counter to 0.
void resetSharedState(std::vector<float>& audioBuffer, std::vector<std::int64_t>& accumulatedTokenIds,
                      std::int64_t& processedChunks) noexcept;

// The end of a stream: false, without calling processChunk, when audioBuffer is
// empty. Otherwise processChunk gets its first chunkSamples samples (padded
// with zeros when fewer are left), the whole buffer is emptied (samples past
// the first chunk included) and the result is true. When processChunk throws,
// the error passes through and audioBuffer keeps exactly what it held: no
// padding is left behind in the caller's stream. Throws std::invalid_argument
// for a chunkSamples below 1.
bool processRemainingAudio(std::vector<float>& audioBuffer, std::int64_t chunkSamples,
                           const ChunkOperation& processChunk);

// tokenizer.decode(ids).
std::string decodeTokens(const std::vector<std::int64_t>& ids, const Tokenizer& tokenizer);

}  // namespace velora::StreamingAsrUtils
