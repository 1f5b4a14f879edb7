// A pronunciation given for one word of a synthesis text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velora {

struct TtsPhoneticOverride {
    // How many words precede the overridden word (see SSMLProcessor for how
    // markup still in the text is counted).
    std::int64_t wordIndex = 0;
    // The pronunciation split at blanks into phoneme tokens.
    std::vector<std::string> tokens;
    // The pronunciation as single Unicode scalars, blanks included.
    std::vector<std::string> scalarTokens;
    // The pronunciation exactly as written.
    std::string raw;
    // The overridden word, trimmed of blanks and tabs.
    std::string word;

    bool operator==(const TtsPhoneticOverride&) const = default;
};

}  // namespace velora
