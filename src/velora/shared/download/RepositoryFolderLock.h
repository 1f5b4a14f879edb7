// One in-process lock per repository folder, held across a cache check, a
// download, a purge and a load, so two loaders of one model never delete or
// half-replace each other's files. Every operation on a repository's files
// takes the lock of the repository's folder itself (never of a folder inside
// it), so a sub-folder download and a purge of the whole repository exclude
// each other.
//
// Re-entrant on the thread that holds it, so a download called from inside a
// locked load does not block itself. It is held by that thread only: work the
// holder hands to another thread and waits for must not take the lock of the
// same folder, or the two wait for each other forever.
//
//   velora::RepositoryFolderLock lock(modelsRoot / repo.folderName());
//   ... check, download, load ...
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace velora {

class RepositoryFolderLock {
public:
    // Blocks until no other thread holds the lock of the same folder.
    explicit RepositoryFolderLock(const std::filesystem::path& folder);
    ~RepositoryFolderLock();
    RepositoryFolderLock(const RepositoryFolderLock&) = delete;
    RepositoryFolderLock& operator=(const RepositoryFolderLock&) = delete;

    // The key folders are told apart by: absolute, normal form, no trailing
    // slash, symbolic links of the existing part resolved.
    static std::string key(const std::filesystem::path& folder);

    // Called with the folder's key on a thread that finds the lock held by
    // another thread, just before it waits. For tests and diagnostics; null
    // (the default) calls nothing.
    using ContentionObserver = std::function<void(const std::string& key)>;
    static void setContentionObserver(ContentionObserver observer);

private:
    std::shared_ptr<std::recursive_mutex> mutex_;
};

}  // namespace velora
