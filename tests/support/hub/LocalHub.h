// A model hub on 127.0.0.1 for tests: serves repositories laid out on disk
// (<root>/<owner>/<name>/<files>) through the hub's two routes, with a script
// of faults per file and a log of every request.
//
//   testsupport::LocalHub hub;
//   hub.addFile("owner/repo", "weights/model.bin", bytes);
//   hub.script("owner/repo", "weights/model.bin",
//              {testsupport::HubFault::dropAfter(1000), testsupport::HubFault::status(503, "2")});
//   ... download hub.resolveURL("owner/repo", "weights/model.bin") ...
//   EXPECT_EQ(hub.requests().size(), 3u);
//
// Routes:
//   GET /api/models/<repo>/tree/<revision>[/<folder>][?recursive=true][&cursor=N]
//       JSON array of the folder's entries ("type", "path", "size", "oid", and
//       "lfs" {"oid" sha256, "size"} for files of at least lfsThreshold bytes),
//       pageSize entries per page, the next page in `Link: <...>; rel="next"`.
//       With recursive=true: every file and folder below the folder, depth
//       first, each folder before its contents.
//   GET /<repo>/resolve/<revision>/<path>
//       The file with "ETag", "Last-Modified", "Content-Length"; "Range:
//       bytes=S-[E]" gives 206 (416 past the end), "If-Range" with a stale
//       validator gives the whole file with 200. A missing file is 404.
// The revision is not checked; it shows in the request log.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

class LocalHub;

// One scripted answer to one request, in place of (or before) the normal one.
struct HubFault {
    enum class Kind { status, htmlPage, stall, dribble, dropAfter, changeContent, wrongOffset, redirect, answer };

    Kind kind = Kind::status;
    int statusCode = 0;
    std::optional<std::string> retryAfter;
    std::int64_t bytes = 0;
    std::chrono::milliseconds duration{0};
    std::string content;
    std::string location;

    // Answers `code` with a short body, and "Retry-After" when given.
    static HubFault status(int code, std::optional<std::string> retryAfter = std::nullopt);
    // Answers 200 with a "text/html" captive-portal page.
    static HubFault htmlPage();
    // Sends the head and the first `afterBytes` body bytes, then nothing for
    // `duration` (or until the hub stops), then drops the connection.
    static HubFault stall(std::chrono::milliseconds duration, std::int64_t afterBytes = 0);
    // Sends the normal answer `chunkBytes` at a time, pausing `pause` between chunks.
    static HubFault dribble(std::int64_t chunkBytes, std::chrono::milliseconds pause);
    // Sends the normal head and `bodyBytes` body bytes, then drops the connection.
    static HubFault dropAfter(std::int64_t bodyBytes);
    // Replaces the file's content (so its validators change), then answers normally.
    static HubFault changeContent(std::string newContent);
    // Answers a range request with 206 starting at `offset` instead of the asked one.
    static HubFault wrongOffset(std::int64_t offset);
    // Answers 302 to the same path and query on `target`.
    static HubFault redirect(const LocalHub& target);
    // Answers `code` with `body` as JSON and, when not empty, `link` as the
    // "Link" header: a listing page of the test's own making.
    static HubFault answer(int code, std::string body, std::string link = {});
};

// What the hub saw of one request and what it answered.
struct HubRequest {
    std::string method;
    std::string path;   // decoded, without the query
    std::string query;  // "cursor=2", or empty
    std::vector<std::pair<std::string, std::string>> headers;
    int status = 0;
    std::int64_t bodyBytesSent = 0;

    // The value of a request header (case-insensitive), or no value.
    std::optional<std::string> header(std::string_view name) const;
};

class LocalHub {
public:
    // Serves a fresh temporary folder, removed again when the hub goes.
    LocalHub();
    // Serves `root` (left in place); two hubs may serve the same root.
    explicit LocalHub(std::filesystem::path root);
    ~LocalHub();
    LocalHub(const LocalHub&) = delete;
    LocalHub& operator=(const LocalHub&) = delete;

    // "http://127.0.0.1:<port>", without a trailing slash.
    std::string baseURL() const;
    int port() const;
    const std::filesystem::path& root() const;

    std::string resolveURL(std::string_view repo, std::string_view path, std::string_view revision = "main") const;
    std::string treeURL(std::string_view repo, std::string_view folder = {}, std::string_view revision = "main") const;

    // Writes a file of a repository (folders made as needed); returns its path on disk.
    std::filesystem::path addFile(std::string_view repo, std::string_view path, std::string_view content);
    std::filesystem::path filePath(std::string_view repo, std::string_view path) const;

    // Listing entries per page (default 1000).
    void setPageSize(std::size_t entries);
    // Files of at least this size are listed as large-file-storage files (default 1 MiB).
    void setLfsThreshold(std::int64_t bytes);
    // Which validators file answers carry. The ETag may be sent weak ("W/" prefix).
    enum class ETagMode { strong, weak, none };
    void setValidators(ETagMode etag, bool lastModified);

    // Faults for the next requests of one file (resolve route), one per request, in order.
    void script(std::string_view repo, std::string_view path, std::vector<HubFault> faults);
    // Faults for the next listing requests of one folder ("" = root), one per request.
    void scriptListing(std::string_view repo, std::string_view folder, std::vector<HubFault> faults);

    std::vector<HubRequest> requests() const;
    // Requests whose path ends with `suffix`.
    std::vector<HubRequest> requests(std::string_view pathSuffix) const;
    void clearRequests();
    // Body bytes of every answer so far.
    std::int64_t bodyBytesSent() const;

    // Wait, at most `limit`, until `count` requests whose path ends with
    // `pathSuffix` have arrived, or until the answers' body bytes add up to
    // `bytes`; false when that did not happen in time. For tests that must act
    // while a transfer is under way.
    bool waitForRequests(std::string_view pathSuffix, std::size_t count = 1,
                         std::chrono::milliseconds limit = std::chrono::minutes(1)) const;
    bool waitForBodyBytes(std::int64_t bytes, std::chrono::milliseconds limit = std::chrono::minutes(1)) const;
    // Wait, at most `limit`, until every file answer begun so far has ended
    // (its body sent whole or dropped), so the counts above are final: a
    // client can hold the last bytes before the hub has counted them. False
    // when one was still sending after `limit` (a hang, or a stall fault).
    bool waitUntilAnswered(std::chrono::milliseconds limit = std::chrono::minutes(1)) const;

    // The validator ("ETag" value as sent) of a file now.
    std::string etag(std::string_view repo, std::string_view path) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace testsupport
