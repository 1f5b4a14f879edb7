// Decoding of standard Base64 (RFC 4648 alphabet with "=" padding).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace platform::text {

// The bytes `text` encodes. Characters outside the alphabet and "=" are
// skipped (line breaks, spaces). What remains must be whole groups of four,
// with padding only at the very end; otherwise none.
std::optional<std::vector<std::uint8_t>> decodeBase64IgnoringUnknown(std::string_view text);

}  // namespace platform::text
