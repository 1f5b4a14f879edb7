// The two sizes of the Vantil models. A variant's text ("micro", "nano") is
// its folder name under the repository and the word used in log lines.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace velora {

enum class VantilVariant { micro, nano };

namespace VantilVariants {

// micro, nano.
inline constexpr std::array<VantilVariant, 2> allCases = {VantilVariant::micro, VantilVariant::nano};

// The exact text of a variant; nothing for any other text ("Micro" included).
std::optional<VantilVariant> fromRawValue(std::string_view text);
std::string rawValue(VantilVariant variant);
// The variant's folder under the repository: its text.
std::string subdirectory(VantilVariant variant);

}  // namespace VantilVariants

}  // namespace velora
