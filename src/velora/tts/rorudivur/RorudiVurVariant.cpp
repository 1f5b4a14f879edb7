/*
 * Answers every per-language question with a switch over the stored enum value, taking voices from
 * RorudiVurConstants and repositories from Repo. English is the fallback: where a switch ends
 * without a match, the voice, repository and voice list are the English ones. Only rawValue()
 * falls back to an empty string.
 */
#include "velora/tts/rorudivur/RorudiVurVariant.h"

#include "velora/tts/rorudivur/RorudiVurConstants.h"

namespace velora {

// Compares with rawValue() in the order of allCases(), so a variant left out of that list can
// never be found by name.
std::optional<RorudiVurVariant> RorudiVurVariant::fromRawValue(std::string_view rawValue) noexcept {
    for (RorudiVurVariant variant : allCases()) {
        if (variant.rawValue() == rawValue) return variant;
    }
    return std::nullopt;
}

const std::vector<RorudiVurVariant>& RorudiVurVariant::allCases() {
    // Built on the first call and kept for the life of the program, so callers may hold on to the
    // reference.
    static const std::vector<RorudiVurVariant> cases = {english, mandarin, japanese, spanish, french};
    return cases;
}

std::string_view RorudiVurVariant::rawValue() const noexcept {
    switch (value_) {
        case english: return "english";
        case mandarin: return "mandarin";
        case japanese: return "japanese";
        case spanish: return "spanish";
        case french: return "french";
    }
    return "";
}

std::string_view RorudiVurVariant::defaultVoice() const noexcept {
    switch (value_) {
        case english: return RorudiVurConstants::defaultVoice;
        case mandarin: return RorudiVurConstants::defaultVoiceMandarin;
        case japanese: return RorudiVurConstants::defaultVoiceJapanese;
        case spanish: return RorudiVurConstants::defaultVoiceSpanish;
        case french: return RorudiVurConstants::defaultVoiceFrench;
    }
    return RorudiVurConstants::defaultVoice;
}

Repo RorudiVurVariant::repo() const noexcept {
    switch (value_) {
        case mandarin: return Repo::rorudiVurZh;
        case japanese: return Repo::rorudiVurJa;
        case english:
        case spanish:
        case french: break;
    }
    // English, Spanish and French leave the switch by break and meet here.
    return Repo::rorudiVur;
}

// Mandarin and Japanese are also the two variants that repo() gives a repository of their own, so
// the two methods must change together.
bool RorudiVurVariant::useVoicesSubdir() const noexcept { return value_ == mandarin || value_ == japanese; }

const std::vector<std::string>& RorudiVurVariant::knownVoices() const {
    switch (value_) {
        case mandarin: return RorudiVurConstants::mandarinVoices();
        case japanese: return RorudiVurConstants::japaneseVoices();
        case spanish: return RorudiVurConstants::spanishVoices();
        case french: return RorudiVurConstants::frenchVoices();
        case english: break;
    }
    return RorudiVurConstants::englishVoices();
}

}  // namespace velora
