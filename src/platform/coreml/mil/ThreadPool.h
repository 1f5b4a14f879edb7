// The worker threads every loaded model shares, and the thread budget of the
// prediction running on the calling thread.
//
// One pool serves the whole process so that several predictions running at
// once (the long-audio chunk workers, say) share the cores instead of each
// starting its own threads: a parallel loop runs its pieces on the calling
// thread and on whichever pool workers are free, so N callers on a pool of
// W workers keep at most N + W threads busy.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace coreml::mil {

// One step of a short busy wait for another thread's progress.
inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Processors this process may run on (its affinity mask), at least 1.
int availableCores();
// A configured thread count made concrete: <= 0 means availableCores().
int resolvedThreadCount(int requested);

class ThreadPool {
public:
    using Starter = std::function<std::thread(std::function<void()>)>;

    // `starter` launches one worker thread; it may throw (std::system_error)
    // when the system refuses a thread.
    explicit ThreadPool(Starter starter = {});
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    static ThreadPool& shared();

    // Calls body(begin, end) over [0, count) cut into at most `parts` pieces,
    // on this thread and on at most `threads` − 1 pool workers (`threads` <= 0:
    // as many as there are pieces), and returns when every piece has run.
    // Pieces go to whichever thread is free next, so more pieces than threads
    // even out threads that start late or run slower. Pieces run with a thread
    // budget of 1 (no nested parallelism). The first exception a piece throws
    // is rethrown here after all pieces end.
    void parallelFor(int64_t count, int64_t parts, const std::function<void(int64_t, int64_t)>& body,
                     int64_t threads = 0);

    // Workers started so far.
    int workerCount() const;
    // True once starting a worker failed; the pool then keeps the workers it has
    // (none: every loop runs serially on its caller).
    bool startFailed() const;

private:
    struct Job;
    void ensureWorkers(int wanted);
    void workerLoop();
    std::shared_ptr<Job> claimJob();
    bool awaitPosted(uint64_t seen) const;
    static void runPieces(Job& job);
    static void awaitPieces(Job& job);

    Starter starter_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::shared_ptr<Job>> queue_;
    std::vector<std::thread> workers_;
    std::atomic<uint64_t> posted_{0};   // jobs queued so far; changed under mutex_
    std::atomic<bool> stopping_{false};
    // Idle workers watching for the next job, and how many the latest job
    // could use (both under mutex_): only that many watch, the rest sleep, so
    // a loop on two threads does not keep every core of the machine busy.
    int64_t watching_ = 0;
    int64_t wantedWatchers_ = 0;
    bool startFailed_ = false;
};

// The number of threads kernels on this thread may use (1 outside predictions
// and inside pool pieces).
int currentThreadBudget();

// Sets this thread's budget for its lifetime, restoring the previous one after.
class ScopedThreadBudget {
public:
    explicit ScopedThreadBudget(int threads);
    ~ScopedThreadBudget();
    ScopedThreadBudget(const ScopedThreadBudget&) = delete;
    ScopedThreadBudget& operator=(const ScopedThreadBudget&) = delete;

private:
    int previous_;
};

// body(begin, end) over [0, count) on the shared pool within this thread's
// budget, in pieces of at least `grain` items; serial when one piece suffices.
// `piecesPerThread` > 1 cuts the work finer than the threads, for loops whose
// pieces are long enough that a late or slow thread would hold up the rest.
void parallelFor(int64_t count, int64_t grain, const std::function<void(int64_t, int64_t)>& body,
                 int64_t piecesPerThread = 1);

}  // namespace coreml::mil
