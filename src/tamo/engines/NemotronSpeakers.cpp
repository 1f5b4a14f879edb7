/*
 * Turns one sample buffer into speaker stretches: the diarizer yields per-frame probabilities, a
 * static helper cuts them into segments, and these are copied into the pipeline's own type.
 */
#include "tamo/engines/NemotronSpeakers.h"

#include <utility>

namespace tamo {

NemotronSpeakers::NemotronSpeakers(velora::Nemotron3Diarizer diarizer) : diarizer_(std::move(diarizer)) {}

std::vector<SpeakerStretch> NemotronSpeakers::stretches(const std::vector<float>& samples) {
    // Held until the return, since every call on this object works on the same diarizer_; a
    // concurrent caller waits.
    std::lock_guard lock(mutex_);
    const auto output = diarizer_.processComplete(samples, std::nullopt);
    const auto segments = velora::Nemotron3Diarizer::segments(output.probabilities, output.frameCount, speakers,
                                                              threshold, frameSeconds, minimumSeconds);
    std::vector<SpeakerStretch> stretches;
    stretches.reserve(segments.size());
    for (const auto& segment : segments) {
        stretches.push_back({segment.speakerIndex, segment.startSeconds, segment.endSeconds});
    }
    return stretches;
}

}  // namespace tamo
