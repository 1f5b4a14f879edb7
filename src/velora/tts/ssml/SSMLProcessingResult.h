// The plain text of an SSML pre-pass and the pronunciations its phoneme
// elements gave.
#pragma once

#include <string>
#include <vector>

#include "velora/tts/ssml/TtsPhoneticOverride.h"

namespace velora {

struct SSMLProcessingResult {
    std::string text;
    // Ordered by word index, smallest first.
    std::vector<TtsPhoneticOverride> phoneticOverrides;

    bool operator==(const SSMLProcessingResult&) const = default;
};

}  // namespace velora
