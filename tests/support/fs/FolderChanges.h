// Wakes a waiting test when anything changes in a folder tree: an inotify
// watch on the folder and on every folder made under it, so a test waits for
// the file a helper process writes instead of looking again and again.
//
//   EXPECT_TRUE(eventually(home, [&] { return fs::exists(home / "done"); }));
#pragma once

#include <chrono>
#include <filesystem>
#include <map>

namespace tamo::testing {

class FolderChanges {
public:
    // Watches `root` and the folders under it. Throws std::system_error when
    // inotify refuses.
    explicit FolderChanges(const std::filesystem::path& root);
    ~FolderChanges();
    FolderChanges(const FolderChanges&) = delete;
    FolderChanges& operator=(const FolderChanges&) = delete;

    // Blocks until something changed since the last call (a file made,
    // written, closed, renamed, removed or its mode changed); false when
    // `until` came first.
    bool wait(std::chrono::steady_clock::time_point until);

    // For waiting on the changes together with other events: the descriptor
    // turns readable when a change is pending; takePending() then takes it
    // without blocking (and watches the folders made meanwhile).
    int descriptor() const noexcept { return descriptor_; }
    void takePending();

private:
    void watch(const std::filesystem::path& folder);

    int descriptor_ = -1;
    std::map<int, std::filesystem::path> folders_;
};

// Checks `done` now and again after every change under `folder` until it
// holds. The deadline only bounds a hang: it is far above the normal time,
// so two busy cores still pass.
template <class Done>
bool eventually(const std::filesystem::path& folder, Done done,
                std::chrono::milliseconds deadline = std::chrono::seconds(60)) {
    FolderChanges changes(folder);
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (!changes.wait(until)) return done();
    }
    return true;
}

}  // namespace tamo::testing
