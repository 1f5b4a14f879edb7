#include "tamo/shell/Termination.h"

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

namespace tamo::shell {

bool Termination::waitForUnload(std::function<void()> unload, std::chrono::milliseconds limit) {
    struct Signal {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
    };
    auto signal = std::make_shared<Signal>();
    std::thread([signal, unload = std::move(unload)] {
        unload();
        std::lock_guard lock(signal->mutex);
        signal->done = true;
        signal->changed.notify_all();
    }).detach();
    std::unique_lock lock(signal->mutex);
    return signal->changed.wait_for(lock, limit, [&] { return signal->done; });
}

void Termination::end() {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    // Settings need no flush here: every change is written when it is saved.
    ::_exit(0);
}

}  // namespace tamo::shell
