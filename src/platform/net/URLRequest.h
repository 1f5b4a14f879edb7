// One HTTP request as the session takes it: address, method, header fields
// and the idle timeout.
#pragma once

#include "platform/net/HTTPHeaders.h"

#include <optional>
#include <string>
#include <string_view>

namespace platform::net {

struct URLRequest {
    std::string url;
    // "GET" or "HEAD".
    std::string httpMethod = "GET";
    // Seconds without any byte received (or without connecting) after which
    // the request fails with "timed out". It is never a limit on the whole
    // transfer: a multi-gigabyte file may take as long as it keeps moving.
    double timeoutInterval = 60;
    HTTPHeaders headers;

    URLRequest() = default;
    explicit URLRequest(std::string url, double timeoutInterval = 60)
        : url(std::move(url)), timeoutInterval(timeoutInterval) {}

    void setValue(std::string_view value, std::string_view field) { headers.set(field, value); }
    std::optional<std::string> value(std::string_view field) const { return headers.value(field); }

    bool operator==(const URLRequest&) const = default;
};

}  // namespace platform::net
