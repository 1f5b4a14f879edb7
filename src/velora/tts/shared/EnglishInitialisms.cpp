/*
 * Holds the fixed word set, built once on first call and shared afterwards.
 */
#include "velora/tts/shared/EnglishInitialisms.h"

namespace velora {

const std::set<std::string, std::less<>>& EnglishInitialisms::letterNameOverrides() {
    static const std::set<std::string, std::less<>> overrides = {"AI", "US"};
    return overrides;
}

}  // namespace velora
