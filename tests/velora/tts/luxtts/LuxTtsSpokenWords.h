// What the English reader says, compared word by word: its words joined by
// single spaces, with no space before a clause mark.
#pragma once

#include <sstream>
#include <string>

namespace velora {

inline std::string luxSpokenWords(const std::string& text) {
    std::istringstream in(text);
    std::string joined;
    for (std::string word; in >> word;) {
        const bool mark = word.find_first_not_of(",.;:!?") == std::string::npos;
        joined += (joined.empty() || mark ? "" : " ") + word;
    }
    return joined;
}

}  // namespace velora
