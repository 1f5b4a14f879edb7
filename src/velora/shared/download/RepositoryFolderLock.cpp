/*
 * Gives lock objects on the same folder one shared recursive mutex, however the path was spelled.
 * The constructor turns the folder into a key, fetches or creates its mutex under the registry's
 * own mutex, and waits for it after releasing that one, so a long wait on one folder does not hold
 * up others. The registry keeps weak references; the lock objects own the mutexes.
 */
#include "velora/shared/download/RepositoryFolderLock.h"

#include <map>
#include <string>

namespace velora {

namespace {

// Folders seen so far; an entry lives as long as some lock of it does.
struct Registry {
    std::mutex mutex;
    std::map<std::string, std::weak_ptr<std::recursive_mutex>> folders;
    RepositoryFolderLock::ContentionObserver contentionObserver;

    RepositoryFolderLock::ContentionObserver observer() {
        std::lock_guard guard(mutex);
        return contentionObserver;
    }

    std::shared_ptr<std::recursive_mutex> mutexFor(const std::string& key) {
        std::lock_guard guard(mutex);
        auto& slot = folders[key];
        auto existing = slot.lock();
        if (existing) return existing;
        auto created = std::make_shared<std::recursive_mutex>();
        slot = created;
        // Expired entries are swept when a mutex is created, so the map does not keep old folders
        // forever. The new entry survives because `created` still owns its mutex.
        for (auto it = folders.begin(); it != folders.end();) {
            it = it->second.expired() ? folders.erase(it) : std::next(it);
        }
        return created;
    }
};

Registry& registry() {
    static Registry instance;
    return instance;
}

}  // namespace

std::string RepositoryFolderLock::key(const std::filesystem::path& folder) {
    std::error_code error;
    auto resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(folder, error), error);
    if (error) resolved = std::filesystem::absolute(folder, error).lexically_normal();
    auto text = resolved.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

void RepositoryFolderLock::setContentionObserver(ContentionObserver observer) {
    std::lock_guard guard(registry().mutex);
    registry().contentionObserver = std::move(observer);
}

RepositoryFolderLock::RepositoryFolderLock(const std::filesystem::path& folder) {
    const std::string folderKey = key(folder);
    mutex_ = registry().mutexFor(folderKey);
    // Also succeeds on the thread that already holds the mutex, so nested locks never reach the
    // observer.
    if (mutex_->try_lock()) return;
    if (auto observer = registry().observer()) observer(folderKey);
    mutex_->lock();
}

RepositoryFolderLock::~RepositoryFolderLock() { mutex_->unlock(); }

}  // namespace velora
