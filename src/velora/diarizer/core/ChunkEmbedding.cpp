/*
 * Converts chunk embeddings to and from JSON. One writer template and one reader template hold the
 * logic, and the four public overloads only forward to them, so the sorted and the
 * insertion-ordered JSON types share the same fields and checks.
 */
#include "velora/diarizer/core/ChunkEmbedding.h"

#include "velora/shared/JsonFields.h"

#include <utility>

namespace velora {

namespace {

// Builds the whole object locally and moves it into the target last, so an exception from a number
// check leaves the target as it was. The assignment order below is the key order in ordered_json
// output; plain nlohmann::json sorts its keys instead.
template <class Json>
void writeEmbedding(Json& json, const ChunkEmbedding& embedding) {
    Json object = Json::object();
    object["speakerId"] = embedding.speakerId;
    object["chunkIndex"] = embedding.chunkIndex;
    object["speakerIndex"] = embedding.speakerIndex;
    object["startTimeSeconds"] = json_fields::finiteNumber(embedding.startTimeSeconds, "startTimeSeconds");
    object["endTimeSeconds"] = json_fields::finiteNumber(embedding.endTimeSeconds, "endTimeSeconds");
    Json values = Json::array();
    for (float value : embedding.embedding256) values.push_back(json_fields::floatNumber(value, "embedding256"));
    object["embedding256"] = std::move(values);
    Json rho = Json::array();
    for (double value : embedding.rho128) rho.push_back(json_fields::finiteNumber(value, "rho128"));
    object["rho128"] = std::move(rho);
    json = std::move(object);
}

// Decodes into a temporary, so a missing or mistyped field throws before the caller's embedding is
// touched. A key renamed here must also be renamed in the writer, or written data can no longer be
// read back.
template <class Json>
void readEmbedding(const Json& json, ChunkEmbedding& embedding) {
    json_fields::requireObject(json, "an object of chunk embedding");
    ChunkEmbedding decoded;
    decoded.speakerId = json_fields::requiredString(json, "speakerId");
    decoded.chunkIndex = json_fields::requiredInt(json, "chunkIndex");
    decoded.speakerIndex = json_fields::requiredInt(json, "speakerIndex");
    decoded.startTimeSeconds = json_fields::requiredDouble(json, "startTimeSeconds");
    decoded.endTimeSeconds = json_fields::requiredDouble(json, "endTimeSeconds");
    decoded.embedding256 = json_fields::readFloats(json_fields::required(json, "embedding256"), "embedding256");
    decoded.rho128 = json_fields::readDoubles(json_fields::required(json, "rho128"), "rho128");
    embedding = std::move(decoded);
}

}  // namespace

void to_json(nlohmann::json& json, const ChunkEmbedding& embedding) { writeEmbedding(json, embedding); }
void to_json(nlohmann::ordered_json& json, const ChunkEmbedding& embedding) { writeEmbedding(json, embedding); }
void from_json(const nlohmann::json& json, ChunkEmbedding& embedding) { readEmbedding(json, embedding); }
void from_json(const nlohmann::ordered_json& json, ChunkEmbedding& embedding) { readEmbedding(json, embedding); }

}  // namespace velora
