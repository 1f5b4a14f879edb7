// A compact, integer-keyed snapshot of a speaker for callers that want a plain
// label and voice print. Equal when id and name are equal; hashed by id.
#pragma once

#include "velora/speaker/SpeakerDate.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace velora {

class Speaker;

class SendableSpeaker {
public:
    SendableSpeaker(int64_t id, std::string name, float duration, std::vector<float> mainEmbedding,
                    SpeakerDate createdAt, SpeakerDate updatedAt);
    // A decimal-integer speaker id becomes that number; any other id the
    // non-negative hash of its text (which may differ between runs).
    explicit SendableSpeaker(const Speaker& speaker);

    int64_t id() const { return id_; }
    const std::string& name() const { return name_; }
    float duration() const { return duration_; }
    const std::vector<float>& mainEmbedding() const { return mainEmbedding_; }
    SpeakerDate createdAt() const { return createdAt_; }
    SpeakerDate updatedAt() const { return updatedAt_; }

    // The name, or "Speaker #<id>" when it is empty.
    std::string label() const;

    bool operator==(const SendableSpeaker& other) const { return id_ == other.id_ && name_ == other.name_; }

private:
    int64_t id_;
    std::string name_;
    float duration_;
    std::vector<float> mainEmbedding_;
    SpeakerDate createdAt_;
    SpeakerDate updatedAt_;
};

}  // namespace velora

template <>
struct std::hash<velora::SendableSpeaker> {
    std::size_t operator()(const velora::SendableSpeaker& speaker) const noexcept {
        return std::hash<int64_t>{}(speaker.id());
    }
};
