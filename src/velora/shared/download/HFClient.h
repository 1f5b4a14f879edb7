// The model hub's client-side helpers: the shared URL session of all hub
// traffic, the process-wide offline switch, the access token from the
// environment, and pure helpers over hub answers (next-page link, retry hint,
// HTML sniffing, the JSON-answer check).
#pragma once

#include "platform/net/HTTPURLResponse.h"
#include "platform/net/URL.h"
#include "platform/net/URLRequest.h"
#include "platform/net/URLSession.h"

#include <optional>
#include <string>
#include <string_view>

namespace velora {

class HFClient {
public:
    // Made on first use, with the proxies of ModelRegistry::configureProxySettings()
    // read at that moment; kept for the life of the process.
    static platform::net::URLSession& session();

    // When on, every network operation of the download layer throws
    // DownloadError::networkDisabled before touching the network.
    static bool offlineMode();
    static void setOfflineMode(bool offline);

    // The first of "HF_TOKEN", "HUGGING_FACE_HUB_TOKEN", "HUGGINGFACEHUB_API_TOKEN"
    // that is set (an empty value counts), read afresh on each call.
    static std::optional<std::string> huggingFaceToken();
    // Adds "Authorization: Bearer <token>" when there is a token.
    static void authorize(platform::net::URLRequest& request);

    // The URL of the link whose relation list holds "next" in the "Link" header.
    static std::optional<platform::net::URL> nextPageURL(const platform::net::HTTPURLResponse& response);
    // Seconds from "Retry-After" (a number, or an HTTP date from now), never negative.
    static std::optional<double> retryAfter(const platform::net::HTTPURLResponse& response);
    // Whether the first 512 bytes begin (after white space) with "<!doctype html", "<html" or "<?xml".
    static bool looksLikeHTML(std::string_view bytes);
    // Throws DownloadError::htmlErrorResponse when the body is markup rather than JSON.
    static void validateJSONResponse(std::string_view bytes, std::string_view path);
};

}  // namespace velora
