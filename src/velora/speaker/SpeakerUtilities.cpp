/*
 * Holds the arithmetic and rules for voice embeddings: measuring distance, checking quality,
 * deciding on assignment, blending, and keeping or merging histories of raw embeddings. The
 * functions store no speakers and leave their arguments unchanged; results come back as new values
 * for the caller to apply. Most paths rest on two of them: cosineDistance ranks candidates, and
 * validateEmbedding screens a vector before it is normalised and used. Unusable input is answered
 * with infinity, false, an empty optional or a CreationFailure.
 */
#include "velora/speaker/SpeakerUtilities.h"

#include "velora/shared/AppLogger.h"
#include "velora/speaker/SpeakerLogText.h"
#include "velora/speaker/SpeakerVectors.h"
#include "velora/shared/VDSPOperations.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace velora {

namespace {

constexpr float speakerUtilitiesInfinity = std::numeric_limits<float>::infinity();
// Length that an embedding must exceed in the creation, update and history functions below.
constexpr float validationMagnitude = 0.1f;

// Built on first use, which C++ makes thread-safe, so it does not depend on the initialisation
// order of other static objects.
const AppLogger& logger() {
    static const AppLogger instance("SpeakerUtilities");
    return instance;
}

}  // namespace

// The values are matched to the fields by position, so reordering the struct's fields would
// silently change their meaning.
const SpeakerUtilities::AssignmentConfig SpeakerUtilities::AssignmentConfig::macOS{0.65f, 0.45f, 4.0f, 1.0f};
const SpeakerUtilities::AssignmentConfig SpeakerUtilities::AssignmentConfig::iOS{0.55f, 0.45f, 4.0f, 1.0f};
// Repeats the macOS numbers instead of referring to them, so a change to one does not reach the
// other.
const SpeakerUtilities::AssignmentConfig SpeakerUtilities::AssignmentConfig::current{0.65f, 0.45f, 4.0f, 1.0f};

SpeakerUtilities::SpeakerCreationParams::SpeakerCreationParams(std::string id, std::optional<std::string> name,
                                                               float duration, std::vector<float> embedding,
                                                               SpeakerDate createdAt, SpeakerDate updatedAt)
    : id(std::move(id)),
      duration(duration),
      embedding(std::move(embedding)),
      createdAt(createdAt),
      updatedAt(updatedAt) {
    // Uses this->id because the parameter of the same name has already been moved from. Only a
    // missing name gets the default; an empty string is kept as given.
    this->name = name ? std::move(*name) : "Speaker " + this->id;
}

// The result runs from 0 (same direction) through 1 (perpendicular) to 2 (opposite). Inputs that
// cannot be compared give infinity, so a search for the smallest distance passes over them.
float SpeakerUtilities::cosineDistance(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size() || a.empty()) {
        logger().error("Invalid embeddings: a.count=" + std::to_string(a.size()) +
                       ", b.count=" + std::to_string(b.size()));
        return speakerUtilitiesInfinity;
    }
    const float dot = speaker_vectors::dotProduct(a, b);
    const float squaresA = speaker_vectors::sumOfSquares(a);
    const float squaresB = speaker_vectors::sumOfSquares(b);
    // A zero vector has no direction, and its length would be a zero divisor below.
    if (squaresA <= 0 || squaresB <= 0) {
        logger().warning("Zero magnitude embedding detected");
        return speakerUtilitiesInfinity;
    }
    float similarity = 0;
    // Two vectors of nearly unit length need no square roots or division, as the dot product
    // already is the cosine. The tolerance applies to the squared length: 1.0008 takes this path,
    // 1.002 does not.
    if (std::fabs(squaresA - 1) <= 0.001f && std::fabs(squaresB - 1) <= 0.001f) {
        similarity = dot;
    } else {
        const float normA = std::sqrt(squaresA);
        const float normB = std::sqrt(squaresB);
        // Written as a negation so that a NaN norm, which slips past the <= 0 test above, is
        // caught here as well.
        if (!(normA > 0 && normB > 0)) {
            logger().warning("Zero magnitude after normalization guard");
            return speakerUtilitiesInfinity;
        }
        similarity = dot / (normA * normB);
    }
    // Rounding can push the cosine slightly out of range. A similarity of 1.0004 gives 0 instead
    // of a negative distance, and -1.0002 gives 2.
    if (similarity <= -1) return 2;
    return 1 - std::min(similarity, 1.0f);
}

// The length must be strictly above minMagnitude: with 0.1, {0.3, 0.4} has length 0.5 and passes,
// while {0.03, 0.04} has 0.05 and fails.
bool SpeakerUtilities::validateEmbedding(const std::vector<float>& embedding, float minMagnitude) {
    if (embedding.empty()) {
        logger().error("Empty embedding");
        return false;
    }
    const float magnitude = std::sqrt(speaker_vectors::sumOfSquares(embedding));
    // The negated comparison also refuses a NaN length, which is then logged as low magnitude.
    if (!(minMagnitude < magnitude)) {
        logger().warning("Low magnitude embedding: " + floatText(magnitude));
        return false;
    }
    // Still needed after the length test, because an infinite component gives an infinite length
    // that passes it.
    if (!speaker_vectors::allFinite(embedding)) {
        logger().error("Embedding contains NaN or Inf");
        return false;
    }
    return true;
}

// Take limits of 0.65 for assignment and 0.45 for update, and minimums of 4 s per speaker and 1 s
// per segment. Distance 0.5 with 5 s is assigned without an update, 0.4 with 5 s is assigned with
// one, and 0.5 with 0.5 s is refused as too short. Confidence turns negative once the distance
// exceeds 1.
SpeakerUtilities::AssignmentDecision SpeakerUtilities::shouldAssignSpeaker(float distance, float duration,
                                                                           const AssignmentConfig& config) {
    const float confidence = 1 - distance;
    // So near a match is assigned whatever the segment's length and the configured distance limit;
    // duration only decides whether the voice print is updated.
    if (distance < 0.2f) {
        return {true, duration >= config.minSpeakerDuration, confidence, "Very high confidence match"};
    }
    if (distance < config.maxDistanceForAssignment && duration >= config.minSegmentDuration) {
        const bool update = duration >= config.minSpeakerDuration && distance <= config.maxDistanceForUpdate;
        return {true, update, confidence, "Sufficient confidence and duration"};
    }
    // At this point a distance within the limit can only have failed on duration, so this one test
    // picks the right reason.
    const bool closeEnough = distance < config.maxDistanceForAssignment;
    return {false, false, confidence, closeEnough ? "Duration too short" : "Distance too far"};
}

// Ties go to the earlier candidate because the comparison is strict. The winner is returned as a
// copy; with no candidates, or none comparable, the result is none and infinity.
std::pair<std::optional<Speaker>, float> SpeakerUtilities::findClosestSpeaker(const std::vector<float>& embedding,
                                                                              const std::vector<Speaker>& candidates) {
    const Speaker* closest = nullptr;
    float best = speakerUtilitiesInfinity;
    for (const Speaker& candidate : candidates) {
        const float distance = cosineDistance(embedding, candidate.currentEmbedding);
        if (distance < best) {
            best = distance;
            closest = &candidate;
        }
    }
    if (!closest) return {std::nullopt, speakerUtilitiesInfinity};
    return {*closest, best};
}

SpeakerUtilities::SpeakerCreationResult SpeakerUtilities::validateSpeakerCreation(
    const std::string& id, const std::optional<std::string>& name, float duration,
    const std::vector<float>& embedding, const AssignmentConfig& config) {
    // Negated so that a NaN duration is refused too.
    if (!(duration >= config.minSpeakerDuration)) {
        return CreationFailure{"Duration " + floatText(duration) + " < minimum " +
                               floatText(config.minSpeakerDuration)};
    }
    if (!validateEmbedding(embedding, validationMagnitude)) {
        return CreationFailure{"Invalid embedding: failed quality checks"};
    }
    const SpeakerDate now = std::chrono::system_clock::now();
    // Normalising comes after validation, because a normalised vector no longer shows whether the
    // original was too weak.
    return SpeakerCreationParams(id, name, duration, VDSPOperations::l2Normalize(embedding), now, now);
}

// Only builds the object: it is not stored anywhere, and the id is not checked against existing
// speakers.
std::optional<Speaker> SpeakerUtilities::createSpeaker(const std::string& id, const std::optional<std::string>& name,
                                                       float duration, const std::vector<float>& embedding,
                                                       const AssignmentConfig& config) {
    SpeakerCreationResult result = validateSpeakerCreation(id, name, duration, embedding, config);
    if (const auto* failure = std::get_if<CreationFailure>(&result)) {
        logger().error("Failed to create speaker: " + failure->reason);
        return std::nullopt;
    }
    const auto& params = std::get<SpeakerCreationParams>(result);
    return Speaker(params.id, params.name, params.embedding, params.duration, params.createdAt, params.updatedAt,
                   false);
}

// Both vectors are normalised first, so alpha weighs directions and not loudness or scale. With
// alpha 0.9, current {2, 0} and new {0, 1} become {1, 0} and {0, 1}, blend to {0.9, 0.1} and end
// as about {0.994, 0.110}.
std::optional<std::vector<float>> SpeakerUtilities::updateEmbedding(const std::vector<float>& current,
                                                                    const std::vector<float>& newEmbedding,
                                                                    float alpha) {
    if (current.empty() || current.size() != newEmbedding.size() ||
        !validateEmbedding(newEmbedding, validationMagnitude)) {
        logger().error("Invalid embeddings for update");
        return std::nullopt;
    }
    const std::vector<float> normalizedCurrent = VDSPOperations::l2Normalize(current);
    const std::vector<float> normalizedNew = VDSPOperations::l2Normalize(newEmbedding);
    std::vector<float> blended(current.size());
    for (std::size_t i = 0; i < blended.size(); ++i) {
        blended[i] = normalizedCurrent[i] * alpha + normalizedNew[i] * (1 - alpha);
    }
    // A blend of two different unit vectors is shorter than 1 for alpha between 0 and 1, so its
    // length has to be restored.
    return VDSPOperations::l2Normalize(blended);
}

std::optional<SpeakerUtilities::RawEmbeddingAddition> SpeakerUtilities::addRawEmbedding(
    const std::vector<RawEmbedding>& history, const platform::text::UUID& segmentId,
    const std::vector<float>& embedding, SpeakerDate timestamp, std::size_t maxCapacity) {
    if (!validateEmbedding(embedding, validationMagnitude)) {
        logger().warning("Invalid embedding for segment " + segmentId.uuidString());
        return std::nullopt;
    }
    // At least 1, since a capacity of 0 would make the next step erase from an empty history.
    const std::size_t capacity = std::max<std::size_t>(maxCapacity, 1);
    // The flag looks at the history before the addition: adding a second entry leaves it false,
    // adding a third sets it.
    RawEmbeddingAddition addition{history, history.size() > 1};
    // Makes room before appending: with capacity 50 and 50 entries, the front one goes and the new
    // one brings the count back to 50.
    if (addition.updated.size() >= capacity) addition.updated.erase(addition.updated.begin());
    addition.updated.emplace_back(segmentId, embedding, timestamp);
    return addition;
}

// Removes just the first entry with this id. If there is none, the history comes back unchanged
// with nothing removed and no recalculation.
SpeakerUtilities::RawEmbeddingRemoval SpeakerUtilities::removeRawEmbedding(const std::vector<RawEmbedding>& history,
                                                                           const platform::text::UUID& segmentId) {
    RawEmbeddingRemoval removal{history, std::nullopt, false};
    const auto found = std::find_if(removal.updated.begin(), removal.updated.end(),
                                    [&](const RawEmbedding& raw) { return raw.segmentId() == segmentId; });
    if (found == removal.updated.end()) return removal;
    // Copied out first, because erase destroys the entry and invalidates the iterator.
    removal.removed = *found;
    removal.updated.erase(found);
    // With no entries left there is nothing to recalculate a voice print from.
    removal.shouldRecalculate = !removal.updated.empty();
    return removal;
}

std::optional<SpeakerUtilities::SpeakerUpdateResult> SpeakerUtilities::updateSpeakerWithSegment(
    const std::vector<float>& currentMainEmbedding, const std::vector<RawEmbedding>& currentRawEmbeddings,
    float currentDuration, const std::vector<float>& segmentEmbedding, float segmentDuration,
    const platform::text::UUID& segmentId, float alpha, float minSegmentDuration) {
    if (!(segmentDuration >= minSegmentDuration) || !validateEmbedding(segmentEmbedding, validationMagnitude)) {
        return std::nullopt;
    }
    const std::vector<float> normalized = VDSPOperations::l2Normalize(segmentEmbedding);
    // The history receives the normalised vector, not the segment's original one, and is limited
    // to 50 entries here.
    auto addition =
        addRawEmbedding(currentRawEmbeddings, segmentId, normalized, std::chrono::system_clock::now(), 50);
    if (!addition) return std::nullopt;
    // The new main embedding is itself optional: if the stored one is empty or of another size it
    // is none, while history and duration still include the segment. Callers must check it before
    // replacing their voice print.
    return SpeakerUpdateResult{updateEmbedding(currentMainEmbedding, normalized, alpha), std::move(addition->updated),
                               currentDuration + segmentDuration, addition->shouldRecalculate};
}

SpeakerUtilities::MergeResult SpeakerUtilities::mergeSpeakers(const std::vector<RawEmbedding>& speaker1Raw,
                                                              float speaker1Duration,
                                                              const std::vector<RawEmbedding>& speaker2Raw,
                                                              float speaker2Duration, std::size_t maxCapacity) {
    std::vector<RawEmbedding> joined = speaker1Raw;
    joined.insert(joined.end(), speaker2Raw.begin(), speaker2Raw.end());
    // Sorting happens only when something has to go; otherwise speaker1's entries stay ahead of
    // speaker2's in their old order. Merging 30 and 30 entries with a capacity of 50 drops the 10
    // oldest.
    if (joined.size() > maxCapacity) {
        // Newest first, so the cut below removes the oldest entries. Equal timestamps favour
        // speaker1, whose entries were joined first.
        std::stable_sort(joined.begin(), joined.end(), [](const RawEmbedding& a, const RawEmbedding& b) {
            return a.timestamp() > b.timestamp();
        });
        joined.erase(joined.begin() + static_cast<std::ptrdiff_t>(maxCapacity), joined.end());
    }
    std::vector<std::vector<float>> embeddings;
    embeddings.reserve(joined.size());
    for (const RawEmbedding& raw : joined) embeddings.push_back(raw.embedding());
    auto mainEmbedding = averageEmbeddings(embeddings);
    // The durations are summed in full even when history entries were dropped, whereas the main
    // embedding is averaged from the kept entries alone.
    return MergeResult{std::move(joined), speaker1Duration + speaker2Duration, std::move(mainEmbedding)};
}

// Passes pointers to avoid copying the vectors; they refer to the caller's data and are used only
// during this call.
std::optional<std::vector<float>> SpeakerUtilities::averageEmbeddings(
    const std::vector<std::vector<float>>& embeddings) {
    std::vector<const std::vector<float>*> pointers;
    pointers.reserve(embeddings.size());
    for (const auto& embedding : embeddings) pointers.push_back(&embedding);
    return speaker_vectors::normalizedMean(pointers);
}

}  // namespace velora
