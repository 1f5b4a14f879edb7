// The description every compiled LS-EEND model carries in its "config"
// metadata entry: chunk geometry, front-end settings and network sizes. Every
// size of the LS-EEND code is derived from one of these.
//
//   auto metadata = velora::LSEENDMetadata::decode(R"({"chunk_size": 10, ...})");
//   metadata.melFrames();   // (chunkSize - 1) * subsampling + 2 * contextSize + 1
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velora {

struct LSEENDMetadata {
    std::int64_t chunkSize = 0;        // model output frames per prediction
    float frameDurationSeconds = 0;    // seconds per output frame
    std::int64_t maxSpeakers = 0;      // speaker columns of "probs"
    std::int64_t sampleRate = 0;       // input sample rate in Hz
    std::int64_t maxNspks = 0;         // speaker slots of the decoder state
    std::int64_t hopLength = 0;        // mel hop in samples
    std::int64_t winLength = 0;        // mel window in samples
    std::int64_t nMels = 0;            // mel bands per frame
    std::int64_t contextSize = 0;      // mel frames of context on each side of a chunk
    std::int64_t subsampling = 0;      // mel frames per output frame
    std::int64_t convDelay = 0;        // output frames the outputs lag the input
    std::int64_t nUnits = 0;           // model width
    std::int64_t nHeads = 0;           // attention heads
    std::int64_t encNLayers = 0;
    std::int64_t decNLayers = 0;
    std::int64_t convKernelSize = 0;

    // Reads JSON text whose keys are the field names in snake case
    // (chunk_size) or as they are (chunkSize). Every key is required. Throws
    // DecodingError for text that is not a JSON object, a missing key or a
    // value of the wrong type.
    static LSEENDMetadata decode(std::string_view jsonText);
    // JSON text keyed by the field names.
    std::string encode() const;

    // Throws LSEENDError::initializationFailed for sizes no model can have
    // (negative, zero where a division or a front end needs them, or products
    // that do not fit the arrays), so nothing downstream divides by zero or overflows.
    void validate() const;

    // Mel frames of one model input.
    std::int64_t melFrames() const noexcept { return (chunkSize - 1) * subsampling + 2 * contextSize + 1; }
    // The smallest power of two not below winLength; 0 for winLength <= 0.
    std::int64_t nFFT() const noexcept;
    // nUnits / nHeads; validate() rules out nHeads 0.
    std::int64_t headDim() const noexcept { return nHeads == 0 ? 0 : nUnits / nHeads; }

    bool operator==(const LSEENDMetadata&) const = default;
};

// "a_b_c" -> "aBC"-style key conversion: split at underscores, keep the first
// word, capitalise the first letter of every later word. Leading and trailing
// underscores are kept; a key without inner underscores passes unchanged.
std::string convertFromSnakeCase(std::string_view key);

}  // namespace velora
