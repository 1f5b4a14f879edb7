// The head of a final HTTP response (after redirects were followed).
#pragma once

#include "platform/net/HTTPHeaders.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::net {

struct HTTPURLResponse {
    // The address that answered, after any redirect.
    std::string url;
    int statusCode = 0;
    HTTPHeaders headers;
    // The "Content-Length" of the body, or -1 when the response gives none.
    std::int64_t expectedContentLength = -1;

    std::optional<std::string> value(std::string_view field) const { return headers.value(field); }
};

}  // namespace platform::net
