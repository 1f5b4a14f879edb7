/*
 * Builds the record that ties one embedding to a segment and a date, and turns it into JSON and
 * back. The public constructor normalises the vector, while decoding goes through unnormalized, so
 * reading a record back does not rescale what was written.
 */
#include "velora/speaker/RawEmbedding.h"

#include "velora/speaker/SpeakerJson.h"
#include "velora/speaker/SpeakerVectors.h"
#include "velora/shared/VDSPOperations.h"

#include <utility>

namespace velora {

RawEmbedding::RawEmbedding(platform::text::UUID segmentId, const std::vector<float>& embedding, SpeakerDate timestamp)
    : segmentId_(segmentId), embedding_(VDSPOperations::l2Normalize(embedding)), timestamp_(timestamp) {}

RawEmbedding RawEmbedding::unnormalized(platform::text::UUID segmentId, std::vector<float> embedding,
                                        SpeakerDate timestamp) {
    // Starting from the private default constructor keeps the vector away from the normalising
    // one; the fields are filled in afterwards.
    RawEmbedding raw;
    raw.segmentId_ = segmentId;
    raw.embedding_ = std::move(embedding);
    raw.timestamp_ = timestamp;
    return raw;
}

void to_json(nlohmann::json& json, const RawEmbedding& raw) {
    // Built aside and moved in last, so an exception while converting the floats leaves the
    // caller's json as it was.
    nlohmann::json object = nlohmann::json::object();
    object["segmentId"] = raw.segmentId().uuidString();
    object["embedding"] = speaker_json::floats(raw.embedding(), "embedding");
    object["timestamp"] = iso8601Text(raw.timestamp());
    json = std::move(object);
}

RawEmbedding rawEmbeddingFromJson(const nlohmann::json& json) {
    json_fields::requireObject(json, "an object of raw embedding");
    const auto segmentId = platform::text::UUID::parse(json_fields::requiredString(json, "segmentId"));
    if (!segmentId) throw DecodingError::typeMismatch("segmentId", "a UUID");
    auto embedding = json_fields::readFloats(json_fields::required(json, "embedding"), "embedding");
    return RawEmbedding::unnormalized(*segmentId, std::move(embedding), speaker_json::requiredDate(json, "timestamp"));
}

}  // namespace velora
