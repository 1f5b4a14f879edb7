/*
 * Checks how parallel loops cover their range, which threads run the pieces, and how caps and
 * budgets limit them. The loop bodies do the recording: visits counts how often each index ran,
 * and spread also notes the threads used and the highest overlap. The recorders live on the
 * caller's stack and are read once the loop has returned. Tests of a pool build their own, so its
 * worker count starts from nothing, while the budget functions and the free parallelFor are tested
 * without one.
 */
#include "platform/coreml/mil/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <latch>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

namespace coreml::mil {
namespace {

// How often each index of [0, count) was visited.
std::vector<int> visits(ThreadPool& pool, int64_t count, int64_t parts) {
    // Atomic because pieces on different threads write here, and sized up front because a growing
    // vector would have to move its elements, which atomics do not allow. Each count starts at
    // zero.
    std::vector<std::atomic<int>> seen(static_cast<size_t>(count));
    pool.parallelFor(count, parts, [&](int64_t begin, int64_t end) {
        for (int64_t i = begin; i < end; ++i) ++seen[static_cast<size_t>(i)];
    });
    std::vector<int> result;
    for (auto& s : seen) result.push_back(s.load());
    return result;
}

TEST(ThreadPool, EveryIndexRunsExactlyOnce) {
    struct Case {
        int64_t count;
        int64_t parts;
    };
    ThreadPool pool;
    // The edges are an empty range, which must give an empty result, fewer indexes than parts (1
    // in 4, 5 in 16), an uneven split (7 in 3) and a single part.
    for (const Case c : {Case{0, 4}, Case{1, 4}, Case{7, 3}, Case{100, 8}, Case{5, 16}, Case{1000, 1}}) {
        SCOPED_TRACE(std::to_string(c.count) + " in " + std::to_string(c.parts));
        EXPECT_EQ(visits(pool, c.count, c.parts), std::vector<int>(static_cast<size_t>(c.count), 1));
    }
}

TEST(ThreadPool, PiecesRunSeriallyWithinThemselvesAndRethrowTheFirstError) {
    ThreadPool pool;
    std::atomic<int> pieces{0};
    std::atomic<int> budgetsAboveOne{0};
    EXPECT_THROW(pool.parallelFor(64, 8,
                                  [&](int64_t begin, int64_t) {
                                      // Counted before the throw, so the failing piece is one of
                                      // the eight expected below.
                                      ++pieces;
                                      // Read inside the piece because the budget belongs to the
                                      // running thread; caller and workers alike must see 1 here.
                                      if (currentThreadBudget() != 1) ++budgetsAboveOne;
                                      if (begin == 0) throw std::runtime_error("piece failed");
                                  }),
                 std::runtime_error);
    EXPECT_EQ(pieces.load(), 8) << "the other pieces still run before the error comes back";
    EXPECT_EQ(budgetsAboveOne.load(), 0);
}

TEST(ThreadPool, ConcurrentCallersShareTheWorkersInsteadOfStartingTheirOwn) {
    ThreadPool pool;
    constexpr int callers = 4;
    std::mutex mutex;
    std::set<std::thread::id> threads;
    std::vector<std::thread> running;
    for (int c = 0; c < callers; ++c) {
        running.emplace_back([&] {
            for (int round = 0; round < 20; ++round) {
                // Four parts need the caller and three helpers. With shared workers, four callers
                // make at most 4 + 3 = 7 threads; with helpers of their own it could be 4 + 4 × 3
                // = 16.
                pool.parallelFor(64, 4, [&](int64_t, int64_t) {
                    std::lock_guard lock(mutex);
                    threads.insert(std::this_thread::get_id());
                });
            }
        });
    }
    for (auto& t : running) t.join();
    EXPECT_EQ(pool.workerCount(), 3);
    // An upper bound only, since scheduling decides how many of the threads actually get a piece.
    EXPECT_LE(threads.size(), static_cast<size_t>(callers + pool.workerCount()));
}

// Runs `parts` pieces capped at `threads` threads and reports how many
// threads ran pieces and the most that ran at once.
struct Spread {
    size_t threads = 0;
    int mostAtOnce = 0;
    std::vector<int> visits;
};

// Takes the loop as a function so that the pool's parallelFor and the free one are measured alike.
// run must finish every piece before it returns, because the body refers to locals of this
// function.
Spread spread(const std::function<void(const std::function<void(int64_t, int64_t)>&)>& run, int64_t count) {
    std::mutex mutex;
    std::set<std::thread::id> threads;
    std::atomic<int> running{0};
    std::atomic<int> mostAtOnce{0};
    std::vector<std::atomic<int>> seen(static_cast<size_t>(count));
    run([&](int64_t begin, int64_t end) {
        const int now = ++running;
        // Raises the maximum without a lock. A failed exchange reloads most, so with now 3 and
        // most 2, another thread storing 4 makes the exchange fail, and 3 > 4 then ends the loop.
        for (int most = mostAtOnce.load(); now > most && !mostAtOnce.compare_exchange_weak(most, now);) {
        }
        {
            std::lock_guard lock(mutex);
            threads.insert(std::this_thread::get_id());
        }
        for (int64_t i = begin; i < end; ++i) ++seen[static_cast<size_t>(i)];
        --running;
    });
    Spread result{threads.size(), mostAtOnce.load(), {}};
    for (auto& s : seen) result.visits.push_back(s.load());
    return result;
}

TEST(ThreadPool, MorePiecesThanThreadsStayWithinTheThreadCount) {
    ThreadPool pool;
    visits(pool, 64, 8);   // seven idle workers, all eager for the next job
    for (int round = 0; round < 20; ++round) {
        // There are 64 pieces to hand out but a cap of 3 threads, so the seven workers started
        // above must not all join in.
        const Spread s = spread([&](const auto& body) { pool.parallelFor(640, 64, body, 3); }, 640);
        EXPECT_EQ(s.visits, std::vector<int>(640, 1));
        EXPECT_LE(s.threads, 3u);
        EXPECT_LE(s.mostAtOnce, 3);
    }
    EXPECT_EQ(pool.workerCount(), 7) << "a capped loop starts no extra workers";
}

// Narrow loops leave most workers asleep (only as many watch for work as the
// latest loop could use); a wide loop must still get every one of them. Its
// pieces wait for each other, so a helper that is never woken hangs the test.
TEST(ThreadPool, AWideLoopAfterNarrowOnesWakesEveryHelperItNeeds) {
    ThreadPool pool;
    constexpr int wide = 8;
    visits(pool, 64, wide);   // starts seven workers
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        for (int narrow = 0; narrow < 10; ++narrow) pool.parallelFor(64, 2, [](int64_t, int64_t) {}, 2);
        // No piece can leave before all eight have arrived, so no thread can run two of them: the
        // caller and seven workers must hold one each.
        std::latch allThere(wide);
        std::set<std::thread::id> threads;
        std::mutex mutex;
        pool.parallelFor(wide, wide, [&](int64_t, int64_t) {
            {
                // Released before the wait below; a piece holding it there would keep the others
                // from ever reaching the latch.
                std::lock_guard lock(mutex);
                threads.insert(std::this_thread::get_id());
            }
            allThere.arrive_and_wait();
        }, wide);
        EXPECT_EQ(threads.size(), static_cast<size_t>(wide));
    }
    EXPECT_EQ(pool.workerCount(), wide - 1);
}

TEST(ThreadPool, FinerPiecesKeepToTheCallersBudget) {
    ScopedThreadBudget two(2);
    for (int64_t piecesPerThread : {1, 4, 16}) {
        SCOPED_TRACE(piecesPerThread);
        // This call names no pool and no thread cap, so the limit of 2 comes from the scope above.
        // Finer cutting may change the number of pieces but not how many overlap.
        const Spread s = spread([&](const auto& body) { parallelFor(1000, 1, body, piecesPerThread); }, 1000);
        EXPECT_EQ(s.visits, std::vector<int>(1000, 1));
        EXPECT_LE(s.mostAtOnce, 2);
    }
}

TEST(ThreadPool, APoolThatCannotStartThreadsRunsSeriallyAndSaysSoOnce) {
    int attempts = 0;
    // Stands in for thread creation and fails each time. Two loops follow but one attempt is
    // expected, so the pool must remember the first failure.
    ThreadPool pool([&](std::function<void()>) -> std::thread {
        ++attempts;
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    ::testing::internal::CaptureStderr();
    const std::thread::id caller = std::this_thread::get_id();
    std::set<std::thread::id> threads;
    // The set needs no lock here: with no worker started, the pieces run on the calling thread.
    pool.parallelFor(10, 4, [&](int64_t, int64_t) { threads.insert(std::this_thread::get_id()); });
    EXPECT_EQ(visits(pool, 10, 4), std::vector<int>(10, 1));
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(threads, std::set<std::thread::id>{caller});
    EXPECT_TRUE(pool.startFailed());
    EXPECT_EQ(pool.workerCount(), 0);
    EXPECT_EQ(attempts, 1);
    EXPECT_NE(log.find("cannot start inference threads"), std::string::npos) << log;
    // The first newline being the last character means there is just one; the check above has
    // already ruled out an empty log.
    EXPECT_EQ(log.find('\n'), log.size() - 1) << "one line: " << log;
}

TEST(ThreadPool, ThreadCountsOfZeroOrLessMeanEveryAvailableCore) {
    EXPECT_GE(availableCores(), 1);
    for (int requested : {0, -1, -100}) EXPECT_EQ(resolvedThreadCount(requested), availableCores()) << requested;
    EXPECT_EQ(resolvedThreadCount(3), 3);
}

TEST(ThreadPool, TheBudgetIsScopedToTheCallingThread) {
    EXPECT_EQ(currentThreadBudget(), 1);
    {
        ScopedThreadBudget four(4);
        EXPECT_EQ(currentThreadBudget(), 4);
        // Starts at 0, so the 1 expected below can only have been read on the other thread.
        int elsewhere = 0;
        std::thread([&] { elsewhere = currentThreadBudget(); }).join();
        EXPECT_EQ(elsewhere, 1);
        {
            // A budget of 0 counts as 1, and leaving this scope must bring back the enclosing 4,
            // not the default.
            ScopedThreadBudget none(0);
            EXPECT_EQ(currentThreadBudget(), 1);
        }
        EXPECT_EQ(currentThreadBudget(), 4);
    }
    EXPECT_EQ(currentThreadBudget(), 1);
}

}  // namespace
}  // namespace coreml::mil
