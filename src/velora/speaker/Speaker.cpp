/*
 * Keeps a speaker's voice print in step with a bounded history of segment embeddings. Adding,
 * removing and merging entries all end in recalculateMainEmbedding, which replaces the print by
 * the normalised mean of the history; updateMainEmbedding then blends the newest embedding in once
 * more. Decoding from JSON bypasses these steps and sets the fields directly, so a reloaded
 * speaker keeps its vectors and dates. Nothing here takes a lock, so callers sharing a speaker
 * between threads must do so.
 */
#include "velora/speaker/Speaker.h"

#include "velora/speaker/SendableSpeaker.h"
#include "velora/speaker/SpeakerJson.h"
#include "velora/speaker/SpeakerVectors.h"
#include "velora/shared/VDSPOperations.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace velora {

namespace {

// Must be asked before normalising, which would hide how weak a vector was. {0.05, 0.05} sums to
// 0.005 and is refused; {0.2, 0} sums to 0.04 and passes. A sum that is NaN compares false and is
// refused too.
bool carriesVoice(const std::vector<float>& embedding) {
    return speaker_vectors::sumOfSquares(embedding) > Speaker::minimumEmbeddingEnergy;
}

}  // namespace

Speaker::Speaker(std::optional<std::string> id, std::optional<std::string> name,
                 const std::vector<float>& currentEmbedding, float duration, std::optional<SpeakerDate> createdAt,
                 std::optional<SpeakerDate> updatedAt, bool isPermanent)
    : currentEmbedding(VDSPOperations::l2Normalize(currentEmbedding)),
      duration(duration),
      isPermanent(isPermanent),
      id_(id ? std::move(*id) : platform::text::UUID::random().uuidString()) {
    // Set in the body because name is declared before id_ and so would be initialised first. The
    // fallback reads id_, since the parameter id has been moved from by now.
    this->name = name ? std::move(*name) : id_;
    const SpeakerDate now = std::chrono::system_clock::now();
    this->createdAt = createdAt.value_or(now);
    this->updatedAt = updatedAt.value_or(now);
}

void Speaker::addRawEmbedding(const RawEmbedding& raw) {
    if (!carriesVoice(raw.embedding())) return;
    // Makes room before appending: with 50 entries held, the front one goes and the count stays at
    // 50.
    if (rawEmbeddings.size() >= maxRawEmbeddings) rawEmbeddings.erase(rawEmbeddings.begin());
    rawEmbeddings.push_back(raw);
    recalculateMainEmbedding();
}

std::optional<RawEmbedding> Speaker::removeRawEmbedding(const platform::text::UUID& segmentId) {
    const auto found = std::find_if(rawEmbeddings.begin(), rawEmbeddings.end(),
                                    [&](const RawEmbedding& raw) { return raw.segmentId() == segmentId; });
    if (found == rawEmbeddings.end()) return std::nullopt;
    // Copied out first, because erase invalidates the iterator.
    RawEmbedding removed = *found;
    rawEmbeddings.erase(found);
    recalculateMainEmbedding();
    return removed;
}

void Speaker::recalculateMainEmbedding() {
    // Pointers into the history spare copying the vectors; they are valid only while rawEmbeddings
    // is left unchanged.
    std::vector<const std::vector<float>*> embeddings;
    embeddings.reserve(rawEmbeddings.size());
    for (const RawEmbedding& raw : rawEmbeddings) embeddings.push_back(&raw.embedding());
    auto mean = speaker_vectors::normalizedMean(embeddings);
    // Without a mean the old print and updatedAt both stay, so removing the last history entry
    // does not wipe the voice print.
    if (!mean) return;
    currentEmbedding = std::move(*mean);
    updatedAt = std::chrono::system_clock::now();
}

void Speaker::updateMainEmbedding(float duration, const std::vector<float>& embedding,
                                  const platform::text::UUID& segmentId, float alpha) {
    // Checked here as well as in addRawEmbedding, so that a weak segment adds no duration and no
    // update count either.
    if (!carriesVoice(embedding)) return;
    const std::vector<float> normalized = VDSPOperations::l2Normalize(embedding);
    // This already resets currentEmbedding to the history mean with the new segment included, so
    // the blend below starts from that mean and not from the print held before the call.
    addRawEmbedding(RawEmbedding(segmentId, normalized, std::chrono::system_clock::now()));
    if (!normalized.empty() && currentEmbedding.size() == normalized.size()) {
        for (std::size_t i = 0; i < normalized.size(); ++i) {
            // With alpha 0.9, a mean component of 0.6 and a new one of 0.8 give 0.54 + 0.08 =
            // 0.62. The result is normalised again because a blend of two unit vectors is
            // generally shorter than one.
            currentEmbedding[i] = currentEmbedding[i] * alpha + normalized[i] * (1 - alpha);
        }
        currentEmbedding = VDSPOperations::l2Normalize(currentEmbedding);
    }
    // Reached even when the lengths differ and the blend was skipped: the segment still counts
    // towards the totals.
    this->duration += duration;
    updatedAt = std::chrono::system_clock::now();
    updateCount += 1;
}

void Speaker::mergeWith(const Speaker& other, const std::optional<std::string>& keepName) {
    std::vector<RawEmbedding> joined = rawEmbeddings;
    joined.insert(joined.end(), other.rawEmbeddings.begin(), other.rawEmbeddings.end());
    if (joined.size() > maxRawEmbeddings) {
        // Sorting serves only to choose what is dropped: 40 and 30 entries make 70, of which the
        // 20 with the earliest timestamps go. Being stable, it prefers this speaker's entries
        // where timestamps are equal.
        std::stable_sort(joined.begin(), joined.end(), [](const RawEmbedding& a, const RawEmbedding& b) {
            return a.timestamp() > b.timestamp();
        });
        joined.erase(joined.begin() + maxRawEmbeddings, joined.end());
    }
    rawEmbeddings = std::move(joined);
    duration += other.duration;
    if (keepName) name = *keepName;
    recalculateMainEmbedding();
    // Set here too, because recalculateMainEmbedding leaves the date alone when there is no mean.
    updatedAt = std::chrono::system_clock::now();
    updateCount += other.updateCount;
}

SendableSpeaker Speaker::toSendable() const { return SendableSpeaker(*this); }

void to_json(nlohmann::json& json, const Speaker& speaker) {
    nlohmann::json object = nlohmann::json::object();
    object["id"] = speaker.id();
    object["name"] = speaker.name;
    object["currentEmbedding"] = speaker_json::floats(speaker.currentEmbedding, "currentEmbedding");
    object["duration"] = json_fields::floatNumber(speaker.duration, "duration");
    object["createdAt"] = iso8601Text(speaker.createdAt);
    object["updatedAt"] = iso8601Text(speaker.updatedAt);
    object["updateCount"] = speaker.updateCount;
    nlohmann::json history = nlohmann::json::array();
    for (const RawEmbedding& raw : speaker.rawEmbeddings) history.push_back(raw);
    object["rawEmbeddings"] = std::move(history);
    object["isPermanent"] = speaker.isPermanent;
    json = std::move(object);
}

Speaker speakerFromJson(const nlohmann::json& json) {
    json_fields::requireObject(json, "an object of speaker");
    // The Decoded constructor sets just the id, avoiding the normalising and the current-time
    // defaults of the public one. Each field is then required from the JSON, and an exception
    // discards the half-filled local speaker.
    Speaker speaker(Speaker::Decoded{}, json_fields::requiredString(json, "id"));
    speaker.name = json_fields::requiredString(json, "name");
    speaker.currentEmbedding =
        json_fields::readFloats(json_fields::required(json, "currentEmbedding"), "currentEmbedding");
    speaker.duration = json_fields::requiredFloat(json, "duration");
    speaker.createdAt = speaker_json::requiredDate(json, "createdAt");
    speaker.updatedAt = speaker_json::requiredDate(json, "updatedAt");
    speaker.updateCount = json_fields::requiredInt(json, "updateCount");
    const nlohmann::json& history = json_fields::required(json, "rawEmbeddings");
    if (!history.is_array()) throw DecodingError::typeMismatch("rawEmbeddings", "an array of raw embeddings");
    // Appended directly: addRawEmbedding would drop weak entries, recompute the print just read
    // and overwrite updatedAt.
    for (const nlohmann::json& entry : history) speaker.rawEmbeddings.push_back(rawEmbeddingFromJson(entry));
    const nlohmann::json& permanent = json_fields::required(json, "isPermanent");
    if (!permanent.is_boolean()) throw DecodingError::typeMismatch("isPermanent", "a boolean");
    speaker.isPermanent = permanent.get<bool>();
    return speaker;
}

}  // namespace velora
