// One in-process lock per repository folder, held across a cache check, a
// download, a purge and a load, so two loaders of one model never delete or
// half-replace each other's files. Re-entrant on the thread that holds it, so
// a download called from inside a locked load does not block itself.
//
//   velora::RepositoryFolderLock lock(modelsRoot / repo.folderName());
//   ... check, download, load ...
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>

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

private:
    std::shared_ptr<std::recursive_mutex> mutex_;
};

}  // namespace velora
