// An absolute URL checked by libcurl's URL parser: what the rest of the system
// needs to know of an address (its text, scheme, host, explicit port, path)
// without touching libcurl itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::net {

class URL {
public:
    // No value when the parser rejects the text (a blank or a control
    // character anywhere, no scheme, a malformed authority or port...). Any
    // scheme is accepted; the host may be empty (e.g. "file:///tmp/x").
    static std::optional<URL> parse(std::string_view text);

    // The text the URL was made from, unchanged.
    const std::string& absoluteString() const noexcept { return absoluteString_; }
    const std::string& scheme() const noexcept { return scheme_; }
    const std::string& host() const noexcept { return host_; }
    // Only a port written in the text; no default is assumed for the scheme.
    std::optional<int> port() const noexcept { return port_; }
    // Percent-decoded, "/" for an empty path.
    const std::string& path() const noexcept { return path_; }
    // Without the "?"; empty when there is none.
    const std::string& query() const noexcept { return query_; }

    bool operator==(const URL& other) const { return absoluteString_ == other.absoluteString_; }

private:
    std::string absoluteString_;
    std::string scheme_;
    std::string host_;
    std::optional<int> port_;
    std::string path_;
    std::string query_;
};

}  // namespace platform::net
