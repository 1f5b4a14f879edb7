// One voice the speaker memory has met or been taught: a running voice print
// (L2-normalised main embedding), a bounded history of the segment embeddings
// it was built from, the speech time attributed to it and a permanence flag
// that protects it from automatic removal and merging.
//
// Two speakers are equal when their ids are equal, whatever their other fields.
#pragma once

#include "platform/text/UUID.h"
#include "velora/speaker/RawEmbedding.h"
#include "velora/speaker/SpeakerDate.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velora {

class SendableSpeaker;

class Speaker {
public:
    // History entries kept by addRawEmbedding, updateMainEmbedding and mergeWith.
    static constexpr std::size_t maxRawEmbeddings = 50;
    // Embeddings whose sum of squares is not above this carry no voice and are ignored.
    static constexpr float minimumEmbeddingEnergy = 0.01f;

    // A missing id becomes a new random UUID's text, a missing name the id, a
    // missing date the current time (one reading for both); the embedding is
    // stored L2-normalised.
    Speaker(std::optional<std::string> id, std::optional<std::string> name, const std::vector<float>& currentEmbedding,
            float duration = 0, std::optional<SpeakerDate> createdAt = std::nullopt,
            std::optional<SpeakerDate> updatedAt = std::nullopt, bool isPermanent = false);

    const std::string& id() const { return id_; }

    std::string name;
    std::vector<float> currentEmbedding;
    float duration = 0;
    SpeakerDate createdAt;
    SpeakerDate updatedAt;
    int64_t updateCount = 1;
    std::vector<RawEmbedding> rawEmbeddings;  // oldest first
    bool isPermanent = false;

    // Appends under the 50-entry cap (dropping the oldest) and recalculates the
    // main embedding; a weak embedding changes nothing.
    void addRawEmbedding(const RawEmbedding& raw);
    // Removes the first entry of that segment and recalculates; none when absent.
    std::optional<RawEmbedding> removeRawEmbedding(const platform::text::UUID& segmentId);
    // Main embedding := normalised mean of the history entries as long as the
    // first one; nothing happens for an empty history.
    void recalculateMainEmbedding();
    // Records the segment and blends it in: normalise(alpha × history mean +
    // (1 − alpha) × normalised embedding); adds the duration and counts the
    // update. A weak embedding changes nothing at all.
    void updateMainEmbedding(float duration, const std::vector<float>& embedding,
                             const platform::text::UUID& segmentId, float alpha);
    // Takes over the other's history (the newest 50 when more), duration and
    // update count; its id, dates and permanence are not taken over.
    void mergeWith(const Speaker& other, const std::optional<std::string>& keepName = std::nullopt);

    SendableSpeaker toSendable() const;

    bool operator==(const Speaker& other) const { return id_ == other.id_; }

private:
    friend Speaker speakerFromJson(const nlohmann::json& json);
    struct Decoded {};
    Speaker(Decoded, std::string id) : id_(std::move(id)) {}

    std::string id_;
};

// JSON keys are the field names ("id", "name", "currentEmbedding", "duration",
// "createdAt", "updatedAt", "updateCount", "rawEmbeddings", "isPermanent"),
// dates as ISO 8601 UTC with milliseconds; all required; vectors are read as
// they are. Failures are DecodingError / EncodingError naming the key.
void to_json(nlohmann::json& json, const Speaker& speaker);
Speaker speakerFromJson(const nlohmann::json& json);

}  // namespace velora

template <>
struct std::hash<velora::Speaker> {
    std::size_t operator()(const velora::Speaker& speaker) const noexcept {
        return std::hash<std::string>{}(speaker.id());
    }
};

template <>
struct nlohmann::adl_serializer<velora::Speaker> {
    static velora::Speaker from_json(const nlohmann::json& json) { return velora::speakerFromJson(json); }
    static void to_json(nlohmann::json& json, const velora::Speaker& speaker) { velora::to_json(json, speaker); }
};
