/*
 * Splits an address into its parts with libcurl's URL parser and copies them into a plain value,
 * so no libcurl handle outlives the call.
 */
#include "platform/net/URL.h"

#include <curl/curl.h>

#include <charconv>
#include <memory>

namespace platform::net {

namespace {

struct HandleDeleter {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using URLHandle = std::unique_ptr<CURLU, HandleDeleter>;

// One part of a parsed URL; empty when the part is absent.
std::string part(CURLU* handle, CURLUPart which, unsigned int flags = 0) {
    char* text = nullptr;
    // The text belongs to libcurl's allocator, hence the copy and curl_free below.
    if (curl_url_get(handle, which, &text, flags) != CURLUE_OK || text == nullptr) return {};
    std::string value(text);
    curl_free(text);
    return value;
}

}  // namespace

std::optional<URL> URL::parse(std::string_view text) {
    URLHandle handle(curl_url());
    if (!handle) return std::nullopt;
    const std::string input(text);
    // Unknown schemes are fine to parse; whether a transfer may use one is the
    // session's decision.
    if (curl_url_set(handle.get(), CURLUPART_URL, input.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return std::nullopt;
    }
    URL url;
    url.absoluteString_ = input;
    url.scheme_ = part(handle.get(), CURLUPART_SCHEME);
    url.host_ = part(handle.get(), CURLUPART_HOST);
    // Without a flag asking for the default port, libcurl reports a port only when the address has
    // one.
    const std::string portText = part(handle.get(), CURLUPART_PORT);
    if (!portText.empty()) {
        int port = 0;
        auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
        // The whole text must be a number, not just its beginning.
        if (error != std::errc() || end != portText.data() + portText.size()) return std::nullopt;
        url.port_ = port;
    }
    // The path is decoded, so "/a%20b" becomes "/a b"; the query keeps its escapes.
    url.path_ = part(handle.get(), CURLUPART_PATH, CURLU_URLDECODE);
    if (url.path_.empty()) url.path_.push_back('/');
    url.query_ = part(handle.get(), CURLUPART_QUERY);
    return url;
}

}  // namespace platform::net
