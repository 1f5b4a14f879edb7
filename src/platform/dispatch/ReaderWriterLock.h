// A reader-writer lock: many readers at once, or one writer alone.
#pragma once

#include <mutex>
#include <shared_mutex>
#include <type_traits>
#include <utility>

namespace platform::dispatch {

class ReaderWriterLock {
public:
    // Runs `work` holding the lock shared and returns its result.
    template <class Work>
    std::invoke_result_t<Work> read(Work&& work) const {
        std::shared_lock lock(mutex_);
        return std::forward<Work>(work)();
    }

    // Runs `work` holding the lock exclusively and returns its result.
    template <class Work>
    std::invoke_result_t<Work> write(Work&& work) {
        std::unique_lock lock(mutex_);
        return std::forward<Work>(work)();
    }

private:
    mutable std::shared_mutex mutex_;
};

}  // namespace platform::dispatch
