/*
 * Picks the HTTPS or HTTP keys of the proxy dictionary by scheme and joins host and port into one
 * address, with an empty string whenever the entry is switched off or incomplete.
 */
#include "platform/net/URLSessionConfiguration.h"

#include <charconv>

namespace platform::net {

namespace {

// A missing key and a value of another type both give null, so a port stored as a string counts as
// no port and nothing throws.
template <class T>
const T* entry(const ProxyDictionary& dictionary, std::string_view key) {
    auto found = dictionary.find(key);
    return found == dictionary.end() ? nullptr : std::get_if<T>(&found->second);
}

}  // namespace

std::string URLSessionConfiguration::proxyFor(std::string_view scheme) const {
    if (!connectionProxyDictionary) return {};
    const bool secure = scheme == "https";
    if (!secure && scheme != "http") return {};
    const auto& dictionary = *connectionProxyDictionary;
    const bool* enabled = entry<bool>(dictionary, secure ? kCFNetworkProxiesHTTPSEnable : kCFNetworkProxiesHTTPEnable);
    const std::string* host = entry<std::string>(dictionary, secure ? kCFNetworkProxiesHTTPSProxy : kCFNetworkProxiesHTTPProxy);
    const std::int64_t* port = entry<std::int64_t>(dictionary, secure ? kCFNetworkProxiesHTTPSPort : kCFNetworkProxiesHTTPPort);
    if (!enabled || !*enabled || !host || host->empty() || !port) return {};

    std::string proxy = "http://";
    // An IPv6 literal needs its brackets back inside an address.
    const bool bareIPv6 = host->find(':') != std::string::npos && host->front() != '[';
    if (bareIPv6) proxy += '[';
    proxy += *host;
    if (bareIPv6) proxy += ']';
    // A 64-bit integer takes at most 20 characters with its sign, so to_chars cannot run out of
    // room.
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, *port).ptr;
    proxy += ':';
    proxy.append(digits, end);
    return proxy;
}

}  // namespace platform::net
