/*
 * Keeps a map of speakers under one mutex and decides, for an incoming embedding, whether it joins
 * a known speaker or starts a new one. assignSpeaker drives this: it checks the input, normalises
 * the embedding, asks findClosestSpeaker for the nearest entry, then hands over to
 * updateExistingSpeaker or createSpeaker. These helpers and sortedIds take no lock and rely on the
 * caller holding it, because one thread cannot lock a std::mutex twice. Lookups hand out copies,
 * so a result stays valid but does not follow later changes.
 */
#include "velora/speaker/SpeakerManager.h"

#include "platform/text/NumberFormat.h"
#include "velora/speaker/SpeakerLogText.h"
#include "velora/speaker/SpeakerUtilities.h"
#include "velora/speaker/SpeakerVectors.h"
#include "velora/shared/VDSPOperations.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace velora {

namespace {

constexpr float infinity = std::numeric_limits<float>::infinity();
// How much of the old voice print a refining match keeps.
constexpr float blendAlpha = 0.9f;

}  // namespace

// Adding 1 to the largest int64_t would be signed overflow, which is undefined. At that value the
// counter stays put, so createSpeaker can hand the number out while it is free and refuses once it
// finds it taken.
int64_t SpeakerManager::numberAfter(int64_t number) {
    return number == std::numeric_limits<int64_t>::max() ? number : number + 1;
}

SpeakerManager::SpeakerManager(float speakerThreshold, float embeddingThreshold, float minSpeechDuration,
                               float minEmbeddingUpdateDuration)
    : speakerThreshold_(speakerThreshold),
      embeddingThreshold_(embeddingThreshold),
      minSpeechDuration_(minSpeechDuration),
      minEmbeddingUpdateDuration_(minEmbeddingUpdateDuration) {}

// The members are assigned in the body, not in an initialiser list, so that other.mutex_ is
// already held when they are read. The new object has its own mutex and logger. Both id counters
// travel with the map; otherwise the copy would count from 1 again and meet ids it already holds.
SpeakerManager::SpeakerManager(const SpeakerManager& other) {
    std::lock_guard lock(other.mutex_);
    speakerDatabase_ = other.speakerDatabase_;
    nextSpeakerId_ = other.nextSpeakerId_;
    highestSpeakerId_ = other.highestSpeakerId_;
    speakerThreshold_ = other.speakerThreshold_;
    embeddingThreshold_ = other.embeddingThreshold_;
    minSpeechDuration_ = other.minSpeechDuration_;
    minEmbeddingUpdateDuration_ = other.minEmbeddingUpdateDuration_;
}

SpeakerManager& SpeakerManager::operator=(const SpeakerManager& other) {
    // Without this check scoped_lock would be given the same mutex twice, which std::mutex does
    // not allow.
    if (this == &other) return *this;
    // Both mutexes are taken with deadlock avoidance, so a = b on one thread and b = a on another
    // cannot block each other for good.
    std::scoped_lock lock(mutex_, other.mutex_);
    speakerDatabase_ = other.speakerDatabase_;
    nextSpeakerId_ = other.nextSpeakerId_;
    highestSpeakerId_ = other.highestSpeakerId_;
    speakerThreshold_ = other.speakerThreshold_;
    embeddingThreshold_ = other.embeddingThreshold_;
    minSpeechDuration_ = other.minSpeechDuration_;
    minEmbeddingUpdateDuration_ = other.minEmbeddingUpdateDuration_;
    return *this;
}

// Even a single float is read under the lock, since a setter on another thread could write it at
// the same moment.
float SpeakerManager::speakerThreshold() const {
    std::lock_guard lock(mutex_);
    return speakerThreshold_;
}

// Applies to calls that take the lock afterwards; speakers already stored are not compared again.
void SpeakerManager::setSpeakerThreshold(float threshold) {
    std::lock_guard lock(mutex_);
    speakerThreshold_ = threshold;
}

float SpeakerManager::embeddingThreshold() const {
    std::lock_guard lock(mutex_);
    return embeddingThreshold_;
}

void SpeakerManager::setEmbeddingThreshold(float threshold) {
    std::lock_guard lock(mutex_);
    embeddingThreshold_ = threshold;
}

float SpeakerManager::minSpeechDuration() const {
    std::lock_guard lock(mutex_);
    return minSpeechDuration_;
}

void SpeakerManager::setMinSpeechDuration(float seconds) {
    std::lock_guard lock(mutex_);
    minSpeechDuration_ = seconds;
}

float SpeakerManager::minEmbeddingUpdateDuration() const {
    std::lock_guard lock(mutex_);
    return minEmbeddingUpdateDuration_;
}

void SpeakerManager::setMinEmbeddingUpdateDuration(float seconds) {
    std::lock_guard lock(mutex_);
    minEmbeddingUpdateDuration_ = seconds;
}

std::optional<Speaker> SpeakerManager::assignSpeaker(const std::vector<float>& embedding, float speechDuration,
                                                     float /*confidence*/, std::optional<float> speakerThreshold) {
    std::lock_guard lock(mutex_);
    if (embedding.size() != embeddingSize) {
        logger_.error("Invalid embedding size: " + std::to_string(embedding.size()));
        return std::nullopt;
    }
    // A NaN would make every distance NaN and slip past all comparisons into a new speaker.
    if (!speaker_vectors::allFinite(embedding)) {
        logger_.error("Invalid embedding: contains NaN or Inf");
        return std::nullopt;
    }
    // A NaN or infinite duration could otherwise be added to a matched speaker's total and stay
    // there.
    if (!std::isfinite(speechDuration)) {
        logger_.error("Invalid speech duration: " + floatText(speechDuration));
        return std::nullopt;
    }
    const std::vector<float> normalized = VDSPOperations::l2Normalize(embedding);
    // A threshold passed with the call wins over the stored one but does not replace it.
    const float threshold = speakerThreshold.value_or(speakerThreshold_);
    const auto [closest, distance] = findClosestSpeaker(normalized);
    // With a speaker threshold of 0.65 and an embedding threshold of 0.45, a distance of 0.30
    // joins and may refine the voice print, 0.50 joins and only adds time, and 0.65 or more goes
    // on to the creation check. An empty map gives a null pointer and ends up there too.
    if (closest && distance < threshold) {
        const std::string id = closest->id();
        updateExistingSpeaker(id, normalized, speechDuration, distance);
        // Looked up after the update, so the returned copy carries the new values.
        return speakerDatabase_.at(id);
    }
    // The minimum is inclusive and limits creation only; shorter speech can still join a known
    // speaker above.
    if (speechDuration >= minSpeechDuration_) return createSpeaker(normalized, speechDuration, distance);
    logger_.debug("Audio segment too short (" + floatText(speechDuration) + "s) to create new speaker");
    return std::nullopt;
}

// With the counter at 3 this stores id "3" named "Speaker 3" and moves the counter to 4. The
// distance serves only the log line and is infinity for the first speaker.
std::optional<Speaker> SpeakerManager::createSpeaker(const std::vector<float>& embedding, float speechDuration,
                                                     float distance) {
    const std::string id = std::to_string(nextSpeakerId_);
    // Only reachable once the counter has saturated at the largest 64-bit number.
    if (speakerDatabase_.contains(id)) {
        logger_.error("Cannot create a new speaker: id " + id + " is already taken");
        return std::nullopt;
    }
    // Both counters move only after the check above, so a refused creation changes nothing.
    highestSpeakerId_ = std::max(highestSpeakerId_, nextSpeakerId_);
    nextSpeakerId_ = numberAfter(nextSpeakerId_);
    const SpeakerDate now = std::chrono::system_clock::now();
    Speaker speaker(id, "Speaker " + id, embedding, speechDuration, now, now, false);
    speaker.addRawEmbedding(RawEmbedding(platform::text::UUID::random(), embedding, now));
    auto stored = speakerDatabase_.insert_or_assign(id, std::move(speaker)).first;
    logger_.info("Created new speaker " + id + " (distance to closest: " + floatText(distance) + ")");
    return stored->second;
}

// The search starts at infinity and compares strictly, so an entry with an infinite or NaN
// distance is never picked and the pointer stays null if there is no other. Ties keep the entry
// visited first, in unspecified map order. The pointer leads into the map, so it may be used only
// while the lock is held.
std::pair<const Speaker*, float> SpeakerManager::findClosestSpeaker(const std::vector<float>& embedding) const {
    const Speaker* closest = nullptr;
    float best = infinity;
    for (const auto& [id, speaker] : speakerDatabase_) {
        const float distance = SpeakerUtilities::cosineDistance(embedding, speaker.currentEmbedding);
        if (distance < best) {
            best = distance;
            closest = &speaker;
        }
    }
    return {closest, best};
}

void SpeakerManager::updateExistingSpeaker(const std::string& id, const std::vector<float>& embedding, float duration,
                                           float distance) {
    auto found = speakerDatabase_.find(id);
    if (found == speakerDatabase_.end()) {
        logger_.error("Speaker " + id + " not found in database");
        return;
    }
    Speaker& speaker = found->second;
    if (distance < embeddingThreshold_) {
        // The limit is compared with the sum of squares, not with the length, so no square root is
        // needed.
        if (speaker_vectors::sumOfSquares(embedding) > Speaker::minimumEmbeddingEnergy) {
            speaker.updateMainEmbedding(duration, embedding, platform::text::UUID::random(), blendAlpha);
        }
        return;
    }
    // A looser match counts the speech time but leaves the voice print alone, so a doubtful
    // embedding cannot pull it towards another voice.
    speaker.duration += duration;
    speaker.updatedAt = std::chrono::system_clock::now();
}

SpeakerManager::SpeakerMatch SpeakerManager::findSpeaker(const std::vector<float>& embedding,
                                                         std::optional<float> speakerThreshold) const {
    std::lock_guard lock(mutex_);
    const auto [closest, distance] = findClosestSpeaker(embedding);
    // Inclusive here but exclusive in assignSpeaker: at a distance equal to the threshold this
    // reports a speaker that assignSpeaker would not join. An embedding of the wrong size is
    // infinitely far from every speaker and so gives no match.
    if (closest && distance <= speakerThreshold.value_or(speakerThreshold_)) return {closest->id(), distance};
    return {std::nullopt, infinity};
}

std::vector<SpeakerManager::MatchingSpeaker> SpeakerManager::findMatchingSpeakers(
    const std::vector<float>& embedding, std::optional<float> speakerThreshold) const {
    std::lock_guard lock(mutex_);
    const float threshold = speakerThreshold.value_or(speakerThreshold_);
    std::vector<MatchingSpeaker> matches;
    for (const auto& [id, speaker] : speakerDatabase_) {
        const float distance = SpeakerUtilities::cosineDistance(embedding, speaker.currentEmbedding);
        if (distance <= threshold) matches.push_back({id, distance});
    }
    // The comparator needs distances without NaN, and the test above guarantees that because NaN
    // fails <=. Equal distances keep the map's unspecified order.
    std::stable_sort(matches.begin(), matches.end(),
                     [](const MatchingSpeaker& a, const MatchingSpeaker& b) { return a.distance < b.distance; });
    return matches;
}

std::vector<std::string> SpeakerManager::findSpeakers(const SpeakerPredicate& predicate) const {
    // The caller's predicate runs on copies, outside the lock, so it may read
    // this memory itself.
    std::vector<std::string> ids;
    // The copied map lives until the loop ends. A speaker that another thread removes meanwhile
    // can still appear in the result.
    for (const auto& [id, speaker] : getAllSpeakers()) {
        if (predicate(speaker)) ids.push_back(id);
    }
    return ids;
}

bool SpeakerManager::hasSpeaker(const std::string& id) const {
    std::lock_guard lock(mutex_);
    return speakerDatabase_.contains(id);
}

std::size_t SpeakerManager::speakerCount() const {
    std::lock_guard lock(mutex_);
    return speakerDatabase_.size();
}

// Sorting gives a repeatable order, which the unordered map does not.
std::vector<std::string> SpeakerManager::sortedIds(bool permanentOnly) const {
    std::vector<std::string> ids;
    for (const auto& [id, speaker] : speakerDatabase_) {
        if (!permanentOnly || speaker.isPermanent) ids.push_back(id);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::vector<std::string> SpeakerManager::speakerIds() const {
    std::lock_guard lock(mutex_);
    return sortedIds(false);
}

std::vector<std::string> SpeakerManager::permanentSpeakerIds() const {
    std::lock_guard lock(mutex_);
    return sortedIds(true);
}

// Returns ids, not display names. It must not lock here, because speakerIds takes the same mutex.
std::vector<std::string> SpeakerManager::getCurrentSpeakerNames() const { return speakerIds(); }

std::unordered_map<std::string, Speaker> SpeakerManager::getAllSpeakers() const {
    std::lock_guard lock(mutex_);
    return speakerDatabase_;
}

std::vector<Speaker> SpeakerManager::getSpeakerList() const {
    std::lock_guard lock(mutex_);
    std::vector<Speaker> speakers;
    speakers.reserve(speakerDatabase_.size());
    for (const auto& [id, speaker] : speakerDatabase_) speakers.push_back(speaker);
    return speakers;
}

std::optional<Speaker> SpeakerManager::getSpeaker(const std::string& id) const {
    std::lock_guard lock(mutex_);
    const auto found = speakerDatabase_.find(id);
    if (found == speakerDatabase_.end()) return std::nullopt;
    return found->second;
}

SpeakerManager::GlobalSpeakerStats SpeakerManager::getGlobalSpeakerStats() const {
    std::lock_guard lock(mutex_);
    // Leaves before the division by the speaker count, which would be 0 / 0 for an empty map.
    if (speakerDatabase_.empty()) return {};
    GlobalSpeakerStats stats;
    stats.totalSpeakers = static_cast<int64_t>(speakerDatabase_.size());
    double updates = 0;
    for (const auto& [id, speaker] : speakerDatabase_) {
        stats.totalDuration += speaker.duration;
        updates += static_cast<double>(speaker.updateCount);
        if (!speaker.rawEmbeddings.empty()) ++stats.speakersWithHistory;
    }
    // Two speakers with 4 and 8 updates have a mean of 6 and score 0.6; from a mean of 10 upwards
    // the returned value is capped at 1.
    const float average = static_cast<float>(updates / static_cast<double>(stats.totalSpeakers) / 10.0);
    stats.averageConfidence = std::min(average, 1.0f);
    logger_.info("Global stats - Speakers: " + std::to_string(stats.totalSpeakers) +
                 ", Duration: " + platform::text::formatFixed(stats.totalDuration, 1) +
                 "s, Avg confidence: " + platform::text::formatFixed(average, 2) +
                 ", With history: " + std::to_string(stats.speakersWithHistory));
    return stats;
}

}  // namespace velora
