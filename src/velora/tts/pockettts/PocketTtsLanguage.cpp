/*
 * Maps each language pack to its raw name and derives the rest from that name: lookup by text,
 * layer count and repository folder. A new pack therefore needs an enumerator, an entry in
 * allCases() and a case in rawValue().
 */
#include "velora/tts/pockettts/PocketTtsLanguage.h"

namespace velora {

std::optional<PocketTtsLanguage> PocketTtsLanguage::fromRawValue(std::string_view rawValue) noexcept {
    for (PocketTtsLanguage language : allCases()) {
        // Compares against the listed packs only, so one left out of allCases() could never be
        // found by name.
        if (language.rawValue() == rawValue) return language;
    }
    return std::nullopt;
}

const std::vector<PocketTtsLanguage>& PocketTtsLanguage::allCases() {
    static const std::vector<PocketTtsLanguage> cases = {english,   french24L,  german,     german24L,     italian,
                                                         italian24L, portuguese, portuguese24L, spanish, spanish24L};
    return cases;
}

std::string_view PocketTtsLanguage::rawValue() const noexcept {
    switch (value_) {
        case english: return "english";
        case french24L: return "french_24l";
        case german: return "german";
        case german24L: return "german_24l";
        case italian: return "italian";
        case italian24L: return "italian_24l";
        case portuguese: return "portuguese";
        case portuguese24L: return "portuguese_24l";
        case spanish: return "spanish";
        case spanish24L: return "spanish_24l";
    }
    return "";
}

// The suffix alone decides: "german_24l" gives 24, "german" gives 6.
int PocketTtsLanguage::transformerLayers() const noexcept { return rawValue().ends_with("_24l") ? 24 : 6; }

std::string PocketTtsLanguage::repoSubdirectory() const { return "v2.1/" + std::string(rawValue()); }

}  // namespace velora
