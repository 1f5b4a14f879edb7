// Text forms of the precision and placement choices: the placement's raw
// value as callers spell it, the precision's name as log lines show it.
#pragma once

#include "velora/models/PocketTtsPrecision.h"

#include <optional>
#include <string_view>

namespace velora {

// "gpu", "ane", "ane-state".
std::string_view rawValue(PocketTtsModelPlacement placement) noexcept;
// Exactly one of the three raw values; none for anything else.
std::optional<PocketTtsModelPlacement> placementFromRawValue(std::string_view rawValue) noexcept;
// "fp16", "int8".
std::string_view precisionName(PocketTtsPrecision precision) noexcept;

}  // namespace velora
