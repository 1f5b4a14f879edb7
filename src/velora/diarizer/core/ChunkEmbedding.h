// One speaker's embedding in one chunk (analysis window) of a diarization
// run, as a diarizer may expose it beside its result.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velora {

struct ChunkEmbedding {
    std::string speakerId;  // the speaker label the embedding was assigned to
    int64_t chunkIndex = 0;
    int64_t speakerIndex = 0;  // local speaker slot within the chunk
    double startTimeSeconds = 0;
    double endTimeSeconds = 0;
    std::vector<float> embedding256;  // the speaker embedding (256 values)
    std::vector<double> rho128;       // the projected embedding (128 values)

    bool operator==(const ChunkEmbedding&) const = default;
};

// JSON: the field names as keys, in field order; all seven are required when
// decoding, other keys are ignored, array lengths are not checked. Failures
// are DecodingError / EncodingError naming the key.
void to_json(nlohmann::json& json, const ChunkEmbedding& embedding);
void to_json(nlohmann::ordered_json& json, const ChunkEmbedding& embedding);
void from_json(const nlohmann::json& json, ChunkEmbedding& embedding);
void from_json(const nlohmann::ordered_json& json, ChunkEmbedding& embedding);

}  // namespace velora
