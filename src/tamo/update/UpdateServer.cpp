/*
 * Fetches the newest version text and the release archive with libcurl. Both requests take one
 * path: makeCurl builds a configured handle, the caller attaches a write callback and its target,
 * and succeeded judges the finished transfer. The callbacks enforce the size limits by accepting
 * fewer bytes than offered, which curl treats as a write error. Failures come back as an empty
 * optional or false, without a reason.
 */
#include "tamo/update/UpdateServer.h"

#include "tamo/core/Settings.h"
#include "tamo/core/Update.h"

#include <curl/curl.h>

#include <cstdio>
#include <memory>
#include <mutex>

namespace tamo::update {

namespace {

constexpr std::size_t maximumLatestBody = 4096;  // a version text is a few bytes

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using Curl = std::unique_ptr<CURL, CurlDeleter>;

Curl makeCurl(const std::string& address, std::chrono::milliseconds timeout, bool followRedirects) {
    static std::once_flag initialised;
    // Global set-up has to happen once before the first handle is made, even when two threads get
    // here together.
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    Curl curl(curl_easy_init());
    if (!curl) return curl;
    curl_easy_setopt(curl.get(), CURLOPT_URL, address.c_str());
    // Keeps curl's timeouts from using signals, which don't mix with transfers on background
    // threads.
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, followRedirects ? 1L : 0L);
    if (followRedirects) curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    return curl;
}

// Success needs a transfer without error and a 2xx answer: an unfollowed
// redirect is no answer either.
bool succeeded(CURL* curl, CURLcode code) {
    if (code != CURLE_OK) return false;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return status >= 200 && status < 300;
}

std::size_t appendBody(char* data, std::size_t size, std::size_t count, void* target) {
    auto& body = *static_cast<std::string*>(target);
    const std::size_t bytes = size * count;
    if (body.size() + bytes > maximumLatestBody) return 0;  // aborts the transfer
    body.append(data, bytes);
    return bytes;
}

struct Download {
    std::FILE* file = nullptr;
    std::uint64_t left = 0;  // bytes still allowed
};

std::size_t writeFile(char* data, std::size_t size, std::size_t count, void* target) {
    auto& download = *static_cast<Download*>(target);
    const std::size_t bytes = size * count;
    // `left` counts the bytes that really arrive, so an answer that announces no length is bounded
    // too.
    if (bytes > download.left) return 0;  // aborts the transfer
    download.left -= bytes;
    return std::fwrite(data, 1, bytes, download.file);
}

std::string trimmed(std::string_view text) {
    constexpr std::string_view blank = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(blank);
    if (first == std::string_view::npos) return {};
    // For "\t1.4\n" the first kept index is 1 and the last 3, so the length is 3 - 1 + 1 = 3.
    return std::string(text.substr(first, text.find_last_not_of(blank) - first + 1));
}

}  // namespace

UpdateServer UpdateServer::fromSettings() {
    Settings settings;
    auto base = settings.text(SettingsKey::updateBase);
    // Only `base` is given, so the timeouts and the download limit keep their defaults.
    return UpdateServer{base ? *base : std::string(builtInBase)};
}

std::string UpdateServer::latestAddress() const { return base + "/latest"; }

std::string UpdateServer::releaseAddress(std::string_view version) const {
    return base + "/v" + std::string(version) + "/Tamo.zip";
}

std::optional<std::string> UpdateServer::latest() const {
    Curl curl = makeCurl(latestAddress(), latestTimeout, false);
    if (!curl) return std::nullopt;
    std::string body;
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
    if (!succeeded(curl.get(), curl_easy_perform(curl.get()))) return std::nullopt;
    std::string version = trimmed(body);
    // A page served with status 200 may still be no version; text that Update::numbers can't read
    // counts as no answer.
    if (version.empty() || !Update::numbers(version)) return std::nullopt;
    return version;
}

bool UpdateServer::download(std::string_view version, const std::filesystem::path& file) const {
    Curl curl = makeCurl(releaseAddress(version), downloadTimeout, true);
    if (!curl) return false;
    // The `x` mode refuses an existing file, so the caller must name a fresh path. A failed
    // transfer leaves its partial file there.
    std::FILE* out = std::fopen(file.c_str(), "wbxe");
    if (!out) return false;
    Download download{out, maximumDownload};
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, writeFile);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &download);
    // Refused at once when the server announces a longer answer.
    curl_easy_setopt(curl.get(), CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maximumDownload));
    const bool ok = succeeded(curl.get(), curl_easy_perform(curl.get()));
    // fclose stands first so that the file is closed after a failed transfer too. Its result
    // counts because buffered bytes may fail to reach the disk only at this flush.
    return std::fclose(out) == 0 && ok;
}

}  // namespace tamo::update
