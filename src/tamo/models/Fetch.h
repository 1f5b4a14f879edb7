// One file download from the model hub, written straight to disk.
//
//   auto body = tamo::Fetch::file(url, folder, [](std::int64_t written) { ... });
//   ... check body.path() ...
//   body.moveTo(folder / "model.gguf");   // else the destructor removes it
//
// The body goes to a hidden file ".partial-<uuid>" in the destination folder,
// never to /tmp: the final move is then a rename on one file system, and a
// multi-gigabyte model never lands in a memory-backed /tmp. The file is locked
// while its download owns it, so a later run can tell the leftovers of a killed
// run (removeStalePartials) from a download under way in another process.
#pragma once

#include "platform/fs/UniqueFd.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace tamo {

class Fetch {
public:
    // Bytes of the body written so far; called on the transfer's thread.
    using ByteProgress = std::function<void(std::int64_t)>;

    static constexpr std::string_view partialPrefix = ".partial-";

    // A downloaded body owned by the caller: removed when dropped, unless moved.
    class Download {
    public:
        Download(std::filesystem::path path, platform::fs::UniqueFd lock);
        ~Download();
        Download(Download&& other) noexcept;
        Download& operator=(Download&& other) = delete;
        Download(const Download&) = delete;
        Download& operator=(const Download&) = delete;

        const std::filesystem::path& path() const noexcept { return path_; }
        // Renames the body to `target`, replacing whatever is there (an old
        // file stays if the move fails). Afterwards the body is no longer owned.
        void moveTo(const std::filesystem::path& target);

    private:
        friend class Fetch;
        std::filesystem::path path_;
        // Open for writing, and holding the file's lock.
        platform::fs::UniqueFd lock_;
    };

    // Downloads `url` into a new partial file of `folder` (which must exist),
    // following redirects, and flushes it to disk. Throws ModelError with the
    // status for an answer outside 200-299 (0 without an HTTP answer), and the
    // platform's URLError or FileError for transport and disk failures. The
    // partial file is removed on every failure. Cancelling the calling
    // thread's CancellationToken cancels the transfer.
    static Download file(std::string_view url, const std::filesystem::path& folder, const ByteProgress& onProgress);

    // Removes the partial files in `folder` (and, when `recursive`, its
    // sub-folders) that no download holds any more: what killed runs left
    // behind. Only names of the form ".partial-<uuid>" are touched. A missing
    // folder is fine.
    static void removeStalePartials(const std::filesystem::path& folder, bool recursive);
};

}  // namespace tamo
