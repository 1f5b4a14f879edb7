// One worker thread that runs one job at a time beside its owner: the
// multilingual recogniser encodes the next chunk on it while the current
// chunk decodes. The thread is started by the first job and kept, so a chunk
// does not pay for starting a thread.
//
//   velora::NemotronLookAheadWorker worker;
//   worker.start([&] { result = encodeNext(); });   // runs on the worker
//   decodeCurrent();
//   worker.wait();                                 // rethrows the job's error
//
// The job runs inside a CancellationScope of its own token: cancel() asks a
// running job to stop (model predictions then end with CancellationError).
// Not for concurrent owners: start, wait and cancel come from one thread.
#pragma once

#include "platform/dispatch/CancellationToken.h"

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace velora {

class NemotronLookAheadWorker {
public:
    NemotronLookAheadWorker() = default;
    // Waits for a running job, then stops the thread.
    ~NemotronLookAheadWorker();
    NemotronLookAheadWorker(const NemotronLookAheadWorker&) = delete;
    NemotronLookAheadWorker& operator=(const NemotronLookAheadWorker&) = delete;

    // Hands a job to the worker; the previous one must have been waited for.
    void start(std::function<void()> job);
    // Blocks until the job has ended (at once when there is none) and
    // rethrows what it threw. What the job wrote is visible afterwards.
    void wait();
    // Cancels a running job and waits for it; its error is dropped.
    void cancelAndWait() noexcept;
    bool busy() const;

private:
    void run();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void()> job_;
    bool busy_ = false;
    bool stopping_ = false;
    std::exception_ptr error_;
    platform::dispatch::CancellationToken token_;
    std::thread thread_;
};

}  // namespace velora
