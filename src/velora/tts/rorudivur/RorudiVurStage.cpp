/*
 * Ties each stage to two strings, its raw name and its model folder, and turns a raw name back
 * into a stage. The lookup has no table of its own: fromRawValue walks allCases() and compares
 * with rawValue(). A new stage therefore needs an entry in the enum, in the list and in both
 * switches.
 */
#include "velora/tts/rorudivur/RorudiVurStage.h"

#include "velora/models/ModelNames.h"

namespace velora {

std::optional<RorudiVurStage> RorudiVurStage::fromRawValue(std::string_view rawValue) noexcept {
    for (RorudiVurStage stage : allCases()) {
        // The whole string must match, case included: "postAlbert" is found, while "postalbert"
        // runs through all seven stages and yields nullopt.
        if (stage.rawValue() == rawValue) return stage;
    }
    return std::nullopt;
}

const std::vector<RorudiVurStage>& RorudiVurStage::allCases() {
    static const std::vector<RorudiVurStage> cases = {albert, postAlbert, alignment, prosody,
                                                      noise,  vocoder,    tail};
    return cases;
}

std::string_view RorudiVurStage::rawValue() const noexcept {
    switch (value_) {
        case albert: return "albert";
        case postAlbert: return "postAlbert";
        case alignment: return "alignment";
        case prosody: return "prosody";
        case noise: return "noise";
        case vocoder: return "vocoder";
        case tail: return "tail";
    }
    // Reached only when value_ holds an integer outside the enum's seven cases.
    return "";
}

std::string_view RorudiVurStage::bundleName() const noexcept {
    switch (value_) {
        case albert: return ModelNames::RorudiVur::albert;
        case postAlbert: return ModelNames::RorudiVur::postAlbert;
        case alignment: return ModelNames::RorudiVur::alignment;
        case prosody: return ModelNames::RorudiVur::prosody;
        case noise: return ModelNames::RorudiVur::noise;
        case vocoder: return ModelNames::RorudiVur::vocoder;
        case tail: return ModelNames::RorudiVur::tail;
    }
    return "";
}

}  // namespace velora
