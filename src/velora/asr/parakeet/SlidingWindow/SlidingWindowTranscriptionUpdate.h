// What the sliding-window recogniser publishes after every decoded window.
#pragma once

#include "velora/asr/parakeet/TokenTiming.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velora {

struct SlidingWindowTranscriptionUpdate {
    // The window's text; after rescoring when vocabulary boosting is configured.
    std::string text;
    bool isConfirmed = false;
    float confidence = 0.0f;  // 0.1 to 1.0
    std::chrono::system_clock::time_point timestamp;
    // The token ids this window added to the stream.
    std::vector<int64_t> tokenIds;
    // Their timings in seconds from the start of the stream.
    std::vector<TokenTiming> tokenTimings;
    // Terms the boosting session heard; absent without boosting.
    std::optional<std::vector<std::string>> ctcDetectedTerms;
    // Replacement words put into the text; absent when none was applied.
    std::optional<std::vector<std::string>> ctcAppliedTerms;

    // The token texts of tokenTimings in order.
    std::vector<std::string> tokens() const;

    bool operator==(const SlidingWindowTranscriptionUpdate&) const = default;
};

}  // namespace velora
