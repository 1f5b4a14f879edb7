// The speaker-count bounds of one clustering run: the optional exact, minimum
// and maximum counts of the configuration resolved against the number of
// training embeddings into one consistent pair.
#pragma once

#include <optional>

namespace velora {

struct SpeakerCountConstraints {
    std::optional<int> numSpeakers;  // present only when the bounds are equal
    int minSpeakers = 1;
    int maxSpeakers = 1;

    // Bounds limited to [1, numEmbeddings]; an exact count sets both. A minimum
    // above the maximum is lowered to it with a warning. Never throws.
    static SpeakerCountConstraints resolve(int numEmbeddings, std::optional<int> numSpeakers,
                                           std::optional<int> minSpeakers, std::optional<int> maxSpeakers);

    bool operator==(const SpeakerCountConstraints&) const = default;
};

}  // namespace velora
