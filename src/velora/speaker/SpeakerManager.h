// The speaker memory: turns speaker embeddings (256 values) into speaker ids
// that stay stable for the life of the memory. An embedding joins the closest
// known speaker (refining its voice print when the match is close) or, when
// nothing is close enough and the speech is long enough, becomes a new speaker
// "1", "2", ... named "Speaker <id>". Callers may seed, protect (permanence),
// look up, merge and remove speakers and read statistics.
//
// Bad input is refused with a log line (category "SpeakerManager") and leaves
// the memory unchanged; nothing throws. Every call holds the memory's lock, so
// one memory may be shared by several threads; predicates run under that lock
// and must not call back into the same memory. Copies are independent snapshots.
//
// Invariant: the number of the next created speaker is above every
// decimal-integer id held, so a created speaker never replaces a stored one.
#pragma once

#include "platform/text/UUID.h"
#include "velora/shared/AppLogger.h"
#include "velora/speaker/Speaker.h"
#include "velora/speaker/SpeakerDate.h"
#include "velora/speaker/SpeakerInitializationMode.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace velora {

class SpeakerManager {
public:
    static constexpr std::size_t embeddingSize = 256;

    using SpeakerPredicate = std::function<bool(const Speaker&)>;

    struct SpeakerMatch {
        std::optional<std::string> id;  // none when no speaker is close enough
        float distance;                 // +infinity then

        bool operator==(const SpeakerMatch&) const = default;
    };

    struct MatchingSpeaker {
        std::string id;
        float distance;

        bool operator==(const MatchingSpeaker&) const = default;
    };

    struct MergeablePair {
        std::string speakerToMerge;
        std::string destination;

        bool operator==(const MergeablePair&) const = default;
    };

    struct GlobalSpeakerStats {
        int64_t totalSpeakers = 0;
        float totalDuration = 0;
        float averageConfidence = 0;  // mean update count / 10, at most 1
        int64_t speakersWithHistory = 0;

        bool operator==(const GlobalSpeakerStats&) const = default;
    };

    // speakerThreshold: distance (exclusive) below which an embedding joins a
    // speaker; embeddingThreshold: below which the match also refines the voice
    // print; minSpeechDuration: seconds needed to create a speaker.
    SpeakerManager(float speakerThreshold, float embeddingThreshold, float minSpeechDuration,
                   float minEmbeddingUpdateDuration);
    SpeakerManager(const SpeakerManager& other);
    SpeakerManager& operator=(const SpeakerManager& other);

    float speakerThreshold() const;
    void setSpeakerThreshold(float threshold);
    float embeddingThreshold() const;
    void setEmbeddingThreshold(float threshold);
    float minSpeechDuration() const;
    void setMinSpeechDuration(float seconds);
    // Carried for callers; nothing here reads it.
    float minEmbeddingUpdateDuration() const;
    void setMinEmbeddingUpdateDuration(float seconds);

    // The speaker the embedding was attached to or created as (a copy); none
    // for a refused embedding or speech too short to create a speaker.
    // `confidence` does not influence the result.
    std::optional<Speaker> assignSpeaker(const std::vector<float>& embedding, float speechDuration,
                                         float confidence = 1.0f,
                                         std::optional<float> speakerThreshold = std::nullopt);
    // The closest speaker when its distance is at most the threshold.
    SpeakerMatch findSpeaker(const std::vector<float>& embedding,
                             std::optional<float> speakerThreshold = std::nullopt) const;
    // Every speaker within the threshold, closest first.
    std::vector<MatchingSpeaker> findMatchingSpeakers(const std::vector<float>& embedding,
                                                      std::optional<float> speakerThreshold = std::nullopt) const;
    std::vector<std::string> findSpeakers(const SpeakerPredicate& predicate) const;

    void initializeKnownSpeakers(const std::vector<Speaker>& speakers,
                                 SpeakerInitializationMode mode = SpeakerInitializationMode::skip,
                                 bool preserveIfPermanent = true);
    void upsertSpeaker(const Speaker& speaker);
    void upsertSpeaker(const std::string& id, const std::optional<std::string>& name,
                       const std::vector<float>& currentEmbedding, float duration,
                       const std::vector<RawEmbedding>& rawEmbeddings, int64_t updateCount,
                       std::optional<SpeakerDate> createdAt, std::optional<SpeakerDate> updatedAt, bool isPermanent);

    void makeSpeakerPermanent(const std::string& id);
    void revokePermanence(const std::string& id);
    void resetPermanentFlags();

    void mergeSpeaker(const std::string& source, const std::string& destination,
                      const std::optional<std::string>& mergedName = std::nullopt, bool stopIfPermanent = true);
    std::vector<MergeablePair> findMergeablePairs(std::optional<float> speakerThreshold = std::nullopt,
                                                  bool excludeIfBothPermanent = true) const;

    void removeSpeaker(const std::string& id, bool keepIfPermanent = true);
    void removeSpeakersInactive(SpeakerDate since, bool keepIfPermanent = true);
    void removeSpeakersInactive(double seconds, bool keepIfPermanent = true);
    void removeSpeakers(const SpeakerPredicate& predicate, bool keepIfPermanent = true);
    void reset(bool keepIfPermanent = false);
    // Moves one history entry between speakers without touching their voice prints.
    bool reassignSegment(const platform::text::UUID& segmentId, const std::string& from, const std::string& to);

    bool hasSpeaker(const std::string& id) const;
    std::size_t speakerCount() const;
    std::vector<std::string> speakerIds() const;  // sorted as plain strings ("10" before "2")
    std::vector<std::string> permanentSpeakerIds() const;
    std::unordered_map<std::string, Speaker> getAllSpeakers() const;
    std::vector<Speaker> getSpeakerList() const;
    std::optional<Speaker> getSpeaker(const std::string& id) const;
    std::vector<std::string> getCurrentSpeakerNames() const;
    GlobalSpeakerStats getGlobalSpeakerStats() const;

private:
    std::pair<const Speaker*, float> findClosestSpeaker(const std::vector<float>& embedding) const;
    void updateExistingSpeaker(const std::string& id, const std::vector<float>& embedding, float duration,
                               float distance);
    std::optional<Speaker> createSpeaker(const std::vector<float>& embedding, float speechDuration, float distance);
    // Why a seeded or upserted voice print cannot be held; none when it can.
    static std::optional<std::string> embeddingProblem(const std::vector<float>& embedding);
    void resetLocked(bool keepIfPermanent);
    // The counter value after `number`, saturating instead of overflowing.
    static int64_t numberAfter(int64_t number);
    void recomputeIdCounter();
    void noteNumericId(const std::string& id);
    // Takes the lock itself; `selects` runs outside it.
    void removeWhere(const std::function<bool(const Speaker&)>& selects, bool keepIfPermanent,
                     const std::string& reason);
    std::vector<std::string> sortedIds(bool permanentOnly) const;

    mutable std::mutex mutex_;
    AppLogger logger_{"SpeakerManager"};
    std::unordered_map<std::string, Speaker> speakerDatabase_;
    int64_t nextSpeakerId_ = 1;
    int64_t highestSpeakerId_ = 0;
    float speakerThreshold_;
    float embeddingThreshold_;
    float minSpeechDuration_;
    float minEmbeddingUpdateDuration_;
};

}  // namespace velora
