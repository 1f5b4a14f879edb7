// Stateless operations on embeddings and speaker records: the cosine distance
// every comparison of the speaker memory uses, an embedding quality check, an
// assignment policy, and copy-in, copy-out forms of speaker creation, blending,
// history upkeep and merging for callers that keep their own speaker state.
// Failures are results (+infinity, false, none, failure), each with a log line
// in category "SpeakerUtilities"; nothing throws and no input is changed.
#pragma once

#include "platform/text/UUID.h"
#include "velora/speaker/RawEmbedding.h"
#include "velora/speaker/Speaker.h"
#include "velora/speaker/SpeakerDate.h"

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace velora {

class SpeakerUtilities {
public:
    SpeakerUtilities() = delete;

    struct AssignmentConfig {
        float maxDistanceForAssignment;  // a segment may join a speaker below this distance
        float maxDistanceForUpdate;      // ... and may also update it up to this one
        float minSpeakerDuration;        // seconds needed to create or update a speaker
        float minSegmentDuration;        // seconds a segment needs to be assigned at all

        static const AssignmentConfig macOS;
        static const AssignmentConfig iOS;
        // The preset of the running platform (a desktop one here).
        static const AssignmentConfig current;

        bool operator==(const AssignmentConfig&) const = default;
    };

    struct AssignmentDecision {
        bool shouldAssign;
        bool shouldUpdate;
        float confidence;  // 1 − distance
        std::string reason;

        bool operator==(const AssignmentDecision&) const = default;
    };

    struct SpeakerCreationParams {
        // A missing name becomes "Speaker <id>".
        SpeakerCreationParams(std::string id, std::optional<std::string> name, float duration,
                              std::vector<float> embedding, SpeakerDate createdAt, SpeakerDate updatedAt);

        std::string id;
        std::string name;
        float duration;
        std::vector<float> embedding;
        SpeakerDate createdAt;
        SpeakerDate updatedAt;
    };

    struct CreationFailure {
        std::string reason;
    };
    using SpeakerCreationResult = std::variant<SpeakerCreationParams, CreationFailure>;

    struct SpeakerUpdateResult {
        std::optional<std::vector<float>> updatedMainEmbedding;
        std::vector<RawEmbedding> updatedRawEmbeddings;
        float updatedDuration;
        bool shouldRecalculate;
    };

    struct RawEmbeddingAddition {
        std::vector<RawEmbedding> updated;
        bool shouldRecalculate;
    };

    struct RawEmbeddingRemoval {
        std::vector<RawEmbedding> updated;
        std::optional<RawEmbedding> removed;
        bool shouldRecalculate;
    };

    struct MergeResult {
        std::vector<RawEmbedding> mergedRaw;
        float mergedDuration;
        std::optional<std::vector<float>> newMainEmbedding;
    };

    // In [0, 2] (0 same direction, 2 opposite); +infinity for vectors of
    // different or zero length and for zero vectors.
    static float cosineDistance(const std::vector<float>& a, const std::vector<float>& b);
    // Not empty, norm above minMagnitude, every element finite.
    static bool validateEmbedding(const std::vector<float>& embedding, float minMagnitude = 0.1f);
    static AssignmentDecision shouldAssignSpeaker(float distance, float duration, const AssignmentConfig& config);
    // The strictly closest candidate (the earlier one on ties) and its distance;
    // none and +infinity when no candidate has a finite distance.
    static std::pair<std::optional<Speaker>, float> findClosestSpeaker(const std::vector<float>& embedding,
                                                                       const std::vector<Speaker>& candidates);
    static SpeakerCreationResult validateSpeakerCreation(const std::string& id, const std::optional<std::string>& name,
                                                         float duration, const std::vector<float>& embedding,
                                                         const AssignmentConfig& config);
    static std::optional<Speaker> createSpeaker(const std::string& id, const std::optional<std::string>& name,
                                                float duration, const std::vector<float>& embedding,
                                                const AssignmentConfig& config);
    // normalise(alpha × normalise(current) + (1 − alpha) × normalise(new)).
    static std::optional<std::vector<float>> updateEmbedding(const std::vector<float>& current,
                                                             const std::vector<float>& newEmbedding, float alpha);
    // maxCapacity below 1 counts as 1.
    static std::optional<RawEmbeddingAddition> addRawEmbedding(const std::vector<RawEmbedding>& history,
                                                               const platform::text::UUID& segmentId,
                                                               const std::vector<float>& embedding,
                                                               SpeakerDate timestamp, std::size_t maxCapacity = 50);
    static RawEmbeddingRemoval removeRawEmbedding(const std::vector<RawEmbedding>& history,
                                                  const platform::text::UUID& segmentId);
    static std::optional<SpeakerUpdateResult> updateSpeakerWithSegment(
        const std::vector<float>& currentMainEmbedding, const std::vector<RawEmbedding>& currentRawEmbeddings,
        float currentDuration, const std::vector<float>& segmentEmbedding, float segmentDuration,
        const platform::text::UUID& segmentId, float alpha = 0.9f, float minSegmentDuration = 1.0f);
    static MergeResult mergeSpeakers(const std::vector<RawEmbedding>& speaker1Raw, float speaker1Duration,
                                     const std::vector<RawEmbedding>& speaker2Raw, float speaker2Duration,
                                     std::size_t maxCapacity = 50);
    // The element-wise mean of the vectors as long as the first, L2-normalised.
    static std::optional<std::vector<float>> averageEmbeddings(const std::vector<std::vector<float>>& embeddings);
};

}  // namespace velora
