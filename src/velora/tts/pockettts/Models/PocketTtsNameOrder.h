// The order of discovered feature names: by a number read from each name,
// names without one last, equal numbers by the names themselves (Unicode
// scalar order of their composed forms).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velora::PocketTtsNameOrder {

using NumberOf = std::optional<std::int64_t> (*)(std::string_view name);

void sortNames(std::vector<std::string>& names, NumberOf numberOf);

}  // namespace velora::PocketTtsNameOrder
