// The domain of every error the application's own code raises.
#pragma once

#include <string_view>

namespace tamo {

inline constexpr std::string_view tamoErrorDomain = "Tamo";

}  // namespace tamo
