// What a URL session is made with: for now only its proxies, given as the
// platform's proxy dictionary (enable flag, host and port per scheme).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace platform::net {

using ProxyValue = std::variant<bool, std::int64_t, std::string>;
using ProxyDictionary = std::map<std::string, ProxyValue, std::less<>>;

// The keys of a proxy dictionary. The HTTPS proxy carries https traffic (a
// CONNECT tunnel through an HTTP proxy), the HTTP proxy plain http traffic.
inline constexpr std::string_view kCFNetworkProxiesHTTPEnable = "HTTPEnable";
inline constexpr std::string_view kCFNetworkProxiesHTTPProxy = "HTTPProxy";
inline constexpr std::string_view kCFNetworkProxiesHTTPPort = "HTTPPort";
inline constexpr std::string_view kCFNetworkProxiesHTTPSEnable = "HTTPSEnable";
inline constexpr std::string_view kCFNetworkProxiesHTTPSProxy = "HTTPSProxy";
inline constexpr std::string_view kCFNetworkProxiesHTTPSPort = "HTTPSPort";

struct URLSessionConfiguration {
    // No dictionary, or one without an enabled entry for a scheme, means a
    // direct connection for that scheme. Proxy variables of the environment
    // are never consulted by the session itself.
    std::optional<ProxyDictionary> connectionProxyDictionary;

    static URLSessionConfiguration defaultConfiguration() { return {}; }

    // The proxy for an address of `scheme` ("http" or "https") as
    // "http://host:port", or "" for a direct connection.
    std::string proxyFor(std::string_view scheme) const;
};

}  // namespace platform::net
