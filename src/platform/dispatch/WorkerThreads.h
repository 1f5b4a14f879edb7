// Threads of the program's own for long work: each job submitted
// runs at once on an idle worker, or on a new one when all are busy, so a
// job that runs for minutes never holds up another. Toolkits keep shared
// pools of their own (Qt's global pool, which also serves painting); long
// work there starves whatever else waits on that pool, worst on one core.
// Destroying the threads waits for the work already submitted (including
// work that work submits meanwhile). Work may hold the last reference to
// their owner: destroyed on a worker of their own, they leave that worker to
// finish the queue and end by itself instead of waiting for it.
//
//   platform::dispatch::WorkerThreads work("tamo.work");
//   work.async([] { transcribe(); });
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform::dispatch {

class WorkerThreads {
public:
    // `label` names the threads (the first 15 bytes, as the system keeps them).
    explicit WorkerThreads(std::string label);
    ~WorkerThreads();
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;

    // Starts `work` and returns at once. An exception escaping `work` has no
    // one to go to and is dropped.
    void async(std::function<void()> work);

    // The threads made so far: as many as jobs ever ran at once.
    std::size_t threadCount();

private:
    // Shared with every worker, so a worker left to end by itself still has
    // its queue once the threads' object is gone.
    struct Shared {
        std::string label;
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::function<void()>> pending;
        std::size_t idle = 0;
        bool stopping = false;
    };

    static void run(const std::shared_ptr<Shared>& shared);

    std::shared_ptr<Shared> shared_;
    std::vector<std::thread> threads_;  // guarded by shared_->mutex
};

}  // namespace platform::dispatch
