// The application's own rules that do not need its windows. So far: which
// name guesses of the notes model are usable names.
#pragma once

#include <string_view>

namespace tamo {

struct Tamo {
    // False for texts that only stand in for a name ("Unknown", "null",
    // "n/a", "Speaker 2", blanks...), compared trimmed and lower-cased;
    // true otherwise.
    static bool isName(std::string_view text);
};

}  // namespace tamo
