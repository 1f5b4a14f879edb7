/*
 * Flattens a Speaker into a value keyed by a 64-bit number. numericId chooses the key, the
 * converting constructor passes it on with copies of the speaker's fields, and label falls back to
 * that key when there is no name.
 */
#include "velora/speaker/SendableSpeaker.h"

#include "velora/speaker/Speaker.h"
#include "velora/speaker/SpeakerVectors.h"

#include <limits>
#include <utility>

namespace velora {

namespace {

// The id "42" gives 42, while "guest" gives a hash. Casting the unsigned hash to a signed type can
// make it negative, so the sign is removed below.
int64_t numericId(const std::string& id) {
    if (auto number = speaker_vectors::decimalSpeakerNumber(id)) return *number;
    const auto hash = static_cast<int64_t>(std::hash<std::string>{}(id));
    // The absolute value of the lowest 64-bit number does not exist; take the highest.
    if (hash == std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::max();
    return hash < 0 ? -hash : hash;
}

}  // namespace

SendableSpeaker::SendableSpeaker(int64_t id, std::string name, float duration, std::vector<float> mainEmbedding,
                                 SpeakerDate createdAt, SpeakerDate updatedAt)
    : id_(id),
      name_(std::move(name)),
      duration_(duration),
      mainEmbedding_(std::move(mainEmbedding)),
      createdAt_(createdAt),
      updatedAt_(updatedAt) {}

SendableSpeaker::SendableSpeaker(const Speaker& speaker)
    : SendableSpeaker(numericId(speaker.id()), speaker.name, speaker.duration, speaker.currentEmbedding,
                      speaker.createdAt, speaker.updatedAt) {}

std::string SendableSpeaker::label() const { return name_.empty() ? "Speaker #" + std::to_string(id_) : name_; }

}  // namespace velora
