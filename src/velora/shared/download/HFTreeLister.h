// Lists every file of a hub repository (or of one folder of it) at a revision
// by walking the hub's paginated tree listing and recursing into folders.
//
//   auto files = velora::HFTreeLister::listTree(
//       "Corvane/parakeet-tdt-0.6b-v3-coreml", "main", "",
//       [](std::string_view path, bool isFolder) { return true; },
//       velora::HFTreeLister::fetch(velora::HFClient::session()));
#pragma once

#include "platform/net/HTTPURLResponse.h"
#include "platform/net/URL.h"
#include "platform/net/URLSession.h"
#include "velora/shared/download/RemoteFile.h"

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velora {

class HFTreeLister {
public:
    // Fetches one listing page: its body and HTTP response, whatever the status.
    using PageFetch = std::function<std::pair<std::string, platform::net::HTTPURLResponse>(const platform::net::URL&)>;
    // Whether to keep an entry; for folders, whether to enter them.
    using IncludeRule = std::function<bool(std::string_view path, bool isFolder)>;

    // A page fetch through `session`: throws DownloadError::networkDisabled in
    // offline mode; GET with an 1800 s timeout and the hub token; transport
    // errors pass through unchanged.
    static PageFetch fetch(platform::net::URLSession& session);

    // Files in listing order, each folder's files where the folder appears
    // (depth first). Only folders below the one listed are entered. Throws
    // DownloadError::rateLimited (429, 503), htmlErrorResponse (markup body),
    // invalidResponse (JSON that is no array of objects, or an entry whose
    // path could leave the repository: absolute, or with an empty, "." or ".."
    // component), the JSON parser's error, the registry's and the fetch's
    // errors unchanged. A page address seen before ends the listing with what
    // was gathered, after a warning.
    static std::vector<RemoteFile> listTree(std::string_view repoRemotePath, std::string_view revision,
                                            std::string_view startingAt, const IncludeRule& include,
                                            const PageFetch& fetch);

    // True for a non-empty relative path none of whose "/"-separated
    // components is empty, "." or "..".
    static bool isSafeRelativePath(std::string_view path);
};

}  // namespace velora
