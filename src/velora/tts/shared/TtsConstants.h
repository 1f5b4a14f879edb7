// Constants every synthesis engine shares.
#pragma once

#include <string_view>

namespace velora::TtsConstants {

// The voice recommended as the default.
inline constexpr std::string_view recommendedVoice = "af_heart";

}  // namespace velora::TtsConstants
