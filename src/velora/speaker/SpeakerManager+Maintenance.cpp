// Seeding, upserting, permanence, merging, removal and resets of the speaker memory.
#include "velora/speaker/SpeakerManager.h"

#include "velora/speaker/SpeakerUtilities.h"
#include "velora/speaker/SpeakerVectors.h"

#include <algorithm>
#include <chrono>
#include <limits>

namespace velora {

// Gives the reason an embedding may not be stored, or none when it may; callers append the text to
// their log line. Size is tested first, so a vector that is both too short and not finite is
// reported by its size.
std::optional<std::string> SpeakerManager::embeddingProblem(const std::vector<float>& embedding) {
    if (embedding.size() != embeddingSize) return "invalid embedding size: " + std::to_string(embedding.size());
    if (!speaker_vectors::allFinite(embedding)) return "embedding contains NaN or Inf";
    return std::nullopt;
}

// Works both counters out afresh from the held ids, so they can fall as well as rise. Ids "3",
// "12" and "guest" give a highest of 12, and the next id follows from that. The callers hold
// mutex_ already.
void SpeakerManager::recomputeIdCounter() {
    // Created ids stay positive even when only negative numeric ids are held.
    int64_t highest = 0;
    for (const auto& [id, speaker] : speakerDatabase_) {
        if (auto number = speaker_vectors::decimalSpeakerNumber(id)) highest = std::max(highest, *number);
    }
    highestSpeakerId_ = highest;
    nextSpeakerId_ = numberAfter(highest);
}

// The cheap counterpart of recomputeIdCounter for a single added id: it can only raise the
// counters. With a highest of 12, "7" leaves it at 12 and "20" makes it 20; an id that is no
// number changes nothing.
void SpeakerManager::noteNumericId(const std::string& id) {
    const auto number = speaker_vectors::decimalSpeakerNumber(id);
    if (!number) return;
    highestSpeakerId_ = std::max(highestSpeakerId_, *number);
    nextSpeakerId_ = std::max(nextSpeakerId_, numberAfter(*number));
}

void SpeakerManager::initializeKnownSpeakers(const std::vector<Speaker>& speakers, SpeakerInitializationMode mode,
                                             bool preserveIfPermanent) {
    std::lock_guard lock(mutex_);
    // resetLocked is used because mutex_ is already held. With preserveIfPermanent the permanent
    // speakers survive this, and a seeded speaker with such an id then reaches the last branch
    // below, where it is skipped.
    if (mode == SpeakerInitializationMode::reset) resetLocked(preserveIfPermanent);
    for (const Speaker& speaker : speakers) {
        const std::string& id = speaker.id();
        // Tested before the lookup, so an unusable print can neither be inserted nor merged or
        // copied over a stored one. Only this entry is skipped; the rest of the list goes on.
        if (auto problem = embeddingProblem(speaker.currentEmbedding)) {
            logger_.warning("Skipping speaker " + id + " - " + *problem);
            continue;
        }
        auto stored = speakerDatabase_.find(id);
        if (stored == speakerDatabase_.end()) {
            // The copy goes in whole, with its history, dates and permanence. A later entry in the
            // same list with the same id finds it stored and is treated according to the mode.
            speakerDatabase_.emplace(id, speaker);
        } else if (mode == SpeakerInitializationMode::skip) {
            logger_.warning("Speaker " + id + " is already initialized. Skipping new speaker.");
            continue;
        } else if (mode == SpeakerInitializationMode::merge) {
            if (stored->second.isPermanent && preserveIfPermanent) {
                logger_.warning("Failed to merge Speaker " + id + " into Speaker " + stored->first +
                                " because the existing speaker is permanent. Skipping");
                continue;
            }
            logger_.warning("Speaker " + id + " is already initialized. Merging with old speaker.");
            // Passing the seeded name makes it replace the stored one, while the stored id,
            // creation date and permanence stay.
            stored->second.mergeWith(speaker, speaker.name);
        } else {
            if (stored->second.isPermanent && preserveIfPermanent) {
                logger_.warning("Failed to overwrite Speaker " + id + " because it is permanent. Skipping");
                continue;
            }
            logger_.warning("Speaker " + id + " is already initialized. Overwriting old speaker.");
            // Replaces every field, permanence and creation date included. The map key still fits,
            // because the entry was found by this speaker's own id.
            stored->second = speaker;
        }
        logger_.info("Initialized known speaker: " + id + " with " + std::to_string(speaker.rawEmbeddings.size()) +
                     " raw embeddings");
    }
    // Done once after the loop, over all held ids, so that speakers kept by a reset count as well
    // as the seeded ones.
    recomputeIdCounter();
    logger_.info("Initialized with " + std::to_string(speakerDatabase_.size()) +
                 " known speakers, next ID will be: " + std::to_string(nextSpeakerId_));
}

void SpeakerManager::upsertSpeaker(const Speaker& speaker) {
    // Takes no lock here, since the overload called does so itself.
    upsertSpeaker(speaker.id(), speaker.name, speaker.currentEmbedding, speaker.duration, speaker.rawEmbeddings,
                  speaker.updateCount, speaker.createdAt, speaker.updatedAt, speaker.isPermanent);
}

void SpeakerManager::upsertSpeaker(const std::string& id, const std::optional<std::string>& name,
                                   const std::vector<float>& currentEmbedding, float duration,
                                   const std::vector<RawEmbedding>& rawEmbeddings, int64_t updateCount,
                                   std::optional<SpeakerDate> createdAt, std::optional<SpeakerDate> updatedAt,
                                   bool isPermanent) {
    std::lock_guard lock(mutex_);
    // A voice print of another length or with NaN would never match and poison every comparison.
    if (auto problem = embeddingProblem(currentEmbedding)) {
        logger_.error("Failed to upsert speaker " + id + " - " + *problem);
        return;
    }
    auto stored = speakerDatabase_.find(id);
    // For a held id the fields are replaced in place; createdAt is not applied, so the first
    // creation date stays, and a missing name keeps the stored one.
    if (stored != speakerDatabase_.end()) {
        Speaker& speaker = stored->second;
        speaker.currentEmbedding = currentEmbedding;
        speaker.duration = duration;
        speaker.rawEmbeddings = rawEmbeddings;
        speaker.updateCount = updateCount;
        speaker.updatedAt = updatedAt.value_or(std::chrono::system_clock::now());
        if (name) speaker.name = *name;
        // An upsert can grant permanence but not withdraw it: false leaves the stored flag alone,
        // and clearing it is left to revokePermanence or resetPermanentFlags.
        if (isPermanent) speaker.isPermanent = true;
        logger_.info("Updated existing speaker: " + id);
        return;
    }
    // One clock reading serves both dates, so they are equal when neither is given.
    const SpeakerDate now = std::chrono::system_clock::now();
    Speaker speaker(id, name.value_or(id), currentEmbedding, duration, createdAt.value_or(now), updatedAt.value_or(now),
                    isPermanent);
    // The constructor leaves the history empty and the count at 1, so both are set afterwards.
    // Assigning the history directly does not recalculate the print from it.
    speaker.rawEmbeddings = rawEmbeddings;
    speaker.updateCount = updateCount;
    speakerDatabase_.emplace(id, std::move(speaker));
    // Needed only on this path, because updating a held speaker adds no id. Without it, a numeric
    // id inserted by a caller could later be given to a new speaker.
    noteNumericId(id);
    logger_.info("Inserted new speaker: " + id);
}

void SpeakerManager::makeSpeakerPermanent(const std::string& id) {
    std::lock_guard lock(mutex_);
    auto stored = speakerDatabase_.find(id);
    if (stored == speakerDatabase_.end()) {
        logger_.warning("Failed to mark speaker " + id + " as permanent (speaker not found).");
        return;
    }
    stored->second.isPermanent = true;
    logger_.info("Marking speaker " + id + " as permanent.");
}

void SpeakerManager::revokePermanence(const std::string& id) {
    std::lock_guard lock(mutex_);
    auto stored = speakerDatabase_.find(id);
    if (stored == speakerDatabase_.end()) {
        logger_.warning("Failed to revoke permanence from speaker " + id + " (speaker not found).");
        return;
    }
    stored->second.isPermanent = false;
    logger_.info("Revoking permanence from speaker " + id + ".");
}

void SpeakerManager::resetPermanentFlags() {
    std::lock_guard lock(mutex_);
    for (auto& [id, speaker] : speakerDatabase_) speaker.isPermanent = false;
}

void SpeakerManager::mergeSpeaker(const std::string& source, const std::string& destination,
                                  const std::optional<std::string>& mergedName, bool stopIfPermanent) {
    std::lock_guard lock(mutex_);
    // Without this test a speaker would be merged into itself and then erased.
    if (source == destination) return;
    auto from = speakerDatabase_.find(source);
    auto into = speakerDatabase_.find(destination);
    if (from == speakerDatabase_.end() || into == speakerDatabase_.end()) return;
    // Only the source's flag matters, as the source is the one that disappears; a permanent
    // destination may still take in others.
    if (stopIfPermanent && from->second.isPermanent) return;
    // Must come before the erase, which destroys the speaker being read. Without mergedName the
    // destination keeps its name.
    into->second.mergeWith(from->second, mergedName);
    speakerDatabase_.erase(from);
}

std::vector<SpeakerManager::MergeablePair> SpeakerManager::findMergeablePairs(std::optional<float> speakerThreshold,
                                                                              bool excludeIfBothPermanent) const {
    std::lock_guard lock(mutex_);
    const float threshold = speakerThreshold.value_or(speakerThreshold_);
    // These pointers stay valid because the lock is held to the end and the map is not changed
    // meanwhile.
    std::vector<const Speaker*> speakers;
    for (const auto& [id, speaker] : speakerDatabase_) speakers.push_back(&speaker);
    std::vector<MergeablePair> pairs;
    for (std::size_t i = 0; i < speakers.size(); ++i) {
        // Starting at i + 1 compares each two speakers once and none with itself: 4 speakers make
        // 6 comparisons, so the work grows with the square of their number.
        for (std::size_t j = i + 1; j < speakers.size(); ++j) {
            const Speaker& first = *speakers[i];
            const Speaker& second = *speakers[j];
            if (excludeIfBothPermanent && first.isPermanent && second.isPermanent) {
                logger_.info("findMergeablePairs: Skipping " + first.id() + " and " + second.id() +
                             " as both are permanent");
                continue;
            }
            // Strictly below: a distance equal to the threshold makes no pair. Pairs are judged
            // independently, so one speaker may appear in several, and merging one pair can leave
            // another naming an id that is gone.
            if (SpeakerUtilities::cosineDistance(first.currentEmbedding, second.currentEmbedding) < threshold) {
                // A permanent speaker paired with a non-permanent one is put second, the place of
                // the destination in mergeSpeaker's arguments. When neither is permanent, the one
                // met first goes second.
                if (second.isPermanent) {
                    pairs.push_back({first.id(), second.id()});
                } else {
                    pairs.push_back({second.id(), first.id()});
                }
            }
        }
    }
    return pairs;
}

// A missing and a protected speaker differ only in the log; the caller gets no result in either
// case.
void SpeakerManager::removeSpeaker(const std::string& id, bool keepIfPermanent) {
    std::lock_guard lock(mutex_);
    auto stored = speakerDatabase_.find(id);
    if (stored == speakerDatabase_.end()) {
        logger_.warning("Failed to remove speaker: " + id + " (Speaker not found)");
        return;
    }
    if (keepIfPermanent && stored->second.isPermanent) {
        logger_.warning("Failed to remove speaker: " + id + " (Speaker is permanent)");
        return;
    }
    speakerDatabase_.erase(stored);
    logger_.info("Removing speaker: " + id);
}

// `selects` runs on copies, outside the lock, so a caller's predicate may read
// this memory itself.
void SpeakerManager::removeWhere(const std::function<bool(const Speaker&)>& selects, bool keepIfPermanent,
                                 const std::string& reason) {
    // Ids are collected instead of iterators, because the map may change before the lock is taken
    // below.
    std::vector<std::string> doomed;
    for (const auto& [id, speaker] : getAllSpeakers()) {
        // Permanence is tested first, so the predicate is not called for speakers that are to be
        // kept anyway.
        if ((!keepIfPermanent || !speaker.isPermanent) && selects(speaker)) doomed.push_back(id);
    }
    std::lock_guard lock(mutex_);
    for (const std::string& id : doomed) {
        // Looked up again, since another thread may have removed the speaker after the copies were
        // made.
        const auto stored = speakerDatabase_.find(id);
        // Made permanent meanwhile: kept as if it had been so all along.
        if (stored == speakerDatabase_.end() || (keepIfPermanent && stored->second.isPermanent)) continue;
        speakerDatabase_.erase(stored);
        logger_.info("Removing speaker " + id + " " + reason);
    }
}

void SpeakerManager::removeSpeakersInactive(SpeakerDate since, bool keepIfPermanent) {
    // A speaker updated exactly at since is kept; only earlier ones go.
    removeWhere([since](const Speaker& speaker) { return speaker.updatedAt < since; }, keepIfPermanent,
                "due to inactivity");
}

void SpeakerManager::removeSpeakersInactive(double seconds, bool keepIfPermanent) {
    // Fractions of a second count, so 0.5 means half a second. A value of 3600 selects speakers
    // last updated more than an hour ago.
    const auto age = std::chrono::duration_cast<SpeakerDate::duration>(std::chrono::duration<double>(seconds));
    removeSpeakersInactive(std::chrono::system_clock::now() - age, keepIfPermanent);
}

void SpeakerManager::removeSpeakers(const SpeakerPredicate& predicate, bool keepIfPermanent) {
    removeWhere(predicate, keepIfPermanent, "based on predicate");
}

void SpeakerManager::reset(bool keepIfPermanent) {
    std::lock_guard lock(mutex_);
    resetLocked(keepIfPermanent);
}

// The caller must hold mutex_; reset takes it just for this call, while initializeKnownSpeakers
// already has it for seeding.
void SpeakerManager::resetLocked(bool keepIfPermanent) {
    if (keepIfPermanent) {
        std::erase_if(speakerDatabase_, [](const auto& entry) { return !entry.second.isPermanent; });
        // Numeric ids of the survivors remain taken. If "5" is kept, starting again from 1 would
        // eventually reach an id in use.
        recomputeIdCounter();
    } else {
        speakerDatabase_.clear();
        nextSpeakerId_ = 1;
        highestSpeakerId_ = 0;
    }
    logger_.info("Speaker database reset");
}

bool SpeakerManager::reassignSegment(const platform::text::UUID& segmentId, const std::string& from,
                                     const std::string& to) {
    std::lock_guard lock(mutex_);
    auto source = speakerDatabase_.find(from);
    auto target = speakerDatabase_.find(to);
    // Both speakers and the entry are checked before anything changes, so a false result leaves
    // both histories untouched.
    if (source == speakerDatabase_.end() || target == speakerDatabase_.end()) {
        logger_.warning("One or both speakers not found: from=" + from + ", to=" + to);
        return false;
    }
    auto& history = source->second.rawEmbeddings;
    const auto entry = std::find_if(history.begin(), history.end(),
                                    [&](const RawEmbedding& raw) { return raw.segmentId() == segmentId; });
    if (entry == history.end()) {
        logger_.warning("Segment " + segmentId.uuidString() + " not found in speaker " + from);
        return false;
    }
    // Moving within one speaker's history keeps it where it was.
    if (source != target) {
        // Copied before the erase, which invalidates entry. For one and the same speaker this
        // append could reallocate the vector entry points into, which is another reason for the
        // test above.
        target->second.rawEmbeddings.push_back(*entry);
        history.erase(entry);
    }
    logger_.info("Reassigned segment " + segmentId.uuidString() + " from " + from + " to " + to);
    return true;
}

}  // namespace velora
