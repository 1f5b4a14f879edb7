/*
 * Walks a repository tree over paginated HTTP listings and flattens it into one list of files. For
 * each page, listTree calls the supplied fetch function, checks the answer, then handles its
 * entries: files become RemoteFile values, and accepted folders are listed by a recursive call.
 * Paths are vetted before the include rule sees them, so callers can append the results to a local
 * folder. An exception from a nested folder discards what the outer calls had gathered.
 */
#include "velora/shared/download/HFTreeLister.h"

#include "velora/shared/AppLogger.h"
#include "velora/shared/download/DownloadError.h"
#include "velora/shared/download/HFClient.h"
#include "velora/shared/download/ModelRegistry.h"

#include <nlohmann/json.hpp>

#include <limits>
#include <set>

namespace velora {

namespace {

constexpr double listingTimeout = 1800;

const AppLogger& logger() {
    static const AppLogger listerLogger("HFTreeLister");
    return listerLogger;
}

// Gives -1 for a size that is absent, not an integer or too large, which users of RemoteFile read
// as unknown. The JSON library reports unsigned numbers as integers too, so the signed branch has
// to exclude them. For example, 9223372036854775808 is one above the signed maximum and yields -1
// rather than wrapping.
std::int64_t sizeOf(const nlohmann::json& entry) {
    auto found = entry.find("size");
    if (found == entry.end()) return -1;
    if (found->is_number_integer() && !found->is_number_unsigned()) return found->get<std::int64_t>();
    if (found->is_number_unsigned()) {
        const auto value = found->get<std::uint64_t>();
        return value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? static_cast<std::int64_t>(value)
                   : -1;
    }
    return -1;
}

std::optional<RemoteFile::ContentID> contentIDOf(const nlohmann::json& entry) {
    // An "lfs" field settles the answer even when it is malformed: there is no fallback to the
    // outer "oid". Under Git LFS the repository blob is a small pointer, so its SHA-1 would not
    // match the downloaded content.
    if (auto lfs = entry.find("lfs"); lfs != entry.end()) {
        if (!lfs->is_object()) return std::nullopt;
        auto oid = lfs->find("oid");
        if (oid == lfs->end() || !oid->is_string()) return std::nullopt;
        return RemoteFile::ContentID::lfsSHA256(oid->get<std::string>());
    }
    auto oid = entry.find("oid");
    if (oid == entry.end() || !oid->is_string()) return std::nullopt;
    return RemoteFile::ContentID::gitBlobSHA1(oid->get<std::string>());
}

// The slash test keeps sibling names apart: "ab/c" is not below "a", while "a/b" is. Neither "a"
// itself nor "a/" counts as below "a".
bool isBelow(std::string_view path, std::string_view folder) {
    if (folder.empty()) return true;
    return path.size() > folder.size() + 1 && path.substr(0, folder.size()) == folder && path[folder.size()] == '/';
}

void rejectUnsafePath(const std::string& path) {
    if (HFTreeLister::isSafeRelativePath(path)) return;
    logger().warning("Refusing listing entry with unsafe path \"" + path + "\"");
    throw DownloadError::invalidResponse();
}

}  // namespace

bool HFTreeLister::isSafeRelativePath(std::string_view path) {
    if (path.empty() || path.front() == '/') return false;
    if (path.find('\0') != std::string_view::npos) return false;
    while (true) {
        const auto slash = path.find('/');
        // Taking "a/../b" as an example, "a" passes, then ".." ends the loop with false. A
        // trailing slash leaves an empty last component, so "a/" is refused too.
        const std::string_view component = path.substr(0, slash);
        if (component.empty() || component == "." || component == "..") return false;
        if (slash == std::string_view::npos) return true;
        path.remove_prefix(slash + 1);
    }
}

// The returned function holds the session by reference, so the session must outlive it.
HFTreeLister::PageFetch HFTreeLister::fetch(platform::net::URLSession& session) {
    return [&session](const platform::net::URL& url) {
        // Tested on each page, so going offline during a long listing stops it at the next
        // request.
        if (HFClient::offlineMode()) throw DownloadError::networkDisabled("listTree(" + url.path() + ")");
        platform::net::URLRequest request(url.absoluteString(), listingTimeout);
        HFClient::authorize(request);
        return session.data(request);
    };
}

std::vector<RemoteFile> HFTreeLister::listTree(std::string_view repoRemotePath, std::string_view revision,
                                               std::string_view startingAt, const IncludeRule& include,
                                               const PageFetch& fetch) {
    std::string listingPath = "tree/" + std::string(revision);
    if (!startingAt.empty()) listingPath += "/" + std::string(startingAt);
    std::optional<platform::net::URL> page = ModelRegistry::apiModels(repoRemotePath, listingPath);

    const std::string where = startingAt.empty() ? "repo root" : std::string(startingAt);
    const std::string activity = startingAt.empty() ? "listing files" : "listing files in " + std::string(startingAt);
    std::vector<RemoteFile> files;
    std::set<std::string> visited;

    while (page) {
        // A server whose next links form a cycle would otherwise keep this loop running. With
        // pages A, B and then A again, the insert fails and the set's size is 2, the number of
        // pages fetched for this folder.
        if (!visited.insert(page->absoluteString()).second) {
            logger().warning("Pagination cursor for " + where + " repeats " + page->absoluteString() +
                             "; stopping after " + std::to_string(visited.size()) + " page(s).");
            break;
        }
        auto [body, response] = fetch(*page);
        // Comes before the body checks, since a throttling answer may carry HTML or plain text
        // that would surface as a different error.
        if (response.statusCode == 429 || response.statusCode == 503) {
            throw DownloadError::rateLimited(response.statusCode, "Rate limited while " + activity + " (HTTP " +
                                                                      std::to_string(response.statusCode) + ")");
        }
        HFClient::validateJSONResponse(body, startingAt);
        const nlohmann::json entries = nlohmann::json::parse(body);
        if (!entries.is_array()) throw DownloadError::invalidResponse();
        // Settles the shape of the whole page first, so the include rule is not called for a page
        // that is then rejected.
        for (const auto& entry : entries) {
            if (!entry.is_object()) throw DownloadError::invalidResponse();
        }

        for (const auto& entry : entries) {
            auto pathField = entry.find("path");
            auto typeField = entry.find("type");
            if (pathField == entry.end() || !pathField->is_string()) continue;
            if (typeField == entry.end() || !typeField->is_string()) continue;
            const std::string path = pathField->get<std::string>();
            const std::string type = typeField->get<std::string>();
            if (type == "directory") {
                rejectUnsafePath(path);
                if (!isBelow(path, startingAt)) {
                    // Entering it could loop forever (a folder listing itself).
                    logger().warning("Skipping folder " + path + " outside " + where);
                    continue;
                }
                if (!include(path, true)) continue;
                // The child path becomes the new starting point, and isBelow requires it to be
                // strictly longer, so each level of recursion moves deeper.
                auto inner = listTree(repoRemotePath, revision, path, include, fetch);
                files.insert(files.end(), std::make_move_iterator(inner.begin()), std::make_move_iterator(inner.end()));
            } else if (type == "file") {
                rejectUnsafePath(path);
                if (!include(path, false)) continue;
                files.push_back(RemoteFile{path, sizeOf(entry), contentIDOf(entry)});
            }
        }
        page = HFClient::nextPageURL(response);
    }
    return files;
}

}  // namespace velora
