// The helpers over a hub's answers: header lines "Name: value" (one a line)
// become a response whose retry hint, next-page link and resume validator are
// read; every line is also tried as a URL and as an HTTP date, and the whole
// input as a body that may be markup.
#include "FuzzInput.h"

#include "platform/net/HTTPDate.h"
#include "platform/net/HTTPURLResponse.h"
#include "platform/net/URL.h"
#include "velora/shared/download/DownloadError.h"
#include "velora/shared/download/FileDownloader.h"
#include "velora/shared/download/HFClient.h"

#include <cmath>
#include <cstdio>

namespace {

void checkDate(std::string_view line) {
    const auto date = platform::net::parseHTTPDate(line);
    if (!date) return;
    const std::string written = platform::net::formatHTTPDate(*date);
    const auto again = platform::net::parseHTTPDate(written);
    if (!again || *again != *date) {
        std::fprintf(stderr, "HTTP date \"%.*s\" written as \"%s\" reads differently\n", static_cast<int>(line.size()),
                     line.data(), written.c_str());
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = fuzzing::asText(data, size);
    platform::net::HTTPURLResponse response;
    response.url = "https://hub.example/api/models";
    response.statusCode = 200;
    std::string_view rest = text;
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        checkDate(line);
        platform::net::URL::parse(line);
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            if (!response.headers.empty()) response.headers.appendToLastValue(line);
            continue;
        }
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        response.headers.add(line.substr(0, colon), value);
    }
    if (const auto wait = velora::HFClient::retryAfter(response); wait && !(*wait >= 0)) __builtin_trap();
    velora::HFClient::nextPageURL(response);
    velora::FileDownloader::resumeValidator(response);
    velora::HFClient::looksLikeHTML(text);
    try {
        velora::HFClient::validateJSONResponse(text, "api/models");
    } catch (const velora::DownloadError&) {
    }
    return 0;
}
