// Threads of the program's own for long work: each job submitted
// runs at once on an idle worker, or on a new one when all are busy, so a
// job that runs for minutes never holds up another. Toolkits keep shared
// pools of their own (Qt's global pool, which also serves painting); long
// work there starves whatever else waits on that pool, worst on one core.
// Destroying the threads waits for the work already submitted (including
// work that work submits meanwhile); they must not be destroyed by their own
// work.
//
//   platform::dispatch::WorkerThreads work("tamo.work");
//   work.async([] { transcribe(); });
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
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
    void run();

    std::string label_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> pending_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace platform::dispatch
