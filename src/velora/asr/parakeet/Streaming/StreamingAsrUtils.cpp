/*
 * Carries a stream's samples and token ids through vectors that belong to the caller: converted
 * audio goes on the end, the remainder is decoded as one fixed-length chunk, and a reset readies
 * the same vectors for the next stream.
 */
#include "velora/asr/parakeet/Streaming/StreamingAsrUtils.h"

#include <algorithm>
#include <stdexcept>

namespace velora::StreamingAsrUtils {

void appendAudio(const platform::audio::PCMBuffer& buffer, const AudioConverter& converter,
                 std::vector<float>& audioBuffer) {
    const std::vector<float> samples = converter.resampleBuffer(buffer);
    audioBuffer.insert(audioBuffer.end(), samples.begin(), samples.end());
}

void resetSharedState(std::vector<float>& audioBuffer, std::vector<std::int64_t>& accumulatedTokenIds,
                      std::int64_t& processedChunks) noexcept {
    audioBuffer.clear();
    accumulatedTokenIds.clear();
    processedChunks = 0;
}

bool processRemainingAudio(std::vector<float>& audioBuffer, std::int64_t chunkSamples,
                           const ChunkOperation& processChunk) {
    // Checked before the cast to size_t, where a negative length would become a huge allocation.
    if (chunkSamples < 1) {
        throw std::invalid_argument("processRemainingAudio: the chunk length must be at least 1 sample, got " +
                                    std::to_string(chunkSamples));
    }
    if (audioBuffer.empty()) return false;
    // The last chunk is a copy: the caller's buffer changes only once the
    // chunk has been decoded, and processChunk may touch the buffer itself.
    const auto length = static_cast<std::size_t>(chunkSamples);
    std::vector<float> chunk(length, 0.0f);
    // With chunkSamples 2560 and 1000 samples left, 1000 are copied and 1560 stay zero; with 3000
    // left, 2560 are copied and the last 440 go undecoded.
    std::copy_n(audioBuffer.begin(), std::min(length, audioBuffer.size()), chunk.begin());
    processChunk(chunk);
    audioBuffer.clear();
    return true;
}

std::string decodeTokens(const std::vector<std::int64_t>& ids, const Tokenizer& tokenizer) {
    return tokenizer.decode(ids);
}

}  // namespace velora::StreamingAsrUtils
