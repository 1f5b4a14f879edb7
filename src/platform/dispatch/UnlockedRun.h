// One job of a dispatch worker's loop, run outside the lock that guards the
// loop's queue. The job and whatever it holds are gone before the lock is
// taken again: what it held may queue more work as it goes.
#pragma once

#include <functional>
#include <mutex>

namespace platform::dispatch {

// Runs `work` with `lock` released and takes the lock again after. An
// exception escaping `work` has no one to go to and is dropped, so the worker
// keeps serving later work.
inline void runUnlocked(std::unique_lock<std::mutex>& lock, std::function<void()> work) {
    lock.unlock();
    try {
        work();
    } catch (...) {
    }
    work = nullptr;
    lock.lock();
}

}  // namespace platform::dispatch
