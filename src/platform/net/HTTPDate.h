// HTTP dates ("Sun, 06 Nov 1994 08:49:37 GMT", the IMF-fixdate of RFC 9110),
// read and written without the C library's locale or time-zone state.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace platform::net {

// Parses "EEE, dd MMM yyyy HH:mm:ss zzz" with English day and month names and
// the zone "GMT" or "UTC". Surrounding blanks are ignored; anything else (a
// wrong day name, an impossible date, trailing text, a moment the system
// clock cannot hold: before about 1678 or after about 2261) gives no value.
std::optional<std::chrono::system_clock::time_point> parseHTTPDate(std::string_view text);

// The IMF-fixdate of a moment, to the second, in GMT.
std::string formatHTTPDate(std::chrono::system_clock::time_point time);

}  // namespace platform::net
