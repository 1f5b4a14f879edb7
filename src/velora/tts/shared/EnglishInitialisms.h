// Words the English phonemizers always read letter by letter.
//
//     if (EnglishInitialisms::letterNameOverrides().contains(word)) { /* "A I", "U S" */ }
#pragma once

#include <set>
#include <string>

namespace velora {

class EnglishInitialisms {
public:
    EnglishInitialisms() = delete;

    // "AI" and "US", matched exactly as written: the pronoun "us" is not one.
    static const std::set<std::string, std::less<>>& letterNameOverrides();
};

}  // namespace velora
