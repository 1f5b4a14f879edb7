// One entry of a speaker's embedding history: the embedding of one audio
// segment and when it was recorded.
#pragma once

#include "platform/text/UUID.h"
#include "velora/speaker/SpeakerDate.h"

#include <vector>

#include <nlohmann/json.hpp>

namespace velora {

class RawEmbedding {
public:
    // Stores the embedding L2-normalised.
    RawEmbedding(platform::text::UUID segmentId, const std::vector<float>& embedding, SpeakerDate timestamp);
    // Stores the embedding exactly as given (decoded records keep what they held).
    static RawEmbedding unnormalized(platform::text::UUID segmentId, std::vector<float> embedding,
                                     SpeakerDate timestamp);

    const platform::text::UUID& segmentId() const { return segmentId_; }
    const std::vector<float>& embedding() const { return embedding_; }
    SpeakerDate timestamp() const { return timestamp_; }

    bool operator==(const RawEmbedding&) const = default;

private:
    RawEmbedding() = default;

    platform::text::UUID segmentId_;
    std::vector<float> embedding_;
    SpeakerDate timestamp_;
};

// JSON keys "segmentId" (UUID text), "embedding", "timestamp" (ISO 8601 UTC with
// milliseconds); all required. Failures are DecodingError / EncodingError.
void to_json(nlohmann::json& json, const RawEmbedding& raw);
RawEmbedding rawEmbeddingFromJson(const nlohmann::json& json);

}  // namespace velora

template <>
struct nlohmann::adl_serializer<velora::RawEmbedding> {
    static velora::RawEmbedding from_json(const nlohmann::json& json) { return velora::rawEmbeddingFromJson(json); }
    static void to_json(nlohmann::json& json, const velora::RawEmbedding& raw) { velora::to_json(json, raw); }
};
