// The outcome of checking audio before diarization: whether it can be used,
// how long it is and what is wrong with it.
#pragma once

#include <string>
#include <vector>

namespace velora {

struct AudioValidationResult {
    bool isValid = false;
    float durationSeconds = 0;
    std::vector<std::string> issues;

    bool operator==(const AudioValidationResult&) const = default;
};

}  // namespace velora
