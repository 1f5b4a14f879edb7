/*
 * Turns embeddings and their cluster assignments into JSON text and writes that text to a file.
 * Each embedding passes through record, which checks its floating-point values before building the
 * object. The whole text exists before the file is touched, so a rejected value leaves an earlier
 * export as it was.
 */
#include "velora/diarizer/offline/EmbeddingExport.h"

#include "platform/fs/FileOperations.h"
#include "velora/shared/DecodingError.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace velora {

namespace {

// JSON has no NaN or infinity; the writer would put null there and the file
// could not be read back.
template <typename Values>
void requireFinite(const Values& values, const char* key) {
    if (!std::all_of(values.begin(), values.end(), [](auto value) { return std::isfinite(value); }))
        throw EncodingError::invalidValue(key, "a NaN or infinite number");
}

// The two times are wrapped in one-element vectors so that the same range check serves scalars and
// embeddings.
nlohmann::ordered_json record(const TimedEmbedding& embedding, int cluster) {
    requireFinite(std::vector<double>{embedding.startTime}, "startTime");
    requireFinite(std::vector<double>{embedding.endTime}, "endTime");
    requireFinite(embedding.embedding256, "embedding256");
    requireFinite(embedding.rho128, "rho128");
    // The ordered variant keeps keys in insertion order; the plain json type would sort them by
    // name.
    nlohmann::ordered_json json;
    json["chunkIndex"] = embedding.chunkIndex;
    json["speakerIndex"] = embedding.speakerIndex;
    json["startFrame"] = embedding.startFrame;
    json["endFrame"] = embedding.endFrame;
    json["startTime"] = embedding.startTime;
    json["endTime"] = embedding.endTime;
    json["embedding256"] = embedding.embedding256;
    json["rho128"] = embedding.rho128;
    json["cluster"] = cluster;
    return json;
}

}  // namespace

std::string EmbeddingExport::encode(const std::vector<TimedEmbedding>& embeddings, const std::vector<int>& assignments) {
    auto array = nlohmann::ordered_json::array();
    // Assignments are matched by position. With three embeddings and two assignments the third
    // gets -1, and surplus assignments are ignored.
    for (std::size_t i = 0; i < embeddings.size(); ++i)
        array.push_back(record(embeddings[i], i < assignments.size() ? assignments[i] : -1));
    return array.dump();
}

void EmbeddingExport::exportEmbeddings(const std::vector<TimedEmbedding>& embeddings,
                                       const std::vector<int>& assignments, const std::string& path,
                                       const AppLogger& logger) {
    const std::string text = encode(embeddings, assignments);
    platform::fs::atomicWrite(std::filesystem::absolute(path), text, platform::fs::Durability::visible);
    logger.info("Exported " + std::to_string(embeddings.size()) + " embeddings to " + path);
}

}  // namespace velora
