/*
 * Turns placement and precision values into text and reads a placement back by comparing against
 * the same switch that writes it, so both directions share one spelling.
 */
#include "velora/tts/pockettts/PocketTtsPlacement.h"

namespace velora {

std::string_view rawValue(PocketTtsModelPlacement placement) noexcept {
    switch (placement) {
        case PocketTtsModelPlacement::gpu: return "gpu";
        case PocketTtsModelPlacement::ane: return "ane";
        case PocketTtsModelPlacement::aneState: return "ane-state";
    }
    // Reached only by a value outside the three cases above.
    return "";
}

std::optional<PocketTtsModelPlacement> placementFromRawValue(std::string_view text) noexcept {
    for (auto placement : {PocketTtsModelPlacement::gpu, PocketTtsModelPlacement::ane, PocketTtsModelPlacement::aneState}) {
        if (rawValue(placement) == text) return placement;
    }
    return std::nullopt;
}

std::string_view precisionName(PocketTtsPrecision precision) noexcept {
    return precision == PocketTtsPrecision::int8 ? "int8" : "fp16";
}

}  // namespace velora
