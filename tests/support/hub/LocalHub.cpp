/*
 * Serves a directory of repositories over HTTP on a loopback port, so that tests can run a
 * downloading client against a hub that misbehaves on demand. A request goes to `serveTree` for a
 * folder listing or to `serveFile` for content; both log it first, then take the next scripted
 * fault for that name, if there is one, and otherwise answer from disk. The server's threads and
 * the test's thread share one `State`, whose mutex guards the settings, fault queues, caches and
 * log. Two condition variables connect them: one ends pauses when the hub stops, the other wakes
 * tests waiting on the log or on bodies.
 */
#include "support/hub/LocalHub.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

namespace testsupport {

namespace fs = std::filesystem;

namespace {

// The most one content provider call reads and sends, 262144 bytes. Body bytes are counted per
// call, so this is also the largest step in which a waiting test sees them grow.
constexpr std::size_t chunkBytes = 256 * 1024;

// Header names are compared without regard to case. The four-iterator `std::equal` also compares
// lengths, so a name that is only a prefix of the other does not match; the casts keep negative
// `char` values out of `std::tolower`, where they would be undefined.
bool namesEqual(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) ==
                                                  std::tolower(static_cast<unsigned char>(y)); });
}

std::string toHex(const unsigned char* bytes, std::size_t count) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (std::size_t i = 0; i < count; ++i) {
        // The high half of the byte comes first: 0xAF gives "af".
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 15];
    }
    return hex;
}

// SHA-1 of the git blob ("blob <size>\0<content>") and SHA-256 of the content.
std::pair<std::string, std::string> fileHashes(const fs::path& path, std::int64_t size) {
    EVP_MD_CTX* sha1 = EVP_MD_CTX_new();
    EVP_MD_CTX* sha256 = EVP_MD_CTX_new();
    EVP_DigestInit_ex(sha1, EVP_sha1(), nullptr);
    EVP_DigestInit_ex(sha256, EVP_sha256(), nullptr);
    const std::string header = "blob " + std::to_string(size);
    // `std::string` keeps a zero after its last character, so one byte more than `size()` is
    // readable. For a 5-byte file the hash starts with the seven bytes of "blob 5" and the zero.
    EVP_DigestUpdate(sha1, header.data(), header.size() + 1);  // with the zero byte
    std::ifstream in(path, std::ios::binary);
    // Most files are small: a chunk-sized buffer for each would cost more than the hashing.
    std::vector<char> buffer(std::min<std::size_t>(chunkBytes, static_cast<std::size_t>(std::max<std::int64_t>(size, 1))));
    // The last read usually hits the end of the file and fails the stream, yet still delivers
    // bytes. `gcount` is therefore looked at before the stream's state, or the tail of the file
    // would be left out of both hashes.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got == 0) break;
        EVP_DigestUpdate(sha1, buffer.data(), got);
        EVP_DigestUpdate(sha256, buffer.data(), got);
    }
    unsigned char digest1[EVP_MAX_MD_SIZE];
    unsigned char digest256[EVP_MAX_MD_SIZE];
    unsigned int length1 = 0;
    unsigned int length256 = 0;
    EVP_DigestFinal_ex(sha1, digest1, &length1);
    EVP_DigestFinal_ex(sha256, digest256, &length256);
    EVP_MD_CTX_free(sha1);
    EVP_MD_CTX_free(sha256);
    return {toHex(digest1, length1), toHex(digest256, length256)};
}

// The day and month names are spelled out here because `strftime` would take them from the current
// locale, while HTTP dates are always English. Time 0 gives "Thu, 01 Jan 1970 00:00:00 GMT".
std::string httpDate(std::time_t time) {
    static constexpr std::array<const char*, 7> days{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::array<const char*, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm parts{};
    gmtime_r(&time, &parts);
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[parts.tm_wday], parts.tm_mday,
                  months[parts.tm_mon], parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return text;
}

// Slashes stay as they are, so a whole path can be passed at once. Every other byte outside the
// listed set becomes three characters: a space turns into "%20", and a two-byte UTF-8 letter into
// two such groups.
std::string percentEncodePath(std::string_view path) {
    std::string out;
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            // `c` is unsigned, so a byte above 127 prints as two digits rather than as a
            // sign-extended number. The four characters hold the percent sign, two digits and the
            // closing zero.
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

// The listing address of a repository folder ("" = its root) under `base`.
std::string treeAddress(const std::string& base, std::string_view repo, std::string_view folder,
                        std::string_view revision) {
    std::string url = base + "/api/models/" + percentEncodePath(repo) + "/tree/" + percentEncodePath(revision);
    if (!folder.empty()) url += "/" + percentEncodePath(folder);
    return url;
}

// The hub's answer for a path that names nothing.
void answerNotFound(httplib::Response& response) {
    response.status = 404;
    response.set_content(R"({"error":"Entry not found"})", "application/json");
}

// What follows the "?" of the request's target, or "".
std::string queryOf(const httplib::Request& request) {
    const auto question = request.target.find('?');
    return question == std::string::npos ? std::string() : request.target.substr(question + 1);
}

// A file's modification time in nanoseconds.
std::int64_t modifiedNanoseconds(const struct stat& info) {
    return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

// The newline keeps the two parts apart. With a slash, repository "a" with path "b/c" and
// repository "a/b" with path "c" would share one fault queue.
std::string key(std::string_view repo, std::string_view path) {
    std::string joined(repo);
    joined += '\n';
    joined += path;
    return joined;
}

std::optional<std::int64_t> parseInteger(std::string_view text) {
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be consumed: "12" gives 12, while "12x", " 12" and "" give nothing.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

struct ByteRange {
    std::int64_t start = 0;
    std::optional<std::int64_t> end;
};

// "bytes=S-" or "bytes=S-E"; anything else counts as no range.
std::optional<ByteRange> parseRange(std::string_view header) {
    if (header.substr(0, 6) != "bytes=") return std::nullopt;
    header.remove_prefix(6);
    // The first dash splits the two numbers. "bytes=100-199" gives 100 and 199, and "bytes=100-"
    // gives 100 with no end. In "bytes=-5" the start is empty, so it counts as no range and the
    // whole file is sent.
    auto dash = header.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    auto start = parseInteger(header.substr(0, dash));
    if (!start) return std::nullopt;
    ByteRange range{*start, std::nullopt};
    if (dash + 1 < header.size()) {
        range.end = parseInteger(header.substr(dash + 1));
        // Text after the dash that is not a plain number voids the entire header. A list such as
        // "bytes=0-1,5-6" ends up here, since "1,5-6" does not parse.
        if (!range.end) return std::nullopt;
    }
    return range;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

// ---------------------------------------------------------------------------

HubFault HubFault::status(int code, std::optional<std::string> retryAfter) {
    HubFault fault;
    fault.kind = Kind::status;
    fault.statusCode = code;
    fault.retryAfter = std::move(retryAfter);
    return fault;
}

HubFault HubFault::htmlPage() {
    HubFault fault;
    fault.kind = Kind::htmlPage;
    return fault;
}

// For a file, `afterBytes` of the body go out before the silence, and the connection is dropped
// after it. A listing ignores `afterBytes`: it waits and then answers 500.
HubFault HubFault::stall(std::chrono::milliseconds duration, std::int64_t afterBytes) {
    HubFault fault;
    fault.kind = Kind::stall;
    fault.duration = duration;
    fault.bytes = afterBytes;
    return fault;
}

// `bytes` holds the size of each piece here and `duration` the wait between pieces; the meaning of
// both fields depends on the kind.
HubFault HubFault::dribble(std::int64_t chunk, std::chrono::milliseconds pause) {
    HubFault fault;
    fault.kind = Kind::dribble;
    fault.bytes = chunk;
    fault.duration = pause;
    return fault;
}

HubFault HubFault::dropAfter(std::int64_t bodyBytes) {
    HubFault fault;
    fault.kind = Kind::dropAfter;
    fault.bytes = bodyBytes;
    return fault;
}

HubFault HubFault::changeContent(std::string newContent) {
    HubFault fault;
    fault.kind = Kind::changeContent;
    fault.content = std::move(newContent);
    return fault;
}

// Acts only on a request whose range is honoured; a whole-file answer is sent as usual.
HubFault HubFault::wrongOffset(std::int64_t offset) {
    HubFault fault;
    fault.kind = Kind::wrongOffset;
    fault.bytes = offset;
    return fault;
}

HubFault HubFault::answer(int code, std::string body, std::string link) {
    HubFault fault;
    fault.kind = Kind::answer;
    fault.statusCode = code;
    fault.content = std::move(body);
    fault.location = std::move(link);
    return fault;
}

// Only the target's base address is copied. The path and query are added when the fault is
// answered, so one fault suits any file, but the target must still be running when the client
// follows it.
HubFault HubFault::redirect(const LocalHub& target) {
    HubFault fault;
    fault.kind = Kind::redirect;
    fault.location = target.baseURL();
    return fault;
}

// Returns the first field with that name; later repeats are not looked at.
std::optional<std::string> HubRequest::header(std::string_view name) const {
    for (const auto& [fieldName, value] : headers) {
        if (namesEqual(fieldName, name)) return value;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------

struct LocalHub::State {
    fs::path root;
    // True only for a temporary directory the hub made for itself. The destructor deletes the tree
    // just in that case, so a directory given by the test survives.
    bool ownsRoot = false;
    httplib::Server server;
    std::thread listener;
    int port = 0;

    // Not recursive: `record`, `setStatus`, `countSent`, `nextFault`, `pause`, `hashes` and
    // `listing` each lock it themselves and must be called without it held.
    mutable std::mutex mutex;
    std::condition_variable stopChanged;
    // Wakes tests waiting for requests or body bytes.
    std::condition_variable logChanged;
    bool stopping = false;
    std::size_t pageSize = 1000;
    // Files of this many bytes or more are listed with an "lfs" entry; the default is 1048576.
    std::int64_t lfsThreshold = 1 << 20;
    ETagMode etagMode = ETagMode::strong;
    bool sendsLastModified = true;
    // Keyed by `key(repo, path)`, without the revision. Each queue is used up from the front, one
    // fault per request.
    std::map<std::string, std::deque<HubFault>> fileFaults;
    std::map<std::string, std::deque<HubFault>> listingFaults;
    std::vector<HubRequest> log;
    std::int64_t totalBytes = 0;
    // File answers whose body is still being sent: a client may hold the
    // last bytes before the hub has counted them.
    std::size_t bodiesSending = 0;

    struct Hashes {
        std::int64_t size;
        std::int64_t modified;
        std::string sha1;
        std::string sha256;
    };
    // Keyed by path. An entry holds for as long as the file's size and modification time both
    // match.
    std::map<std::string, Hashes> hashCache;

    // A folder's entries sorted by name, kept while the folder is unchanged,
    // so that paging through a large folder does not re-read it per page.
    struct Listed {
        std::string name;
        bool isDirectory;
    };
    struct Listing {
        std::int64_t modified;
        std::shared_ptr<const std::vector<Listed>> entries;
    };
    std::map<std::string, Listing> listingCache;

    std::shared_ptr<const std::vector<Listed>> listing(const fs::path& directory) {
        struct stat info {};
        // The time is taken before the folder is read. If the folder changes during the read, the
        // entry is stored under the older time, and the next call sees a mismatch and reads it
        // again.
        const std::int64_t modified = ::stat(directory.c_str(), &info) == 0 ? modifiedNanoseconds(info) : -1;
        {
            std::lock_guard lock(mutex);
            auto found = listingCache.find(directory.string());
            if (found != listingCache.end() && found->second.modified == modified) return found->second.entries;
        }
        std::vector<Listed> entries;
        for (const auto& entry : fs::directory_iterator(directory)) {
            entries.push_back({entry.path().filename().string(), entry.is_directory()});
        }
        // The directory iterator's order is unspecified. Cursors are positions in this list, so
        // without a fixed order two pages could repeat or skip an entry.
        std::sort(entries.begin(), entries.end(), [](const Listed& a, const Listed& b) { return a.name < b.name; });
        auto shared = std::make_shared<const std::vector<Listed>>(std::move(entries));
        // The folder was read without the lock so that other requests could go on. Two threads may
        // both have read it; the later one simply replaces the entry.
        std::lock_guard lock(mutex);
        listingCache[directory.string()] = Listing{modified, shared};
        return shared;
    }

    std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port); }

    std::size_t record(const httplib::Request& request) {
        HubRequest entry;
        entry.method = request.method;
        entry.path = request.path;
        entry.query = queryOf(request);
        for (const auto& [name, value] : request.headers) entry.headers.emplace_back(name, value);
        std::lock_guard lock(mutex);
        log.push_back(std::move(entry));
        logChanged.notify_all();
        // The index is taken under the same lock as the append, so two requests arriving together
        // cannot end up with each other's entry. `setStatus` and `countSent` use it later to
        // complete the entry.
        return log.size() - 1;
    }

    void setStatus(std::size_t index, int status) {
        std::lock_guard lock(mutex);
        log[index].status = status;
    }

    void countSent(std::size_t index, std::int64_t bytes) {
        std::lock_guard lock(mutex);
        log[index].bodyBytesSent += bytes;
        totalBytes += bytes;
        logChanged.notify_all();
    }

    // Takes the fault out of its queue, so it strikes once. With {503, 503} scripted, the first
    // two requests fail and the third gets the normal answer.
    std::optional<HubFault> nextFault(std::map<std::string, std::deque<HubFault>>& faults, const std::string& name) {
        std::lock_guard lock(mutex);
        auto found = faults.find(name);
        if (found == faults.end() || found->second.empty()) return std::nullopt;
        HubFault fault = std::move(found->second.front());
        found->second.pop_front();
        return fault;
    }

    // Waits `duration` or until the hub stops; false when it stops.
    bool pause(std::chrono::milliseconds duration) {
        std::unique_lock lock(mutex);
        // `wait_for` returns the predicate's value: true if the hub is stopping, false if the time
        // ran out. The negation makes the usual, full wait true.
        return !stopChanged.wait_for(lock, duration, [this] { return stopping; });
    }

    // Hashing reads the whole file, so it is done without the lock and its result kept for later
    // pages and requests.
    Hashes hashes(const fs::path& path) {
        struct stat info {};
        ::stat(path.c_str(), &info);
        const std::int64_t modified = modifiedNanoseconds(info);
        {
            std::lock_guard lock(mutex);
            auto found = hashCache.find(path.string());
            if (found != hashCache.end() && found->second.size == info.st_size && found->second.modified == modified) {
                return found->second;
            }
        }
        auto [sha1, sha256] = fileHashes(path, info.st_size);
        Hashes computed{info.st_size, modified, sha1, sha256};
        std::lock_guard lock(mutex);
        hashCache[path.string()] = computed;
        return computed;
    }

    // Changes whenever the file is rewritten, without hashing its content.
    static std::string strongETag(const struct stat& info) {
        // Mixes size, modification time and inode number; the unsigned arithmetic wraps on
        // overflow, which is well defined. The same file state always gives the same tag, which
        // lets `etag` compute outside a request what the server sends.
        const std::uint64_t mix = static_cast<std::uint64_t>(info.st_size) * 1000003u ^
                                  static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1000000000u ^
                                  static_cast<std::uint64_t>(info.st_mtim.tv_nsec) ^
                                  (static_cast<std::uint64_t>(info.st_ino) << 20);
        char text[32];
        // Sixteen hex digits, padded with zeros, between the double quotes that are part of an
        // entity tag: 18 characters, well within the buffer.
        std::snprintf(text, sizeof text, "\"%016llx\"", static_cast<unsigned long long>(mix));
        return text;
    }

    // Answers the faults that replace the whole response. Those that shape a file's body are
    // carried out in `serveFile`, where the size and the range are known.
    void answerFault(const HubFault& fault, const std::string& path, const std::string& query,
                     httplib::Response& response) {
        switch (fault.kind) {
            case HubFault::Kind::status: {
                response.status = fault.statusCode;
                if (fault.retryAfter) response.set_header("Retry-After", *fault.retryAfter);
                if (fault.statusCode == 404) {
                    // A scripted 404 gets the same JSON body as a path that really does not exist,
                    // so a client cannot tell the two apart.
                    answerNotFound(response);
                } else {
                    response.set_content("status " + std::to_string(fault.statusCode), "text/plain");
                }
                return;
            }
            case HubFault::Kind::htmlPage:
                response.status = 200;
                response.set_content("<!DOCTYPE html>\n<html><head><title>Sign in</title></head>"
                                     "<body>Please sign in to the network.</body></html>\n",
                                     "text/html; charset=utf-8");
                return;
            case HubFault::Kind::answer:
                response.status = fault.statusCode;
                if (!fault.location.empty()) response.set_header("Link", fault.location);
                response.set_content(fault.content, "application/json");
                return;
            case HubFault::Kind::redirect:
                // The path is encoded again because the library hands it over decoded. The query
                // is cut from the raw request target and is therefore still encoded, so it is
                // appended untouched.
                response.set_redirect(fault.location + percentEncodePath(path) + (query.empty() ? "" : "?" + query), 302);
                return;
            default: return;
        }
    }

    void serveTree(const httplib::Request& request, httplib::Response& response);
    void serveFile(const httplib::Request& request, httplib::Response& response);
};

void LocalHub::State::serveTree(const httplib::Request& request, httplib::Response& response) {
    // Logged before any fault or pause, so a test can see a request that is still waiting for its
    // answer.
    const std::size_t index = record(request);
    const std::string repo = request.matches[1];
    const std::string revision = request.matches[2];
    std::string folder = request.matches[3];
    // The route captures "/sub/dir" with its leading slash. Left in, it would make `folder` an
    // absolute path, and joining it would discard `root / repo`; it would also miss the key under
    // which `scriptListing` stored the faults.
    if (!folder.empty() && folder.front() == '/') folder.erase(0, 1);

    if (auto fault = nextFault(listingFaults, key(repo, folder))) {
        if (fault->kind == HubFault::Kind::stall) {
            // Whether the wait was full or cut short by the hub stopping makes no difference here,
            // as the answer is the same.
            pause(fault->duration);
            response.status = 500;
        } else {
            answerFault(*fault, request.path, queryOf(request), response);
        }
        setStatus(index, response.status);
        return;
    }

    const fs::path directory = root / repo / folder;
    std::error_code error;
    // The overload with an error code reports a missing folder as false instead of throwing, so it
    // becomes a 404.
    if (!fs::is_directory(directory, error)) {
        answerNotFound(response);
        setStatus(index, 404);
        return;
    }
    const bool recursive = request.has_param("recursive") && request.get_param_value("recursive") == "true";
    // Entries as repository-relative names below `folder`: one level, or every level depth first.
    std::vector<Listed> below;
    std::shared_ptr<const std::vector<Listed>> listed;
    if (recursive) {
        // A folder is listed before its own contents. With "a" holding "x", next to a file "b",
        // the result is "a", "a/x", "b".
        std::function<void(const fs::path&, const std::string&)> walk = [&](const fs::path& at, const std::string& prefix) {
            for (const auto& entry : *listing(at)) {
                below.push_back({prefix + entry.name, entry.isDirectory});
                if (entry.isDirectory) walk(at / entry.name, prefix + entry.name + "/");
            }
        };
        walk(directory, "");
    } else {
        // Holding the shared pointer keeps this list alive even if another request replaces the
        // cached entry meanwhile.
        listed = listing(directory);
    }
    const std::vector<Listed>& entries = recursive ? below : *listed;

    std::size_t first = 0;
    // The cursor is the index of the first entry of the page, as written into the Link header of
    // the page before. Without one the listing starts at 0.
    if (request.has_param("cursor")) first = std::stoul(request.get_param_value("cursor"));
    std::size_t pageEntries;
    std::int64_t threshold;
    {
        // The settings are copied once, so a change by the test during the answer cannot apply to
        // half a page.
        std::lock_guard lock(mutex);
        pageEntries = pageSize;
        threshold = lfsThreshold;
    }
    // With 2500 entries and pages of 1000, the ranges are 0 to 1000, 1000 to 2000 and 2000 to
    // 2500. A cursor beyond the end gives an empty page.
    const std::size_t last = std::min(entries.size(), first + pageEntries);

    nlohmann::json page = nlohmann::json::array();
    for (std::size_t i = first; i < last; ++i) {
        const auto& entry = entries[i];
        const std::string relative = folder.empty() ? entry.name : folder + "/" + entry.name;
        if (entry.isDirectory) {
            page.push_back({{"type", "directory"}, {"oid", std::string(40, '0')}, {"size", 0}, {"path", relative}});
            continue;
        }
        // Only files on the requested page are hashed, so an early page of a large folder does not
        // pay for the rest.
        const Hashes fileHashes = hashes(directory / entry.name);
        nlohmann::json item = {{"type", "file"}, {"oid", fileHashes.sha1}, {"size", fileHashes.size}, {"path", relative}};
        if (fileHashes.size >= threshold) {
            item["lfs"] = {{"oid", fileHashes.sha256}, {"size", fileHashes.size}, {"pointerSize", 134}};
        }
        page.push_back(std::move(item));
    }
    if (last < entries.size()) {
        // The next address repeats `recursive`, because the cursor counts positions in the
        // flattened list and would point elsewhere in a one-level one. No header is sent with the
        // last page, which is how a client knows to stop.
        const std::string next = treeAddress(baseURL(), repo, folder, revision) +
                                 (recursive ? "?recursive=true&cursor=" : "?cursor=") + std::to_string(last);
        response.set_header("Link", "<" + next + ">; rel=\"next\"");
    }
    response.status = 200;
    response.set_content(page.dump(), "application/json");
    setStatus(index, 200);
}

void LocalHub::State::serveFile(const httplib::Request& request, httplib::Response& response) {
    const std::size_t index = record(request);
    // Ranges are this hub's business (If-Range, wrong offsets), not the library's.
    const_cast<httplib::Request&>(request).ranges.clear();
    const std::string repo = request.matches[1];
    // The second capture, the revision, is not used: each revision serves the same file from disk.
    const std::string path = request.matches[3];
    const fs::path file = root / repo / path;

    std::optional<HubFault> fault = nextFault(fileFaults, key(repo, path));
    if (fault && fault->kind == HubFault::Kind::changeContent) {
        // The stream is a temporary that flushes and closes at the end of this statement. The
        // `stat` below therefore sees the new content, and the size, ETag and range checks all
        // describe it.
        std::ofstream(file, std::ios::binary | std::ios::trunc).write(fault->content.data(),
                                                                      static_cast<std::streamsize>(fault->content.size()));
        // The change is done, so the request goes on as a normal one. A client resuming with
        // If-Range now finds its validator outdated and gets the whole new file.
        fault.reset();
    }
    if (fault && (fault->kind == HubFault::Kind::status || fault->kind == HubFault::Kind::htmlPage ||
                  fault->kind == HubFault::Kind::redirect)) {
        answerFault(*fault, request.path, queryOf(request), response);
        setStatus(index, response.status);
        return;
    }

    struct stat info {};
    // Directories are refused too: only regular files have content to serve.
    if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        answerNotFound(response);
        setStatus(index, 404);
        return;
    }
    const std::int64_t size = info.st_size;
    ETagMode mode;
    bool withLastModified;
    {
        std::lock_guard lock(mutex);
        mode = etagMode;
        withLastModified = sendsLastModified;
    }
    const std::string strong = strongETag(info);
    const std::string lastModified = httpDate(info.st_mtim.tv_sec);
    if (mode == ETagMode::strong) response.set_header("ETag", strong);
    if (mode == ETagMode::weak) response.set_header("ETag", "W/" + strong);
    if (withLastModified) response.set_header("Last-Modified", lastModified);
    response.set_header("Accept-Ranges", "bytes");

    std::int64_t start = 0;
    std::int64_t end = size - 1;
    int status = 200;
    std::optional<ByteRange> range;
    if (request.has_header("Range")) range = parseRange(request.get_header_value("Range"));
    if (range && request.has_header("If-Range")) {
        const std::string validator = request.get_header_value("If-Range");
        // A weak tag never validates a range, as If-Range demands a strong comparison; in weak
        // mode only the date can match. With neither validator sent, each conditional range turns
        // into a full answer.
        const bool current = (mode == ETagMode::strong && validator == strong) || (withLastModified && validator == lastModified);
        if (!current) range.reset();
    }
    if (range) {
        if (range->start >= size) {
            response.status = 416;
            response.set_header("Content-Range", "bytes */" + std::to_string(size));
            setStatus(index, 416);
            return;
        }
        start = range->start;
        // An end beyond the file is cut to its last byte. For 10 bytes, "bytes=4-99" gives 4 to 9,
        // so the length below is 6 and the header reads "bytes 4-9/10".
        if (range->end) end = std::min(*range->end, size - 1);
        // The start moves before the header and length are built, so the answer is consistent in
        // itself and merely not what was asked for. Only a client comparing Content-Range with its
        // request notices.
        if (fault && fault->kind == HubFault::Kind::wrongOffset) start = std::clamp<std::int64_t>(fault->bytes, 0, size - 1);
        status = 206;
        response.set_header("Content-Range", "bytes " + std::to_string(start) + "-" + std::to_string(end) + "/" +
                                                 std::to_string(size));
    }
    response.status = status;
    setStatus(index, status);
    // There is no byte for a content provider to send, so the empty answer is completed here,
    // before a descriptor is opened.
    if (size == 0) {
        response.set_content("", "application/octet-stream");
        return;
    }

    const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        response.status = 500;
        setStatus(index, 500);
        return;
    }
    const std::int64_t length = end - start + 1;
    // The fault is copied because the provider runs after this function has returned; references
    // to its locals would dangle.
    const HubFault behaviour = fault.value_or(HubFault{});
    const bool faulty = fault.has_value();
    {
        std::lock_guard lock(mutex);
        // Raised before the first byte can leave, so a client that has received anything cannot
        // find the count still at 0. The releaser below lowers it again.
        ++bodiesSending;
    }
    // The length is announced in full even when a fault will cut the body short, which is what
    // lets a client recognise the loss. The first callback sends one piece per call and returns
    // false to break the connection; the second closes the descriptor, so nothing else may.
    response.set_content_provider(
        static_cast<std::size_t>(length), "application/octet-stream",
        [this, descriptor, start, index, behaviour, faulty](std::size_t offset, std::size_t remaining, httplib::DataSink& sink) {
            std::size_t want = std::min(remaining, chunkBytes);
            const auto sent = static_cast<std::int64_t>(offset);
            if (faulty) {
                switch (behaviour.kind) {
                    case HubFault::Kind::dropAfter:
                        // With a limit of 300000 and a longer body, the calls send 262144 bytes
                        // and then 37856, and the third drops the connection. Capping `want` makes
                        // the cut exact to the byte.
                        if (sent >= behaviour.bytes) return false;
                        want = std::min<std::size_t>(want, static_cast<std::size_t>(behaviour.bytes - sent));
                        break;
                    case HubFault::Kind::stall:
                        if (sent >= behaviour.bytes) {
                            // The connection is dropped after the silence in either case; stopping
                            // the hub only shortens the wait, so the destructor is not held up by
                            // a long stall.
                            pause(behaviour.duration);
                            return false;
                        }
                        want = std::min<std::size_t>(want, static_cast<std::size_t>(behaviour.bytes - sent));
                        break;
                    case HubFault::Kind::dribble:
                        // The first piece goes out at once and each later one waits. At least one
                        // byte is sent per call, since a read of zero bytes would be taken for the
                        // end and drop the connection.
                        if (sent > 0 && !pause(behaviour.duration)) return false;
                        want = std::min<std::size_t>(want, static_cast<std::size_t>(std::max<std::int64_t>(1, behaviour.bytes)));
                        break;
                    default: break;
                }
            }
            std::vector<char> buffer(want);
            // `offset` counts from the start of the body, so the range's start is added to get the
            // position in the file. `pread` takes that position directly and needs no seek.
            const ssize_t got = ::pread(descriptor, buffer.data(), want, static_cast<off_t>(start + sent));
            // Covers a read error and a file that became shorter after its size was announced;
            // both leave the body incomplete.
            if (got <= 0) return false;
            if (!sink.write(buffer.data(), static_cast<std::size_t>(got))) return false;
            // Counted only once the sink has accepted the bytes, so a failed write adds nothing to
            // the log or the total.
            countSent(index, got);
            return true;
        },
        // Runs once the answer is over, sent whole or dropped.
        [this, descriptor](bool) {
            ::close(descriptor);
            {
                std::lock_guard lock(mutex);
                --bodiesSending;
            }
            logChanged.notify_all();
        });
}

// ---------------------------------------------------------------------------

LocalHub::LocalHub() : LocalHub(fs::path()) {}

LocalHub::LocalHub(fs::path root) : state_(std::make_shared<State>()) {
    if (root.empty()) {
        std::random_device device;
        // The random number and the process id keep hubs of tests running side by side in separate
        // directories.
        root = fs::temp_directory_path() / ("velora-hub-" + std::to_string(device()) + std::to_string(::getpid()));
        state_->ownsRoot = true;
    }
    fs::create_directories(root);
    state_->root = root;

    // The handlers and the listener hold a plain pointer. This is sound because the destructor
    // joins the listener before `state_` is released.
    State* state = state_.get();
    // One request per connection: a hub then stops at once instead of
    // waiting out the idle connections its clients keep pooled.
    state->server.set_keep_alive_max_count(1);
    state->server.set_tcp_nodelay(true);
    // A client under a sanitizer on a busy machine may not read for seconds;
    // the server's own five-second limits would then drop a healthy transfer.
    // Stalls are the faults' business (HubFault), never the server's.
    state->server.set_read_timeout(300, 0);
    state->server.set_write_timeout(300, 0);
    // The repository part may contain slashes, while the revision may not:
    // "/api/models/org/name/tree/main/sub" gives "org/name", "main" and "/sub". The last group is
    // empty for the root folder.
    state->server.Get(R"(/api/models/(.+?)/tree/([^/]+)(/.*)?)",
                      [state](const httplib::Request& request, httplib::Response& response) { state->serveTree(request, response); });
    state->server.Get(R"(/(.+?)/resolve/([^/]+)/(.+))",
                      [state](const httplib::Request& request, httplib::Response& response) { state->serveFile(request, response); });
    // The system picks a free port, so hubs can run in parallel. Binding here, not in the thread,
    // makes `port` and `baseURL` valid as soon as the constructor returns and lets a failure be
    // thrown to the caller.
    state->port = state->server.bind_to_any_port("127.0.0.1");
    if (state->port <= 0) throw std::runtime_error("LocalHub: cannot bind a port on 127.0.0.1");
    // The socket listens from here on: a client's connection waits in its
    // backlog until the listener takes it.
    state->listener = std::thread([state] { state->server.listen_after_bind(); });
}

LocalHub::~LocalHub() {
    {
        // The flag is set under the mutex so that `pause` cannot check it, miss the notification
        // and then sleep for its full duration.
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->stopChanged.notify_all();
    // stop() only ends a listener that is already taking connections; one
    // answered request says it is (it is recorded nowhere: no route takes it).
    if (!state_->server.is_running()) {
        httplib::Client("127.0.0.1", state_->port).Get("/listening");
    }
    state_->server.stop();
    // After the join no handler uses the state or reads the files, so the directory can be
    // removed.
    if (state_->listener.joinable()) state_->listener.join();
    if (state_->ownsRoot) {
        std::error_code ignored;
        // The error is ignored because a destructor must not throw over a leftover temporary file.
        fs::remove_all(state_->root, ignored);
    }
}

std::string LocalHub::baseURL() const { return state_->baseURL(); }
int LocalHub::port() const { return state_->port; }
const fs::path& LocalHub::root() const { return state_->root; }

std::string LocalHub::resolveURL(std::string_view repo, std::string_view path, std::string_view revision) const {
    return baseURL() + "/" + percentEncodePath(repo) + "/resolve/" + percentEncodePath(revision) + "/" + percentEncodePath(path);
}

std::string LocalHub::treeURL(std::string_view repo, std::string_view folder, std::string_view revision) const {
    return treeAddress(baseURL(), repo, folder, revision);
}

fs::path LocalHub::filePath(std::string_view repo, std::string_view path) const { return state_->root / repo / path; }

// Creates missing folders and overwrites an existing file, so it also serves to change content
// between requests.
fs::path LocalHub::addFile(std::string_view repo, std::string_view path, std::string_view content) {
    const fs::path file = filePath(repo, path);
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("LocalHub: cannot write " + file.string());
    return file;
}

void LocalHub::setPageSize(std::size_t entries) {
    std::lock_guard lock(state_->mutex);
    // A page of 0 entries would give a next link with the same cursor again, and a client
    // following it would never finish.
    state_->pageSize = std::max<std::size_t>(1, entries);
}

void LocalHub::setLfsThreshold(std::int64_t bytes) {
    std::lock_guard lock(state_->mutex);
    state_->lfsThreshold = bytes;
}

void LocalHub::setValidators(ETagMode etag, bool lastModified) {
    // Both values change under one lock, and `serveFile` reads them under one, so no answer mixes
    // an old setting with a new one.
    std::lock_guard lock(state_->mutex);
    state_->etagMode = etag;
    state_->sendsLastModified = lastModified;
}

// Repeated calls append to what is still queued and do not replace it.
void LocalHub::script(std::string_view repo, std::string_view path, std::vector<HubFault> faults) {
    std::lock_guard lock(state_->mutex);
    auto& queue = state_->fileFaults[key(repo, path)];
    for (auto& fault : faults) queue.push_back(std::move(fault));
}

void LocalHub::scriptListing(std::string_view repo, std::string_view folder, std::vector<HubFault> faults) {
    std::lock_guard lock(state_->mutex);
    auto& queue = state_->listingFaults[key(repo, folder)];
    for (auto& fault : faults) queue.push_back(std::move(fault));
}

std::vector<HubRequest> LocalHub::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->log;
}

// Counts matching requests in the whole log, including those that came before the call, and
// returns false when the time runs out. Requests are logged on arrival, so a counted one may not
// have its status yet.
bool LocalHub::waitForRequests(std::string_view pathSuffix, std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(state_->mutex);
    return state_->logChanged.wait_for(lock, limit, [&] {
        return static_cast<std::size_t>(std::count_if(state_->log.begin(), state_->log.end(), [&](const HubRequest& request) {
                   return endsWith(request.path, pathSuffix);
               })) >= count;
    });
}

// The total covers the bodies of all files since the log was last cleared, not those of one
// request.
bool LocalHub::waitForBodyBytes(std::int64_t bytes, std::chrono::milliseconds limit) const {
    std::unique_lock lock(state_->mutex);
    return state_->logChanged.wait_for(lock, limit, [&] { return state_->totalBytes >= bytes; });
}

// True at once when no file body is being sent, even if no request has come yet; wait for the
// request first. Afterwards the byte counts of the finished bodies are final.
bool LocalHub::waitUntilAnswered(std::chrono::milliseconds limit) const {
    std::unique_lock lock(state_->mutex);
    return state_->logChanged.wait_for(lock, limit, [&] { return state_->bodiesSending == 0; });
}

std::vector<HubRequest> LocalHub::requests(std::string_view pathSuffix) const {
    std::vector<HubRequest> matching;
    // `requests()` returns a copy and takes the lock itself, so the mutex must not be held here,
    // and moving entries out leaves the log intact.
    for (auto& request : requests()) {
        if (endsWith(request.path, pathSuffix)) {
            matching.push_back(std::move(request));
        }
    }
    return matching;
}

void LocalHub::clearRequests() {
    std::lock_guard lock(state_->mutex);
    state_->log.clear();
    // The total is reset along with the log, so `bodyBytesSent` and `waitForBodyBytes` start from
    // 0 again.
    state_->totalBytes = 0;
}

std::int64_t LocalHub::bodyBytesSent() const {
    std::lock_guard lock(state_->mutex);
    return state_->totalBytes;
}

// Gives the strong form, quotes included, whatever mode is set; in weak mode the server puts "W/"
// before it. A missing file gives an empty string.
std::string LocalHub::etag(std::string_view repo, std::string_view path) const {
    struct stat info {};
    if (::stat(filePath(repo, path).c_str(), &info) != 0) return {};
    return State::strongETag(info);
}

}  // namespace testsupport
