/*
 * Derives the token texts from the timings on request, so an update without timings gives an empty
 * list.
 */
#include "velora/asr/parakeet/SlidingWindow/SlidingWindowTranscriptionUpdate.h"

namespace velora {

std::vector<std::string> SlidingWindowTranscriptionUpdate::tokens() const {
    std::vector<std::string> texts;
    texts.reserve(tokenTimings.size());
    for (const auto& timing : tokenTimings) texts.push_back(timing.token);
    return texts;
}

}  // namespace velora
